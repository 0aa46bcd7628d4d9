"""Arrays in and out: round trips at every depth and padding, the view's
aliasing, and what views do when an operation replaces the block."""
import gc
import weakref

import numpy as np
import pytest

import pictra

# Widths that leave 0..3 padding bytes a row at every depth.
SIZES = [(1, 1), (3, 2), (5, 7), (13, 4), (32, 3), (33, 5)]


def random_picture(rng: np.random.Generator, bits: int, w: int, h: int) -> np.ndarray:
    if bits == 24:
        return rng.integers(0, 256, (h, w, 3), dtype=np.uint8)
    return rng.integers(0, 1 << bits, (h, w), dtype=np.uint8)


@pytest.mark.parametrize("bits", [1, 4, 8, 24])
@pytest.mark.parametrize("w,h", SIZES)
def test_round_trip_at_every_depth(rng: np.random.Generator, bits: int, w: int, h: int) -> None:
    a = random_picture(rng, bits, w, h)
    # A block of the same size full of ones, let go just before: the next one is likely made where it was.
    del_me = pictra.Image.from_array(np.full_like(a, (1 << bits) - 1 if bits < 24 else 255), bits=None if bits in (8, 24) else bits)
    del del_me
    img = pictra.Image.from_array(a, bits=None if bits in (8, 24) else bits)
    assert (img.width, img.height, img.bits) == (w, h, bits)
    assert img.stride % 4 == 0 and img.stride * h == img.size_image
    back = img.to_array()
    assert back.dtype == np.uint8 and np.array_equal(back, a)
    # Pixel by pixel as the library sees them: top row first.
    for y, x in [(0, 0), (h - 1, w - 1), (h // 2, w // 3)]:
        v = img.get_pixel(x, y)
        expect = int(a[y, x, 0]) + 256 * int(a[y, x, 1]) + 65536 * int(a[y, x, 2]) if bits == 24 else int(a[y, x])
        assert v == expect
    # Padding bytes stay zero, as the constructor leaves them.
    rows = np.frombuffer(img.get_bitmap(), np.uint8).reshape(h, img.stride)
    used = (w * bits + 7) // 8
    assert not rows[:, used:].any()
    # And a BMP file carries them unchanged.
    assert np.array_equal(pictra.Image.from_bmp_bytes(img.to_bmp_bytes()).to_array(), a)


def test_bool_arrays_are_black_and_white_one_bit() -> None:
    a = np.array([[True, False, True], [False, False, True]])
    img = pictra.Image.from_array(a)
    assert img.bits == 1
    assert img.palette.tolist() == [[0, 0, 0, 0], [255, 255, 255, 0]]
    assert np.array_equal(img.to_array(), a.astype(np.uint8))
    assert pictra.negative(a).dtype == np.bool_
    assert np.array_equal(pictra.negative(a), ~a)


def test_rgb_order_swaps_the_channels(rng: np.random.Generator) -> None:
    rgb = random_picture(rng, 24, 5, 3)
    img = pictra.Image.from_array(rgb, order="rgb")
    assert np.array_equal(img.to_array(), rgb[:, :, ::-1])
    assert np.array_equal(img.to_array(order="rgb"), rgb)
    q = img.get_rgb_pixel(1, 2)
    assert (q.red, q.green, q.blue) == tuple(rgb[2, 1])
    with pytest.raises(ValueError):
        img.to_array(order="rbg")


def test_palettes_in_and_out(rng: np.random.Generator) -> None:
    pal = rng.integers(0, 256, (16, 4), dtype=np.uint8)
    img = pictra.Image.from_array(random_picture(rng, 4, 6, 6), palette=pal, bits=4)
    assert np.array_equal(img.palette, pal)
    assert not img.is_gray()
    grey = pictra.Image.from_array(np.zeros((2, 2), np.uint8))
    assert grey.is_gray() and grey.palette[255].tolist() == [255, 255, 255, 0]
    img.set_palette(pal[::-1])
    assert np.array_equal(img.get_palette(), pal[::-1])
    with pytest.raises(ValueError):
        img.set_palette(pal[:8])
    assert pictra.Image(2, 2, 24).palette is None


@pytest.mark.parametrize("bad,error", [
    (np.zeros((2, 2), np.float32), TypeError),
    (np.zeros((2, 2), np.int64), TypeError),
    (np.zeros((2, 2, 4), np.uint8), ValueError),
    (np.zeros((2,), np.uint8), ValueError),
    (np.zeros((0, 3), np.uint8), ValueError),
    (np.zeros((2, 2, 3), bool), ValueError),
])
def test_from_array_refuses_what_it_cannot_hold(bad: np.ndarray, error: type) -> None:
    with pytest.raises(error):
        pictra.Image.from_array(bad)


def _palette(entry: object, rows: int = 16, cols: int = 4) -> object:
    pal = np.zeros((rows, cols), dtype=np.asarray(entry).dtype if not isinstance(entry, str) else object)
    pal[3, 1] = entry
    return pal


@pytest.mark.parametrize("palette", [
    _palette(300), _palette(256), _palette(-1), _palette(1 << 40), _palette(np.uint64(1 << 63)),
    _palette(1.5), _palette(-0.5), _palette(float("nan")), _palette(float("inf")), _palette("7"),
    _palette(7, rows=15), _palette(7, cols=2), np.zeros((16, 4, 1)), [[1, 2, 3]] * 15 + [[1, 2]],
], ids=["300", "256", "-1", "2**40", "2**63", "1.5", "-0.5", "nan", "inf", "text", "15 rows", "2 columns", "3-d", "ragged"])
def test_palettes_take_bytes_only(palette: object) -> None:
    # Entries that do not fit a byte are refused, not wrapped (300 would be 44, -1 255).
    picture = np.zeros((2, 2), np.uint8)
    with pytest.raises(ValueError):
        pictra.Image.from_array(picture, palette=palette, bits=4)
    img = pictra.Image.from_array(picture, bits=4)
    before = img.palette
    with pytest.raises(ValueError):
        img.set_palette(palette)
    assert np.array_equal(img.palette, before)


def test_palettes_of_whole_numbers_of_any_type() -> None:
    want = np.arange(64).reshape(16, 4) * 4
    for pal in (want.astype(np.int64), want.astype(np.float64), want.tolist(), want.astype(np.uint16)):
        img = pictra.Image.from_array(np.zeros((2, 2), np.uint8), palette=pal, bits=4)
        assert img.palette.tolist() == want.tolist()


def test_indices_beyond_the_depth_and_bad_sizes_raise() -> None:
    with pytest.raises(ValueError, match="above 15"):
        pictra.Image.from_array(np.full((2, 2), 16, np.uint8), bits=4)
    with pytest.raises(ValueError):
        pictra.Image.from_array(np.zeros((2, 2), np.uint8), bits=24)
    with pytest.raises(ValueError):
        pictra.Image.from_array(np.zeros((2, 2), np.uint8), palette=np.zeros((16, 4), np.uint8))
    for args in [(0, 5, 8), (5, 5, 16), (5, 5, 32), (-1, 1, 1), (1 << 20, 1 << 20, 24)]:
        with pytest.raises(ValueError):
            pictra.Image(*args)


def test_view_aliases_the_image_both_ways(rng: np.random.Generator) -> None:
    a = random_picture(rng, 8, 7, 5)
    img = pictra.Image.from_array(a)
    v = img.array
    assert v.shape == (5, 7) and v.flags.writeable and not v.flags.owndata
    assert v.strides == (-img.stride, 1)
    v[0, 0] = 201
    v[4, 6] = 17
    assert img.get_pixel(0, 0) == 201 and img.get_pixel(6, 4) == 17
    img.set_pixel(3, 2, 99)
    assert v[2, 3] == 99
    c = pictra.Image.from_array(random_picture(rng, 24, 5, 3))
    cv = c.array
    assert cv.shape == (3, 5, 3) and cv.strides == (-c.stride, 3, 1)
    cv[1, 2] = (1, 2, 3)
    assert c.get_pixel(2, 1) == 1 + 2 * 256 + 3 * 65536
    assert np.shares_memory(c.array, cv)


def test_packed_depths_have_no_view_but_copies() -> None:
    img = pictra.Image(9, 3, 4)
    with pytest.raises(ValueError, match="to_array"):
        img.array
    with pytest.raises(ValueError):
        pictra.Image(9, 3, 1).array


def test_views_follow_operations_that_keep_the_layout(rng: np.random.Generator) -> None:
    img = pictra.Image.from_array(random_picture(rng, 8, 31, 17))
    v = img.array
    # Rotation within the frame and morphology build their result in a new
    # block; the filters and the negative work in place.
    for op in [lambda: img.rotation(1, 10), lambda: img.filters(20, 1), lambda: img.negative(),
               lambda: img.morphological(0, np.zeros((3, 3), np.uint8), 1, 1), lambda: img.emboss(3)]:
        before = img.to_array()
        op()
        assert not np.array_equal(before, img.to_array())
        assert np.array_equal(v, img.to_array())
    v[3, 3] = 7
    assert img.get_pixel(3, 3) == 7
    assert np.shares_memory(v, img.array)


def test_views_keep_a_snapshot_when_the_block_changes_shape(rng: np.random.Generator) -> None:
    a = random_picture(rng, 8, 31, 17)
    img = pictra.Image.from_array(a)
    v = img.array
    img.crop(2, 3, 20, 10)
    # Blocks of the same size made now would take the old block's memory
    # had it been freed.
    churn = [pictra.Image.from_array(np.full_like(a, 255)) for _ in range(20)]
    assert img.width == 19 and np.array_equal(v, a)   # the old pixels, still readable
    del churn
    v[0, 0] = 1                                        # and writable, without touching the image
    assert img.get_pixel(0, 0) == a[3, 2]
    img.change_color_depth(3)
    assert img.array.shape == (8, 19, 3)
    del img
    gc.collect()
    assert np.array_equal(v[1:], a[1:])


def test_a_view_keeps_its_image_alive() -> None:
    img = pictra.Image(4, 4, 8)
    ref = weakref.ref(img)
    v = img.array
    del img
    gc.collect()
    assert ref() is not None
    v[:] = 5
    assert ref().get_pixel(3, 3) == 5
    del v
    gc.collect()
    assert ref() is None


def test_to_array_and_copies_do_not_alias(rng: np.random.Generator) -> None:
    img = pictra.Image.from_array(random_picture(rng, 8, 6, 4))
    copy = img.to_array()
    twin = img.copy()
    copy[0, 0] = 255 - copy[0, 0]
    twin.set_pixel(1, 1, 255 - twin.get_pixel(1, 1))
    assert img.get_pixel(0, 0) != copy[0, 0]
    assert img.get_pixel(1, 1) != twin.get_pixel(1, 1)


def test_images_pickle_and_print(rng: np.random.Generator) -> None:
    import pickle

    img = pictra.Image.from_array(random_picture(rng, 4, 7, 3), bits=4)
    again = pickle.loads(pickle.dumps(img))
    assert again.to_bmp_bytes() == img.to_bmp_bytes()
    assert repr(img) == "<pictra.Image 7 x 3, 4 bits>"


def test_header_properties() -> None:
    img = pictra.Image(5, 3, 4)
    assert (img.width, img.height, img.bits, img.levels, img.colors_used) == (5, 3, 4, 16, 16)
    assert img.header.bit_count == 4 and img.header.size == 40 and img.header.width == 5
    assert img.dib_size == 40 + 16 * 4 + img.size_image
    p = img.get_pointers()
    assert (p.dib, p.bih, p.palette, p.bits) == (0, 0, 40, 40 + 64)
    with pytest.raises(AttributeError):
        img.width = 3  # type: ignore[misc]


def test_functional_forms_copy_in_and_out(rng: np.random.Generator) -> None:
    a = random_picture(rng, 8, 20, 12)
    keep = a.copy()
    out = pictra.filters(a, 20, 1)
    img = pictra.Image.from_array(a)
    img.filters(20, 1)
    assert np.array_equal(out, img.to_array()) and np.array_equal(a, keep)
    assert np.array_equal(pictra.median(a, 5), pictra.filters(a, 19, 1))
    assert pictra.rotation(a, 0, 90).shape == (20, 12)
    assert pictra.scaling(a, 2, 0.5).shape == (6, 40)
    t = pictra.threshold(a, 128, 0, 255)
    assert set(np.unique(t)) <= {0, 255} and np.array_equal(t == 255, a >= 128)
    assert pictra.color_to_gray(random_picture(rng, 24, 4, 4)).shape == (4, 4, 3)
    with pytest.raises(pictra.Refused):
        pictra.filters(random_picture(rng, 24, 4, 4), 20, 1)
    with pytest.raises(ValueError):
        pictra.median(a, 4)


@pytest.mark.parametrize("bits,width,height", [(8, 1, 1), (8, 5, 3), (8, 8, 4), (8, 7, 1), (24, 7, 5), (24, 4, 2),
                                               (24, 1, 1), (24, 3, 6)])
def test_functional_forms_hand_out_the_image_block_as_to_array_would(rng: np.random.Generator, bits: int, width: int,
                                                                    height: int) -> None:
    # Rows padded and not, odd and even heights, one row: the block turned and closed up in place.
    a = random_picture(rng, bits, width, height)
    for order in ("bgr", "rgb"):
        img = pictra.Image.from_array(a, order=order)
        img.negative()
        expect = img.to_array(order=order)
        out = pictra.negative(a, order=order)
        assert out.flags.c_contiguous and out.flags.writeable and out.dtype == np.uint8
        assert np.array_equal(out, expect)
        out[...] = 0  # the array owns its memory, which outlives the image
        del img
        gc.collect()
        assert np.array_equal(pictra.negative(a, order=order), expect)
    # An image whose pixels have views keeps them, and to_array's copy is taken.
    img = pictra.Image.from_array(a)
    view = img.array
    taken = img._take_array()
    assert np.array_equal(taken, a) and np.array_equal(view, a) and img.width == width


def test_sixteen_bit_files_give_uint16_arrays() -> None:
    import struct

    rows = struct.pack("<4H", 1, 2, 3, 0xFFFF)            # bottom row first: (1, 2), then (3, 65535)
    info = struct.pack("<IiiHHIIiiII", 40, 2, 2, 1, 16, 0, len(rows), 0, 0, 0, 0)
    head = struct.pack("<2sIHHI", b"BM", 14 + 40 + len(rows), 0, 0, 54)
    img = pictra.Image.from_bmp_bytes(head + info + rows)
    assert img.bits == 16
    assert img.to_array().dtype == np.uint16
    assert img.to_array().tolist() == [[3, 0xFFFF], [1, 2]]
    v = img.array
    v[0, 0] = 7
    assert img.to_array()[0, 0] == 7
