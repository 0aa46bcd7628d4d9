"""Files, buffers and handles: what load and save take, and that a refused
or failed write leaves nothing behind."""
import os
import warnings
from pathlib import Path

import numpy as np
import pytest

import pictra


@pytest.fixture
def grey() -> pictra.Image:
    return pictra.Image.from_array(np.arange(64 * 64, dtype=np.uint32).reshape(64, 64).astype(np.uint8))


def test_load_and_save_by_extension_and_by_content(tmp_path: Path, grey: pictra.Image) -> None:
    grey.save(tmp_path / "a.bmp")
    grey.save(str(tmp_path / "b.raw"))
    assert pictra.load(tmp_path / "a.bmp").to_array().tolist() == grey.to_array().tolist()
    assert pictra.load(tmp_path / "b.raw").to_array().tolist() == grey.to_array().tolist()   # 64 x 64 is a RAW size
    os.rename(tmp_path / "a.bmp", tmp_path / "a.image")
    assert pictra.load(tmp_path / "a.image").width == 64          # known by its first bytes
    pgm = b"P5\n3 2\n255\n" + bytes(range(6))
    (tmp_path / "c.pgm").write_bytes(pgm)
    assert pictra.load(tmp_path / "c.pgm").to_array().tolist() == [[0, 1, 2], [3, 4, 5]]
    img = pictra.Image(1, 1, 8)
    img.load_pgm_from_buffer(pgm)
    assert img.width == 3
    img.load_raw_from_buffer(bytes(32 * 32))
    assert (img.width, img.height) == (32, 32)
    assert set(pictra.formats()["save"]) == {".bmp", ".dib", ".raw"}


def test_refused_and_missing_files(tmp_path: Path, grey: pictra.Image) -> None:
    with pytest.raises(FileNotFoundError):
        pictra.load(tmp_path / "missing.bmp")
    (tmp_path / "bad.bmp").write_bytes(b"BM" + bytes(10))
    with pytest.raises(pictra.Refused) as e:
        pictra.load(tmp_path / "bad.bmp")
    assert (e.value.member, e.value.code) == ("fnPIC_LoadBMP", 2)
    (tmp_path / "x.txt").write_bytes(b"hello")
    with pytest.raises(ValueError):
        pictra.load(tmp_path / "x.txt")
    before = grey.to_bmp_bytes()
    with pytest.raises(pictra.Refused):
        grey.load_bmp_from_buffer(b"BM" + bytes(100))
    with pytest.raises(pictra.Refused):
        grey.load_raw(str(tmp_path / "x.txt"))
    assert grey.to_bmp_bytes() == before


def test_writes_are_whole_or_absent(tmp_path: Path, grey: pictra.Image) -> None:
    with pytest.raises(ValueError):
        grey.save(tmp_path / "a.xyz")
    colour = pictra.Image(4, 4, 24)
    with pytest.raises(pictra.Refused) as e:
        colour.save_palette(str(tmp_path / "p.pal"))
    assert e.value.code == 1
    with pytest.raises(OSError):
        grey.save(tmp_path / "no-such-folder" / "a.bmp")
    assert sorted(os.listdir(tmp_path)) == []
    target = tmp_path / "keep.bmp"
    target.write_bytes(b"old")
    grey.save(target)
    assert target.read_bytes() == grey.to_bmp_bytes()
    assert sorted(os.listdir(tmp_path)) == ["keep.bmp"]


@pytest.mark.skipif(not pictra.has_formats_addon(), reason="built without the formats add-on")
def test_formats_of_the_add_on_round_trip(tmp_path: Path, grey: pictra.Image) -> None:
    for name in ("a.png", "a.tif", "a.pgm"):
        grey.save(tmp_path / name)
        back = pictra.load(tmp_path / name)
        assert (back.to_array() == grey.to_array()).all(), name


@pytest.mark.skipif(not pictra.has_formats_addon(), reason="built without the formats add-on")
def test_what_a_format_loses_is_a_warning(tmp_path: Path, grey: pictra.Image, capfd: pytest.CaptureFixture[str]) -> None:
    colour = pictra.Image.from_array(np.arange(36, dtype=np.uint8).reshape(3, 4, 3))
    with pytest.warns(UserWarning, match="luminance"):
        colour.save(tmp_path / "c.pgm")
    assert pictra.load(tmp_path / "c.pgm").bits == 8
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        grey.save(tmp_path / "g.pgm")                      # grey loses nothing
    assert capfd.readouterr().err == ""


def test_bmp_bytes_round_trip(grey: pictra.Image) -> None:
    data = grey.to_bmp_bytes()
    assert data[:2] == b"BM" and len(data) == 14 + grey.dib_size
    assert pictra.Image.from_bmp_bytes(data).to_bmp_bytes() == data
    with pytest.raises(pictra.Refused):
        pictra.Image.from_bmp_bytes(b"not a bmp")


