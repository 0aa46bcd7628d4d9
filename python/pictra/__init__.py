"""Pictra: image processing on device-independent bitmaps.

``pictra.Image`` wraps one library image; its methods are the library's
members in snake case. ``pictra.load`` / ``Image.save`` read and write files,
and the functions of the same names as the methods (``pictra.filters``,
``pictra.threshold``...) take a NumPy array and give a new one.
"""
from __future__ import annotations

import inspect
import os
import tempfile
import warnings
from typing import Any, Optional

import numpy as np
import numpy.typing as npt

from ._errors import Refused
from ._types import Average, BitmapInfoHeader, HistogramInfo, Pointers, RGBQuad
from ._pictra import Image, get_threads, result_text, seed, set_threads
from ._pictra import __version__
from ._stream import stream
from ._display import repr_png as _repr_png

__all__ = [
    "Image", "Refused", "RGBQuad", "HistogramInfo", "Average", "BitmapInfoHeader", "Pointers",
    "load", "save", "has_formats_addon", "seed", "set_threads", "get_threads", "result_text", "formats",
    "filters", "convolution", "median", "emboss", "morphological", "threshold", "adaptive_local_threshold",
    "gray_level_slicing", "region_growing", "equalize_histogram", "gray_scale_lineal_transform",
    "color_to_gray", "negative", "brightness", "contrast", "bitplane", "rotation", "scaling", "flip",
    "crop", "mosaic", "fft", "stream",
]

ArrayLike = npt.ArrayLike
Array = npt.NDArray[Any]

# Writers of the core library, by extension. When the formats add-on is
# linked, it writes every other extension. Files are read by the command's
# own reader (its format table), with or without the add-on.
from . import _pictra as _core

_SAVERS = {".bmp": "save_bmp", ".dib": "save_bmp", "": "save_bmp", ".raw": "save_raw"}
_HAVE_IO = hasattr(_core, "_save_image")
# BMP by extension as the command writes it, which other readers open (a
# 24-bit file says 0 colours used); Image.save_bmp keeps fnPIC_SaveBMP's bytes.
_COMMAND_BMP = getattr(_core, "_save_bmp_as_command", None)


def formats() -> dict[str, list[str]]:
    """The file extensions ``load`` reads (the pictra command's formats) and
    those the core writers take (with the formats add-on, ``save`` takes its
    formats too: see ``has_formats_addon``)."""
    return {"load": sorted(_core._load_extensions()), "save": sorted(e for e in _SAVERS if e)}


def has_formats_addon() -> bool:
    """Whether the package was built with the formats add-on (PNG, JPEG ...)."""
    return _HAVE_IO


def load(path: "os.PathLike[str] | str", page: Optional[int] = None) -> Image:
    """Reads an image file exactly as the pictra command does: the file's
    first bytes choose the format when they identify one, else its
    extension (RAW, which has no header, goes by its extension alone).
    Without the formats add-on: BMP, PGM of variant P5 and RAW (8-bit grey
    of one of the seven RAW sizes); with it, every format the command reads.
    Raises Refused, with the command's words and the reader's code, when a
    reader refuses the file, ValueError when it is in no format pictra
    reads, and OSError when it cannot be opened. ``page`` (1, 2, ...) picks
    a page of a file of several (TIFF); without it the first is read, with a
    warning when there are more. A page the file does not hold raises
    ValueError naming how many it holds."""
    if page is not None and (isinstance(page, bool) or not isinstance(page, int) or page < 1):
        raise ValueError(f"page must be 1, 2, ... (the first page is 1), not {page!r}")
    img = Image(1, 1, 8)
    pages = _core._load(img, os.fsencode(path), page or 0)
    if page is None and pages > 1:
        warnings.warn(f"{os.fspath(path)!r} holds {pages} pages; page 1 was read (load(path, page=N) reads another)",
                      stacklevel=2)
    return img


def save(image: Image, path: "os.PathLike[str] | str") -> None:
    """Writes an image by the path's extension: BMP (.bmp, .dib, or no
    extension) or RAW (.raw); with the formats add-on, its formats as well.
    The file appears whole or not at all."""
    name = os.fspath(path)
    ext = os.path.splitext(name)[1].lower()
    writer = _SAVERS.get(ext)
    if writer is None and _HAVE_IO:
        getattr(_core, "_save_image")(image, name)
        return
    if writer is None:
        raise ValueError(f"pictra cannot write {ext!r} files ({', '.join(formats()['save'])})")
    if writer == "save_bmp" and _COMMAND_BMP is not None:
        _COMMAND_BMP(image, name)
        return
    getattr(image, writer)(name)


