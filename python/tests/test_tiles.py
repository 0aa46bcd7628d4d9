"""One picture in tiles on a local Dask cluster (127.0.0.1): the same pixels
as the band runner and the whole picture, whatever the tile side; faults."""
import os
import re
import signal
import subprocess
import sys
import time
from pathlib import Path
from typing import Any, Iterator

import numpy as np
import pytest

from conftest import SOURCE, listening, process_tree, run

distributed = pytest.importorskip("distributed")
tifffile = pytest.importorskip("tifffile")
zarr = pytest.importorskip("zarr")

import pictra  # noqa: E402
from pictra import distributed as pd  # noqa: E402
from pictra import _pictra, _tiles  # noqa: E402

if not hasattr(_pictra, "_tile_run"):
    pytest.skip("the extension has no tile runner", allow_module_level=True)


@pytest.fixture(scope="module")
def client() -> Iterator[Any]:
    with pd.local_cluster(3) as cluster, distributed.Client(cluster) as c:
        yield c


def values(path: Path) -> np.ndarray:
    """A file's pixels as a tile destination holds them (grey, or RGB)."""
    img = pictra.load(str(path))
    h, w = img.height, img.width
    return _pictra._tile_run([], (w, h, 24), img, [], (0, h, 0, w), (0, 0, h, w))


