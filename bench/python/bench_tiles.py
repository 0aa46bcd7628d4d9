#!/usr/bin/env python3
"""One large grey picture through a 5 x 5 Gaussian and a 5 x 5 median in
tiles (pictra.distributed.run_tiles) on local clusters of 1, 2 and 4
worker processes, one thread each; and the scheduler's cost a tile.

Usage: /usr/bin/python3 bench/python/bench_tiles.py [BUILD_DIR] [--side 32768] [--workers 1,2,4]
       [--tile N] [--rounds N] [--dir FOLDER] [--no-check]
(BUILD_DIR defaults to build/release.) The source is an uncompressed TIFF
in 256 x 256 tiles in FOLDER (default a fresh folder in /dev/shm), the
destination a Zarr store beside it. Each cluster is started, and has run
one small picture, before the timing; the best of the rounds counts. The
result of the largest cluster is compared once with the band runner's
(pictra --stream over the same pixels as PGM), byte for byte.

The cost a tile: a 4096 x 4096 picture in 64 x 64 tiles (4096 tiles)
through `negative` on one worker, against the same tile function called
in this process for every tile, one after another; the difference over the
tiles is what the scheduler, the messages and the task's start add.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
PIPELINE = ["filters", "22", "1", "filters", "19", "1"]


def make_source(folder: Path, side: int) -> tuple[Path, Path]:
    """The picture as a tiled TIFF and as a PGM, written a band at a time."""
    import numpy as np
    import tifffile
    tif, pgm = folder / "scene.tif", folder / "scene.pgm"
    rng = np.random.default_rng(3)
    band = 256
    noise = rng.integers(0, 64, (band, side), dtype=np.uint8)
    x = (np.arange(side) * 192 // max(1, side - 1)).astype(np.uint8)

    def bands():
        for top in range(0, side, band):
            rows = min(band, side - top)
            shift = (top // band * 37) % side
            yield (np.roll(noise[:rows], shift, axis=1) + x[None, :]).astype(np.uint8)

    with open(pgm, "wb") as f:
        f.write(f"P5\n{side} {side}\n255\n".encode())
        for b in bands():
            f.write(b.tobytes())
    with open(pgm, "rb") as f:
        head = len(f.readline()) + len(f.readline()) + len(f.readline())
    data = np.memmap(pgm, dtype=np.uint8, mode="r", offset=head, shape=(side, side))
    tifffile.imwrite(tif, data, tile=(256, 256), bigtiff=side * side > 2**31, photometric="minisblack")
    del data
    return tif, pgm


def made_source(folder: Path, side: int) -> tuple[Path, Path]:
    """make_source in a process of its own: the pages it touches would
    count in the peak of every process started from this one."""
    folder.mkdir(parents=True, exist_ok=True)
    subprocess.run([sys.executable, __file__, "--make", str(folder), str(side)], check=True)
    return folder / "scene.tif", folder / "scene.pgm"


def peak_kb() -> int:
    """This process's peak resident size, since it started (run on each
    worker; getrusage's would count what its parent held)."""
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("VmHWM:"))


def timed(fn) -> float:
    t = time.perf_counter()
    fn()
    return time.perf_counter() - t


