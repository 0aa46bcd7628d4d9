"""Pipelines run in bands of rows, file to file, by the command's band runner."""

from __future__ import annotations

import os
from typing import Optional, Sequence, Union

from . import _pictra

Path = Union[str, "os.PathLike[str]"]


def stream(pipeline: Sequence[str], source: Path, destination: Path, memory: Optional[Union[int, str]] = None,
           threads: Optional[int] = None) -> None:
    """Runs a pipeline of the command's verbs (``["filters", "20", "1"]``)
    over ``source`` in bands of rows and writes ``destination``, byte for
    byte what the whole picture gives, in bounded memory.

    ``memory`` is the budget (bytes, or ``"512M"``), ``threads`` the bands
    run at once (0: every core). Raises ``ValueError`` for a wrong pipeline
    and ``RuntimeError`` with the command's words when it is refused; nothing
    is written then.
    """
    if not hasattr(_pictra, "_stream"):
        raise RuntimeError("pictra.stream needs the package built with the command's library")
    words = [str(w) for w in pipeline]
    status, messages = _pictra._stream(words, os.fspath(source), os.fspath(destination),
                                       "" if memory is None else str(memory), -1 if threads is None else int(threads))
    if status == 1:
        raise ValueError(messages.strip())
    if status != 0:
        raise RuntimeError(messages.strip())
