"""Every member from Python gives what the pictra command gives for the same
operation on the same picture: the written BMP files byte for byte, the
printed values, and the refusal codes."""
import json
import re
from pathlib import Path
from typing import Any, Callable

import numpy as np
import pytest

import pictra
from conftest import SOURCE, run

Op = Callable[[pictra.Image, dict[str, Path]], Any]


def other(pics: dict[str, Path], name: str) -> pictra.Image:
    return pictra.load(pics[name])


# (picture, the command's verbs, the same from Python). "{name}" in the verbs
# stands for the path of another picture.
IN_PLACE: list[tuple[str, str, Op]] = [
    ("c24", "change-color-depth 0", lambda i, p: i.change_color_depth(0)),
    ("g8", "change-color-depth 1", lambda i, p: i.change_color_depth(1)),
    ("g8o", "change-color-depth 3", lambda i, p: i.change_color_depth(3)),
    ("b1o", "change-color-depth 2", lambda i, p: i.change_color_depth(2)),
    ("c24", "color-to-gray 0", lambda i, p: i.color_to_gray(0)),
    ("c24o", "color-to-gray 1", lambda i, p: i.color_to_gray(1)),
    ("g8", "bitplane 7", lambda i, p: i.bitplane(7)),
    ("g8o", "pseudo-color", lambda i, p: i.pseudo_color()),
    ("g8", "equalize-histogram 0", lambda i, p: i.equalize_histogram(0)),
    ("g8o", "equalize-histogram 2", lambda i, p: i.equalize_histogram(2)),
    ("g8", "gray-scale-lineal-transform 50 200 0 256 1,0,0,0",
     lambda i, p: i.gray_scale_lineal_transform(50, 200, 0, 256, (1, 0, 0, 0))),
    ("g8o", "gray-scale-lineal-transform 0 256 30 90 0,1,0,1",
     lambda i, p: i.gray_scale_lineal_transform(0, 256, 30, 90, (0, 1, 0, 1))),
    ("g8", "contrast 5 0.5", lambda i, p: i.contrast(5, 0.5)),
    ("c24", "balance 10 -20 30", lambda i, p: i.balance(10, -20, 30)),
    ("g8o", "brightness 25", lambda i, p: i.brightness(25)),
    ("c24o", "negative", lambda i, p: i.negative()),
    ("c24", "negative 0,1,0,1", lambda i, p: i.negative((0, 1, 0, 1))),
    ("g8", "--seed 7 add-noise 0 1 -20 20 0 255 1",
     lambda i, p: (pictra.seed(7), i.add_noise(0, 1, -20, 20, 0, 255, 1))),
    ("g8", "--seed 9 add-noise 0 0 0 255 0 255 500",
     lambda i, p: (pictra.seed(9), i.add_noise(0, 0, 0, 255, 0, 255, 500))),
    ("c24o", "rotation 0 30", lambda i, p: i.rotation(0, 30)),
    ("g8", "rotation 1 -45", lambda i, p: i.rotation(1, -45.0)),
    ("g8o", "rotation 1 10 20 30", lambda i, p: i.rotation(1, 10, 20, 30)),
    ("c24o", "scaling 1.5 0.75", lambda i, p: i.scaling(1.5, 0.75)),
    ("g4o", "scaling 0.5 2", lambda i, p: i.scaling(0.5, 2)),
    ("g8o", "translation 0 5 7", lambda i, p: i.translation(0, 5, 7)),
    ("c24o", "crop 1 1 50 40", lambda i, p: i.crop(1, 1, 50, 40)),
    ("b1o", "flip 1", lambda i, p: i.flip(1)),
    ("c24o", "flip 0", lambda i, p: i.flip(0)),
    ("g4o", "ellipse", lambda i, p: i.ellipse()),
    ("g8o", "mosaic 4 5", lambda i, p: i.mosaic(4, 5)),
    ("g8", "--seed 3 hoover 0 100 80 2", lambda i, p: (pictra.seed(3), i.hoover(0, 100, 80, 2))),
    ("g8o", "convolution 1,2,1;2,4,2;1,2,1 16 1",
     lambda i, p: i.convolution([[1, 2, 1], [2, 4, 2], [1, 2, 1]], 16, 1)),
    ("g8o", "convolution 1,0,0;0,0,0;0,0,-1 1 2 --top-down",
     lambda i, p: i.convolution(np.array([[1, 0, 0], [0, 0, 0], [0, 0, -1]]), 1, 2, top_down=True)),
    ("g8o", "convolution 1,0,0;0,0,0;0,0,-1 1 0",
     lambda i, p: i.convolution(np.array([[1, 0, 0], [0, 0, 0], [0, 0, -1]]), 1, 0)),
    *[("g8o", f"filters {t} {m}", (lambda t, m: lambda i, p: i.filters(t, m))(t, m))
      for t, m in [(0, 0), (3, 2), (12, 1), (17, 1), (18, 1), (19, 0), (20, 1), (22, 1), (26, 1), (30, 0), (35, 2),
                   (39, 1), (40, 1)]],
    ("g8o", "emboss 3", lambda i, p: i.emboss(3)),
    ("g4o", "emboss 1", lambda i, p: i.emboss(1)),
    ("g8o", "morphological 2 0,0,0;0,0,0;0,0,0 1 1",
     lambda i, p: i.morphological(2, np.zeros((3, 3), np.uint8), 1, 1)),
    ("g8o", "morphological 6 0,5;3,0 0 1", lambda i, p: i.morphological(6, [[0, 5], [3, 0]], 0, 1)),
    ("b1o", "morphological 0 0,1;0,0 0 0", lambda i, p: i.morphological(0, [[0, 1], [0, 0]], 0, 0)),
    ("b1o", "binary-smoothing 1,1,1,1,1,1", lambda i, p: i.binary_smoothing((1, 1, 1, 1, 1, 1))),
    ("g8", "arithmetic 0 {g8sq}", lambda i, p: i.arithmetic(0, other(p, "g8sq"))),
    ("g8o", "arithmetic 3 {g8}", lambda i, p: i.arithmetic(3, other(p, "g8"))),
    ("b1o", "logic 0", lambda i, p: i.logic(0)),
    ("b1o", "logic 3 {b1}", lambda i, p: i.logic(3, other(p, "b1"))),
    ("b1o", "set-ops 1", lambda i, p: i.set_ops(1)),
    ("b1o", "set-ops 2 {b1}", lambda i, p: i.set_ops(2, other(p, "b1"))),
    ("g8sq", "fft 1", lambda i, p: i.fft(1)),
    ("g8o", "threshold 128 0 255", lambda i, p: i.threshold(128, 0, 255)),
    ("g8", "adaptive-local-threshold 16 16 -1 3", lambda i, p: i.adaptive_local_threshold(16, 16, -1, 3)),
    ("g8o", "gray-level-slicing 0 50 150 255 0", lambda i, p: i.gray_level_slicing(0, 50, 150, 255, 0)),
    ("g8", "region-growing 128 128 0 0 20 255", lambda i, p: i.region_growing(128, 128, 0, 0, 20, 255)),
    ("c24o", "initialize 255", lambda i, p: i.initialize(255)),
    ("g4o", "set-pixel 3 4 9", lambda i, p: i.set_pixel(3, 4, 9)),
    ("c24o", "set-rgb-pixel 5 6 1,2,3,0", lambda i, p: i.set_rgb_pixel(5, 6, (1, 2, 3, 0))),
    ("g8o", "set-rgb-pixel 5 6 1,2,3,4", lambda i, p: i.set_rgb_pixel(5, 6, pictra.RGBQuad(1, 2, 3, 4))),
]


