"""pictra.load reads files with the command's own reader: what the command
loads, Python loads with the same pixels; what it refuses, Python refuses
with the same words and code."""
import struct
import zlib
from pathlib import Path

import numpy as np
import pytest

import pictra
from conftest import run

W, H = 5, 3  # odd: every BMP row is padded
INDEX = [[(3 * x + 5 * y) % 16 for x in range(W)] for y in range(H)]  # top row first
RGB = [[(40 * x, 60 * y + 10, 200 - 30 * x) for x in range(W)] for y in range(H)]


def _bmp(header: bytes, data: bytes, extra: bytes = b"") -> bytes:
    offset = 14 + len(header) + len(extra)
    return b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, offset) + header + extra + data


def _info(bits: int, compression: int = 0, size: int = 0, colours: int = 0, height: int = H) -> bytes:
    return struct.pack("<IiiHHIIiiII", 40, W, height, 1, bits, compression, size, 2835, 2835, colours, 0)


def _rows(pack, height_sign: int = 1) -> bytes:
    """Rows bottom up (top down for a negative height), each padded to 4 bytes."""
    out = b""
    for y in (range(H - 1, -1, -1) if height_sign > 0 else range(H)):
        row = pack(y)
        out += row + bytes(-len(row) % 4)
    return out


def _nibbles(values: list[int]) -> bytes:
    values = values + [0] * (len(values) % 2)
    return bytes(values[i] << 4 | values[i + 1] for i in range(0, len(values), 2))


QUADS = b"".join(bytes((i * 16, 255 - i * 8, i * 5, 0)) for i in range(16))  # blue, green, red, 0
TRIPLES = b"".join(q[:3] for q in (QUADS[i:i + 4] for i in range(0, 64, 4)))


def _rle8() -> bytes:
    # The bottom row as runs, the middle in absolute mode, the top as pairs.
    top, middle, bottom = INDEX
    data = b"".join(bytes((1, v)) for v in bottom[:2]) + bytes((3, bottom[2])) + b"\0\0"
    data += bytes((0, W)) + bytes(middle) + b"\0" + b"\0\0"
    data += b"".join(bytes((1, v)) for v in top) + b"\0\1"
    return _bmp(_info(8, 1, len(data), 16), data, QUADS)


def _rle4() -> bytes:
    top, middle, bottom = INDEX
    data = b"".join(bytes((1, v << 4)) for v in bottom) + b"\0\0"
    data += bytes((0, W)) + _nibbles(middle) + b"\0" + b"\0\0"  # 3 bytes, padded to 4
    data += b"".join(bytes((1, v << 4)) for v in top) + b"\0\1"
    return _bmp(_info(4, 2, len(data), 16), data, QUADS)


def _png_bytes() -> bytes:
    def chunk(kind: bytes, body: bytes) -> bytes:
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    raw = b"".join(b"\0" + bytes(c for px in row for c in px) for row in RGB)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def _variants(jpeg: bytes) -> dict[str, bytes]:
    rgb16 = lambda y: b"".join(struct.pack("<H", (r >> 3) << 11 | (g >> 2) << 5 | b >> 3) for r, g, b in RGB[y])
    rgb555 = lambda y: b"".join(struct.pack("<H", (r >> 3) << 10 | (g >> 3) << 5 | b >> 3) for r, g, b in RGB[y])
    bgrx = lambda y: b"".join(bytes((b, g, r, 0)) for r, g, b in RGB[y])
    bgr = lambda y: b"".join(bytes((b, g, r)) for r, g, b in RGB[y])
    idx8 = lambda y: bytes(INDEX[y])
    png = _png_bytes()
    os2 = lambda bits: struct.pack("<IHHHH", 12, W, H, 1, bits)
    return {
        "plain-8": _bmp(_info(8, colours=16), _rows(idx8), QUADS),
        "top-down-8": _bmp(_info(8, colours=16, height=-H), _rows(idx8, -1), QUADS),
        "plain-24": _bmp(_info(24), _rows(bgr)),
        "rle8": _rle8(),
        "rle4": _rle4(),
        "rgb555-16": _bmp(_info(16), _rows(rgb555)),
        "bitfields-565": _bmp(_info(16, 3), _rows(rgb16), struct.pack("<III", 0xF800, 0x07E0, 0x001F)),
        "rgb-32": _bmp(_info(32), _rows(bgrx)),
        "bitfields-32": _bmp(_info(32, 3), _rows(bgrx), struct.pack("<III", 0xFF0000, 0xFF00, 0xFF)),
        "os2-1": _bmp(os2(1), _rows(lambda y: bytes([sum((v & 1) << (7 - x) for x, v in enumerate(INDEX[y]))])), TRIPLES[:6]),
        "os2-4": _bmp(os2(4), _rows(lambda y: _nibbles(INDEX[y])), TRIPLES),
        "os2-8": _bmp(os2(8), _rows(idx8), TRIPLES + bytes(3 * 240)),
        "os2-24": _bmp(os2(24), _rows(bgr)),
        "png-inside": _bmp(_info(0, 5, len(png)), png),
        "jpeg-inside": _bmp(_info(0, 4, len(jpeg)), jpeg),
    }


