"""Shared fixtures: the pictra command and pictures made with it."""
import os
import shutil
import socket
import subprocess
import sys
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
            fds = os.listdir(f"/proc/{pid}/fd")
        except OSError:
            continue
        links = []
        for fd in fds:
            try:
                links.append(os.readlink(f"/proc/{pid}/fd/{fd}"))
            except OSError:
                pass  # closed meanwhile (in this process: the listing's own)
        held = [addresses[link[8:-1]] for link in links if link.startswith("socket:[") and link[8:-1] in addresses]
        if held:
            found[pid] = held
    return found
