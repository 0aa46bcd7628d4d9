"""One pipeline of the pictra command over many files on a Dask cluster.

The pipeline is read, the outputs are named and each file is worked on by
the command's own code (through the extension), so every result is the file
``pictra batch`` writes, byte for byte::

    python3 -m pictra.distributed --local 4 --out out color-to-gray 0 filters 20 1 -- *.bmp
    python3 -m pictra.distributed --scheduler tcp://host:8786 --out /shared/out negative -- /shared/in/*.bmp

or from Python::

    from pictra.distributed import run
    summary = run(["negative"], files, "out", client=client)

The files are named by path: every worker must see them under the same
names as the caller (one shared file system). Each task writes its result to
a temporary name beside it and renames it into place, so a task retried
after its worker died leaves neither a half-written nor a doubled file.
"""
from __future__ import annotations

import os
import re
import sys
import time
import uuid
from dataclasses import dataclass, field
from typing import IO, Any, Callable, Iterable, Optional, Sequence, Union

__all__ = ["run", "main", "local_cluster", "Summary", "FileResult", "PipelineError", "ClashError"]

PROG = "pictra: distributed"

# A task that raises (not a refusal of the library: those are results) is
# sent again this many times; a worker that dies is the scheduler's matter.
DEFAULT_RETRIES = 2


class PipelineError(ValueError):
    """The pipeline is wrong for every file (unknown verb, argument count ...)."""


class ClashError(ValueError):
    """Results of the run clash; nothing was done. ``clashes`` lists them."""

    def __init__(self, clashes: Sequence[str], in_place: bool) -> None:
        self.clashes = list(clashes)
        self.in_place = in_place
        super().__init__(self.text(unique="unique=True", names="out_dir or suffix", in_place_word="in_place=True"))

    def text(self, unique: str, names: str, in_place_word: str, prefix: str = "") -> str:
        n = len(self.clashes)
        hint = ("give each file once" if self.in_place else
                f"give each file once; {unique} names clashing results NAME-1, NAME-2 ...; {names} "
                f"choose other names; {in_place_word} writes each result over its input")
        return (f"{prefix}nothing done: {n} clash{'' if n == 1 else 'es'} between the files of the run:\n"
                + "".join(f"  {c}\n" for c in self.clashes) + prefix + hint)


@dataclass
class FileResult:
    """What became of one input: ``status`` is "done", "refused" (``code``
    is the library's result code when it has one), "failed" or "not started";
    ``message`` the command's words, ``text`` what the verbs printed."""

    input: str
    output: str
    status: str = "not started"
    code: Optional[int] = None
    message: str = ""
    text: str = ""


@dataclass
class Summary:
    files: list[FileResult]
    seconds: float = 0.0
    workers: int = 0
    usage_error: Optional[str] = None  # the pipeline was wrong: nothing more started

    def count(self, status: str) -> int:
        return sum(1 for f in self.files if f.status == status)

    @property
    def done(self) -> int:
        return self.count("done")

    @property
    def refused(self) -> int:
        return self.count("refused")

    @property
    def failed(self) -> int:
        return self.count("failed")

    @property
    def not_started(self) -> int:
        return self.count("not started")

    @property
    def ok(self) -> bool:
        return self.done == len(self.files) and self.usage_error is None

    @property
    def exit_status(self) -> int:
        """As pictra batch's: 0 all done, 1 a wrong pipeline, 2 otherwise."""
        if self.usage_error is not None:
            return 1
        return 0 if self.ok else 2

    def line(self) -> str:
        s = (f"{PROG}: {len(self.files)} files: {self.done} done, {self.refused} refused, "
             f"{self.failed} failed")
        if self.not_started:
            s += f", {self.not_started} not started"
        w = self.workers
        return s + f" in {self.seconds:.2f} s ({w} worker{'' if w == 1 else 's'})"

    def __str__(self) -> str:
        return self.line()