def verbs(text: str, pics: dict[str, Path]) -> list[str]:
    return [re.sub(r"\{(\w+)\}", lambda m: str(pics[m.group(1)]), w) for w in text.split()]


@pytest.mark.parametrize("picture,cli,op", IN_PLACE, ids=[f"{p}:{c}" for p, c, _ in IN_PLACE])
def test_in_place_members_write_what_the_command_writes(exe: str, pictures: dict[str, Path], tmp_path: Path,
                                                        picture: str, cli: str, op: Op) -> None:
    expected = tmp_path / "cli.bmp"
    r = run(exe, str(pictures[picture]), *verbs(cli, pictures), "-o", str(expected))
    assert r.returncode == 0, r.stderr
    img = pictra.load(pictures[picture])
    assert op(img, pictures) in (None, (None, None))
    mine = tmp_path / "python.bmp"
    pictra.save(img, mine)
    assert mine.read_bytes() == expected.read_bytes()


REFUSALS: list[tuple[str, str, Op, str, int]] = [
    ("g8", "filters 41 1", lambda i, p: i.filters(41, 1), "fnPIC_Filters", 2),
    ("c24", "filters 20 1", lambda i, p: i.filters(20, 1), "fnPIC_Filters", 1),
    ("g8", "filters 20 3", lambda i, p: i.filters(20, 3), "fnPIC_Filters", 3),
    ("g8", "rotation 2 10", lambda i, p: i.rotation(2, 10), "fnPIC_Rotation", 3),
    ("g8", "rotation 0 400", lambda i, p: i.rotation(0, 400), "fnPIC_Rotation", 1),
    ("c24", "threshold 10 0 0", lambda i, p: i.threshold(10, 0, 0), "fnPIC_Threshold", 2),
    ("g8", "binary-smoothing 1,0,0,0,0,0", lambda i, p: i.binary_smoothing([1, 0, 0, 0, 0, 0]),
     "fnPIC_BinarySmoothing", 1),
    ("c24", "equalize-histogram 0", lambda i, p: i.equalize_histogram(0), "fnPIC_EqualizeHistogram", 2),
    ("g8", "equalize-histogram 3", lambda i, p: i.equalize_histogram(3), "fnPIC_EqualizeHistogram", 3),
    ("g8", "crop 5 5 2 2", lambda i, p: i.crop(5, 5, 2, 2), "fnPIC_Crop", 1),
    ("g8", "set-pixel 999 0 1", lambda i, p: i.set_pixel(999, 0, 1), "fnPIC_SetPixel", 1),
    ("c24", "mosaic 2 2", lambda i, p: i.mosaic(2, 2), "fnPIC_Mosaic", 2),
    ("g8o", "fft 0", lambda i, p: i.fft(0), "fnPIC_FFT", 1),
    ("g8", "arithmetic 0 {c24}", lambda i, p: i.arithmetic(0, other(p, "c24")), "fnPIC_Arithmetic", 4),
    ("g8", "logic 1 {b1}", lambda i, p: i.logic(1, other(p, "b1")), "fnPIC_Logic", 2),
    ("g8", "morphological 0 0,0;0,0 5 5", lambda i, p: i.morphological(0, [[0, 0], [0, 0]], 5, 5),
     "fnPIC_Morphological", 4),
    ("c24", "average-row 9999", lambda i, p: i.average_row(9999), "fnPIC_AverageRow", -2),
    ("b1", "average-pic", lambda i, p: i.average_pic(), "fnPIC_AveragePic", -1),
    ("g8", "region-growing 0 0 2 0 1 1", lambda i, p: i.region_growing(0, 0, 2, 0, 1, 1), "fnPIC_RegionGrowing", 4),
    ("c24", "get-palette", lambda i, p: i.get_palette(), "fnPIC_GetPalette", 1),
]