PNM = {
    "p5-255.pgm": b"P5\n5 1\n255\n\x00\x10\x80\xc0\xff",
    "p5-254.pgm": b"P5\n5 1\n254\n\x00\x10\x80\xc0\xfe",
    "p5-16bit.pgm": b"P5 3 1 65535\n\xff\xff\x80\x00\x00\x10",
    "p2.pgm": b"P2\n# a comment\n3 2\n15\n0 7 15\n1 2 3\n",
    "p2-255.pgm": b"P2 2 1 255 12 250\n",
    "p6.ppm": b"P6 2 1 255\n\x01\x02\x03\xfa\xfb\xfc",
    "p1.pbm": b"P1 3 1 1 0 1\n",
}


@pytest.fixture(scope="module")
def files(tmp_path_factory: pytest.TempPathFactory, exe: str) -> dict[str, Path]:
    d = tmp_path_factory.mktemp("readers")
    card, jpg = d / "card.bmp", d / "made.jpg"
    made = (run(exe, "sample", "-o", str(card)).returncode == 0
            and run(exe, str(card), "crop", "0", "0", str(W - 1), str(H - 1), "-o", str(jpg)).returncode == 0)
    jpeg = jpg.read_bytes() if made else b"\xff\xd8\xff\xe0" + bytes(40)  # no add-on: refused by both
    out = {}
    for name, data in list(_variants(jpeg).items()) + list(PNM.items()):
        p = d / (name if "." in name else name + ".bmp")
        p.write_bytes(data)
        out[name] = p
    return out


def _same_as_the_command(exe: str, path: Path, tmp: Path) -> pictra.Image:
    """pictra.load's image, checked against what the command makes of the
    file (written as a BMP and read back by the library's reader); when it
    raises, the command refused the file with the same words."""
    out = tmp / (path.name + ".out.bmp")
    r = run(exe, str(path), "-o", str(out))
    try:
        img = pictra.load(path)
    except ValueError as e:
        words = f"{e.text} (code {e.code})" if isinstance(e, pictra.Refused) else str(e)
        assert (r.returncode, r.stderr) == (2, f"pictra: load: {words}\n")
        raise
    assert r.returncode == 0, r.stderr
    back = pictra.Image(1, 1, 8)
    back.load_bmp(str(out))
    assert (img.bits, img.width, img.height) == (back.bits, back.width, back.height)
    assert img.to_array().tolist() == back.to_array().tolist()
    pal = img.palette
    assert (pal is None and back.palette is None) or pal.tolist() == back.palette.tolist()
    return img


@pytest.mark.parametrize("name", list(_variants(b"").keys()) + list(PNM))
def test_loads_what_the_command_loads(name: str, files: dict[str, Path], exe: str, tmp_path: Path) -> None:
    if pictra.has_formats_addon():
        img = _same_as_the_command(exe, files[name], tmp_path)
        assert "." in name or (img.width, img.height) == (W, H)
        return
    # The library's readers alone: what the command refuses is refused alike.
    try:
        _same_as_the_command(exe, files[name], tmp_path)
    except ValueError:
        pass