def local_cluster(n_workers: Optional[int] = None, **kwargs: Any) -> Any:
    """A LocalCluster of worker processes, one thread each, without the
    scheduler's dashboard. Everything it starts listens on 127.0.0.1 only:
    the scheduler, the nannies and workers, and the HTTP servers of the
    scheduler and each worker (on free ports), which Dask would otherwise
    open on every address of the machine."""
    from distributed import LocalCluster
    loopback = "127.0.0.1"
    options: dict[str, Any] = dict(n_workers=n_workers, threads_per_worker=1, processes=True, host=loopback,
                                   dashboard_address=f"{loopback}:0", worker_dashboard_address=f"{loopback}:0",
                                   scheduler_kwargs={"dashboard": False})
    options.update(kwargs)
    return LocalCluster(**options)


def _core() -> Any:
    from . import _pictra
    if not hasattr(_pictra, "_batch_run_file"):
        raise RuntimeError("this pictra extension was built without the command's pipelines")
    return _pictra


def _task(pipeline: list[str], input: str, output: str) -> tuple[str, int, str, str]:
    """Runs on a worker: one file through the command's per-file code, which
    streams it in bands of rows when it is over the budget."""
    result: tuple[str, int, str, str] = _core()._batch_run_file(_with_budget(pipeline), input, output)
    return result


