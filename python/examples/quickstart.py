"""Load a picture, turn it grey, filter it, look at its pixels, save it.

Usage: python3 quickstart.py [INPUT.bmp] [OUTPUT.bmp]
Without INPUT a synthetic test picture is used.
"""
import sys

import numpy as np

import pictra


def main(argv: list[str]) -> int:
    if len(argv) > 1:
        img = pictra.load(argv[1])
    else:
        y, x = np.mgrid[0:120, 0:160]
        rgb = np.stack([x * 255 // 159, y * 255 // 119, (x + y) % 256], axis=-1).astype(np.uint8)
        img = pictra.Image.from_array(rgb, order="rgb")
    img.color_to_gray(0)            # luminance, still 24 bits
    img.change_color_depth(2)       # 8-bit grey
    img.filters(20, 1)              # a Gaussian, clamped
    a = img.array                   # a view: no copy, top row first
    print(f"{img.width} x {img.height}, {img.bits} bits, mean level {float(a.mean()):.1f}")
    a[:10, :10] = 255               # writes go straight into the image
    assert img.get_pixel(0, 0) == 255
    try:
        img.filters(99, 1)
    except pictra.Refused as e:
        print(f"refused: {e.member} code {e.code}: {e.text}")
    if len(argv) > 2:
        img.save(argv[2])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