def test_the_content_decides(files: dict[str, Path], exe: str, tmp_path: Path) -> None:
    png = tmp_path / "photo.jpg"
    png.write_bytes(_png_bytes())
    pgm = tmp_path / "grey.bmp"
    pgm.write_bytes(PNM["p5-255.pgm"])
    raw = tmp_path / "starts-bm.raw"
    raw.write_bytes(b"BM" + bytes(32 * 32 - 2))  # a RAW size: its pixels, whatever they start with
    cases = [(pgm, "PGM", (5, 1)), (raw, "RAW", (32, 32))]
    if pictra.has_formats_addon():
        cases.append((png, "PNG", (W, H)))
    for path, format, size in cases:
        img = _same_as_the_command(exe, path, tmp_path)
        assert (img.width, img.height) == size
        info = run(exe, "info", str(path)).stdout
        assert (f"{path} holds a {format} image" in info) == (format != "RAW"), info
    if pictra.has_formats_addon():
        rgb = pictra.load(png).to_array(order="rgb")
        assert rgb.tolist() == [[list(px) for px in row] for row in RGB]


def test_refusals_carry_the_commands_words(exe: str, tmp_path: Path) -> None:
    cut = tmp_path / "cut.png"
    cut.write_bytes(_png_bytes()[:-20])
    bad = tmp_path / "bad.bmp"
    bad.write_bytes(b"BM" + bytes(10))
    cases = [(bad, "fnPIC_LoadBMP", 2)]
    if pictra.has_formats_addon():
        cases.append((cut, "PictraLoadImage", 4))
    for path, member, code in cases:
        with pytest.raises(pictra.Refused) as e:
            _same_as_the_command(exe, path, tmp_path)
        assert (e.value.member, e.value.code) == (member, code)
        assert e.value.text.startswith(f"'{path}': ") and e.value.text != f"'{path}': refused"
        assert str(e.value) == f"{member}: {e.value.text} (code {code})"
    if pictra.has_formats_addon():
        with pytest.raises(pictra.Refused, match="'.*cut.png': the data are malformed or cut short"):
            pictra.load(cut)
    # No format's first bytes and no format's name: the command's words, a ValueError.
    junk = tmp_path / "notes.txt"
    junk.write_bytes(b"hello world")
    with pytest.raises(ValueError) as v:
        pictra.load(junk)
    assert not isinstance(v.value, pictra.Refused)
    assert f"pictra: load: {v.value}" == run(exe, str(junk), "info").stderr.strip()
    with pytest.raises(FileNotFoundError):
        pictra.load(tmp_path / "missing.png")
    with pytest.raises(IsADirectoryError):
        pictra.load(tmp_path)


@pytest.mark.skipif(not pictra.has_formats_addon(), reason="TIFF needs the formats add-on")
def test_pages_of_a_tiff(tmp_path: Path) -> None:
    Image = pytest.importorskip("PIL.Image")
    path = tmp_path / "pages.tif"
    pages = [Image.new("L", (4, 2), v) for v in (10, 20, 30)]
    pages[0].save(path, save_all=True, append_images=pages[1:])
    with pytest.warns(UserWarning, match="holds 3 pages; page 1 was read"):
        first = pictra.load(path)
    assert first.to_array().ravel().tolist() == [10] * 8
    for page, value in ((1, 10), (3, 30)):
        assert pictra.load(path, page=page).to_array().ravel().tolist() == [value] * 8
    for page in (0, -1, 2.0, True):
        with pytest.raises(ValueError, match="page must be"):
            pictra.load(path, page=page)  # type: ignore[arg-type]
    with pytest.raises(ValueError, match="holds 3 pages"):
        pictra.load(path, page=4)
    one = tmp_path / "one.bmp"
    pictra.save(first, one)
    with pytest.raises(ValueError, match="holds one page"):
        pictra.load(one, page=2)
