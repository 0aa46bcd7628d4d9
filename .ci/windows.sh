#!/usr/bin/env bash
# The Windows build: cross-built with Debian's MinGW-w64 and run under Wine
# (docs/windows.md). Builds the static library with the test programs and
# runs them (the results lock among them, against the same digests as on
# Linux); builds pictra.dll with its import library, installs it and builds
# the example against the installed CMake package; runs the command's verbs
# through wine64 pictra.exe (on the DLL) and compares every output byte for
# byte with the Linux command's. Needs .ci/deps.sh --windows, and the native
# command (build/release/tools/pictra, built when missing).
# Usage: .ci/windows.sh [BUILD_DIR] (default build/windows).
#
# Left out, as Wine cannot stand in for them or the build has none: the
# command's own test programs (test_tools*, test_*_cli: they quote for a
# POSIX shell; the verb comparison below covers the command), the thread
# tests (oneTBB has no MinGW package: one thread; they also read /proc and
# fork), the formats add-on (no MinGW codec packages), Python, the fuzzers,
# the benchmarks and the browser pages.
set -euo pipefail
cd "$(dirname "$0")/.."
bash .ci/deps.sh --windows
out="${1:-build/windows}"
jobs="$(nproc)"
root="$PWD"
toolchain="$root/cmake/mingw-w64-x86_64.cmake"
wine="$(command -v wine64 || echo /usr/lib/wine/wine64)"

# A scratch Wine prefix under the build folder, reused by later runs; no
# console noise, no Mono or Gecko prompts.
export WINEDEBUG=-all WINEPREFIX="$root/$out/wine-prefix" WINEDLLOVERRIDES="mscoree,mshtml="
# The compiler's run-time DLLs (libstdc++, libgcc, winpthread) and pictra.dll.
gcc_dlls="$(dirname "$(x86_64-w64-mingw32-g++-posix -print-libgcc-file-name)")"
export WINEPATH="$gcc_dlls;/usr/x86_64-w64-mingw32/lib;$root/$out/dll"
mkdir -p "$out"
start=$SECONDS
"$wine" wineboot -i >/dev/null 2>&1
wineserver -p 60 2>/dev/null || true  # kept up between the many short runs
echo "wine prefix ready in $((SECONDS - start)) s"

# GoogleTest for Windows, from the sources Debian ships.
if [ ! -f "$out/gtest/prefix/lib/cmake/GTest/GTestConfig.cmake" ]; then
    cmake -S /usr/src/googletest -B "$out/gtest/build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$root/$out/gtest/prefix" -DCMAKE_INSTALL_LIBDIR=lib >/dev/null
    cmake --build "$out/gtest/build" -j "$jobs" >/dev/null
    cmake --install "$out/gtest/build" >/dev/null
fi

echo "== Windows: static library, the command and the tests under Wine"
cmake -S . -B "$out/static" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_PREFIX_PATH="$root/$out/gtest/prefix" >/dev/null
cmake --build "$out/static" -j "$jobs"
# Wine now and then fails to start a program at all (no output, status 1
# at once): a test that fails is run once more, and fails for real twice.
ctest --test-dir "$out/static" -j "$jobs" --timeout 300 --output-on-failure --repeat until-pass:2
# The results lock compared, not skipped for want of the digests file.
for p in "$out"/static/tests/pictra_test_regression_*.exe; do
    log="$(PICTRA_SOURCE_DIR="$root" "$wine" "$p")"
    if grep -q 'SKIPPED' <<<"$log"; then
        echo "windows: $(basename "$p") compared no digests" >&2
        exit 1
    fi
done

echo "== Windows: pictra.dll, its import library and the CMake package"
cmake -S . -B "$out/dll" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_SHARED_LIBS=ON -DPICTRA_BUILD_TESTS=OFF >/dev/null
cmake --build "$out/dll" -j "$jobs"
rm -rf "$out/prefix"
cmake --install "$out/dll" --prefix "$root/$out/prefix" >/dev/null
for f in bin/pictra.dll lib/libpictra.dll.a bin/pictra.exe include/pictra/Pictra.h include/pictra/PictraPlatform.h \
         lib/cmake/Pictra/PictraConfig.cmake; do
    test -f "$out/prefix/$f" || { echo "windows: $f not installed" >&2; exit 1; }
done
cmake -S examples -B "$out/example" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_PREFIX_PATH="$root/$out/prefix" >/dev/null
cmake --build "$out/example" -j "$jobs" >/dev/null

echo "== Windows: the command's verbs under Wine against the Linux command"
native="$root/build/release/tools/pictra"
if [ ! -x "$native" ]; then
    cmake --preset release >/dev/null
    cmake --build --preset release -j "$jobs" --target pictra_cli
