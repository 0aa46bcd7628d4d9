#!/usr/bin/env bash
# The Debian and Ubuntu packages the project builds and tests with, in one
# place for `make` and CI. As root, installs what is missing; otherwise stops
# at once with the one apt-get line to run when something the build needs is
# missing, and names the optional rest (their tests skip without them).
# Usage: .ci/deps.sh [--all] [--arm64] [--windows]
#   --all: the optional packages are needed too
#   --arm64: and the arm64 cross-build's (its compiler, qemu-user, Highway for
#   arm64, GoogleTest's sources)
#   --windows: and the Windows cross-build's (MinGW-w64, Wine, Highway's
#   headers, GoogleTest's sources), which it needs: no other way to build
set -euo pipefail

# Build the library, the command and the C++ tests.
required=(build-essential cmake pkg-config libgtest-dev libgmock-dev libhwy-dev libtbb-dev
          libpng-dev libjpeg-dev libtiff-dev libwebp-dev)
# Benchmarks, Python, the browser tests, the playground, fuzzing, the
# add-on's optional codecs (HEIF/AVIF, JPEG XL) and colour profiles, and the
# readers and writers of other programs that the tests compare with; tifffile
# and Zarr read and write the tiles of one picture over a Dask cluster.
optional=(python3 libbenchmark-dev chromium clang libclang-rt-14-dev
          python3-pybind11 pybind11-dev python3-numpy python3-setuptools python3-pytest python3-venv python3-pip mypy
          emscripten imagemagick python3-pil python3-opencv libjpeg-turbo-progs
          python3-distributed python3-dask python3-tifffile python3-zarr
          libheif-dev libde265-dev libjxl-dev liblcms2-dev libexiv2-dev
          libheif-examples libavif-bin libjxl-tools liblcms2-utils libimage-exiftool-perl)

if ! command -v dpkg >/dev/null; then
  echo "deps: not a Debian or Ubuntu system; install the equivalents of: ${required[*]}" >&2
  exit 0
fi
if grep -qs '^ID=ubuntu' /etc/os-release; then
  optional=("${optional[@]/#chromium/chromium-browser}")
fi

missing() {
  local p
  for p in "$@"; do dpkg -s "$p" >/dev/null 2>&1 || printf '%s\n' "$p"; done
}
mapfile -t need < <(missing "${required[@]}")
mapfile -t want < <(missing "${optional[@]}")
# The playground's test: node and npm, unless a node of another origin is there.
command -v node >/dev/null || dpkg -s nodejs >/dev/null 2>&1 || want+=(nodejs)
command -v npm >/dev/null || dpkg -s npm >/dev/null 2>&1 || want+=(npm)

all=false arm64=false
for a in "$@"; do
  case "$a" in
  --all) all=true ;;
  --arm64) arm64=true ;;
  --windows) need+=($(missing g++-mingw-w64-x86-64-posix wine64 wine libhwy-dev googletest)) ;;
  esac
done
if $arm64; then
  mapfile -t -O "${#want[@]}" want < <(missing g++-aarch64-linux-gnu qemu-user googletest libhwy-dev:arm64)
  if ((${#want[@]})) && [ "$(id -u)" = 0 ] && ! dpkg --print-foreign-architectures | grep -qx arm64; then
    dpkg --add-architecture arm64
  fi
fi
if $all; then
  need+=("${want[@]}")
  want=()
fi
((${#need[@]} + ${#want[@]})) || exit 0

if [ "$(id -u)" != 0 ]; then
  if ((${#need[@]})); then
    echo "deps: missing packages; run:" >&2
    echo "  sudo apt-get install ${need[*]} ${want[*]}" >&2
    exit 1
  fi
  echo "deps: optional packages missing (their tests are skipped): ${want[*]}" >&2
  exit 0
fi

export DEBIAN_FRONTEND=noninteractive
# Another apt-get or an unattended upgrade may hold the lock: wait for it
# (up to 10 minutes) rather than fail at once.
lock=(-o DPkg::Lock::Timeout=600)
echo "deps: installing ${need[*]} ${want[*]} (apt-get waits for the package lock when another holds it)" >&2
apt-get "${lock[@]}" update -qq
install() { apt-get "${lock[@]}" install -y -qq --no-install-recommends "$@" >/dev/null; }
((${#need[@]} == 0)) || install "${need[@]}"
if ((${#want[@]})) && ! install "${want[@]}"; then
  # One a distribution does not have must not keep out the others.
  for p in "${want[@]}"; do install "$p" || echo "deps: could not install $p" >&2; done
fi