def _with_budget(pipeline: list[str]) -> list[str]:
    """The pipeline with a quarter of this worker's share of its memory
    limit as the budget, unless the run gave one: the command's own default
    (a quarter of the machine) would let every worker of a machine think it
    alone."""
    if "--memory" in pipeline:
        return pipeline
    try:
        from distributed import get_worker
        worker = get_worker()
        limit = int(worker.memory_manager.memory_limit or 0)
        threads = max(1, int(worker.state.nthreads))
    except (ImportError, ValueError, AttributeError, TypeError):
        return pipeline
    return pipeline + ["--memory", str(max(1, limit // (4 * threads)))] if limit > 0 else pipeline


def _strip_slashes(p: str) -> str:
    p = re.sub("/+", "/", p)
    return p if p == "/" else p.rstrip("/")


def _words(message: str, names: Iterable[tuple[str, str]]) -> str:
    """The command's message with the caller's own names of the files
    (pairs of the absolute name and the given one)."""
    for absolute, given in names:
        if absolute != given:
            message = message.replace(absolute, given)
    return message.replace("pictra: batch: ", PROG + ": ")


class _Progress:
    """A bar on a terminal, a line a file otherwise, as pictra batch."""

    def __init__(self, stream: Optional[IO[str]], total: int, quiet: bool) -> None:
        self.stream = stream
        self.total = total
        self.tty = bool(stream is not None and not quiet and hasattr(stream, "isatty") and stream.isatty())
        self.lines = stream is not None and not quiet and not self.tty
        self.finished = self.refused = self.failed = 0
        self.start = time.monotonic()

    def file(self, r: FileResult) -> None:
        self.finished += 1
        self.refused += r.status == "refused"
        self.failed += r.status == "failed"
        if self.stream is None:
            return
        if self.tty:
            self.stream.write("\r\033[K")
        if r.message:
            self.stream.write(r.message if r.message.endswith("\n") else r.message + "\n")
        if r.text:
            sys.stdout.write(f"{r.input}:\n{r.text}")
            sys.stdout.flush()
        if self.lines:
            word = {"done": "done    ", "refused": "refused "}.get(r.status, "failed  ")
            self.stream.write(f"[{self.finished}/{self.total}] {word}{r.input}"
                              + (f" -> {r.output}" if r.status == "done" else "") + "\n")
        elif self.tty:
            self.bar()
        self.stream.flush()

    def bar(self) -> None:
        assert self.stream is not None
        width = 30
        filled = width * self.finished // self.total if self.total else width
        eta = ""
        if 0 < self.finished < self.total:
            seconds = time.monotonic() - self.start
            eta = f" eta {seconds / self.finished * (self.total - self.finished):.0f}s"
        self.stream.write(f"\r\033[K[{'#' * filled}{'.' * (width - filled)}] {self.finished}/{self.total} "
                          f"({self.refused} refused, {self.failed} failed){eta}")

    def end(self) -> None:
        if self.stream is not None and self.tty:
            self.stream.write("\r\033[K")
            self.stream.flush()


def run(pipeline: Sequence[str], inputs: Sequence[str], out_dir: Optional[str] = None, client: Any = None,
        suffix: Optional[str] = None, in_place: bool = False, unique: bool = False,
        retries: int = DEFAULT_RETRIES, stream: Optional[IO[str]] = None, quiet: bool = False,
        on_result: Optional[Callable[[FileResult], None]] = None, memory: Optional[Union[int, str]] = None) -> Summary:
    """Runs ``pipeline`` (the command's verbs and their arguments, e.g.
    ``["color-to-gray", "0", "filters", "20", "1"]``) on every input on the
    cluster of ``client`` and returns the summary.

    Results are named as ``pictra batch`` names them: in ``out_dir`` (made
    when missing) or beside each input, with ``suffix`` before the
    extension (default "-out" beside the inputs, none in ``out_dir``);
    ``in_place`` writes over the inputs; ``unique`` names clashing results
    NAME-1, NAME-2 .... A wrong pipeline raises PipelineError and clashing
    results ClashError, both before any task is sent. Progress and the
    summary go to ``stream`` when given (a bar on a terminal); ``on_result``
    is called with each file's result as it comes. Without ``client`` the
    current Dask client is used, or a local cluster for the run.

    A file larger than ``memory`` (bytes, or "512M"; default a quarter of a
    worker's share of its memory limit) runs in bands of rows, as
    ``pictra.stream`` runs it: the same bytes, in bounded memory.
    """
    if memory is not None:
        pipeline = [*pipeline, "--memory", str(memory)]
    steps, plan = _prepare(pipeline, inputs, out_dir, suffix, in_place, unique)
    return _execute(steps, plan, client, retries, stream, quiet, on_result)


Plan = list[tuple[str, str]]  # (input, output)


def _prepare(pipeline: Sequence[str], inputs: Sequence[str], out_dir: Optional[str], suffix: Optional[str],
             in_place: bool, unique: bool) -> tuple[list[str], Plan]:
    """All that is checked and decided before any task: the pipeline, the
    names of the results and their folder."""
    pipeline = [str(t) for t in pipeline]
    inputs = [os.fspath(p) for p in inputs]
    if not inputs:
        raise ValueError("no files given")
    if in_place and (out_dir is not None or suffix is not None or unique):
        raise ValueError("in_place goes without out_dir, suffix and unique")
    if out_dir is not None:
        out_dir = _strip_slashes(os.fspath(out_dir))
        if not out_dir:
            raise ValueError("out_dir needs a folder name")
    if suffix is not None and "/" in suffix:
        raise ValueError("suffix must not hold '/'")
    core = _core()
    try:
        core._pipeline_check(pipeline)
    except ValueError as e:
        raise PipelineError(str(e)) from None

    clashes, plan = core._batch_plan(inputs, out_dir or "", suffix, in_place, unique)
    if clashes:
        raise ClashError(clashes, in_place)
    if out_dir is not None:
        try:
            os.makedirs(out_dir, exist_ok=True)
        except OSError as e:
            raise OSError(e.errno, f"cannot make the folder '{out_dir}': {e.strerror}") from None
        if not os.path.isdir(out_dir):
            raise NotADirectoryError(f"cannot make the folder '{out_dir}': it is not a folder")
    return pipeline, plan


def _execute(pipeline: list[str], plan: Plan, client: Any, retries: int, stream: Optional[IO[str]], quiet: bool,
             on_result: Optional[Callable[[FileResult], None]]) -> Summary:
    core = _core()
    results = [FileResult(i, o) for i, o in plan]
    own_cluster = None
    if client is None:
        from distributed import Client, default_client
        try:
            client = default_client()
        except ValueError:
            own_cluster = local_cluster()
            client = Client(own_cluster)

    from distributed import as_completed

    progress = _Progress(stream, len(results), quiet)
    summary = Summary(results)
    start_wall = time.time()
    start = time.monotonic()
    absolute: dict[int, tuple[str, str]] = {}
    futures: dict[Any, int] = {}

    def names(k: int) -> list[tuple[str, str]]:
        if k not in absolute:
            return []
        return [(absolute[k][1], plan[k][1]), (absolute[k][0], plan[k][0])]
    try:
        summary.workers = len(client.scheduler_info().get("workers", {}))

        def settle(k: int, outcome: str, code: int, message: str, text: str) -> None:
            r = results[k]
            r.status = outcome
            r.code = code if outcome == "refused" and code else None
            r.message = _words(message, names(k))
            r.text = text
            progress.file(r)
            if on_result is not None:
                on_result(r)

        # Every file is a task: the task checks its output first, as batch does.
        work = list(range(len(plan)))
        absolute.update({k: (os.path.abspath(plan[k][0]), os.path.abspath(plan[k][1])) for k in work})
        run_id = uuid.uuid4().hex[:12]
        if work:
            submitted = client.map(_task, [pipeline] * len(work), [absolute[k][0] for k in work],
                                   [absolute[k][1] for k in work], key=[f"pictra-{run_id}-{k}" for k in work],
                                   retries=retries, pure=False)
            futures = dict(zip(submitted, work))
        for fut in as_completed(list(futures)):
            k = futures[fut]
            try:
                outcome, code, message, text = fut.result()
            except Exception as e:  # the task raised on every try, or its workers kept dying
                outcome, code, message, text = "failed", 0, f"{PROG}: {plan[k][0]}: {type(e).__name__}: {e}", ""
            if outcome == "usage":
                # The same pipeline is wrong for every file: nothing more starts.
                summary.usage_error = _words(message, names(k))
                break
            settle(k, outcome, code, message, text)
    finally:
        if futures:
            client.cancel([f for f in futures if not f.done()])
        summary.seconds = time.monotonic() - start
        progress.end()
        # Temporaries a killed worker left beside the results, by the command's own names of them.
        core._remove_left_temporaries([os.path.abspath(o) for _, o in plan], start_wall - 1)
        if own_cluster is not None:
            client.close()
            own_cluster.close()
    if stream is not None:
        if summary.usage_error is not None:
            stream.write(f"{PROG}: {summary.usage_error}\n")
        stream.write(summary.line() + "\n")
        stream.flush()
    return summary


USAGE = """usage: python3 -m pictra.distributed (--scheduler ADDRESS | --local N) [--out DIR] [--suffix S]
           [--unique] [--in-place] [--retries N] [--quiet] VERB ARGS... -- FILES...

Runs one pipeline of the pictra command's verbs over many files on a Dask
cluster, naming and writing every result as `pictra batch` does (files one a
line on standard input when none follow --). --scheduler joins a running
cluster (tcp://HOST:8786), --local N starts N worker processes on this
machine. Every worker must see the files under the same names. Exit status 0
only when every file succeeded, 2 when any was refused or failed or the
results clash (nothing done then), 1 for a usage error.
"""


class _Usage(Exception):
    pass


def _parse(argv: Sequence[str]) -> dict[str, Any]:
    o: dict[str, Any] = {"scheduler": None, "local": None, "out": None, "suffix": None, "unique": False,
                         "in_place": False, "quiet": False, "retries": DEFAULT_RETRIES, "pipeline": [], "files": []}
    i = 0

    def value(name: str) -> str:
        nonlocal i
        if i + 1 >= len(argv):
            raise _Usage(f"{name} needs a value")
        i += 1
        return argv[i]

    def count(name: str, lo: int, hi: int) -> int:
        v = value(name)
        if not re.fullmatch(r"[0-9]+", v) or not lo <= int(v) <= hi:
            raise _Usage(f"{name} needs a number {lo}..{hi}")
        return int(v)

    while i < len(argv):
        a = argv[i]
        if a == "--scheduler":
            o["scheduler"] = value(a)
        elif a == "--local":
            o["local"] = count(a, 1, 1024)
        elif a == "--out":
            o["out"] = _strip_slashes(value(a))
            if not o["out"]:
                raise _Usage("--out needs a folder name")
        elif a == "--suffix":
            o["suffix"] = value(a)
            if "/" in o["suffix"]:
                raise _Usage("--suffix must not hold '/'")
        elif a == "--retries":
            o["retries"] = count(a, 0, 100)
        elif a == "--unique":
            o["unique"] = True
        elif a == "--in-place":
            o["in_place"] = True
        elif a in ("--quiet", "-q"):
            o["quiet"] = True
        else:
            break
        i += 1
    rest = list(argv[i:])
    if "--" in rest:
        cut = rest.index("--")
        o["pipeline"], o["files"] = rest[:cut], rest[cut + 1:]
    else:
        o["pipeline"] = rest
    if (o["scheduler"] is None) == (o["local"] is None):
        raise _Usage("give one of --scheduler ADDRESS and --local N")
    if o["in_place"] and (o["out"] is not None or o["suffix"] is not None or o["unique"]):
        raise _Usage("--in-place goes without --out, --suffix and --unique")
    return o


def main(argv: Optional[Sequence[str]] = None) -> int:
    argv = sys.argv[1:] if argv is None else list(argv)
    if not argv or argv[0] in ("--help", "-h"):
        (sys.stdout if argv else sys.stderr).write(USAGE)
        return 0 if argv else 1
    try:
        o = _parse(argv)
        if not o["files"]:
            o["files"] = [line.rstrip("\n") for line in sys.stdin if line.rstrip("\n")]
        if not o["files"]:
            raise _Usage("no files given (after -- or on standard input)")
        # Before any cluster: a run that cannot go reaches no scheduler.
        steps, plan = _prepare(o["pipeline"], o["files"], o["out"], o["suffix"], o["in_place"], o["unique"])
    except ClashError as e:
        sys.stderr.write(e.text("--unique", "--out or --suffix", "--in-place", prefix=PROG + ": ") + "\n")
        return 2
    except (_Usage, ValueError) as e:
        sys.stderr.write(f"{PROG}: {e}\n")
        return 1
    except OSError as e:
        sys.stderr.write(f"{PROG}: {e}\n")
        return 2

    import logging
    from distributed import Client

    cluster = None
    try:
        if o["local"] is not None:
            cluster = local_cluster(o["local"], silence_logs=logging.ERROR)
            client = Client(cluster)
        else:
            client = Client(o["scheduler"], timeout="20s")
    except (OSError, TimeoutError) as e:
        sys.stderr.write(f"{PROG}: cannot reach the scheduler {o['scheduler'] or ''}: {e}\n")
        if cluster is not None:
            cluster.close()
        return 2
    try:
        summary = _execute(steps, plan, client, o["retries"], sys.stderr, o["quiet"], None)
    except OSError as e:
        sys.stderr.write(f"{PROG}: {e}\n")
        return 2
    except KeyboardInterrupt:
        # The tasks not yet run are cancelled; the results written stay whole.
        sys.stderr.write(f"\n{PROG}: interrupted\n")
        return 130
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    return summary.exit_status


if __name__ == "__main__":
    # Through the package's module, so that the tasks name functions the
    # workers can import.
    from pictra import distributed as _module
    sys.exit(_module.main())
