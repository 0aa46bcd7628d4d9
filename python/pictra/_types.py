"""Small named results of the binding."""
from typing import NamedTuple, Optional


class RGBQuad(NamedTuple):
    """One palette entry or colour, in the DIB's byte order."""

    blue: int
    green: int
    red: int
    reserved: int = 0


class HistogramInfo(NamedTuple):
    """Lowest, highest and most frequent level and channel values, each with
    its pixel count (``get_info_histogram``)."""

    min_level: int
    min_level_count: int
    min_red: int
    min_red_count: int
    min_green: int
    min_green_count: int
    min_blue: int
    min_blue_count: int
    max_level: int
    max_level_count: int
    max_red: int
    max_red_count: int
    max_green: int
    max_green_count: int
    max_blue: int
    max_blue_count: int
    mode_level: int
    mode_level_count: int
    mode_red: int
    mode_red_count: int
    mode_green: int
    mode_green_count: int
    mode_blue: int
    mode_blue_count: int


class Average(NamedTuple):
    """Mean colour of a row, column or picture, and the member's value: the
    mean palette index for 4- and 8-bit images, 0 for 24 bits."""

    colour: RGBQuad
    value: int


class BitmapInfoHeader(NamedTuple):
    """A copy of the image's 40-byte header."""

    size: int
    width: int
    height: int
    planes: int
    bit_count: int
    compression: int
    size_image: int
    x_pels_per_meter: int
    y_pels_per_meter: int
    clr_used: int
    clr_important: int


class Pointers(NamedTuple):
    """Where the header, palette and rows lie in the DIB block, as byte
    offsets from its start (``palette`` is None for 16 and 24 bits)."""

    dib: int
    bih: int
    bi: int
    palette: Optional[int]
    bits: int
