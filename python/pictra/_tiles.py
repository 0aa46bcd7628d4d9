"""One picture in tiles over a Dask cluster (``pictra.distributed.run_tiles``).

Each task reads its tile with the margins the pipeline reaches (rows above
and below, columns left and right) from a tiled TIFF or a Zarr array, runs
the command's steps on it as an ordinary image, drops the margins and
writes its own pixels in their place in the destination. The plan (the
margins, the tile side, which steps can be tiled) is the command's
(``pictra plan --tiles``).

The destination is made under a temporary name beside it and renamed into
place once every tile is written; a run that misses tiles leaves nothing
and names them.
"""
from __future__ import annotations

import os
import shutil
import threading
import time
import uuid
from dataclasses import dataclass, field
from typing import Any, Callable, Optional, Sequence

import numpy as np

PROG = "pictra: distributed"
# The destination TIFF's own tiles: a multiple of 16, as TIFF asks.
TIFF_TILE = 256
# Tiles of one round: each is a task the scheduler holds until the round ends.
MAX_TILES = 1 << 20
# A source's chunks (a Zarr's, a TIFF's strips or tiles) of more bytes are
# refused: every tile's read holds the chunks it touches.
CHUNK_BYTES = 64 << 20
# A TIFF destination of more bytes is a BigTIFF: its offsets pass 4 GB
# (the room left covers the directory and tags after the tiles).
BIGTIFF_BYTES = 2**32 - 2**25
# A Zarr destination is whole when its attributes say so.
COMPLETE = "pictra-complete"


class TileError(RuntimeError):
    """The run cannot go, or went without every tile; nothing was written."""


@dataclass
class TileSummary:
    destination: str
    tiles: int
    tasks: int
    seconds: float = 0.0
    workers: int = 0
    plan: dict[str, Any] = field(default_factory=dict)

    def line(self) -> str:
        w = self.workers
        return (f"{PROG}: {self.tiles} tiles of {self.plan.get('tile')} ({self.tasks} tasks) -> {self.destination} "
                f"in {self.seconds:.2f} s ({w} worker{'' if w == 1 else 's'})")


def _core() -> Any:
    from . import _pictra
    if not hasattr(_pictra, "_tile_run"):
        raise RuntimeError("this pictra extension was built without the command's pipelines")
    return _pictra


def _kind(path: str) -> str:
    low = path.lower().rstrip("/")
    if low.endswith(".zarr"):
        return "zarr"
    if low.endswith((".tif", ".tiff")):
        return "tiff"
    return ""


# ---- sources ---------------------------------------------------------------------------

_opened: dict[tuple[str, float], Any] = {}
_opened_lock = threading.Lock()


def _open_array(path: str) -> Any:
    """The picture as an array read by regions: a Zarr array, or a TIFF's
    first picture through tifffile's Zarr view (only the tiles or strips a
    region touches are read)."""
    import zarr
    kind = _kind(path)
    if kind == "zarr" or os.path.isdir(path):
        a = zarr.open(path, mode="r")
        if not isinstance(a, zarr.Array):
            raise TileError(f"{PROG}: '{path}': a Zarr group, not an array")
        return a
    if kind != "tiff":
        raise TileError(f"{PROG}: '{path}': tiles are read from TIFF (.tif, .tiff) or Zarr (.zarr) only")
    import tifffile
    tif = tifffile.TiffFile(path)
    series = tif.series[0]
    level = series.levels[0] if series.levels else series
    # The samples are taken as they are: grey with black at 0, or RGB, each
    # pixel's samples together.
    page = level.keyframe if hasattr(level, "keyframe") else tif.pages[0]
    photometric = int(page.photometric)
    if photometric not in (1, 2) or (photometric == 2 and int(page.planarconfig) != 1):
        tif.close()
        what = {0: "white at 0", 3: "a palette"}.get(photometric, f"photometric {photometric}")
        raise TileError(f"{PROG}: '{path}': tiles take grey with black at 0 or RGB with the samples of a pixel together "
                        f"(this one is {what if photometric != 2 else 'RGB in planes'})")
    a = zarr.open(level.aszarr(), mode="r")
    if isinstance(a, zarr.hierarchy.Group):
        a = a[0]
    a._pictra_file = tif  # kept open as long as the array
    return a


