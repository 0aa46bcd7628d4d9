#!/usr/bin/python3
"""Runs every shell block of the README and the Python and distributed pages
as a newcomer would, in a scratch folder laid out like a built checkout
(build/release is the build tree under test, ~ is the scratch folder's own),
and fails on the first line that fails.

Lines are run, not read: only these are left out, each shown with its mark:
  "needs a cluster", "needs a browser"  their own tests cover them;
  "# slow:"                              pip builds, run with PICTRA_WALK_SLOW=1;
and the lines that build or install the project (make, cmake, ctest, apt-get)
are stood for by the build tree: `make demo` runs the gallery, an install goes
into the scratch folder, the rest are what made the tree.

Usage: readme_walk.py SOURCE_DIR BUILD_DIR
"""
import os
import re
import shlex
import subprocess
import sys
import tempfile

PAGES = ["README.md", "python/README.md", "docs/python.md", "docs/distributed.md"]
BUILDS = ("make", "cmake", "ctest", "apt-get", "sudo")


def shell_lines(path):
    """(line number, command) of each ```sh/```bash block, continuations joined."""
    out, inside, pending, start = [], False, "", 0
    with open(path, encoding="utf-8") as f:
        for n, raw in enumerate(f, 1):
            line = raw.strip()
            if line.startswith("```"):
                inside = not inside and line[3:].strip() in ("sh", "bash", "shell")
                continue
            if not inside or (not pending and (not line or line.startswith("#"))):
                continue
            if not pending:
                start = n
            if line.endswith("\\"):
                pending += line[:-1] + " "
                continue
            out.append((start, pending + line))
            pending = ""
    return out


def stand_in(command, build):
    """The build tree's part for a line that builds or installs; None to run it."""
    words = command.split("#")[0].split()
    if not words or words[0] not in BUILDS:
        return None
    if words[:2] == ["make", "demo"]:
        return "build/release/tools/pictra demo demo >/dev/null"
    prefix = next((w.split("=", 1)[1] for w in words if w.startswith("PREFIX=")), None)
    if "--prefix" in words:
        prefix = words[words.index("--prefix") + 1]
    if ("install" in words or "--install" in words) and prefix:
        return "cmake --install %s --prefix %s >/dev/null" % (shlex.quote(build), prefix)
    return ""


def main():
    source, build = (os.path.abspath(a) for a in sys.argv[1:3])
    slow = os.environ.get("PICTRA_WALK_SLOW") == "1"
    # A sanitizer build's module needs its runtimes preloaded (python_package does that).
    have_python = os.path.isdir(os.path.join(build, "python", "pictra")) and os.environ.get("PICTRA_SANITIZED") != "1"
    have_dask = subprocess.run(["/usr/bin/python3", "-c", "import distributed"], capture_output=True).returncode == 0
    with tempfile.TemporaryDirectory(prefix="readme-walk-") as scratch:
        home = os.path.join(scratch, "home")
        os.makedirs(os.path.join(home, "build"))
        os.symlink(build, os.path.join(home, "build", "release"))
        for name in ("python", ".ci", "examples", "Makefile"):
            os.symlink(os.path.join(source, name), os.path.join(home, name))
        script = ["set -o pipefail", 'fail() { echo "readme walk: FAILED at $1" >&2; exit 1; }']
        for page in PAGES:
            script.append("cd %s" % shlex.quote(home))
            for n, command in shell_lines(os.path.join(source, page)):
                where = "%s:%d: %s" % (page, n, command)
                skip = None
                if "needs a cluster" in command or "needs a browser" in command:
                    skip = "needs a cluster or a browser: its own tests"
                elif "# slow:" in command and not slow:
                    skip = "slow (PICTRA_WALK_SLOW=1 runs it)"
                elif re.search(r"python3? .*(import pictra|-m pictra)", command) and not have_python:
                    skip = "no Python package that runs here in this build"
                elif "pictra.distributed" in command and not have_dask:
                    skip = "no Dask here (python3-distributed)"
                if skip:
                    script.append("echo %s" % shlex.quote("SKIP (%s) %s" % (skip, where)))
                    continue
                part = stand_in(command, build)
                if part is not None:
                    script.append("echo %s" % shlex.quote("BUILT (the build tree stands for it) " + where))
                    command = part
                    if not command:
                        continue
                else:
                    script.append("echo %s" % shlex.quote("RUN " + where))
                script.append("{\n%s\n} </dev/null || fail %s" % (command, shlex.quote(where)))
        env = dict(os.environ, HOME=home)
        env.pop("PYTHONPATH", None)
        r = subprocess.run(["bash", "-c", "\n".join(script)], cwd=home, env=env, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, text=True, timeout=600)
        sys.stdout.write(r.stdout)
        if r.returncode:
            print("readme walk: a step of the pages fails as written (exit status %d)" % r.returncode)
            return 1
        print("readme walk: every step of %s ran" % ", ".join(PAGES))
        return 0


if __name__ == "__main__":
    sys.exit(main())
