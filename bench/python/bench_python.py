#!/usr/bin/env python3
"""Python against C++: the cost of a call on a 1 x 1 image, a 4096 x 4096
Gaussian (fnPIC_Filters 20, 1) from Python and from C++ on the same
picture, and OpenCV's cv2.GaussianBlur on the same array when installed.

Usage: /usr/bin/python3 bench/python/bench_python.py [BUILD_DIR] [--side N] [--repeats N] [--rounds N]
(BUILD_DIR defaults to build/release; the package and the C++ timer are
taken from it).
"""
import argparse
import os
import statistics
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]


def median_ms(fn, repeats: int) -> float:
    times = []
    for _ in range(repeats):
        t0 = time.perf_counter()
        fn()
        times.append((time.perf_counter() - t0) * 1e3)
    return statistics.median(times)


def per_call_ns(fn, calls: int = 200_000) -> float:
    best = float("inf")
    for _ in range(5):
        t0 = time.perf_counter()
        for _ in range(calls):
            fn()
        best = min(best, (time.perf_counter() - t0) / calls * 1e9)
    return best


def main() -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument("build", nargs="?", default=str(ROOT / "build" / "release"))
    ap.add_argument("--side", type=int, default=4096)
    ap.add_argument("--repeats", type=int, default=15)
    ap.add_argument("--rounds", type=int, default=5)
    args = ap.parse_args()
    build = Path(args.build)
    sys.path.insert(0, str(build / "python"))
    import numpy as np
    import pictra

    print(f"pictra {pictra.__version__}, NumPy {np.__version__}, Python {sys.version.split()[0]}")
    tiny = pictra.Image(1, 1, 8)
    rows = [
        ("get_pixel(0, 0), 1 x 1", per_call_ns(lambda: tiny.get_pixel(0, 0))),
        ("negative(), 1 x 1", per_call_ns(tiny.negative)),
        ("filters(20, 1), 1 x 1", per_call_ns(lambda: tiny.filters(20, 1))),
        ("width property", per_call_ns(lambda: tiny.width)),
        ("array view", per_call_ns(lambda: tiny.array, 50_000)),
    ]
    print("\nCall overhead (best of 5, ns a call)")
    for name, ns in rows:
        print(f"  {name:28s} {ns:9.0f}")

    side = args.side
    y, x = np.mgrid[0:side, 0:side]
    a = ((7 * x + 13 * y) & 255).astype(np.uint8)
    img = pictra.Image.from_array(a)
    timer = build / "python" / "pictra_gauss_timing"
    print(f"\nGaussian 3 x 3 on {side} x {side} (ms; Python and C++ take turns, {args.rounds} rounds of "
          f"{args.repeats} calls: median of the round medians, fastest call)")
    py_med, py_best, cpp_med, cpp_best = [], [], [], []
    for _ in range(args.rounds):
        times = [median_ms(lambda: img.filters(20, 1), 1) for _ in range(args.repeats)]
        py_med.append(statistics.median(times))
        py_best.append(min(times))
        if timer.exists():
            out = subprocess.run([str(timer), str(side), str(args.repeats)], check=True, capture_output=True,
                                 text=True).stdout.split()
            cpp_med.append(float(out[0]))
            cpp_best.append(float(out[1]))
    pm, pb = statistics.median(py_med), min(py_best)
    print(f"  {'Python Image.filters(20, 1)':34s} {pm:9.3f} {pb:9.3f}")
    if cpp_med:
        cm, cb = statistics.median(cpp_med), min(cpp_best)
        print(f"  {'C++ fnPIC_Filters(20, 1)':34s} {cm:9.3f} {cb:9.3f}")
        print(f"  {'Python / C++':34s} {pm / cm:9.3f} {pb / cb:9.3f}")
    else:
        print("  (C++ timer not built: configure with PICTRA_BUILD_BENCH=ON)")
    fn_ms = median_ms(lambda: pictra.filters(a, 20, 1), args.repeats)
    print(f"  {'Python pictra.filters (copies)':34s} {fn_ms:9.3f}")
    # Where the functional form's time goes: its copy in, and NumPy's copy of the same array.
    parts = {"Image.from_array (copy in)": lambda: pictra.Image.from_array(a), "NumPy a.copy()": lambda: a.copy()}
    for name, fn in parts.items():
        print(f"  {name:34s} {median_ms(fn, args.repeats):9.3f}")
    print(f"  {'pictra.filters / (filters + 2 copies)':34s} "
          f"{fn_ms / (pm + 2 * median_ms(lambda: a.copy(), args.repeats)):9.3f}")
    try:
        import cv2
    except ImportError:
        print("  (cv2 not installed: apt-get install python3-opencv)")
    else:
        threads = cv2.getNumThreads()
        cv_ms = median_ms(lambda: cv2.GaussianBlur(a, (3, 3), 0), args.repeats)
        print(f"  {'cv2.GaussianBlur 3 x 3 (new array)':34s} {cv_ms:9.3f}   (OpenCV {cv2.__version__}, {threads} threads)")
        cv2.setNumThreads(1)
        cv1_ms = median_ms(lambda: cv2.GaussianBlur(a, (3, 3), 0), args.repeats)
        cv2.setNumThreads(threads)
        print(f"  {'cv2.GaussianBlur, one thread':34s} {cv1_ms:9.3f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
