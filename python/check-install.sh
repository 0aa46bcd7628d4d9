#!/usr/bin/env bash
# Installs the Python package the two ways users do, CMake's install into a
# prefix and pip into a virtual environment, and checks that each gives the
# build tree's results.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build/release}"
python=/usr/bin/python3
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$build/tools/pictra" sample -o "$work/in.bmp"
PYTHONPATH="$build/python" "$python" "$here/examples/quickstart.py" "$work/in.bmp" "$work/tree.bmp" >/dev/null

cmake --install "$build" --prefix "$work/prefix" >/dev/null
site="$(find "$work/prefix" -type d -name pictra -path '*-packages/*' | head -1)"
test -n "$site" || { echo "the Python package was not installed" >&2; exit 1; }
(cd "$work" && PYTHONPATH="$(dirname "$site")" "$python" "$here/examples/quickstart.py" in.bmp cmake.bmp >/dev/null)
cmp "$work/tree.bmp" "$work/cmake.bmp"

"$python" -m venv --system-site-packages "$work/venv"
"$work/venv/bin/python" -m pip install -q --no-build-isolation --no-index --no-deps "$here"
(cd "$work" && "$work/venv/bin/python" "$here/examples/quickstart.py" in.bmp pip.bmp >/dev/null)
cmp "$work/tree.bmp" "$work/pip.bmp"
# pictra.distributed runs the command's pipelines through the extension.
"$work/venv/bin/python" -c "import pictra._pictra as m; assert hasattr(m, '_batch_run_file'), 'built without the pipelines'"
rm -rf "$here/build" "$here"/*.egg-info
echo "Python install check passed: CMake's install and pip give the build tree's results"