def main() -> int:
    if len(sys.argv) == 4 and sys.argv[1] == "--make":
        make_source(Path(sys.argv[2]), int(sys.argv[3]))
        return 0
    ap = argparse.ArgumentParser()
    ap.add_argument("build", nargs="?", default=str(ROOT / "build" / "release"))
    ap.add_argument("--side", type=int, default=32768)
    ap.add_argument("--workers", default="1,2,4")
    ap.add_argument("--tile", type=int)
    ap.add_argument("--rounds", type=int, default=1)
    ap.add_argument("--dir")
    ap.add_argument("--no-check", action="store_true")
    args = ap.parse_args()
    build = Path(args.build)
    sys.path.insert(0, str(build / "python"))
    os.environ["PYTHONPATH"] = str(build / "python") + os.pathsep + os.environ.get("PYTHONPATH", "")
    import numpy as np
    import zarr
    from distributed import Client
    from pictra import distributed as pd
    from pictra import _tiles

    made = not args.dir  # a folder of the bench's own goes at the end
    base = Path(args.dir) if args.dir else Path(tempfile.mkdtemp(prefix="pictra-tiles-", dir="/dev/shm" if os.path.isdir("/dev/shm") else None))
    base.mkdir(parents=True, exist_ok=True)
    try:
        t = time.perf_counter()
        tif, pgm = made_source(base, args.side)
        print(f"source: {args.side} x {args.side} grey, {tif.stat().st_size / 2**30:.2f} GB TIFF in 256 x 256 tiles "
              f"({time.perf_counter() - t:.1f} s to make)")
        plan = pd.plan_tiles(PIPELINE, tif, args.tile)
        print(f"plan: tiles of {plan['tile']}, margins {plan['rows']} rows and {plan['columns']} columns, "
              f"{plan['tasks']} tasks, about {plan['worker_bytes'] / 2**20:.1f} MB a worker")
        (base / "warm").mkdir()
        small, _ = made_source(base / "warm", 512)
        times: dict[int, float] = {}
        out = base / "out.zarr"
        for n in [int(w) for w in args.workers.split(",")]:
            with pd.local_cluster(n) as cluster, Client(cluster) as c:
                c.wait_for_workers(n)
                pd.run_tiles(PIPELINE, small, base / "warm" / "o.zarr", client=c, tile=128)
                best = float("inf")
                for _ in range(args.rounds):
                    shutil.rmtree(out, ignore_errors=True)
                    best = min(best, timed(lambda: pd.run_tiles(PIPELINE, tif, out, client=c, tile=args.tile)))
                times[n] = best
                peak = max(c.run(peak_kb).values()) / 1024
            mpx = args.side * args.side / best / 1e6
            print(f"{n} worker{'s' if n > 1 else ' '}: {best:7.2f} s  {mpx:7.1f} Mpixel/s  speed-up {times[min(times)] / best:.2f}"
                  f"  peak {peak:.0f} MB a worker process")
        if not args.no_check:
            band = base / "band.pgm"
            exe = build / "tools" / "pictra"
            # The peer: the band runner on this machine, on every core.
            t = time.perf_counter()
            proc = subprocess.Popen([str(exe), str(pgm), *PIPELINE, "--stream", "--quiet", "-o", str(band)])
            # Its own peak, read while it runs: getrusage's would count what
            # this process held when it started the command.
            band_kb = 0
            while proc.poll() is None:
                try:
                    with open(f"/proc/{proc.pid}/status") as f:
                        band_kb = max([band_kb] + [int(line.split()[1]) for line in f if line.startswith("VmHWM:")])
                except OSError:
                    pass
                time.sleep(0.005)
            band_s = time.perf_counter() - t
            assert proc.returncode == 0, proc.returncode
            print(f"band runner (pictra --stream, {os.cpu_count()} cores): {band_s:7.2f} s, PGM to PGM, "
                  f"peak {band_kb / 1024:.0f} MB")
            head = len(f"P5\n{args.side} {args.side}\n255\n")
            expected = np.memmap(band, dtype=np.uint8, mode="r", offset=head, shape=(args.side, args.side))
            got = zarr.open(str(out), mode="r")
            same = all(np.array_equal(got[y:y + 1024], expected[y:y + 1024]) for y in range(0, args.side, 1024))
            print(f"result against the band runner: {'the same bytes' if same else 'DIFFERENT'}")
            if not same:
                return 1

        # The scheduler's cost a tile.
        over = base / "over"
        over.mkdir()
        src, _ = made_source(over, 4096)
        plan = pd.plan_tiles(["negative"], src, 64)
        g = _tiles._Geometry.of(plan)
        n_tiles = g.across * g.down
        with pd.local_cluster(1) as cluster, Client(cluster) as c:
            pd.run_tiles(["negative"], small, base / "warm" / "o2.zarr", client=c, tile=128)
            cluster_s = float("inf")
            for _ in range(2):
                shutil.rmtree(over / "o.zarr", ignore_errors=True)
                cluster_s = min(cluster_s, timed(lambda: pd.run_tiles(["negative"], src, over / "o.zarr", client=c, tile=64)))
        first = _tiles._run_tile(["negative"], _tiles._source(str(src)), g, [[]], 0)
        dest = _tiles._make_destination(str(over / "local.zarr"), (g.height, g.width) + first.shape[2:], g.tile)

        def local() -> None:
            for k in range(n_tiles):
                _tiles._write_task(["negative"], str(src), g, [[]], dest, k)
        local_s = min(timed(local) for _ in range(2))
        print(f"per tile: {cluster_s / n_tiles * 1e3:.2f} ms on one worker, {local_s / n_tiles * 1e3:.2f} ms in process: "
              f"the scheduler adds {(cluster_s - local_s) / n_tiles * 1e3:.2f} ms a tile ({n_tiles} tiles of 64 x 64)")
    finally:
        if made:
            shutil.rmtree(base, ignore_errors=True)
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