@pytest.mark.parametrize("picture,cli,op,member,code", REFUSALS, ids=[f"{p}:{c}" for p, c, *_ in REFUSALS])
def test_refusals_raise_with_the_commands_code(exe: str, pictures: dict[str, Path], picture: str, cli: str, op: Op,
                                               member: str, code: int) -> None:
    r = run(exe, str(pictures[picture]), *verbs(cli, pictures))
    assert r.returncode == 2
    assert f"(code {code})" in r.stderr
    img = pictra.load(pictures[picture])
    before = img.to_bmp_bytes()
    with pytest.raises(pictra.Refused) as caught:
        op(img, pictures)
    e = caught.value
    assert (e.member, e.code) == (member, code)
    assert isinstance(e, ValueError)
    # The command's words for the code are the binding's.
    assert e.text.lower().removeprefix("the ") in r.stderr.lower() and e.text != "refused"
    assert img.to_bmp_bytes() == before


def printed(exe: str, picture: Path, *words: str) -> str:
    r = run(exe, str(picture), *words)
    assert r.returncode == 0, r.stderr
    return r.stdout.strip()


@pytest.mark.parametrize("picture", ["c24o", "g8o", "g4o", "b1o"])
def test_queries_answer_what_the_command_prints(exe: str, pictures: dict[str, Path], picture: str) -> None:
    path = pictures[picture]
    img = pictra.load(path)
    h = json.loads(printed(exe, path, "histogram", "--json"))
    ours = img.get_histogram()
    assert ours.shape == (256, 4)
    assert [ours[:, c].tolist() for c in range(4)] == [h["level"], h["red"], h["green"], h["blue"]]
    scaled = json.loads(printed(exe, path, "histogram", "--normalize", "100", "--json"))
    assert img.get_histogram(100)[:, 0].tolist() == scaled["level"]
    info = json.loads(printed(exe, path, "info-histogram", "--json"))
    ours_info = img.get_info_histogram()._asdict()
    assert list(ours_info.values()) == list(info.values())
    for words, answer in [(["get-pixel", "3", "4"], img.get_pixel(3, 4)),
                          (["get-pixel", "0", "0"], img.get_pixel(0, 0)),
                          (["is-inside", "3", "999"], int(img.is_inside(3, 999))),
                          (["is-gray"], int(img.is_gray())),
                          (["get-palette-size"], img.get_palette_size()),
                          (["get-rows"], img.get_rows()), (["get-columns"], img.get_columns()),
                          (["get-levels"], img.get_levels()), (["get-color-depth"], img.get_color_depth()),
                          (["get-colors-used"], img.get_colors_used()), (["get-bitmap-size"], img.get_bitmap_size()),
                          (["get-dib-size"], img.get_dib_size()),
                          (["get-different-pixels", str(pictures["c24"])], img.get_different_pixels(other(pictures, "c24")))]:
        assert printed(exe, path, *words) == str(answer), words
    if img.bits in (8, 24):
        q = img.get_rgb_pixel(7, 9)
        assert printed(exe, path, "get-rgb-pixel", "7", "9") == ",".join(map(str, q))
    if img.bits != 1:
        for words, avg in [(["average-row", "10"], img.average_row(10)), (["average-column", "7"], img.average_column(7)),
                           (["average-pic"], img.average_pic())]:
            got = json.loads(printed(exe, path, *words, "--json"))
            assert (got["red"], got["green"], got["blue"]) == (avg.colour.red, avg.colour.green, avg.colour.blue)
            assert got.get("index", 0) == avg.value
    if img.palette is not None:
        lines = printed(exe, path, "get-palette").splitlines()
        assert [list(map(int, l.split()[1:])) for l in lines] == img.get_palette().tolist()


