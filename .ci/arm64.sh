#!/usr/bin/env bash
# The library and its tests cross-built for 64-bit ARM (Highway's NEON and
# SVE targets) and run under qemu-aarch64. Needs g++-aarch64-linux-gnu,
# qemu-user, libhwy-dev:arm64 and googletest (Debian's sources, built here
# for arm64). Usage: .ci/arm64.sh [BUILD_DIR] (default build/arm64).
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-build/arm64}"
jobs="$(nproc)"
toolchain="$PWD/cmake/aarch64-linux-gnu.cmake"

# GoogleTest for arm64, from the sources Debian ships.
if [ ! -f "$out/gtest/prefix/lib/cmake/GTest/GTestConfig.cmake" ]; then
    cmake -S /usr/src/googletest -B "$out/gtest/build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PWD/$out/gtest/prefix" -DCMAKE_INSTALL_LIBDIR=lib >/dev/null
    cmake --build "$out/gtest/build" -j "$jobs" >/dev/null
    cmake --install "$out/gtest/build" >/dev/null
fi

# The library, the command and the tests; the add-on, Python and the threads
# (oneTBB) stay native.
cmake -S . -B "$out/pictra" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_PREFIX_PATH="$PWD/$out/gtest/prefix" -DPICTRA_BUILD_TOOLS=ON -DPICTRA_BUILD_IO=OFF \
    -DPICTRA_BUILD_PYTHON=OFF -DPICTRA_BUILD_BENCH=OFF -DPICTRA_THREADS=OFF >/dev/null
cmake --build "$out/pictra" -j "$jobs"
# The shell checks of the tree are the native build's. Left out as well:
# what qemu-user does not emulate as a kernel does (address-space limits
# for the memory tests, signals to a child, the batch command's worker
# processes, a fresh program counting its threads, a forked child).
ctest --test-dir "$out/pictra" -j "$jobs" --timeout 120 --output-on-failure \
    -E 'include_graph|browser|python|Memory|Batch|batch|SignalsRemoveTemporaries|Parallel.NoThreadUnlessAsked|Parallel.WorksInAForkedChild'
