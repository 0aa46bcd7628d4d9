#!/usr/bin/env bash
# Builds the playground with Emscripten into build/playground: the module in
# build/playground/cmake, the page in build/playground/site.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$root/build/playground"
for tool in emcmake emcc node; do
  command -v "$tool" >/dev/null || { echo "playground: $tool not found (apt-get install emscripten nodejs)" >&2; exit 2; }
done
# Emscripten's JavaScript tools need Debian's node modules (acorn) even when
# node itself comes from elsewhere.
export NODE_PATH="${NODE_PATH:+$NODE_PATH:}/usr/share/nodejs"
mkdir -p "$out"
if [ ! -f "$out/cmake/CMakeCache.txt" ]; then
  emcmake cmake -S "$root/playground" -B "$out/cmake" -DCMAKE_BUILD_TYPE=Release >"$out/configure.log" 2>&1 ||
    { cat "$out/configure.log" >&2; exit 1; }
fi
cmake --build "$out/cmake" -j "${JOBS:-$(nproc 2>/dev/null || echo 2)}"
