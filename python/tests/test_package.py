"""The package as users meet it: the stubs match the module, the examples
run, and every method has its documentation."""
import ast
import os
import subprocess
import sys
from pathlib import Path

import numpy as np

import pictra
import pictra._pictra as core

PACKAGE = Path(__file__).resolve().parents[1]


def stub_names() -> set[str]:
    tree = ast.parse((PACKAGE / "pictra" / "_pictra.pyi").read_text())
    image = next(n for n in tree.body if isinstance(n, ast.ClassDef) and n.name == "Image")
    return {n.name for n in image.body if isinstance(n, ast.FunctionDef)}


def test_the_stubs_name_every_method_and_property() -> None:
    public = {n for n in dir(pictra.Image) if not n.startswith("_")}
    assert public - stub_names() == set()
    assert stub_names() - public - {"__init__", "__copy__", "__deepcopy__"} == set()


def test_every_method_is_documented() -> None:
    for name in dir(pictra.Image):
        if not name.startswith("_"):
            assert (getattr(pictra.Image, name).__doc__ or "").strip(), name
    for name in pictra.__all__:
        assert getattr(pictra, name).__doc__, name


def test_refused_is_a_value_error_that_pickles() -> None:
    import pickle

    e = pictra.Refused("fnPIC_Crop", 1, "words")
    again = pickle.loads(pickle.dumps(e))
    assert isinstance(again, ValueError) and (again.member, again.code, again.text) == ("fnPIC_Crop", 1, "words")
    assert str(again) == "fnPIC_Crop: words (code 1)"


def test_the_examples_run(tmp_path: Path) -> None:
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    for example in sorted((PACKAGE / "examples").glob("*.py")):
        r = subprocess.run([sys.executable, str(example)], env=env, capture_output=True, text=True, timeout=120)
        assert r.returncode == 0, (example.name, r.stderr)
    source = tmp_path / "in.bmp"
    pictra.Image.from_array(np.zeros((9, 11, 3), np.uint8)).save(source)
    r = subprocess.run([sys.executable, str(PACKAGE / "examples" / "quickstart.py"), str(source), str(tmp_path / "out.bmp")],
                       env=env, capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr
    assert pictra.load(tmp_path / "out.bmp").get_pixel(0, 0) == 255
    assert core.__version__ == pictra.__version__
