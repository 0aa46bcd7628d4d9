#!/usr/bin/env python3
"""PNG save and load at each writer's defaults: pictra against OpenCV's
cv2.imwrite/imread, Pillow and (when installed) the vips command, on
4000 x 3000 grey and colour pictures made like photographs (smooth light,
texture at a few scales and sensor noise). Ours runs with one thread and
with every core; each time is the fastest of the rounds, the sides taken in
turn within each round (the machine may be shared).

Usage: /usr/bin/python3 bench/python/bench_png.py [BUILD_DIR] [--rounds N] [--levels]
(--levels: ours at every level 0..9 as well, time and size.)
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

ROOT = Path(__file__).resolve().parents[2]


def photo(height: int, width: int, channels: int, seed: int = 7) -> np.ndarray:
    import cv2
    rng = np.random.default_rng(seed)
    out = np.zeros((height, width, channels), np.float32)
    for cells, amount in ((6, 90.0), (40, 30.0), (300, 12.0)):
        small = rng.normal(0, 1, (cells * height // width + 2, cells + 2, channels)).astype(np.float32)
        if channels == 3:  # colours that move together, as in a scene
            small = 0.7 * small[:, :, :1] + 0.3 * small
        big = cv2.resize(small, (width, height), interpolation=cv2.INTER_CUBIC)
        out += amount * big.reshape(height, width, channels)
    out += 128 + rng.normal(0, 2.5, out.shape).astype(np.float32)
    a = np.clip(out, 0, 255).astype(np.uint8)
    return a[:, :, 0] if channels == 1 else a


def fastest(sides: dict, rounds: int) -> dict:
    """The fastest of the rounds of each side, the sides taken in turn."""
    times: dict = {}
    for _ in range(rounds):
        for name, fn in sides.items():
            t0 = time.perf_counter()
            fn()
            times[name] = min(times.get(name, 1e9), time.perf_counter() - t0)
    return times


def main() -> int:
    p = argparse.ArgumentParser()
    p.add_argument("build", nargs="?", default=str(ROOT / "build" / "release"))
    p.add_argument("--rounds", type=int, default=5)
    p.add_argument("--levels", action="store_true")
    args = p.parse_args()
    sys.path.insert(0, str(Path(args.build) / "python"))
    import cv2
    import pictra
    from PIL import Image as PilImage

    vips = shutil.which("vips")
    work = Path(tempfile.mkdtemp(prefix="pictra-png-", dir="/dev/shm" if os.path.isdir("/dev/shm") else None))
    try:
        for label, channels in (("grey", 1), ("colour", 3)):
            a = photo(3000, 4000, channels)
            img = pictra.Image.from_array(a)
            src = work / f"{label}.bmp"
            cv2.imwrite(str(src), a)
            pil = PilImage.fromarray(a if channels == 1 else a[:, :, ::-1].copy())
            sides = {
                "pictra, 1 thread": lambda: (pictra.set_threads(1), pictra.save(img, work / "ours1.png")),
                "pictra, every core": lambda: (pictra.set_threads(0), pictra.save(img, work / "oursN.png")),
                "OpenCV imwrite": lambda: cv2.imwrite(str(work / "cv.png"), a),
                "Pillow save": lambda: pil.save(work / "pil.png"),
            }
            if vips:
                sides["vips copy (command)"] = lambda: subprocess.run([vips, "copy", str(src), str(work / "vips.png")],
                                                                      check=True)
            times = fastest(sides, args.rounds)
            files = {"pictra, 1 thread": "ours1.png", "pictra, every core": "oursN.png", "OpenCV imwrite": "cv.png",
                     "Pillow save": "pil.png", "vips copy (command)": "vips.png"}
            for name in ("pictra, 1 thread", "pictra, every core", "Pillow save"):
                back = cv2.imread(str(work / files[name]), cv2.IMREAD_UNCHANGED)
                assert np.array_equal(back, a), f"{name} wrote other pixels"
            assert (work / "ours1.png").read_bytes() == (work / "oursN.png").read_bytes(), "threads changed the bytes"
            cv_time, cv_size = times["OpenCV imwrite"], (work / "cv.png").stat().st_size
            print(f"\n4000 x 3000 {label}, save at the defaults (fastest of {args.rounds}; ratio to OpenCV)")
            print(f"{'writer':24s} {'ms':>8s} {'x time':>7s} {'bytes':>10s} {'x size':>7s}")
            for name, t in times.items():
                size = (work / files[name]).stat().st_size
                print(f"{name:24s} {1e3 * t:8.1f} {t / cv_time:7.2f} {size:10d} {size / cv_size:7.3f}")
            # Loading the file OpenCV wrote.
            cvfile = str(work / "cv.png")
            load = {"pictra load": lambda: pictra.load(cvfile), "OpenCV imread": lambda: cv2.imread(cvfile,
                                                                                              cv2.IMREAD_UNCHANGED)}
            lt = fastest(load, args.rounds)
            print(f"load: pictra {1e3 * lt['pictra load']:.1f} ms, OpenCV {1e3 * lt['OpenCV imread']:.1f} ms, "
                  f"ratio {lt['pictra load'] / lt['OpenCV imread']:.2f}")
            if args.levels:  # through the command, whose BMP load adds a few milliseconds
                tool = str(Path(args.build) / "tools" / "pictra")
                print(f"{'level':>5s} {'1 thread ms':>12s} {'every core ms':>14s} {'x size':>7s}")
                for level in range(10):
                    out1, lv = work / "lv.png", {}
                    for _ in range(max(1, args.rounds // 2)):
                        for threads in ("1", "0"):
                            t0 = time.perf_counter()
                            subprocess.run([tool, str(src), "--threads", threads, "--compression", str(level), "-o",
                                            str(out1)], check=True)
                            lv[threads] = min(lv.get(threads, 1e9), time.perf_counter() - t0)
                    print(f"{level:5d} {1e3 * lv['1']:12.1f} {1e3 * lv['0']:14.1f} {out1.stat().st_size / cv_size:7.3f}")
    finally:
        pictra.set_threads(1)
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