def test_file_writers_write_what_the_command_writes(exe: str, pictures: dict[str, Path], tmp_path: Path) -> None:
    img = pictra.load(pictures["g8o"])
    for verb, method in [("save-palette", img.save_palette), ("save-raw", img.save_raw), ("save-bmp", img.save_bmp)]:
        theirs, ours = tmp_path / f"cli-{verb}", tmp_path / f"py-{verb}"
        printed(exe, pictures["g8o"], verb, str(theirs))
        method(str(ours))
        assert ours.read_bytes() == theirs.read_bytes(), verb
    # And the readers take them back.
    img.negative()
    img.load_palette(str(tmp_path / "cli-save-palette"))
    img.load_raw(str(tmp_path / "cli-save-raw"), 77, 51)
    assert img.to_array().tolist() == pictra.load(pictures["g8o"]).to_array().tolist()


def test_split_rgb_gives_the_commands_three_images(exe: str, pictures: dict[str, Path], tmp_path: Path) -> None:
    printed(exe, str(pictures["c24o"]), "split-rgb", "--bits", "4", "-o", str(tmp_path / "{}.bmp"))
    img = pictra.load(pictures["c24o"])
    channels = img.split_rgb(4)
    for letter, channel in zip("rgb", channels):
        assert channel.to_bmp_bytes() == (tmp_path / f"{letter}.bmp").read_bytes()


