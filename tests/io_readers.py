#!/usr/bin/python3
"""Reads every picture in DIR with Pillow, OpenCV and ImageMagick and compares
each with NAME.expect.ppm, the colours the writer was given.

Exit status: 0 all read as expected, 1 some did not, 77 a reader is missing.
Lossy files (.jpg, .lossy.webp) may differ by a few levels on average (8 at most)."""
import os
import subprocess
import sys

try:
    import cv2
    import numpy as np
    from PIL import Image
except ImportError as e:
    print(f"missing reader: {e}")
    sys.exit(77)
if subprocess.run(["sh", "-c", "command -v convert && command -v identify"], capture_output=True).returncode:
    print("missing reader: ImageMagick")
    sys.exit(77)


def parse_ppm(data):
    fields, pos = [], 2
    while len(fields) < 3:
        while data[pos:pos + 1].isspace():
            pos += 1
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(int(data[start:pos]))
    w, h, _ = fields
    return np.frombuffer(data[pos + 1:pos + 1 + w * h * 3], np.uint8).reshape(h, w, 3)


def pillow(path):
    with Image.open(path) as im:
        return np.asarray(im.convert("RGB"))


def opencv(path):
    m = cv2.imread(path, cv2.IMREAD_COLOR)
    return None if m is None else m[:, :, ::-1]


def imagemagick(path):
    if subprocess.run(["identify", path], capture_output=True).returncode:
        return None
    r = subprocess.run(["convert", path, "-alpha", "off", "-depth", "8", "ppm:-"], capture_output=True)
    return parse_ppm(r.stdout) if r.returncode == 0 else None


folder = sys.argv[1]
failures = 0
checked = 0
for name in sorted(os.listdir(folder)):
    if name.endswith(".expect.ppm"):
        continue
    path = os.path.join(folder, name)
    expect_path = path + ".expect.ppm"
    if not os.path.exists(expect_path):
        continue
    with open(expect_path, "rb") as f:
        expect = parse_ppm(f.read()).astype(int)
    lossy = name.endswith(".jpg") or name.endswith(".lossy.webp")
    for reader in (pillow, opencv, imagemagick):
        checked += 1
        try:
            got = reader(path)
        except Exception as e:  # a reader that refuses the file
            got = None
            print(f"{name}: {reader.__name__} raised {e}")
        if got is None or got.shape != expect.shape:
            print(f"{name}: {reader.__name__} could not read it as {expect.shape}")
            failures += 1
            continue
        diff = np.abs(got.astype(int) - expect)
        if (lossy and diff.mean() > 8) or (not lossy and diff.max() != 0):
            print(f"{name}: {reader.__name__} differs (mean {diff.mean():.2f}, max {diff.max()})")
            failures += 1
print(f"{checked} reads, {failures} failed")
sys.exit(1 if failures else 0)