def picture(width: int, height: int, rgb: bool, seed: int = 5) -> np.ndarray:
    """Smooth shapes and noise, so that medians, thresholds and ranks all bite."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:height, 0:width]
    base = (128 + 90 * np.sin(x / 5.0) * np.cos(y / 7.0)).astype(np.int64)
    noise = rng.integers(-40, 41, (height, width, 3) if rgb else (height, width))
    return np.clip((base[..., None] if rgb else base) + noise, 0, 255).astype(np.uint8)


def write_pnm(path: Path, a: np.ndarray) -> None:
    head = b"P6" if a.ndim == 3 else b"P5"
    path.write_bytes(head + f"\n{a.shape[1]} {a.shape[0]}\n255\n".encode() + a.tobytes())


def sources(tmp: Path, a: np.ndarray) -> tuple[Path, Path, Path]:
    """The picture as PNM (for the command), tiled TIFF and Zarr."""
    pnm, tif, zar = tmp / ("in.ppm" if a.ndim == 3 else "in.pgm"), tmp / "in.tif", tmp / "in.zarr"
    write_pnm(pnm, a)
    tifffile.imwrite(tif, a, tile=(16, 16), photometric="rgb" if a.ndim == 3 else "minisblack")
    z = zarr.open(str(zar), mode="w", shape=a.shape, chunks=(13, 11) + a.shape[2:], dtype="u1")
    z[:] = a
    return pnm, tif, zar


def big_tiff(tmp: Path, a: np.ndarray) -> Path:
    """The picture as a BigTIFF in strips, compressed: tiles cut across them."""
    path = tmp / "in-big.tiff"
    tifffile.imwrite(path, a, bigtiff=True, rowsperstrip=5, compression="zlib",
                     photometric="rgb" if a.ndim == 3 else "minisblack")
    return path


def read(path: Path) -> np.ndarray:
    if str(path).endswith(".zarr"):
        z = zarr.open(str(path), mode="r")
        assert z.attrs[_tiles.COMPLETE] is True
        return z[:]
    return tifffile.imread(path)


def leftovers(d: Path) -> list[str]:
    return sorted(n for n in os.listdir(d) if ".tmp-" in n)


# Each reaches differently to the left and right, above and below; the
# members' edge rules (a border kept, an anchor off the centre, an even
# side) meet only the picture's own edges.
CASES = {
    "point": (False, ["negative", "threshold", "100", "0", "255"]),
    "all black": (False, ["threshold", "255", "0", "0"]),  # chunks of the fill value are written all the same
    "3x3 mean": (False, ["filters", "20", "1"]),
    "5x5 median": (False, ["filters", "19", "1"]),
    "5x5 entry, mode 2": (False, ["filters", "12", "2"]),
    "convolution 3": (False, ["convolution", "1,2,1;2,4,2;1,2,1", "16", "1"]),
    "convolution even": (False, ["convolution", "1,0,2,1;0,1,1,3;2,1,0,1;1,1,1,1", "15", "2", "--top-down"]),
    "dilation off centre": (False, ["morphological", "0", "1,1,1,1;0,1,1,0", "3", "1"]),
    "opening then closing": (False, ["morphological", "4", "0,1,0;1,1,1;0,1,0", "1", "1"]),
    "binary smoothing": (False, ["change-color-depth", "0", "binary-smoothing", "1,1,1,1,1,1"]),
    "colour, several steps": (True, ["color-to-gray", "0", "change-color-depth", "2", "filters", "20", "1",
                                     "threshold", "128", "0", "255"]),
    "colour kept": (True, ["change-color-depth", "2", "filters", "18", "1", "--each-channel"]),
    "mirrored both ways": (False, ["filters", "19", "1", "flip", "0", "convolution", "1,0,2,1;0,1,1,3;2,1,0,1;1,1,1,1", "15",
                                   "2", "--top-down", "flip", "1", "morphological", "0", "1,1,1,1;0,1,1,0", "3", "1"]),
    "colour mirrored, statistics between": (True, ["flip", "1", "change-color-depth", "2", "flip", "0", "flip", "1",
                                                   "filters", "18", "1", "--each-channel"]),
    # A crop that fits the small picture of tile 1 too.
    "cropped between neighbours": (False, ["filters", "19", "1", "crop", "2", "3", "15", "11", "flip", "1",
                                           "filters", "20", "1"]),
    "colour cropped, statistics after": (True, ["crop", "1", "2", "17", "12", "change-color-depth", "2", "filters", "18",
                                                "1", "--each-channel"]),
    "binary cropped at odd bits": (False, ["change-color-depth", "0", "crop", "3", "2", "16", "12", "flip", "0",
                                           "binary-smoothing", "1,1,1,1,1,1"]),
}
# Crops are not run in bands: the whole picture's pixels only.
WHOLE_ONLY = {"cropped between neighbours", "colour cropped, statistics after", "binary cropped at odd bits"}


@pytest.mark.parametrize("tile", [1, 7, 64, None])
@pytest.mark.parametrize("case", list(CASES))
def test_tiles_give_the_band_runners_pixels(case: str, tile: Any, exe: str, client: Any, tmp_path: Path,
                                            monkeypatch: pytest.MonkeyPatch) -> None:
    rgb, pipeline = CASES[case]
    a = picture(19, 14, rgb) if tile == 1 else picture(150, 97, rgb)
    pnm, tif, zar = sources(tmp_path, a)
    band, whole = tmp_path / "band.bmp", tmp_path / "whole.bmp"
    r = run(exe, str(pnm), *pipeline, "--no-stream", "-o", str(whole))
    assert r.returncode == 0, r.stderr
    expected = values(whole)
    if case not in WHOLE_ONLY:
        r = run(exe, str(pnm), *pipeline, "--stream", "--band-rows", "5", "-o", str(band))
        assert r.returncode == 0, r.stderr
        assert np.array_equal(values(band), expected)
    # Each source and destination both ways; the default tile writes a BigTIFF.
    src, out = {1: (zar, tmp_path / "out.zarr"), 7: (tif, tmp_path / "out.zarr"), 64: (zar, tmp_path / "out.tif"),
                None: (big_tiff(tmp_path, a), tmp_path / "out.tif")}[tile]
    if tile is None:
        monkeypatch.setattr(_tiles, "BIGTIFF_BYTES", 0)
    summary = pd.run_tiles(pipeline, src, out, client=client, tile=tile)
    if tile is None:
        with tifffile.TiffFile(out) as t:
            assert t.is_bigtiff
    assert summary.tiles == summary.plan["across"] * summary.plan["down"]
    got = read(out)
    assert got.shape == expected.shape and np.array_equal(got, expected)
    assert leftovers(tmp_path) == []


def test_a_killed_worker_costs_only_its_tiles(exe: str, tmp_path: Path) -> None:
    pipeline = ["filters", "19", "1", "filters", "20", "1"]
    pnm, tif, _ = sources(tmp_path, picture(320, 240, False))
    r = run(exe, str(pnm), *pipeline, "--stream", "-o", str(tmp_path / "band.bmp"))
    assert r.returncode == 0, r.stderr
    seen: list[int] = []
    killed: list[int] = []
    with pd.local_cluster(4) as cluster, distributed.Client(cluster) as c:
        workers = set(c.run(os.getpid).values())
        sockets: dict[int, list[str]] = {}

        def kill_one(k: int, pid: int) -> None:
            seen.append(k)
            if not sockets:  # the cluster at work: what it listens on
                sockets.update(listening(process_tree(os.getpid())))
            if killed or len(seen) < 5:
                return
            busy = [w for w, tasks in c.processing().items() if tasks]
            assert busy, "no worker held a tile"
            victim = c.run(os.getpid, workers=[busy[0]])[busy[0]]
            os.kill(victim, signal.SIGKILL)
            killed.append(victim)

        summary = pd.run_tiles(pipeline, tif, tmp_path / "out.tif", client=c, tile=8, on_tile=kill_one)
    assert killed
    # The scheduler and nannies here, a server and an HTTP server in each
    # worker: every one on the loopback only.
    assert all(len(sockets.get(w, [])) >= 2 for w in workers) and len(sockets.get(os.getpid(), [])) >= 4, sockets
    assert {a for held in sockets.values() for a in held} == {"127.0.0.1"}, sockets
    assert sorted(seen) == list(range(summary.tiles))  # every tile done once
    assert np.array_equal(read(tmp_path / "out.tif"), values(tmp_path / "band.bmp"))
    assert leftovers(tmp_path) == []


class NoCluster:
    """A client that must not be used: the run is refused before any task."""

    def __getattr__(self, name: str) -> Any:
        raise AssertionError(f"the cluster was used ({name})")


class SmallWorker(NoCluster):
    """A cluster of one worker whose memory holds no tile: refused before any task."""

    def scheduler_info(self) -> dict[str, Any]:
        return {"workers": {"tcp://127.0.0.1:1": {"memory_limit": 64 << 20, "nthreads": 4}}}


def test_tiles_too_large_for_a_worker_are_refused_before_any_task(tmp_path: Path) -> None:
    _, tif, _ = sources(tmp_path, picture(1200, 1100, False))
    with pytest.raises(pd.TileError, match=r"tiles of 1200 need about 22 MB a thread; the worker tcp://127.0.0.1:1 has 64 MB "
                                           r"for 4 threads: give a smaller tile"):
        pd.run_tiles(["filters", "19", "1"], tif, tmp_path / "out.tif", client=SmallWorker())
    assert not (tmp_path / "out.tif").exists() and leftovers(tmp_path) == []


def bad_sources(tmp: Path) -> dict[str, tuple[Path, str]]:
    png = tmp / "in.png"
    png.write_bytes(b"\x89PNG\r\n\x1a\n")
    cut = tmp / "cut.tif"
    tifffile.imwrite(cut, picture(40, 30, False), tile=(16, 16))
    cut.write_bytes(cut.read_bytes()[:12])
    wide = tmp / "wide.tif"
    tifffile.imwrite(wide, np.zeros((8, 9), np.uint16))
    group = tmp / "group.zarr"
    zarr.open_group(str(group), mode="w")
    strip = tmp / "strip.tif"
    tifffile.imwrite(strip, picture(40, 30, False), rowsperstrip=30)
    broken = tmp / "broken.zarr"
    z = zarr.open(str(broken), mode="w", shape=(30, 40), chunks=(16, 16), dtype="u1")
    z[:] = picture(40, 30, False)
    (broken / "0.0").write_bytes(b"not what the codec wrote")
    fifo = tmp / "fifo.tif"
    os.mkfifo(fifo)
    fifo_zarr = tmp / "fifo.zarr"
    fifo_zarr.mkdir()
    os.mkfifo(fifo_zarr / ".zarray")
    huge = tmp / "huge.zarr"  # its header alone: no chunk is ever written
    zarr.open(str(huge), mode="w", shape=(2**31 - 1, 2**31 - 1), chunks=(16, 16), dtype="u1")
    palette = tmp / "palette.tif"
    tifffile.imwrite(palette, picture(40, 30, False), photometric="palette",
                     colormap=np.tile(np.arange(256, dtype=np.uint16) * 257, (3, 1)))
    white = tmp / "white.tif"
    tifffile.imwrite(white, picture(40, 30, False), photometric="miniswhite")
    planes = tmp / "planes.tif"
    tifffile.imwrite(planes, np.moveaxis(picture(40, 30, True), 2, 0), photometric="rgb", planarconfig="separate")
    return {"a FIFO": (fifo, "fifo.tif': not a file"), "a Zarr of a FIFO": (fifo_zarr, ".zarray': not a file"),
            "palette": (palette, "(this one is a palette)"), "white at 0": (white, "(this one is white at 0)"),
            "RGB in planes": (planes, "(this one is RGB in planes)"),
            "too many tiles": (huge, "1048576 x 1048576 tiles of 2048 are more than 1048576 tasks"),
            "a chunk broken": (broken, "row 0 column 0 (pixels 0..39 x 0..29): "),
            "one strip": (strip, "its chunks of 40 x 30 pixels are read whole, 1200 bytes"),
            "missing": (tmp / "none.tif", "no such file"), "not a tile format": (png, "TIFF (.tif, .tiff) or Zarr"),
            "cut short": (cut, "cannot be read in tiles"), "16-bit": (wide, "8-bit grey or RGB"),
            "a Zarr group": (group, "a Zarr group")}


@pytest.mark.parametrize("case", ["missing", "not a tile format", "cut short", "16-bit", "a Zarr group", "one strip",
                                  "a chunk broken", "too many tiles", "palette", "white at 0", "RGB in planes",
                                  "a FIFO", "a Zarr of a FIFO"])
def test_a_bad_source_is_refused_before_any_task(case: str, exe: str, tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.setattr(_tiles, "CHUNK_BYTES", 1000)  # the picture's one strip is 1200 bytes
    source, words = bad_sources(tmp_path)[case]
    with pytest.raises(pd.TileError, match=re.escape(words)):  # a statistics step: its reduction would be the first task
        pd.run_tiles(["change-color-depth", "2", "negative"], source, tmp_path / "out.tif", client=NoCluster())
    assert not (tmp_path / "out.tif").exists() and leftovers(tmp_path) == []
    plan = {"palette": "tiles take grey with black at 0 or RGB", "white at 0": "tiles take grey with black at 0 or RGB",
            "RGB in planes": "tiles take grey with black at 0 or RGB", "a FIFO": "not a file",
            "a Zarr of a FIFO": "no .zarray file"}
    if case in plan:  # the plan reads the same from the header
        r = run(exe, "plan", "--tiles", "negative", "--", str(source))
        assert r.returncode != 0 and plan[case] in r.stderr, r.stderr


@pytest.mark.parametrize("pipeline, words", [
    (["negative", "fft", "0"], "fft 0: needs the whole picture"),
    (["filters", "20", "0"], "filters 20 0: needs the whole picture"),
    (["flip", "1", "crop", "1", "1", "40", "20"], "crop 1 1 40 20: the rectangle is not inside the 40 x 30 picture"),
    (["change-color-depth", "2", "crop", "1", "1", "20", "20"],
     "crop 1 1 20 20: cannot be tiled after change-color-depth 2, whose statistic is of the whole picture before it"),
    (["rotation", "30", "0"], "rotation 30 0: needs the whole picture"),
])
def test_steps_that_cannot_be_tiled_are_named_before_any_task(pipeline: list[str], words: str, tmp_path: Path) -> None:
    _, tif, _ = sources(tmp_path, picture(40, 30, False))
    with pytest.raises(pd.PipelineError, match=words):
        pd.run_tiles(pipeline, tif, tmp_path / "out.tif", client=NoCluster())
    with pytest.raises(pd.TileError, match="the image is not 8-bit"):  # the first tile, on the caller
        pd.run_tiles(["color-to-gray", "0", "filters", "20", "1"], sources(tmp_path, picture(40, 30, True))[1],
                     tmp_path / "out.tif", client=NoCluster())


def test_a_tile_that_fails_everywhere_is_named_and_nothing_is_written(client: Any, tmp_path: Path,
                                                                      monkeypatch: pytest.MonkeyPatch) -> None:
    _, tif, _ = sources(tmp_path, picture(40, 30, False))
    out = tmp_path / "out.zarr"
    real = _tiles._Destination.write

    def broken(self: Any, g: Any, k: int, v: np.ndarray) -> None:
        if k == 4:
            raise OSError("the disk said no")
        real(self, g, k, v)
    monkeypatch.setattr(_tiles._Destination, "write", broken)
    with distributed.Client(processes=False, n_workers=1, threads_per_worker=2, dashboard_address=None) as c:
        with pytest.raises(pd.TileError, match=r"1 of 12 tiles missing:\n  row 1 column 0 \(pixels 0..9 x 10..19\): OSError"):
            pd.run_tiles(["negative"], tif, out, client=c, tile=10, retries=1)
    assert not out.exists() and leftovers(tmp_path) == []


def test_a_terminated_command_leaves_nothing(tmp_path: Path) -> None:
    _, tif, _ = sources(tmp_path, picture(60, 60, False))
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    out = tmp_path / "out.tif"
    p = subprocess.Popen([sys.executable, "-m", "pictra.distributed", "--local", "1", "--tiles", "--tile", "1", "--out",
                          str(out), "filters", "19", "1", "--", str(tif)], stderr=subprocess.PIPE, text=True, env=env)
    try:
        deadline = time.monotonic() + 60
        while not leftovers(tmp_path) and p.poll() is None and time.monotonic() < deadline:
            time.sleep(0.02)
        assert leftovers(tmp_path), "the run made no destination"  # 3600 tasks: still at work
        p.send_signal(signal.SIGTERM)
        assert p.wait(timeout=60) == 128 + signal.SIGTERM
        assert "terminated; nothing written" in (p.stderr.read() if p.stderr else "")
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()
        if p.stderr:
            p.stderr.close()
    assert not out.exists() and leftovers(tmp_path) == []


def test_the_command_and_the_plan(exe: str, tmp_path: Path) -> None:
    a = picture(150, 97, True)
    pnm, tif, zar = sources(tmp_path, a)
    pipeline = ["color-to-gray", "0", "change-color-depth", "2", "filters", "19", "1"]
    r = run(exe, "plan", "--tiles", "--tile", "64", *pipeline, "--", str(zar))
    assert r.returncode == 0, r.stderr
    assert "margins: 2 rows above and below, 2 columns left and right" in r.stdout
    assert "tiles: 3 x 2 of 64 x 64 (6 tiles), 12 tasks in 2 rounds" in r.stdout
    assert r.stdout.splitlines()[-1] == "tiles: yes"
    assert pd.plan_tiles(pipeline, tif, 64)["tasks"] == 12
    r = run(exe, "plan", "--tiles", *pipeline, "--", str(big_tiff(tmp_path, a)))
    assert r.returncode == 0 and "(BigTIFF), 150 x 97, 24 bits" in r.stdout, r.stdout + r.stderr
    r = run(exe, "plan", "--tiles", "flip", "0", "filters", "19", "1", "flip", "1", "--", str(tif))
    assert r.returncode == 0 and "step 1: flip 0: window (a tile reads the mirrored rows)" in r.stdout, r.stdout + r.stderr
    assert "step 3: flip 1: window (a tile reads the mirrored columns)" in r.stdout and "tiles: yes" in r.stdout
    r = run(exe, "plan", "--tiles", "--tile", "8", "crop", "2", "3", "41", "31", "--", str(tif))
    assert "step 1: crop 2 3 41 31: window (a tile reads its place in the rectangle)" in r.stdout, r.stdout + r.stderr
    assert "tiles: 5 x 4 of 8 x 8 (20 tiles)" in r.stdout
    r = run(exe, "plan", "--tiles", "emboss", "1", "--", str(tif))
    assert r.returncode == 0 and "tiles: no: emboss 1: needs the whole picture" in r.stdout
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    cmd = [sys.executable, "-m", "pictra.distributed", "--local", "2", "--tiles", "--tile", "40", "--out"]
    r = subprocess.run(cmd + [str(tmp_path / "out.tif"), *pipeline, "--", str(tif)], capture_output=True, text=True,
                       timeout=120, env=env)
    assert r.returncode == 0, r.stderr
    r2 = run(exe, str(pnm), *pipeline, "-o", str(tmp_path / "whole.bmp"))
    assert r2.returncode == 0, r2.stderr
    assert np.array_equal(read(tmp_path / "out.tif"), values(tmp_path / "whole.bmp"))
    r = subprocess.run(cmd + [str(tmp_path / "no.tif"), "fft", "0", "--", str(tif)], capture_output=True, text=True,
                       timeout=60, env=env)
    assert r.returncode == 2 and "fft 0: needs the whole picture" in r.stderr and not (tmp_path / "no.tif").exists()
    assert SOURCE.is_dir()