def _save_method(self: Image, path: "os.PathLike[str] | str") -> None:
    save(self, path)


def _to_bmp_bytes(self: Image) -> bytes:
    with tempfile.TemporaryDirectory(prefix="pictra-") as folder:
        name = os.path.join(folder, "image.bmp")
        self.save_bmp(name)
        with open(name, "rb") as f:
            return f.read()


def _from_bmp_bytes(data: bytes) -> Image:
    img = Image(1, 1, 8)
    img.load_bmp_from_buffer(data)
    return img


def _repr(self: Image) -> str:
    return f"<pictra.Image {self.width} x {self.height}, {self.bits} bits>"


def _reduce(self: Image) -> tuple[Any, tuple[bytes]]:
    # A BMP file carries the header, palette and pixels exactly.
    return (_from_bmp_bytes, (self.to_bmp_bytes(),))


_save_method.__doc__ = save.__doc__
_to_bmp_bytes.__doc__ = "The image as the bytes of the BMP file save_bmp writes."
_from_bmp_bytes.__doc__ = "A new image from the bytes of a BMP file."
setattr(Image, "save", _save_method)
setattr(Image, "to_bmp_bytes", _to_bmp_bytes)
setattr(Image, "from_bmp_bytes", staticmethod(_from_bmp_bytes))
setattr(Image, "__repr__", _repr)
setattr(Image, "__reduce__", _reduce)
# Jupyter shows the picture (large ones scaled down for display only).
setattr(Image, "_repr_png_", _repr_png)


# ---- functional forms: array in, new array out ------------------------------------

def _apply(array: ArrayLike, method: str, *args: Any, order: str = "bgr",
           palette: Optional[ArrayLike] = None, bits: Optional[int] = None) -> Array:
    a = np.asarray(array)
    img = Image.from_array(a, palette=palette, order=order, bits=bits)
    getattr(img, method)(*args)
    # The image is ours alone: its block becomes the array.
    out = img._take_array(order=order)
    return out.astype(bool) if a.dtype == np.bool_ and img.bits == 1 else out


def filters(array: ArrayLike, type: int, mode: int) -> Array:
    """Catalogue filter ``type`` (0..40) with output ``mode`` on a height x width uint8 array."""
    return _apply(array, "filters", type, mode)


def median(array: ArrayLike, size: int = 3) -> Array:
    """The 3 x 3 or 5 x 5 median of a height x width uint8 array (filters 18 and 19)."""
    if size not in (3, 5):
        raise ValueError("the median size is 3 or 5")
    return _apply(array, "filters", 18 if size == 3 else 19, 1)


def convolution(array: ArrayLike, kernel: ArrayLike, divisor: int, mode: int, top_down: bool = False) -> Array:
    """Convolution of a height x width uint8 array with a square kernel."""
    return _apply(array, "convolution", kernel, divisor, mode, top_down)


def emboss(array: ArrayLike, offset: int) -> Array:
    """Relief of a height x width uint8 array, ``offset`` 1, 3 or 5."""
    return _apply(array, "emboss", offset)


def morphological(array: ArrayLike, operation: int, element: ArrayLike, origin_x: int, origin_y: int) -> Array:
    """Grey (uint8) or binary (bool) morphology: 0 dilation ... 6 top-hat."""
    return _apply(array, "morphological", operation, element, origin_x, origin_y)


def threshold(array: ArrayLike, threshold: int, below: int, at_or_above: int) -> Array:
    """Pixels below ``threshold`` become ``below``, the others ``at_or_above``."""
    return _apply(array, "threshold", threshold, below, at_or_above)


def adaptive_local_threshold(array: ArrayLike, block_height: int, block_width: int, selector: int,
                             output_mode: int) -> Array:
    """Thresholds each block of a uint8 array by its own statistics."""
    return _apply(array, "adaptive_local_threshold", block_height, block_width, selector, output_mode)


def gray_level_slicing(array: ArrayLike, mode: int, low: int, high: int, inside: int, outside: int) -> Array:
    """Pixels in ``low..high`` become ``inside``; the others ``outside`` (mode 0) or stay (mode 1)."""
    return _apply(array, "gray_level_slicing", mode, low, high, inside, outside)


