#!/usr/bin/env python3
"""Files per second of one pipeline over many pictures: pictra.distributed on
a local cluster of 1, 2, 4 and 8 worker processes against pictra batch with
--jobs of the same counts, on the same files.

Usage: /usr/bin/python3 bench/python/bench_distributed.py [BUILD_DIR] [--files N] [--side N]
       [--workers 1,2,4,8] [--rounds N] [--dir FOLDER]
(BUILD_DIR defaults to build/release; the package and the command are taken
from it). The pictures are pseudo-random 24-bit BMPs of side x side, made
once in FOLDER (default: a fresh folder in /dev/shm when it is there, so
that the disk does not time the runs); the pipeline is the grey-and-smooth
one of the documentation. The cluster is started before the timing and
every output folder is emptied between runs; the best of the rounds counts.
Every result is compared with batch's once, byte for byte.
"""
import argparse
import filecmp
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
PIPELINE = ["color-to-gray", "0", "change-color-depth", "2", "filters", "20", "1"]


def make_pictures(pictra, folder: Path, n: int, side: int) -> list[str]:
    import numpy as np
    rng = np.random.default_rng(1)
    folder.mkdir(parents=True, exist_ok=True)
    first = folder / "p00000.bmp"
    pictra.Image.from_array(rng.integers(0, 256, (side, side, 3), dtype=np.uint8)).save(str(first))
    files = [str(first)]
    for k in range(1, n):  # the same bytes: making them is not what is timed
        p = folder / f"p{k:05d}.bmp"
        shutil.copyfile(first, p)
        files.append(str(p))
    return files


def fresh(folder: Path) -> None:
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)


def main() -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument("build", nargs="?", default=str(ROOT / "build" / "release"))
    ap.add_argument("--files", type=int, default=1000)
    ap.add_argument("--side", type=int, default=1024)
    ap.add_argument("--workers", default="1,2,4,8")
    ap.add_argument("--rounds", type=int, default=2)
    ap.add_argument("--dir")
    args = ap.parse_args()
    build = Path(args.build)
    sys.path.insert(0, str(build / "python"))
    os.environ["PYTHONPATH"] = str(build / "python") + os.pathsep + os.environ.get("PYTHONPATH", "")
    import distributed
    import pictra
    from pictra import distributed as pd

    exe = str(build / "tools" / "pictra")
    base = Path(args.dir) if args.dir else Path(tempfile.mkdtemp(prefix="pictra-bench-",
                                                                dir="/dev/shm" if os.path.isdir("/dev/shm") else None))
    counts = [int(c) for c in args.workers.split(",")]
    try:
        files = make_pictures(pictra, base / "in", args.files, args.side)
        print(f"{args.files} pictures of {args.side} x {args.side} at 24 bits in {base}; pipeline: {' '.join(PIPELINE)}; "
              f"{os.cpu_count()} cores; Dask {distributed.__version__}; best of {args.rounds}")
        print("| workers / jobs | pictra batch --jobs N (files/s) | pictra.distributed, N local workers (files/s) | ratio |")
        print("|---:|---:|---:|---:|")
        checked = False
        for n in counts:
            best_batch = best_dist = float("inf")
            with pd.local_cluster(n, silence_logs=40) as cluster, distributed.Client(cluster) as client:
                client.wait_for_workers(n)
                for _ in range(args.rounds):
                    fresh(base / "batch")
                    t0 = time.perf_counter()
                    subprocess.run([exe, "batch", "--quiet", "--jobs", str(n), "--out", str(base / "batch"), *PIPELINE,
                                    "--", *files], check=True)
                    best_batch = min(best_batch, time.perf_counter() - t0)
                    fresh(base / "dist")
                    t0 = time.perf_counter()
                    summary = pd.run(PIPELINE, files, str(base / "dist"), client=client)
                    best_dist = min(best_dist, time.perf_counter() - t0)
                    assert summary.ok, summary.line()
            if not checked:
                names = sorted(os.listdir(base / "batch"))
                match, mismatch, errors = filecmp.cmpfiles(base / "batch", base / "dist", names, shallow=False)
                assert not mismatch and not errors, (mismatch, errors)
                checked = True
            fb, fd = args.files / best_batch, args.files / best_dist
            print(f"| {n} | {fb:.1f} | {fd:.1f} | {fd / fb:.2f} |", flush=True)
    finally:
        if not args.dir:
            shutil.rmtree(base, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