def test_handles_bitmaps_and_drawing(grey: pictra.Image) -> None:
    dib = grey.copy_to_handle()
    assert len(dib) == grey.dib_size and dib == grey.to_bmp_bytes()[14:]
    img = pictra.Image(2, 2, 24)
    assert img.copy_from_handle(dib)
    assert img.to_array().tolist() == grey.to_array().tolist()
    assert not img.copy_from_handle(b"\x00" * 10)
    rows = grey.get_bitmap()
    assert len(rows) == grey.get_bitmap_size()
    img.set_bitmap(bytes(len(rows)))
    assert not img.to_array().any()
    with pytest.raises(ValueError):
        img.set_bitmap(b"\x00")
    surface = pictra.Image.from_array(np.array([[[1, 2, 3], [4, 5, 6]]], np.uint8)).draw()
    assert surface.shape == (1, 2) and surface.dtype == np.uint32
    assert surface.tolist() == [[0x030201, 0x060504]]


def test_file_name_members(tmp_path: Path, grey: pictra.Image) -> None:
    grey.set_file_name("dir.x/photo.final.BMP")
    assert grey.file_name == "dir.x/photo.final.BMP"
    assert grey.get_file_name() == "dir.x/photo.final" and grey.get_file_ext() == "BMP"
    grey.save(tmp_path / "named.bmp")
    assert pictra.load(tmp_path / "named.bmp").file_name.endswith("named.bmp")


def test_random_seed_repeats_results(grey: pictra.Image) -> None:
    def noisy() -> list[list[int]]:
        img = grey.copy()
        img.add_noise(0, 1, -30, 30, 0, 255, 1)
        return img.to_array().tolist()

    pictra.seed(42)
    first = noisy()
    pictra.seed(42)
    assert noisy() == first
    pictra.seed(None)
    with pytest.raises(ValueError):
        pictra.seed(-1)


def test_thread_count_is_kept() -> None:
    before = pictra.get_threads()
    pictra.set_threads(3)
    assert pictra.get_threads() == 3
    pictra.set_threads(before)
    with pytest.raises(ValueError):
        pictra.set_threads(-2)


def test_threads_give_the_same_pixels() -> None:
    import numpy as np
    a = np.random.default_rng(3).integers(0, 256, (1025, 1031), dtype=np.uint8)
    before = pictra.get_threads()
    try:
        results = []
        for n in (1, 4, 0):
            pictra.set_threads(n)
            results.append(pictra.filters(a, 20, 1))
    finally:
        pictra.set_threads(before)
    assert all((r == results[0]).all() for r in results)


# v of maxval M reads as v * 255 / M to nearest, halves up (maxval 100: 30
# gives 77), so P5 reads as P2 does; 16-bit samples scale the same way.
MAXVALS = [
    (1, [0, 1, 1], [0, 255, 255]),
    (15, [0, 7, 15], [0, 119, 255]),
    (100, [0, 10, 30, 50, 99, 100], [0, 26, 77, 128, 252, 255]),
    (255, [0, 7, 128, 255], [0, 7, 128, 255]),
    (65535, [0, 128, 129, 32767, 32768, 65535], [0, 0, 1, 127, 128, 255]),
]


@pytest.mark.skipif(not pictra.has_formats_addon(), reason="the library's own PGM reader keeps its palette rule")
@pytest.mark.parametrize("maxval,samples,grey", MAXVALS, ids=[str(m[0]) for m in MAXVALS])
def test_p5_reads_as_p2(tmp_path: Path, maxval: int, samples: list[int], grey: list[int]) -> None:
    size = f"{len(samples)} 1\n{maxval}\n".encode()
    width = 2 if maxval > 255 else 1
    p5 = b"P5\n" + size + b"".join(v.to_bytes(width, "big") for v in samples)
    p2 = b"P2\n" + size + " ".join(map(str, samples)).encode() + b"\n"
    for name, data in (("p5.pnm", p5), ("p2.pnm", p2), ("p5.pgm", p5), ("p2.pgm", p2), ("p5", p5)):
        (tmp_path / name).write_bytes(data)
        img = pictra.load(tmp_path / name)
        colours = [img.get_rgb_pixel(x, 0) for x in range(img.width)]
        assert [(c.blue, c.green, c.red) for c in colours] == [(g, g, g) for g in grey], name


def test_save_by_extension_writes_bmp_as_the_command(tmp_path: Path, grey: pictra.Image) -> None:
    colour = pictra.Image.from_array(np.arange(5 * 3 * 3, dtype=np.uint8).reshape(3, 5, 3))
    library = colour.to_bmp_bytes()
    assert library[46:54] == bytes([0, 0, 0, 1, 0, 0, 0, 1])   # fnPIC_SaveBMP keeps 2^24 colours used
    for name in ("a.bmp", "a.dib", "a"):
        pictra.save(colour, tmp_path / name)
        written = (tmp_path / name).read_bytes()
        assert written[46:54] == bytes(8), name   # as the command writes it, so other readers open it
        assert written[:46] + written[54:] == library[:46] + library[54:], name
    grey.save(tmp_path / "g.bmp")
    assert (tmp_path / "g.bmp").read_bytes() == grey.to_bmp_bytes()
