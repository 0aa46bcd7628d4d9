#!/usr/bin/env bash
# Installs the built library into a scratch prefix and builds the examples
# against it twice: through find_package(Pictra) and through pkg-config; the
# formats example through find_package(Pictra COMPONENTS io) and pkg-config
# pictra-io.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/release}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
"$build/tools/pictra" sample -o "$work/in.bmp"

cmake -S "$root/examples" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/cmake" >/dev/null
"$work/cmake/smooth" "$work/in.bmp" "$work/out-cmake.bmp"

export PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig:$work/prefix/lib64/pkgconfig:$work/prefix/share/pkgconfig"
c++ -std=c++17 "$root/examples/smooth.cpp" $(pkg-config --cflags --libs pictra) -o "$work/smooth-pc"
"$work/smooth-pc" "$work/in.bmp" "$work/out-pc.bmp"
cmp "$work/out-cmake.bmp" "$work/out-pc.bmp"

cmake -S "$root/examples/io" -B "$work/cmake-io" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/cmake-io" >/dev/null
"$work/cmake-io/reformat" "$work/in.bmp" "$work/out-cmake.png" >/dev/null
c++ -std=c++17 "$root/examples/io/reformat.cpp" $(pkg-config --cflags --libs pictra-io) -o "$work/reformat-pc"
"$work/reformat-pc" "$work/out-cmake.png" "$work/out-pc.png" >/dev/null
cmp "$work/out-cmake.png" "$work/out-pc.png"
test -f "$work/prefix/share/man/man1/pictra.1" || { echo "man page not installed" >&2; exit 1; }
echo "install check passed: find_package and pkg-config builds agree, with and without io"
