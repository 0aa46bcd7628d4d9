"""Reference counts and memory stay flat over many calls."""
import gc
import os
import sys

import numpy as np

import pictra


# The sanitizers hold freed memory back for a while: the resident size says
# nothing then (they find the leaks themselves).
SANITIZED = os.environ.get("PICTRA_SANITIZED") == "1"


def resident_bytes() -> int:
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * 4096


def calls(img: pictra.Image, other: pictra.Image, n: int) -> None:
    for i in range(n):
        img.filters(20, 1)
        img.get_pixel(i % 16, 3)
        img.array[0, 0] = i & 255
        img.to_array()
        img.get_histogram()
        img.get_info_histogram()
        img.average_row(2)
        img.arithmetic(4, other)
        img.palette
        img.header
        try:
            img.filters(99, 0)
        except pictra.Refused:
            pass
        pictra.threshold(other.array, 100, 0, 255)
        copy = img.copy()
        copy.crop(0, 0, 7, 7)
        img.to_bmp_bytes() if i % 100 == 0 else None


def test_ten_thousand_calls_leave_counts_and_memory_flat() -> None:
    img = pictra.Image.from_array(np.arange(256, dtype=np.uint8).reshape(16, 16))
    other = img.copy()
    calls(img, other, 1000)
    gc.collect()
    refs, other_refs = sys.getrefcount(img), sys.getrefcount(other)
    objects = len(gc.get_objects())
    before = resident_bytes()
    calls(img, other, 10000)
    gc.collect()
    assert (sys.getrefcount(img), sys.getrefcount(other)) == (refs, other_refs)
    assert len(gc.get_objects()) <= objects + 50
    assert SANITIZED or resident_bytes() - before < 4 << 20


def test_big_images_are_given_back() -> None:
    gc.collect()
    before = resident_bytes()
    for _ in range(20):
        img = pictra.Image(2048, 2048, 24)
        view = img.array
        img.crop(0, 0, 1000, 1000)        # the view keeps the old block until it goes
        del img, view
    gc.collect()
    assert SANITIZED or resident_bytes() - before < 32 << 20


def test_memory_running_out_in_the_library_raises_memory_error() -> None:
    # The library's test seam fails its first allocation of 100000 bytes or
    # more: the 300 x 300 image fits below it, its rotated canvas does not.
    import os
    import subprocess
    import sys
    code = (
        "import pictra\n"
        "img = pictra.Image(300, 300, 8)\n"
        "colour = pictra.Image(4, 4, 24)\n"
        "before = img.to_bmp_bytes()\n"
        "try:\n"
        "    img.rotation(0, 30)\n"
        "except MemoryError:\n"
        # A refusal right after it is a refusal, not the memory failure again.
        "    try:\n"
        "        colour.get_palette()\n"
        "    except pictra.Refused:\n"
        "        print('refused')\n"
        "    assert img.to_bmp_bytes() == before\n"
        "    img.rotation(0, 30)\n"  # the seam is spent: the next call works
        "    print('memory error')\n"
    )
    env = dict(os.environ, PICTRA_FAIL_ALLOCATIONS="1:100000", PYTHONPATH=os.pathsep.join(sys.path))
    r = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=60)
    assert r.returncode == 0, r.stderr
    assert r.stdout.split() == ["refused", "memory", "error"], r.stdout