def _source(path: str) -> Any:
    """A worker's source, opened once a process."""
    key = (path, os.stat(path).st_mtime)
    with _opened_lock:
        if key not in _opened:
            _opened.clear()
            _opened[key] = _open_array(path)
        return _opened[key]


def _check_source(path: str) -> tuple[int, int, int]:
    """(width, height, bits) of a source tiles can read; TileError otherwise."""
    if not os.path.exists(path):
        raise TileError(f"{PROG}: '{path}': no such file or folder")
    header = os.path.join(path, ".zarray") if os.path.isdir(path) else path
    if os.path.exists(header) and not os.path.isfile(header):  # a FIFO or a device would be read for ever
        raise TileError(f"{PROG}: '{header}': not a file")
    try:
        a = _open_array(path)
    except TileError:
        raise
    except Exception as e:  # whatever the readers say of a file that is not theirs
        raise TileError(f"{PROG}: '{path}': cannot be read in tiles: {type(e).__name__}: {e}") from None
    shape = tuple(a.shape)
    if a.dtype != np.uint8 or not (len(shape) == 2 or (len(shape) == 3 and shape[2] == 3)) or min(shape[:2]) < 1:
        raise TileError(f"{PROG}: '{path}': tiles take 8-bit grey or RGB pictures, height x width or height x width x 3 "
                        f"of bytes (this one is {a.dtype}, {' x '.join(map(str, shape))})")
    if max(shape[:2]) > 2**31 - 1:
        raise TileError(f"{PROG}: '{path}': {shape[1]} x {shape[0]} is too large")
    # A region is read a whole chunk (strip, TIFF tile) at a time: one
    # chunk of the whole picture would be the whole picture on every worker.
    chunk = int(np.prod(a.chunks, dtype=np.int64))
    if chunk > CHUNK_BYTES:
        raise TileError(f"{PROG}: '{path}': its chunks of {a.chunks[1]} x {a.chunks[0]} pixels are read whole, "
                        f"{chunk} bytes each (more than {CHUNK_BYTES}); write it in tiles (tifffile's tile=, a Zarr's chunks=)")
    return int(shape[1]), int(shape[0]), 24 if len(shape) == 3 else 8


# ---- the geometry of a tile ------------------------------------------------------------

@dataclass(frozen=True)
class _Geometry:
    """The tiles of the result; what each reads of the source is the
    command's (its steps' margins, flips and crops)."""
    width: int     # the result's
    height: int
    tile: int
    across: int
    down: int
    rows: int      # the margin above and below
    columns: int   # the margin left and right
    source: tuple[int, int, int] = (0, 0, 8)  # the source's width, height, bits

    @staticmethod
    def of(plan: dict[str, Any]) -> "_Geometry":
        return _Geometry(plan["result_width"], plan["result_height"], plan["tile"], plan["across"], plan["down"],
                         plan["rows"], plan["columns"], (plan["width"], plan["height"], plan["bits"]))

    def own(self, k: int) -> tuple[int, int, int, int]:
        """(top, left, rows, cols) of tile k's own pixels."""
        ty, tx = divmod(k, self.across)
        top, left = ty * self.tile, tx * self.tile
        return top, left, min(self.tile, self.height - top), min(self.tile, self.width - left)

    def words(self, k: int) -> str:
        top, left, h, w = self.own(k)
        ty, tx = divmod(k, self.across)
        return f"row {ty} column {tx} (pixels {left}..{left + w - 1} x {top}..{top + h - 1})"


