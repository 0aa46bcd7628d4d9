"""How an Image shows itself in a notebook (``Image._repr_png_``): its
pixels as a PNG, scaled down for display when large; the image is only read."""
from __future__ import annotations

import struct
import zlib
from typing import TYPE_CHECKING, Any, Tuple

import numpy as np
import numpy.typing as npt

from . import _pictra as _core

if TYPE_CHECKING:
    from ._pictra import Image

# The longest side shown; a larger picture is shown at this size, its aspect kept.
DISPLAY_SIDE = 1024


def display_size(width: int, height: int) -> Tuple[int, int]:
    """The width and height a picture of this size is shown at."""
    longest = max(width, height)
    if longest <= DISPLAY_SIDE:
        return width, height
    return (max(1, round(width * DISPLAY_SIDE / longest)),
            max(1, round(height * DISPLAY_SIDE / longest)))


def _nearest(n: int, m: int) -> npt.NDArray[np.intp]:
    # The source pixel under the centre of each of m shown pixels; all of them when m == n.
    return (((2 * np.arange(m, dtype=np.intp) + 1) * n) // (2 * m)).astype(np.intp)


def _packed_indices(img: "Image", rows: npt.NDArray[np.intp], cols: npt.NDArray[np.intp]) -> npt.NDArray[Any]:
    # 1 and 4 bits share bytes: only the shown pixels are taken out of the packed rows.
    bits = img.bits
    stride = (img.width * bits + 31) // 32 * 4
    stored = np.frombuffer(img.get_bitmap(), np.uint8)[: img.height * stride].reshape(img.height, stride)
    per_byte = 8 // bits
    picked = stored[::-1][np.ix_(rows, cols // per_byte)]
    shift = ((per_byte - 1 - cols % per_byte) * bits).astype(np.uint8)
    indices: npt.NDArray[Any] = (picked >> shift) & np.uint8((1 << bits) - 1)
    return indices


def display_pixels(img: "Image") -> npt.NDArray[Any]:
    """The picture as shown: height x width x 3 (red, green, blue) bytes, or
    height x width grey ones when every colour of its palette is grey."""
    width, height = display_size(img.width, img.height)
    rows, cols = _nearest(img.height, height), _nearest(img.width, width)
    values: npt.NDArray[Any]
    if img.bits in (1, 4):
        values = _packed_indices(img, rows, cols)
    else:
        values = img.array[np.ix_(rows, cols)]
    shown: npt.NDArray[Any]
    palette = img.palette
    if img.bits == 24:
        shown = np.ascontiguousarray(values[..., ::-1])
    elif img.bits == 16:
        # 5-5-5 red, green, blue, each widened to 8 bits as drawing does (platform/CDC.cpp).
        fives = np.stack([(values >> 10) & 31, (values >> 5) & 31, values & 31], axis=-1).astype(np.uint8)
        shown = (fives << 3) | (fives >> 2)
    elif palette is None:
        shown = np.ascontiguousarray(values, dtype=np.uint8)
    else:
        # Indices past a short palette are black, as the library draws them.
        colours = np.zeros((256, 3), np.uint8)
        colours[: len(palette)] = palette[:256, 2::-1]
        grey = np.array_equal(colours[:, 0], colours[:, 1]) and np.array_equal(colours[:, 1], colours[:, 2])
        shown = colours[values, 0] if grey else colours[values]
    return shown


def png_of_pixels(pixels: npt.NDArray[np.uint8]) -> bytes:
    """The smallest PNG of 8-bit grey (H x W) or RGB (H x W x 3) bytes, with
    zlib alone: for builds without the formats add-on."""
    height, width = pixels.shape[:2]
    colour_type = 2 if pixels.ndim == 3 else 0
    # Each row starts with its filter byte, 0: none.
    rows = np.zeros((height, 1 + pixels[0].size), np.uint8)
    rows[:, 1:] = pixels.reshape(height, -1)

    def chunk(kind: bytes, data: bytes) -> bytes:
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows.tobytes(), 6))
            + chunk(b"IEND", b""))


def repr_png(img: "Image") -> bytes:
    """The image as a PNG for a notebook: as it is when its longest side is
    at most DISPLAY_SIDE, else scaled down to that (nearest pixel), aspect
    kept. The image is left as it was."""
    pixels = display_pixels(img)
    if hasattr(_core, "_png_bytes"):
        return bytes(_core._png_bytes(type(img).from_array(pixels, order="rgb")))
    return png_of_pixels(pixels)