fi
exe="$root/$out/dll/tools/pictra.exe"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/linux" "$work/windows"
"$native" sample -o "$work/in.bmp"
"$native" "$work/in.bmp" color-to-gray 0 change-color-depth 2 -o "$work/grey.bmp"
"$native" "$work/grey.bmp" change-color-depth 0 -o "$work/binary.bmp"
# One pipeline a line: input, then verbs (and their own -o, else out.bmp).
# The files each writes, what it prints and its status are compared.
cases="$work/cases"
cat >"$cases" <<'CASES'
grey.bmp bitplane 7
in.bmp change-color-depth 2
in.bmp color-to-gray 1
grey.bmp pseudo-color
in.bmp split-rgb -o {}.bmp
grey.bmp fft 0
in.bmp crop 10 20 200 150
in.bmp ellipse
in.bmp flip 1
in.bmp --seed 7 hoover 0 128 128 3
grey.bmp mosaic 8 5
in.bmp rotation 0 33
in.bmp scaling 1.7 0.6
in.bmp translation 1 20 -7
grey.bmp --seed 3 add-noise 1 0 0 255 0 255 30
in.bmp average-column 5
in.bmp average-pic
in.bmp average-row 9
in.bmp balance 10 -20 5
in.bmp brightness 40
grey.bmp contrast 1 0.4
grey.bmp equalize-histogram 0
grey.bmp gray-scale-lineal-transform 30 200 0 255 1,0,0,0
in.bmp histogram
grey.bmp info-histogram
in.bmp negative
in.bmp get-bitmap-size get-color-depth get-colors-used get-columns get-rows get-dib-size get-levels is-gray
grey.bmp get-palette-size get-pixel 3 4 is-inside 300 2
in.bmp get-rgb-pixel 17 9 set-rgb-pixel 1 1 10,20,30,0 set-pixel 2 2 77
in.bmp initialize 12345
binary.bmp binary-smoothing 1,1,0,0,1,1
grey.bmp convolution 1,2,1;2,4,2;1,2,1 16 1
grey.bmp emboss 3
grey.bmp filters 20 1
grey.bmp filters 38 0
grey.bmp morphological 3 0,5,9;1,0,2 1 0
grey.bmp adaptive-local-threshold 16 16 0 0
grey.bmp gray-level-slicing 0 50 150 255 0
grey.bmp region-growing 100 100 0 0 30 255
grey.bmp threshold 128 0 255
grey.bmp arithmetic 0 grey.bmp
grey.bmp get-different-pixels binary.bmp
binary.bmp logic 0
binary.bmp set-ops 1
in.bmp save-raw raw.bin
CASES
count=0
while read -r input verbs; do
    count=$((count + 1))
    for side in linux windows; do
        d="$work/$side/$count"
        mkdir -p "$d"
        cp "$work/in.bmp" "$work/grey.bmp" "$work/binary.bmp" "$d/"
        if [ "$side" = linux ]; then cmd=("$native"); else cmd=("$wine" "$exe"); fi
        output=(-o out.bmp)
        [[ " $verbs " == *" -o "* ]] && output=()
        status=0
        # shellcheck disable=SC2086 # the verbs are words
        (cd "$d" && exec "${cmd[@]}" "$input" $verbs "${output[@]}" >stdout 2>stderr) || status=$?
        echo "$status" >"$d/status"
    done
    if ! diff -r "$work/linux/$count" "$work/windows/$count" >/dev/null; then
        echo "windows: '$input $verbs' differs from Linux:" >&2
        diff -r "$work/linux/$count" "$work/windows/$count" >&2 || true
        exit 1
    fi
    if [ "$(cat "$work/linux/$count/status")" != 0 ]; then
        echo "windows: '$input $verbs' is refused on Linux too: $(cat "$work/linux/$count/stderr")" >&2
        exit 1
    fi
done <"$cases"
# The demo (every family, a gallery) and the example against the package.
(cd "$work/windows" && "$wine" "$exe" demo demo >/dev/null && test -f demo/index.html)
"$wine" "$root/$out/example/smooth.exe" "$work/in.bmp" "$work/windows/smooth.bmp" >/dev/null
"$native" "$work/in.bmp" color-to-gray 0 change-color-depth 2 filters 20 1 -o "$work/linux/smooth.bmp"
cmp "$work/linux/smooth.bmp" "$work/windows/smooth.bmp"
echo "windows: $count pipelines give the Linux bytes under Wine"
echo "windows leg: $((SECONDS - start)) s"