def _image(words: list[str], source: Any, g: _Geometry, k: int) -> tuple[Any, tuple[int, int, int, int]]:
    """Tile k with its margins as an image, and the region (y0, y1, x0, x1)
    of the source it holds."""
    from . import Image
    region: tuple[int, int, int, int] = tuple(_core()._tile_source(words, g.source, g.own(k)))  # type: ignore[assignment]
    y0, y1, x0, x1 = region
    block = np.ascontiguousarray(source[y0:y1, x0:x1])
    return Image.from_array(block, order="rgb"), region


def _gather_task(pipeline: list[str], path: str, g: _Geometry, step: int, stats: list[list[int]], k: int) -> list[int]:
    img, region = _image(pipeline, _source(path), g, k)
    return list(_core()._tile_gather(pipeline, step, g.source, img, stats, region, g.own(k)))


def _run_tile(pipeline: list[str], source: Any, g: _Geometry, stats: list[list[int]], k: int) -> np.ndarray:
    img, region = _image(pipeline, source, g, k)
    values: np.ndarray = _core()._tile_run(pipeline, g.source, img, stats, region, g.own(k))
    return values


# ---- destinations ----------------------------------------------------------------------

@dataclass(frozen=True)
class _Destination:
    """Where the tasks write: a Zarr store, or a TIFF whose tiles lie
    uncompressed at known offsets (positioned writes, in any order)."""
    kind: str
    path: str        # the temporary, renamed into place at the end
    shape: tuple[int, ...]
    tile: int        # a task's tile (the Zarr chunk)
    offset: int = 0  # the TIFF's first tile

    def write(self, g: _Geometry, k: int, values: np.ndarray) -> None:
        top, left, h, w = g.own(k)
        if values.shape[:2] != (h, w) or values.ndim != len(self.shape):
            raise ValueError(f"tile {g.words(k)} came out {' x '.join(map(str, values.shape))}, where the picture's first "
                             f"tile gave {'grey' if len(self.shape) == 2 else 'RGB'}")
        if self.kind == "zarr":
            import zarr
            # Every chunk written, even one all of the fill value: a chunk
            # not there is a tile missing.
            zarr.open(self.path, mode="r+", write_empty_chunks=True)[top:top + h, left:left + w] = values
            return
        # Positioned writes of the TIFF tiles' rows this tile holds: tiles
        # finish in any order, on any machine of a shared file system.
        T = TIFF_TILE
        spp = self.shape[2] if len(self.shape) == 3 else 1
        across = -(-self.shape[1] // T)
        values = np.ascontiguousarray(values)
        fd = os.open(self.path, os.O_WRONLY)
        try:
            for ty in range(top // T, (top + h - 1) // T + 1):
                for tx in range(left // T, (left + w - 1) // T + 1):
                    y0, y1 = max(top, ty * T), min(top + h, (ty + 1) * T)
                    x0, x1 = max(left, tx * T), min(left + w, (tx + 1) * T)
                    base = self.offset + (ty * across + tx) * T * T * spp
                    part = values[y0 - top:y1 - top, x0 - left:x1 - left]
                    if x1 - x0 == T:  # whole rows of the TIFF tile: one write
                        os.pwrite(fd, part.tobytes(), base + (y0 - ty * T) * T * spp)
                        continue
                    for y in range(y0, y1):
                        os.pwrite(fd, part[y - y0].tobytes(), base + ((y - ty * T) * T + x0 - tx * T) * spp)
        finally:
            os.close(fd)


def _temporary(final: str, kind: str) -> str:
    d, base = os.path.split(os.path.abspath(final))
    return os.path.join(d, f".{base}.tmp-{uuid.uuid4().hex[:6]}")


def _make_destination(final: str, shape: tuple[int, ...], tile: int) -> _Destination:
    kind = _kind(final)
    if not kind:
        raise TileError(f"{PROG}: '{final}': tiles are written to TIFF (.tif, .tiff) or Zarr (.zarr) only")
    parent = os.path.dirname(os.path.abspath(final))
    if not os.path.isdir(parent):
        raise TileError(f"{PROG}: '{final}': no folder {parent}")
    tmp = _temporary(final, kind)
    try:
        return _lay_out(kind, final, tmp, shape, tile)
    except BaseException:  # an interrupt too: nothing half made stays
        _remove(_Destination(kind, tmp, shape, tile))
        raise


def _lay_out(kind: str, final: str, tmp: str, shape: tuple[int, ...], tile: int) -> _Destination:
    if kind == "zarr":
        import zarr
        z = zarr.open(tmp, mode="w-", shape=shape, chunks=(tile, tile) + shape[2:], dtype=np.uint8, compressor=None,
                      fill_value=0)
        z.attrs[COMPLETE] = False
        return _Destination(kind, tmp, shape, tile)
    import tifffile
    nbytes = int(np.prod(shape))
    tifffile.imwrite(tmp, shape=shape, dtype=np.uint8, tile=(TIFF_TILE, TIFF_TILE), bigtiff=nbytes > BIGTIFF_BYTES,
                     photometric="minisblack" if len(shape) == 2 else "rgb", compression=None)
    with tifffile.TiffFile(tmp) as t:
        page = t.pages[0]
        offsets, counts = list(page.dataoffsets), list(page.databytecounts)
    size = TIFF_TILE * TIFF_TILE * (shape[2] if len(shape) == 3 else 1)
    # The tiles one after another, each whole: what the tasks' writes take.
    if any(c != size for c in counts) or any(o != offsets[0] + i * size for i, o in enumerate(offsets)):
        raise TileError(f"{PROG}: '{final}': this tifffile lays out the tiles of an empty TIFF apart")
    with open(tmp, "r+b") as f:  # the tiles' room, whatever the writer left of it
        f.truncate(max(os.path.getsize(tmp), offsets[0] + len(offsets) * size))
    return _Destination(kind, tmp, shape, tile, offsets[0])


def _zarr_missing(dest: _Destination, g: _Geometry) -> list[int]:
    """Tiles whose chunk is not in the store."""
    names = set(os.listdir(dest.path))
    missing = []
    for k in range(g.across * g.down):
        top, left, _, _ = g.own(k)
        key = f"{top // g.tile}.{left // g.tile}" + (".0" if len(dest.shape) == 3 else "")
        if key not in names:
            missing.append(k)
    return missing


def _finish(dest: _Destination, final: str) -> None:
    if dest.kind == "zarr":
        import zarr
        for n in os.listdir(dest.path):
            if n.endswith(".partial"):  # a killed writer's leftovers
                os.unlink(os.path.join(dest.path, n))
        zarr.open(dest.path, mode="r+").attrs[COMPLETE] = True
        old = None
        if os.path.lexists(final):
            if not os.path.isdir(final) or os.path.islink(final):
                raise TileError(f"{PROG}: '{final}': exists and is not a Zarr folder; nothing replaced")
            old = _temporary(final, "zarr")
            os.rename(final, old)
        os.rename(dest.path, final)
        if old:
            shutil.rmtree(old, ignore_errors=True)
    else:
        os.replace(dest.path, final)


def _remove(dest: Optional[_Destination]) -> None:
    if dest is None or not os.path.lexists(dest.path):
        return
    if os.path.isdir(dest.path):
        shutil.rmtree(dest.path, ignore_errors=True)
    else:
        os.unlink(dest.path)


def _write_task(pipeline: list[str], path: str, g: _Geometry, stats: list[list[int]], dest: _Destination,
                k: int) -> tuple[int, int]:
    """Runs on a worker: tile k through the steps, written in its place."""
    dest.write(g, k, _run_tile(pipeline, _source(path), g, stats, k))
    return k, os.getpid()


# ---- the run ---------------------------------------------------------------------------

def _first_tile(words: list[str], path: str, src: Any, g: _Geometry, stats: list[list[int]], local: Sequence[int]) -> np.ndarray:
    """Tile 0 through the steps on the caller; the statistics steps in
    local are mapped with tile 0's own (filled into stats)."""
    from .distributed import PipelineError
    try:
        _image(words, src, g, 0)
    except Exception as e:  # whatever a reader or codec says of a chunk it cannot read
        raise TileError(f"{PROG}: '{path}': {g.words(0)}: cannot be read: {type(e).__name__}: {e}") from None
    try:
        for step in local:
            stats[step] = _gather_task(words, path, g, step, stats, 0)
        return _run_tile(words, src, g, stats, 0)
    except ValueError as e:
        raise PipelineError(str(e)) from None
    except RuntimeError as e:  # a step's refusal, in the command's words
        raise TileError(str(e)) from None


def _check_memory(client: Any, plan: dict[str, Any]) -> None:
    """TileError when a worker's memory limit cannot hold a tile a thread."""
    for address, w in sorted(client.scheduler_info().get("workers", {}).items()):
        limit, threads = int(w.get("memory_limit") or 0), max(1, int(w.get("nthreads") or 1))
        if limit and plan["worker_bytes"] * threads > limit:
            raise TileError(f"{PROG}: tiles of {plan['tile']} need about {plan['worker_bytes'] >> 20} MB a thread; the worker "
                            f"{address} has {limit >> 20} MB for {threads} thread{'s' if threads > 1 else ''}: give a smaller tile")


def _results(futures: list[Any], on_done: Optional[Callable[[int, int], None]] = None) -> tuple[dict[int, Any], dict[int, str]]:
    """({tile: value} of the tasks that ended, {tile: words} of those that
    failed on every try or whose workers kept dying)."""
    from distributed import as_completed
    index = {f.key: k for k, f in enumerate(futures)}
    done: dict[int, Any] = {}
    failed: dict[int, str] = {}
    for f in as_completed(futures):
        k = index[f.key]
        try:
            value = f.result()
        except Exception as e:
            failed[k] = f"{type(e).__name__}: {e}"
            continue
        done[k] = value
        if on_done is not None:
            on_done(*value)
    return done, failed


def _name_missing(g: _Geometry, n: int, missing: list[int], failed: dict[int, str], what: str) -> None:
    if not missing:
        return
    shown = "".join(f"  {g.words(k)}" + (f": {failed[k]}" if k in failed else "") + "\n" for k in missing[:20])
    more = f"  ... and {len(missing) - 20} more\n" if len(missing) > 20 else ""
    raise TileError(f"{PROG}: {what} {len(missing)} of {n} tiles missing:\n{shown}{more}".rstrip("\n"))


def plan_tiles(pipeline: Sequence[str], source: str, tile: Optional[int] = None) -> dict[str, Any]:
    """The command's tile plan of the pipeline over source (``pictra plan
    --tiles``): margins ``rows`` and ``columns``, ``tile``, ``across``,
    ``down``, ``tasks``, ``worker_bytes``, ``statistics`` steps, and the
    ``refusal`` of a step that cannot be tiled ("" when none)."""
    from .distributed import PipelineError
    words = [str(w) for w in pipeline]
    w, h, bits = _check_source(os.fspath(source))
    if tile is not None and (not isinstance(tile, int) or tile < 1):
        raise ValueError("tile needs a side of 1 or more pixels")
    try:
        plan: dict[str, Any] = _core()._tile_plan(words, w, h, bits, tile or 0)
    except ValueError as e:
        raise PipelineError(str(e)) from None
    plan.update(width=w, height=h, bits=bits)
    return plan


def run_tiles(pipeline: Sequence[str], source: "os.PathLike[str] | str", destination: "os.PathLike[str] | str",
              client: Any = None, tile: Optional[int] = None, retries: int = 2,
              on_tile: Optional[Callable[[int, int], None]] = None) -> TileSummary:
    """Runs ``pipeline`` over one picture in tiles on the cluster of
    ``client`` and writes ``destination``: the same pixels the band runner
    and the whole picture give.

    ``source`` is a TIFF or BigTIFF (``.tif``, ``.tiff``) or a Zarr array
    (``.zarr``), 8-bit grey or RGB; ``destination`` likewise, by its name.
    ``tile`` is a tile's side (default: the plan's). A pipeline that cannot
    be tiled, a bad source or a destination that cannot be made raise
    before any task (PipelineError, TileError); a run whose tiles did not
    all get written raises TileError naming them, and writes nothing.
    ``on_tile(k, pid)`` is called as each tile is written.
    """
    from .distributed import PipelineError
    words = [str(w) for w in pipeline]
    source, destination = os.path.abspath(os.fspath(source)), os.fspath(destination)
    if not _kind(destination):
        raise TileError(f"{PROG}: '{destination}': tiles are written to TIFF (.tif, .tiff) or Zarr (.zarr) only")
    if os.path.abspath(destination) == source or (os.path.exists(destination) and os.path.samefile(destination, source)):
        raise TileError(f"{PROG}: '{destination}': is the source; tiles are not written over what they read")
    plan = plan_tiles(words, source, tile)
    if plan["refusal"]:
        raise PipelineError(plan["refusal"])
    g = _Geometry.of(plan)
    n = g.across * g.down
    if n > MAX_TILES:  # the scheduler holds every task at once
        raise TileError(f"{PROG}: '{source}': {g.across} x {g.down} tiles of {g.tile} are more than {MAX_TILES} tasks "
                        "a round; give a larger tile")
    start = time.monotonic()
    src = _source(source)
    from .distributed import _client
    client, own_cluster = _client(client)
    dest: Optional[_Destination] = None
    futures: list[Any] = []
    try:
        run_id = uuid.uuid4().hex[:12]
        # The first tile here, before any task, with the statistics of its
        # own pixels: the source's pixels read and the steps' refusals.
        stats: list[list[int]] = [[] for _ in plan["steps"]]
        first = _first_tile(words, source, src, g, stats, plan["statistics"])
        _check_memory(client, plan)
        stats = [[] for _ in plan["steps"]]
        for step in plan["statistics"]:
            # A reduction over every tile's own pixels, then the map.
            futures = client.map(_gather_task, [words] * n, [source] * n, [g] * n, [step] * n, [stats] * n, list(range(n)),
                                 key=[f"pictra-gather-{run_id}-{step}-{k}" for k in range(n)], retries=retries, pure=False)
            parts, failed = _results(futures)
            _name_missing(g, n, sorted(set(range(n)) - set(parts)), failed,
                          f"'{destination}' not written: the statistics of step {step + 1} of")
            total: list[int] = []
            for part in parts.values():
                total.extend([0] * (len(part) - len(total)))
                for i, v in enumerate(part):
                    total[i] += v
            stats[step] = total
        if plan["statistics"]:  # the layout of the result, by the whole picture's statistics
            first = _first_tile(words, source, src, g, stats, [])
        dest = _make_destination(destination, (g.height, g.width) + tuple(first.shape[2:]), g.tile)
        futures = client.map(_write_task, [words] * n, [source] * n, [g] * n, [stats] * n, [dest] * n, list(range(n)),
                             key=[f"pictra-tile-{run_id}-{k}" for k in range(n)], retries=retries, pure=False)
        written, failed = _results(futures, on_tile)
        missing = sorted(set(range(n)) - set(written))
        if dest.kind == "zarr" and not missing:
            missing = _zarr_missing(dest, g)
        _name_missing(g, n, missing, failed, f"'{destination}' not written:")
        _finish(dest, destination)
        dest = None
        workers = len(client.scheduler_info().get("workers", {}))
    finally:
        if futures:
            client.cancel([f for f in futures if not f.done()])
        _remove(dest)
        if own_cluster is not None:
            client.close()
            own_cluster.close()
    return TileSummary(destination, n, n * (1 + len(plan["statistics"])), time.monotonic() - start, workers, plan)