def public_members() -> set[str]:
    header = (SOURCE / "image" / "Pictra.h").read_text()
    public = header.split("protected:")[0]
    return set(re.findall(r"\bfnPIC_(\w+)\s*\(", public))


def snake(name: str) -> str:
    s = re.sub(r"(RGB|BMP|RAW|PGM|DIB|FFT)", lambda m: m.group(1).capitalize(), name)
    return re.sub(r"(?<!^)(?=[A-Z])", "_", s).lower()


def test_every_public_member_has_a_documented_method() -> None:
    names = public_members()
    assert len(names) > 70
    for name in sorted(names):
        method = getattr(pictra.Image, snake(name), None)
        assert method is not None, f"fnPIC_{name} -> {snake(name)}"
        assert method.__doc__ and f"fnPIC_{name}" in method.__doc__, snake(name)


def test_member_table_names_each_method_once_with_the_verbs_description(exe: str) -> None:
    rows = pictra._pictra._member_table()
    methods = [r["method"] for r in rows]
    assert len(methods) == len(set(methods))
    for r in rows:
        assert r["method"] == snake(r["member"][len("fnPIC_"):]), r["member"]
        assert getattr(pictra.Image, r["method"]).__doc__.count(r["doc"].split("\n\n")[0]) >= 1, r["method"]
        if r["verb"] is not None:
            # The family and the arguments are the command's verb's, as its help says them.
            help = run(exe, r["verb"], "--help").stdout
            assert r["family"] and help.startswith(f"pictra INPUT {r['verb']}")
            for p in r["parameters"]:
                if "words" in p:
                    assert p["words"] in help, (r["method"], p)
    flip = next(r for r in rows if r["method"] == "flip")
    assert (flip["family"], flip["verb"]) == ("geometry", "flip")
    assert flip["parameters"] == [{"name": "code", "kind": "integer", "words": "0 top to bottom, 1 left to right",
                                   "says": "0..1, 0 top to bottom, 1 left to right", "bounds": (0, 1)}]
    assert "  code: 0..1, 0 top to bottom, 1 left to right" in pictra.Image.flip.__doc__
    assert flip["codes"] and all(words == pictra.result_text("fnPIC_Flip", code) for code, words in flip["codes"])
    # A parameter named as a verb option takes the option's description.
    assert "  top_down: the kernel's first row lies on the top row of the window" in pictra.Image.convolution.__doc__
    # The functional forms say the arguments they share with their method.
    assert "  type: 0..40, the catalogue entry" in pictra.filters.__doc__
    assert "  amount: -100..100, percent of full scale added to every level" in pictra.brightness.__doc__
    assert "which" not in pictra.gray_scale_lineal_transform.__doc__


def test_result_words_come_from_one_place() -> None:
    assert pictra.result_text("fnPIC_Filters", 2) == "the filter type is not 0..40"
    assert pictra.result_text("fnPIC_AverageRow", -2) == "the row lies outside the image"
    assert pictra.result_text("fnPIC_Filters", 99) == "refused"
    assert pictra.result_text("no such member", 1) == "refused"


def test_docstrings_list_the_refusal_codes_of_the_library_table() -> None:
    # Words come from the library's table, as the command's help prints them.
    for method, member in (("filters", "fnPIC_Filters"), ("threshold", "fnPIC_Threshold"), ("rotation", "fnPIC_Rotation")):
        doc = getattr(pictra.Image, method).__doc__
        assert member in doc
        for code in range(1, 4):
            text = pictra.result_text(member, code)
            if text != "refused":
                assert f"{code}: {text}" in doc, (method, code)
