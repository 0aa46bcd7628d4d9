"""pictra.distributed against pictra batch: the same files, byte for byte, the
same plan and words, on local clusters of worker processes (127.0.0.1 only,
no dashboard)."""
from __future__ import annotations

import io
import os
import signal
import socket
import subprocess
import sys
import time
from pathlib import Path
from typing import Any, Iterator

import numpy as np
import pytest

import pictra
from conftest import run

distributed = pytest.importorskip("distributed")
from pictra import distributed as pd  # noqa: E402

if not hasattr(pictra._pictra, "_batch_run_file"):
    pytest.skip("the extension is built without the command's pipelines", allow_module_level=True)

GREY = ["color-to-gray", "0", "change-color-depth", "2", "filters", "20", "1"]


def local_cluster(n: int) -> Any:
    return pd.local_cluster(n, silence_logs=40)


@pytest.fixture(scope="module")
def client() -> Iterator[Any]:
    with local_cluster(4) as cluster, distributed.Client(cluster) as c:
        yield c


def make_pictures(d: Path, n: int, seed: int = 7, size: int = 48) -> list[Path]:
    """24-bit pictures of varied, odd and even sizes up to size x size."""
    rng = np.random.default_rng(seed)
    d.mkdir(parents=True, exist_ok=True)
    paths = []
    for k in range(n):
        h, w = int(rng.integers(size // 2, size)), int(rng.integers(size // 2, size))
        img = pictra.Image.from_array(rng.integers(0, 256, (h, w, 3), dtype=np.uint8))
        p = d / f"p{k:03d}.bmp"
        img.save(str(p))
        paths.append(p)
    return paths


def batch(exe: str, *args: str) -> subprocess.CompletedProcess[str]:
    return run(exe, "batch", *args)


def same_tree(a: Path, b: Path) -> None:
    names_a = sorted(p.name for p in a.iterdir())
    assert names_a == sorted(p.name for p in b.iterdir())
    for n in names_a:
        assert (a / n).read_bytes() == (b / n).read_bytes(), n


def test_many_files_match_batch_byte_for_byte(client: Any, exe: str, tmp_path: Path) -> None:
    files = [str(p) for p in make_pictures(tmp_path / "in", 200)]
    summary = pd.run(GREY, files, str(tmp_path / "dist"), client=client)
    assert (summary.done, summary.refused, summary.failed, summary.exit_status) == (200, 0, 0, 0)
    assert sorted(f.input for f in summary.files) == sorted(files)
    r = batch(exe, "--jobs", "4", "--out", str(tmp_path / "batch"), *GREY, "--", *files)
    assert r.returncode == 0, r.stderr
    same_tree(tmp_path / "dist", tmp_path / "batch")


def test_killed_worker_costs_nothing(exe: str, tmp_path: Path) -> None:
    files = [str(p) for p in make_pictures(tmp_path / "in", 200, seed=11, size=256)]
    pipeline = ["color-to-gray", "0", "change-color-depth", "2", "filters", "19", "1"]  # 5 x 5 medians
    seen: list[pd.FileResult] = []
    killed: list[int] = []
    with local_cluster(4) as cluster, distributed.Client(cluster) as c:
        def kill_one(result: pd.FileResult) -> None:
            seen.append(result)
            if killed or len(seen) < 5:
                return
            busy = [w for w, tasks in c.processing().items() if tasks]
            assert busy, "no worker had a task in flight"
            pid = c.run(os.getpid, workers=[busy[0]])[busy[0]]
            os.kill(pid, signal.SIGKILL)
            killed.append(pid)

        summary = pd.run(pipeline, files, str(tmp_path / "dist"), client=c, on_result=kill_one)
    assert killed
    assert summary.exit_status == 0, [f.message for f in summary.files if f.status != "done"]
    assert summary.done == 200 and len({f.input for f in summary.files}) == 200
    assert sorted(r.input for r in seen) == sorted(files)  # each file reported once
    r = batch(exe, "--out", str(tmp_path / "batch"), *pipeline, "--", *files)
    assert r.returncode == 0, r.stderr
    same_tree(tmp_path / "dist", tmp_path / "batch")  # no temporaries left beside the results either


class NoCluster:
    """A client that must not be used: planning refuses before any task."""

    def __getattr__(self, name: str) -> Any:
        raise AssertionError(f"the cluster was used ({name})")


def clash_lines(stderr: str) -> list[str]:
    return [line[2:] for line in stderr.splitlines() if line.startswith("  ")]


@pytest.mark.parametrize("case", ["twice", "hard link", "through a link", "one result", "in place twice"])
def test_clashes_refused_before_any_task(case: str, exe: str, tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.chdir(tmp_path)
    a, b = make_pictures(Path("a"), 1)[0], make_pictures(Path("b"), 1)[0]
    options: dict[str, Any] = {"out_dir": "out"}
    files = [str(a), str(b)]
    if case == "twice":
        files = [str(a), "./" + str(a)]
    elif case == "hard link":
        os.link(a, "a/same.bmp")
        files = [str(a), "a/same.bmp"]
    elif case == "through a link":  # the result, through a linked folder, is the input
        os.symlink("a", "out")
        options = {"out_dir": "out", "suffix": ""}
        files = [str(a)]
    elif case == "in place twice":
        options = {"in_place": True}
        files = [str(a), "a/../" + str(a)]
    before = {p: p.read_bytes() for p in Path(".").rglob("*.bmp")}
    with pytest.raises(pd.ClashError) as e:
        pd.run(["negative"], files, client=NoCluster(), **options)
    flags = (["--out", options["out_dir"]] if "out_dir" in options else []) + \
        (["--suffix", options["suffix"]] if "suffix" in options else []) + (["--in-place"] if "in_place" in options else [])
    r = batch(exe, *flags, "negative", "--", *files)
    assert r.returncode == 2
    assert e.value.clashes == clash_lines(r.stderr)
    assert {p: p.read_bytes() for p in Path(".").rglob("*.bmp")} == before


def test_refusal_corrupt_and_failure_reported(client: Any, exe: str, tmp_path: Path) -> None:
    good = make_pictures(tmp_path, 1)[0]
    one_bit = tmp_path / "one.bmp"
    assert run(exe, str(good), "change-color-depth", "0", "-o", str(one_bit)).returncode == 0
    corrupt = tmp_path / "corrupt.bmp"
    corrupt.write_bytes(b"BM" + bytes(40))
    folder = tmp_path / "folder.bmp"
    folder.mkdir()
    files = [str(good), str(one_bit), str(corrupt), str(folder)]
    summary = pd.run(GREY, files, str(tmp_path / "dist"), client=client, retries=0)
    r = batch(exe, "--out", str(tmp_path / "batch"), *GREY, "--", *files)
    by_input = {f.input: f for f in summary.files}
    assert [by_input[f].status for f in files] == ["done", "refused", "refused", "failed"]
    assert by_input[str(one_bit)].code == 1 and by_input[str(corrupt)].code is not None
    assert by_input[str(folder)].code is None
    for f in files[1:]:  # the command's own words, as batch prints them, under the runner's own name
        assert by_input[f].message.strip().replace(pd.PROG + ": ", "pictra: batch: ") in r.stderr, by_input[f].message
    assert summary.exit_status == r.returncode == 2
    same_tree(tmp_path / "dist", tmp_path / "batch")


@pytest.mark.parametrize("pipeline", [
    ["negatve"], ["color-to-gray"], ["filters", "20", "1", "2", "3"], ["--seed", "x", "negative"],
    ["negative", "-o", "x.bmp"], [],
])
def test_wrong_pipeline_refused_with_the_commands_words(pipeline: list[str], exe: str, tmp_path: Path) -> None:
    good = make_pictures(tmp_path, 1)[0]
    with pytest.raises(pd.PipelineError) as e:
        pd.run(pipeline, [str(good)], str(tmp_path / "out"), client=NoCluster())
    r = batch(exe, "--out", str(tmp_path / "batch"), *pipeline, "--", str(good))
    assert r.returncode == 1
    assert str(e.value) in r.stderr
    assert not (tmp_path / "out").exists()


@pytest.mark.parametrize("pipeline", [GREY, ["--seed", "3", "negative"], ["negative", "--json"], ["crop", "0", "0", "9", "9"]])
def test_good_pipelines_pass_the_check(pipeline: list[str]) -> None:
    pictra._pictra._pipeline_check(pipeline)


def test_bad_number_stops_the_run(client: Any, exe: str, tmp_path: Path) -> None:
    files = [str(p) for p in make_pictures(tmp_path / "in", 6)]
    summary = pd.run(["filters", "x", "1"], files, str(tmp_path / "out"), client=client)
    r = batch(exe, "--out", str(tmp_path / "batch"), "filters", "x", "1", "--", *files)
    assert summary.exit_status == r.returncode == 1
    assert summary.usage_error and summary.usage_error in r.stderr
    assert summary.done == 0 and not list((tmp_path / "out").iterdir())


@pytest.mark.parametrize("flags", [[], ["--suffix", "-g"], ["--out", "o", "--suffix", "_x", "--unique"], ["--in-place"],
                                   ["--unique", "--out", "flat"]])
def test_names_as_batch(flags: list[str], client: Any, exe: str, tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> None:
    for tree in ("batch", "dist"):  # two equal trees, one for each run
        make_pictures(tmp_path / tree / "a", 2)
        make_pictures(tmp_path / tree / "b", 2)
        (tmp_path / tree / "flat").mkdir()
        (tmp_path / tree / "flat" / "p000-1.bmp").write_bytes(b"taken")  # --unique skips names that exist
    files = ["a/p000.bmp", "a/p001.bmp", "b/p000.bmp", "b/p001.bmp"]
    monkeypatch.chdir(tmp_path / "batch")
    r = batch(exe, *flags, "negative", "--", *files)
    assert r.returncode == 0, r.stderr
    expected = dict(line.split("] done    ")[1].split(" -> ") for line in r.stderr.splitlines() if " -> " in line)
    options: dict[str, Any] = {}
    for i, f in enumerate(flags):
        if f in ("--out", "--suffix"):
            options["out_dir" if f == "--out" else "suffix"] = flags[i + 1]
    monkeypatch.chdir(tmp_path / "dist")
    summary = pd.run(["negative"], files, client=client, in_place="--in-place" in flags, unique="--unique" in flags,
                     **options)
    assert {f.input: f.output for f in summary.files} == expected
    assert summary.exit_status == 0
    for f in expected.values():
        assert (tmp_path / "dist" / f).read_bytes() == (tmp_path / "batch" / f).read_bytes()


def cli(*args: str, stdin: str = "") -> subprocess.CompletedProcess[str]:
    return subprocess.run([sys.executable, "-m", "pictra.distributed", *args], capture_output=True, text=True,
                          input=stdin, timeout=120)


def test_command_exit_statuses(exe: str, tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.chdir(tmp_path)
    good = [str(p) for p in make_pictures(Path("in"), 3)]
    Path("bad.bmp").write_bytes(b"not a picture")
    r = cli("--local", "2", "--out", "out", *GREY, "--", *good)
    assert r.returncode == 0, r.stderr
    assert "3 files: 3 done, 0 refused, 0 failed" in r.stderr
    assert r.stderr.count("] done    ") == 3  # a plain line a file off a terminal
    b = batch(exe, "--out", "batch", *GREY, "--", *good)
    same_tree(Path("out"), Path("batch"))
    # Names on standard input, one a refusal.
    r = cli("--local", "1", "--out", "out2", "negative", stdin="\n".join(good + ["bad.bmp"]) + "\n")
    assert r.returncode == 2 and "4 files: 3 done, 1 refused" in r.stderr
    # Results that are the inputs: refused before any scheduler is reached.
    r = cli("--scheduler", "tcp://127.0.0.1:9", "--suffix", "", "negative", "--", *good)
    assert r.returncode == 2 and "nothing done: 3 clashes" in r.stderr and "scheduler" not in r.stderr
    for args in (["--local", "1", "negatve", "--", *good], ["negative", "--", *good], ["--local", "0", "negative"],
                 ["--local", "1", "--in-place", "--out", "x", "negative", "--", *good], ["--local", "1", "negative"]):
        r = cli(*args)
        assert r.returncode == 1, (args, r.stderr)
        assert r.stderr.startswith("pictra: distributed: ")
    assert cli("--help").returncode == 0
    assert b.returncode == 0


def process_tree(root: int) -> set[int]:
    """root and every process below it, from /proc."""
    parents: dict[int, int] = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    parents[int(entry)] = int(f.read().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                pass  # gone meanwhile
    tree, grew = {root}, True
    while grew:
        more = {pid for pid, parent in parents.items() if parent in tree} - tree
        tree |= more
        grew = bool(more)
    return tree


def listening(pids: set[int]) -> dict[int, list[str]]:
    """The addresses of the TCP sockets each of the processes listens on,
    read from /proc/net/tcp and tcp6 (no connection is made)."""
    addresses: dict[str, str] = {}  # socket inode -> address
    for table, family in (("tcp", socket.AF_INET), ("tcp6", socket.AF_INET6)):
        try:
            with open(f"/proc/net/{table}") as f:
                rows = f.read().splitlines()[1:]
        except OSError:
            continue
        for row in rows:
            fields = row.split()
            if fields[3] != "0A":  # not listening
                continue
            host = fields[1].split(":")[0]
            raw = b"".join(int(host[i:i + 8], 16).to_bytes(4, sys.byteorder) for i in range(0, len(host), 8))
            addresses[fields[9]] = socket.inet_ntop(family, raw)
    found: dict[int, list[str]] = {}
    for pid in pids:
        try:
            links = [os.readlink(f"/proc/{pid}/fd/{fd}") for fd in os.listdir(f"/proc/{pid}/fd")]
        except OSError:
            continue
        held = [addresses[link[8:-1]] for link in links if link.startswith("socket:[") and link[8:-1] in addresses]
        if held:
            found[pid] = held
    return found


@pytest.mark.skipif(not os.path.exists("/proc/net/tcp"), reason="no /proc/net to read the listening sockets from")
def test_a_local_cluster_listens_on_the_loopback_only(tmp_path: Path) -> None:
    # The run's one input is a FIFO: its task waits for the writer, so the
    # whole cluster stays up while its sockets are read.
    picture = make_pictures(tmp_path, 1)[0].read_bytes()
    gate = tmp_path / "gate.bmp"
    os.mkfifo(gate)
    p = subprocess.Popen([sys.executable, "-m", "pictra.distributed", "--local", "2", "--out", str(tmp_path / "out"),
                          "negative", "--", str(gate)], stderr=subprocess.PIPE, text=True)
    try:
        deadline = time.monotonic() + 60
        while True:
            found = listening(process_tree(p.pid))
            # The scheduler and the nannies in the command's process, and a
            # server and an HTTP server in each worker's.
            workers = [pid for pid, held in found.items() if pid != p.pid and len(held) >= 2]
            if (len(workers) == 2 and len(found.get(p.pid, [])) >= 4) or time.monotonic() > deadline or p.poll() is not None:
                break
            time.sleep(0.1)
        assert len(workers) == 2 and len(found.get(p.pid, [])) >= 4, found
        assert {a for held in found.values() for a in held} == {"127.0.0.1"}, found
        while True:  # a worker opens the FIFO once the cluster runs the task
            try:
                fd = os.open(gate, os.O_WRONLY | os.O_NONBLOCK)
                break
            except OSError:
                assert time.monotonic() < deadline, "no worker opened the input"
                time.sleep(0.1)
        with os.fdopen(fd, "wb") as f:
            os.set_blocking(fd, True)
            f.write(picture)
        assert p.wait(timeout=120) == 0, p.stderr.read() if p.stderr else ""
    finally:
        if p.poll() is None:
            p.terminate()
            p.wait(timeout=60)
        if p.stderr:
            p.stderr.close()
    assert (tmp_path / "out" / "gate.bmp").exists()


class Forwarding:
    """The real client, but every task raises."""

    def __init__(self, client: Any) -> None:
        self.client = client

    def __getattr__(self, name: str) -> Any:
        return getattr(self.client, name)

    def map(self, fn: Any, *args: Any, **kwargs: Any) -> Any:
        def boom(*_: Any) -> Any:
            raise RuntimeError("no such disk")
        return self.client.map(boom, *args, **kwargs)


def test_a_task_that_raises_is_a_failure_and_spares_its_worker(client: Any, tmp_path: Path) -> None:
    files = [str(p) for p in make_pictures(tmp_path / "in", 3)]
    before = client.run(os.getpid)
    summary = pd.run(["negative"], files, str(tmp_path / "out"), client=Forwarding(client), retries=1)
    assert [f.status for f in summary.files] == ["failed"] * 3
    assert all(f.message == f"pictra: distributed: {f.input}: RuntimeError: no such disk" for f in summary.files)
    assert summary.exit_status == 2
    assert client.run(os.getpid) == before


class Terminal(io.StringIO):
    def isatty(self) -> bool:
        return True


def test_progress_is_a_bar_on_a_terminal_and_lines_elsewhere(client: Any, tmp_path: Path) -> None:
    files = [str(p) for p in make_pictures(tmp_path / "in", 4)]
    tty, plain = Terminal(), io.StringIO()
    pd.run(["negative"], files, str(tmp_path / "a"), client=client, stream=tty)
    pd.run(["negative"], files, str(tmp_path / "b"), client=client, stream=plain)
    assert "\r\033[K[" in tty.getvalue() and "] done    " not in tty.getvalue()
    assert "4/4 (0 refused, 0 failed)" in tty.getvalue()
    assert plain.getvalue().count("] done    ") == 4 and "\033" not in plain.getvalue()
    for out in (tty, plain):
        assert out.getvalue().endswith(" worker" + "s" * (len(client.scheduler_info()["workers"]) != 1) + ")\n")
        assert "pictra: distributed: 4 files: 4 done, 0 refused, 0 failed in " in out.getvalue()


def test_batch_and_the_runner_count_every_way_of_stopping_alike(client: Any, exe: str, tmp_path: Path) -> None:
    """Refused: the input is one the command does not take. Failed: a file
    that cannot be opened, a result that cannot be written (read-only)."""
    good = make_pictures(tmp_path / "in", 2)
    corrupt = tmp_path / "in" / "corrupt.bmp"
    corrupt.write_bytes(b"BM" + bytes(40))
    files = [str(good[0]), str(corrupt), str(tmp_path / "in" / "missing.bmp"), str(good[1])]
    counts = {}
    for runner in ("batch", "dist"):
        out = tmp_path / runner
        out.mkdir()
        locked = out / good[1].name
        locked.write_bytes(b"kept")
        locked.chmod(0o444)
        if runner == "batch":
            r = batch(exe, "--out", str(out), "negative", "--", *files)
            status = {f: w for w in ("done", "refused", "failed") for f in files if f"] {w:<8}{f}" in r.stderr}
            counts[runner] = ([status.get(f) for f in files], r.returncode)
        else:
            summary = pd.run(["negative"], files, str(out), client=client, retries=0)
            by_input = {f.input: f for f in summary.files}
            counts[runner] = ([by_input[f].status for f in files], summary.exit_status)
        assert locked.read_bytes() == b"kept"
    assert counts["batch"] == counts["dist"] == (["done", "refused", "failed", "failed"], 2)


def test_files_over_the_budget_run_in_bands(client: Any, exe: str, tmp_path: Path) -> None:
    """Over the budget each file streams on its worker: the bytes batch
    writes of the whole picture; a whole-picture step is refused naming the
    budget, and nothing is written for it."""
    files = [str(p) for p in make_pictures(tmp_path / "in", 3, size=90)]
    batch(exe, "--out", str(tmp_path / "whole"), *GREY, "--", *files)
    summary = pd.run(GREY, files, str(tmp_path / "bands"), client=client, retries=0, memory="2K")
    assert summary.exit_status == 0, [f.message for f in summary.files]
    same_tree(tmp_path / "bands", tmp_path / "whole")
    summary = pd.run(["fft", "0"], files[:1], str(tmp_path / "fft"), client=client, retries=0, memory="2K")
    assert summary.files[0].status != "done"
    assert "fft: needs the whole picture" in summary.files[0].message and "over the budget of 2.0 KB" in summary.files[0].message
    assert not list((tmp_path / "fft").iterdir())
    # A worker's own budget is a share of its memory limit.
    budgets = client.run(lambda: pd._with_budget(["negative"]))
    for words in budgets.values():
        assert words[:2] == ["negative", "--memory"] and int(words[2]) > 0 or words == ["negative"]
