"""Shared fixtures: the pictra command and pictures made with it."""
import os
import shutil
import subprocess
from pathlib import Path

import numpy as np
import pytest

import pictra

SOURCE = Path(__file__).resolve().parents[2]


def _command() -> str | None:
    exe = os.environ.get("PICTRA_EXE")
    if exe and os.access(exe, os.X_OK):
        return exe
    return shutil.which("pictra")


@pytest.fixture(scope="session")
def exe() -> str:
    found = _command()
    if not found:
        pytest.skip("the pictra command is not built")
    return found


def run(exe: str, *args: str) -> subprocess.CompletedProcess[str]:
    return subprocess.run([exe, *args], capture_output=True, text=True, timeout=60)


@pytest.fixture(scope="session")
def pictures(tmp_path_factory: pytest.TempPathFactory, exe: str) -> dict[str, Path]:
    """Fixed pictures of every depth, even and odd sizes: the command's test
    card and what the command makes of it."""
    d = tmp_path_factory.mktemp("pictures")
    card = d / "c24.bmp"
    assert run(exe, "sample", "-o", str(card)).returncode == 0
    made = {
        "c24o": ["crop", "3", "5", "103", "65"],                      # 101 x 61, padded rows
        "g8": ["color-to-gray", "0", "change-color-depth", "2"],
        "g8o": ["crop", "1", "2", "77", "52", "color-to-gray", "0", "change-color-depth", "2"],
        "g4o": ["crop", "1", "2", "77", "52", "color-to-gray", "0", "change-color-depth", "2", "change-color-depth", "1"],
        "b1o": ["crop", "1", "2", "77", "52", "change-color-depth", "0"],
        "b1": ["change-color-depth", "0"],
        "g8sq": ["crop", "0", "0", "63", "63", "color-to-gray", "0", "change-color-depth", "2"],
    }
    out = {"c24": card}
    for name, verbs in made.items():
        p = d / f"{name}.bmp"
        r = run(exe, str(card), *verbs, "-o", str(p))
        assert r.returncode == 0, r.stderr
        out[name] = p
    return out


@pytest.fixture
def rng() -> np.random.Generator:
    return np.random.default_rng(1234)
