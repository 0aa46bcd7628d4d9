"""pictra.stream: a pipeline in bands of rows, file to file, byte for byte
what the whole picture gives; refusals leave nothing written."""
from pathlib import Path

import numpy as np
import pytest

import pictra

pytestmark = pytest.mark.skipif(not hasattr(pictra._pictra, "_stream"), reason="built without the command's library")


def test_bands_give_the_whole_pictures_bytes(tmp_path: Path) -> None:
    rows = (np.arange(61 * 45, dtype=np.uint32).reshape(61, 45) * 37 % 251).astype(np.uint8)
    pictra.Image.from_array(rows).save(tmp_path / "in.bmp")
    for pipeline in (["filters", "19", "1", "threshold", "128", "0", "255"], ["negative", "filters", "20", "1"]):
        outcome = pictra._pictra._batch_run_file(pipeline, str(tmp_path / "in.bmp"), str(tmp_path / "whole.bmp"))
        assert outcome[0] == "done", outcome
        for threads in (1, 3):
            pictra.stream(pipeline, tmp_path / "in.bmp", tmp_path / "banded.bmp", memory="4K", threads=threads)
            assert (tmp_path / "banded.bmp").read_bytes() == (tmp_path / "whole.bmp").read_bytes()


def test_refusals(tmp_path: Path) -> None:
    pictra.Image.from_array(np.zeros((8, 8), dtype=np.uint8)).save(tmp_path / "in.bmp")
    with pytest.raises(RuntimeError, match="fft: needs the whole picture"):
        pictra.stream(["fft", "0"], tmp_path / "in.bmp", tmp_path / "out.bmp")
    with pytest.raises(ValueError, match="unknown verb"):
        pictra.stream(["no-such-verb"], tmp_path / "in.bmp", tmp_path / "out.bmp")
    assert not (tmp_path / "out.bmp").exists()
