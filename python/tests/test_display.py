"""Image._repr_png_, the picture a notebook shows: the image's own pixels
when small, scaled down (aspect kept) when large, the image never changed;
through the formats add-on's PNG writer and through the zlib-only one."""
import io

import numpy as np
import pytest

import pictra
from pictra import _display, _pictra

PIL = pytest.importorskip("PIL.Image")


@pytest.fixture(params=["addon", "zlib"])
def encoder(request: pytest.FixtureRequest, monkeypatch: pytest.MonkeyPatch) -> str:
    if request.param == "addon" and not pictra.has_formats_addon():
        pytest.skip("built without the formats add-on")
    if request.param == "zlib":
        monkeypatch.delattr(_pictra, "_png_bytes", raising=False)
    return request.param


def _palette(rng: np.random.Generator, bits: int, grey: bool) -> np.ndarray:
    n = 1 << bits
    if grey:
        levels = np.linspace(0, 255, n).astype(np.uint8)
        return np.stack([levels, levels, levels, np.zeros(n, np.uint8)], axis=1)
    pal = rng.integers(0, 256, (n, 4), dtype=np.uint8)
    pal[:, 3] = 0
    return pal


def _make(rng: np.random.Generator, bits: int, width: int, height: int, grey: bool = False,
          block: int = 1) -> tuple[pictra.Image, np.ndarray]:
    """An image of random blocks of block x block pixels, and the red, green,
    blue bytes it should show (worked out here from the palette)."""
    bh, bw = -(-height // block), -(-width // block)
    if bits == 24:
        values = rng.integers(0, 256, (bh, bw, 3), dtype=np.uint8)
    else:
        values = rng.integers(0, 1 << bits, (bh, bw), dtype=np.uint8)
    values = values.repeat(block, 0).repeat(block, 1)[:height, :width]
    if bits == 24:
        return pictra.Image.from_array(values), values[..., ::-1]
    pal = _palette(rng, bits, grey)
    img = pictra.Image.from_array(values, palette=pal, bits=bits)
    return img, pal[values][..., 2::-1]


def _shown(img: pictra.Image) -> np.ndarray:
    before = img.to_bmp_bytes()
    data = img._repr_png_()
    assert data.startswith(b"\x89PNG\r\n\x1a\n")
    assert img.to_bmp_bytes() == before, "showing the image changed it"
    return np.asarray(PIL.open(io.BytesIO(data)).convert("RGB"))


# bits, width, height, grey palette: odd widths for the row padding and the
# pixels that share a byte, colour palettes for the order of red and blue.
SMALL = [
    (1, 77, 52, False), (1, 8, 3, True), (4, 77, 52, False), (4, 1, 1, True),
    (8, 101, 61, False), (8, 64, 64, True), (24, 101, 61, False), (24, 1, 7, False),
    (24, 1024, 3, False),
]


@pytest.mark.parametrize("bits,width,height,grey", SMALL)
def test_a_small_picture_shows_its_own_pixels(encoder: str, rng: np.random.Generator,
                                              bits: int, width: int, height: int, grey: bool) -> None:
    img, rgb = _make(rng, bits, width, height, grey)
    np.testing.assert_array_equal(_shown(img), rgb)


# width, height, the size shown: the longest side becomes 1024, the other
# keeps the aspect (never below one pixel).
LARGE = [
    (2048, 2048, 1024, 1024), (4096, 1024, 1024, 256), (1026, 2052, 512, 1024), (1025, 10, 1024, 10),
    (6000, 2, 1024, 1),
]


@pytest.mark.parametrize("width,height,shown_width,shown_height", LARGE)
def test_a_large_picture_is_shown_smaller_with_its_aspect(encoder: str, width: int, height: int,
                                                          shown_width: int, shown_height: int) -> None:
    assert _display.display_size(width, height) == (shown_width, shown_height)
    img = pictra.Image(width, height, 8)
    shown = _shown(img)
    assert shown.shape == (shown_height, shown_width, 3)


@pytest.mark.parametrize("bits", [1, 4, 8, 24])
def test_a_large_picture_shown_at_half_keeps_each_block(encoder: str, rng: np.random.Generator, bits: int) -> None:
    # Blocks of 2 x 2 pixels scaled by one half: every shown pixel is its block's colour.
    img, rgb = _make(rng, bits, 2048, 1536, block=2)
    np.testing.assert_array_equal(_shown(img), rgb[::2, ::2])


def test_sixteen_bits_show_as_drawn(encoder: str) -> None:
    import struct

    # 5-5-5 pixels, bottom row first: red, green, then blue, half grey.
    rows = struct.pack("<4H", 0x7C00, 0x03E0, 0x001F, 0x4210)
    info = struct.pack("<IiiHHIIiiII", 40, 2, 2, 1, 16, 0, len(rows), 0, 0, 0, 0)
    head = struct.pack("<2sIHHI", b"BM", 14 + 40 + len(rows), 0, 0, 54)
    img = pictra.Image.from_bmp_bytes(head + info + rows)
    assert img.bits == 16
    assert _shown(img).tolist() == [[[0, 0, 255], [132, 132, 132]], [[255, 0, 0], [0, 255, 0]]]


def test_indices_past_a_short_palette_show_black(encoder: str) -> None:
    import struct

    # Two colours (blue, red), pixels 1 and 7: the second has no colour.
    palette, rows = bytes([255, 0, 0, 0, 0, 0, 255, 0]), bytes([1, 7, 0, 0])
    info = struct.pack("<IiiHHIIiiII", 40, 2, 1, 1, 8, 0, len(rows), 0, 0, 2, 0)
    head = struct.pack("<2sIHHI", b"BM", 14 + 40 + len(palette) + len(rows), 0, 0, 14 + 40 + len(palette))
    img = pictra.Image.from_bmp_bytes(head + info + palette + rows)
    assert (img.bits, img.colors_used) == (8, 2)
    assert _shown(img).tolist() == [[[255, 0, 0], [0, 0, 0]]]


def test_the_zlib_writer_gives_the_bytes_it_was_given(rng: np.random.Generator) -> None:
    for pixels in (rng.integers(0, 256, (5, 3, 3), dtype=np.uint8), rng.integers(0, 256, (2, 9), dtype=np.uint8)):
        decoded = np.asarray(PIL.open(io.BytesIO(_display.png_of_pixels(pixels))))
        np.testing.assert_array_equal(decoded, pixels)