def region_growing(array: ArrayLike, x: int, y: int, distance_mode: int, tolerance_mode: int, tolerance: int,
                   fill: int) -> Array:
    """Paints with ``fill`` the region grown from the seed ``x, y``."""
    return _apply(array, "region_growing", x, y, distance_mode, tolerance_mode, tolerance, fill)


def equalize_histogram(array: ArrayLike, rounding: int = 0) -> Array:
    """Spreads the grey levels of a uint8 array over the whole range."""
    return _apply(array, "equalize_histogram", rounding)


def gray_scale_lineal_transform(array: ArrayLike, in_low: int, in_high: int, out_low: int, out_high: int) -> Array:
    """Maps the levels ``in_low..in_high`` of a uint8 array linearly onto ``out_low..out_high``."""
    return _apply(array, "gray_scale_lineal_transform", in_low, in_high, out_low, out_high, (1, 0, 0, 0))


def color_to_gray(array: ArrayLike, mode: int = 0, order: str = "bgr") -> Array:
    """Grey at the array's own depth: a height x width x 3 array stays three
    channels, each the luminance (mode 0) or the plain mean (mode 1)."""
    return _apply(array, "color_to_gray", mode, order=order)


def negative(array: ArrayLike, order: str = "bgr") -> Array:
    """The inverted image."""
    return _apply(array, "negative", order=order)


def brightness(array: ArrayLike, amount: int, order: str = "bgr") -> Array:
    """Adds ``amount`` percent (-100..100) of full scale to every level."""
    return _apply(array, "brightness", amount, order=order)


def contrast(array: ArrayLike, type: int, strength: float) -> Array:
    """Contrast curve ``type`` (0..6) on a uint8 array."""
    return _apply(array, "contrast", type, strength)


def bitplane(array: ArrayLike, plane: int) -> Array:
    """Keeps bit ``plane`` of a grey uint8 array."""
    return _apply(array, "bitplane", plane)


def rotation(array: ArrayLike, size_mode: int, angle: float, order: str = "bgr") -> Array:
    """Turned by ``angle`` degrees; size_mode 0 enlarges the canvas, 1 keeps the size."""
    return _apply(array, "rotation", size_mode, angle, order=order)


def scaling(array: ArrayLike, factor_x: float, factor_y: float, order: str = "bgr") -> Array:
    """Resized by the two factors, nearest neighbour."""
    return _apply(array, "scaling", factor_x, factor_y, order=order)


def flip(array: ArrayLike, code: int, order: str = "bgr") -> Array:
    """Mirrored: 0 top to bottom, 1 left to right."""
    return _apply(array, "flip", code, order=order)


def crop(array: ArrayLike, x0: int, y0: int, x1: int, y1: int, order: str = "bgr") -> Array:
    """Columns ``x0..x1`` and rows ``y0..y1``, inclusive."""
    return _apply(array, "crop", x0, y0, x1, y1, order=order)


def mosaic(array: ArrayLike, block_height: int, block_width: int) -> Array:
    """Blocks replaced by their mean value (uint8 or bool arrays)."""
    return _apply(array, "mosaic", block_height, block_width)


def fft(array: ArrayLike, preparation: int = 0) -> Array:
    """Fourier magnitudes on a log scale of a uint8 array whose size is a power of two."""
    return _apply(array, "fft", preparation)


def _with_arguments(form: Any) -> None:
    """Adds to a functional form's docstring the arguments it shares with its
    method, as the command's verb describes them (the member table)."""
    row = _MEMBERS.get(form.__name__)
    if row is None:
        return
    names = inspect.signature(form).parameters
    lines = [f"  {p['name']}: {p['says']}" for p in row["parameters"] if "says" in p and p["name"] in names]
    if lines:
        form.__doc__ = f"{inspect.cleandoc(form.__doc__ or '')}\n\n{row['heading']}\n" + "\n".join(lines)


_MEMBERS = {row["method"]: row for row in _core._member_table()}
for _form in (filters, convolution, emboss, morphological, threshold, adaptive_local_threshold, gray_level_slicing,
              region_growing, equalize_histogram, gray_scale_lineal_transform, color_to_gray, negative, brightness,
              contrast, bitplane, rotation, scaling, flip, crop, mosaic, fft):
    _with_arguments(_form)
