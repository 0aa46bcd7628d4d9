#!/usr/bin/env bash
# Builds the Debian package (the "package" preset: shared, for /usr),
# installs it with apt as a user would, builds the examples against the
# system's paths through find_package and pkg-config, runs the command and
# imports the Python package from outside the tree, then removes it and
# checks that none of its files is left. Runs as root (CI does).
set -euo pipefail
if [ "$(id -u)" != 0 ]; then
  echo "package.sh installs the package with apt: run it as root (or PICTRA_CI_PACKAGE=0 bash .ci/run)" >&2
  exit 1
fi
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
jobs="${JOBS:-2}"
build=build/package

mkdir -p build
make -s package JOBS="$jobs" >"$root/$build.log" 2>&1 || { cat "$root/$build.log" >&2; exit 1; }
deb="$(ls "$build"/pictra_*_*.deb)"
echo "package: $deb"
dpkg-deb -f "$deb" Package Version Architecture Depends

work="$(mktemp -d)"
listed="$work/files"
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {sub(/^\./, "", $6); print $6}' > "$listed"
installed=0
cleanup() {
  if [ "$installed" = 1 ]; then apt-get purge -y pictra >/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# The paths a user of Debian expects, each in the package.
arch_libdir="/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)"
for f in /usr/bin/pictra "$arch_libdir/libpictra.so.1" "$arch_libdir/libpictra_io.so.1" \
         /usr/include/pictra/Pictra.h "$arch_libdir/cmake/Pictra/PictraConfig.cmake" \
         "$arch_libdir/pkgconfig/pictra.pc" "$arch_libdir/pkgconfig/pictra-io.pc" \
         /usr/share/man/man1/pictra.1.gz /usr/share/bash-completion/completions/pictra \
         /usr/lib/python3/dist-packages/pictra/__init__.py; do
  grep -qxF "$f" "$listed" || { echo "not in the package: $f" >&2; exit 1; }
done
if grep -v -e '^/usr/' "$listed"; then echo "files outside /usr in the package" >&2; exit 1; fi

# Nothing of the tree's or the caller's paths: only the system's.
unset PYTHONPATH PKG_CONFIG_PATH CMAKE_PREFIX_PATH LD_LIBRARY_PATH
DEBIAN_FRONTEND=noninteractive apt-get install -y "$(realpath "$deb")" >/dev/null
installed=1
dpkg --verify pictra

# Each library a binary of the package names is its own or one of a package
# it depends on: what apt pulls in on a system without the -dev packages.
depends=" $(dpkg-deb -f "$deb" Depends | tr ',|' '\n\n' | sed 's/(.*//; s/ //g' | tr '\n' ' ') "
while read -r f; do
  [ -f "$f" ] && [ ! -L "$f" ] || continue
  [ "$(head -c 4 "$f" | od -An -c | tr -d ' ')" = '177ELF' ] || continue
  resolved="$(ldd "$f")"
  for lib in $(readelf -d "$f" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    path="$(printf '%s\n' "$resolved" | awk -v l="$lib" '
      $1 == l && $2 == "=>" {print $3; exit}
      substr($1, length($1) - length(l)) == "/" l {print $1; exit}')"  # the loader, named by its path
    if [ -z "$path" ] || [ "$path" = "not" ]; then echo "$f: $lib not found" >&2; exit 1; fi
    if grep -qxF "$path" "$listed" || grep -qxF "/usr$path" "$listed"; then continue; fi
    owner="$(dpkg -S "$path" 2>/dev/null || dpkg -S "/usr$path" 2>/dev/null || dpkg -S "${path#/usr}" 2>/dev/null)" ||
      { echo "$f: $lib ($path) belongs to no package" >&2; exit 1; }
    owner="${owner%%:*}"
    case "$depends" in *" $owner "*) ;; *) echo "$f needs $lib of $owner, not in Depends" >&2; exit 1 ;; esac
  done
done < <(dpkg -L pictra)

# Everything from the system's paths, from a folder outside the tree.
cd "$work"
test "$(command -v pictra)" = /usr/bin/pictra
pictra --version
pictra sample -o in.bmp
cmake -S "$root/examples" -B cmake >/dev/null
cmake --build cmake >/dev/null
./cmake/smooth in.bmp out-cmake.bmp
c++ -std=c++17 "$root/examples/smooth.cpp" $(pkg-config --cflags --libs pictra) -o smooth-pc
./smooth-pc in.bmp out-pc.bmp
cmp out-cmake.bmp out-pc.bmp
cmake -S "$root/examples/io" -B cmake-io >/dev/null
cmake --build cmake-io >/dev/null
./cmake-io/reformat in.bmp out-cmake.png >/dev/null
c++ -std=c++17 "$root/examples/io/reformat.cpp" $(pkg-config --cflags --libs pictra-io) -o reformat-pc
./reformat-pc out-cmake.png out-pc.png >/dev/null
cmp out-cmake.png out-pc.png
/usr/bin/python3 -c "import pictra, sys; assert pictra.__file__.startswith('/usr/lib/python3/dist-packages/'), pictra.__file__; print('python:', pictra.__version__)"
/usr/bin/python3 "$root/python/examples/quickstart.py" in.bmp py.bmp >/dev/null
pictra in.bmp filters 20 1 --each-channel -o cli.bmp
if command -v man >/dev/null; then test "$(man -w pictra)" = /usr/share/man/man1/pictra.1.gz; fi
zcat /usr/share/man/man1/pictra.1.gz | grep -q "^\.TH PICTRA"
bash -c 'source /usr/share/bash-completion/completions/pictra && complete -p pictra' >/dev/null

cd "$root"
DEBIAN_FRONTEND=noninteractive apt-get remove -y pictra >/dev/null
installed=0
if dpkg-query -W -f '${Status}\n' pictra 2>/dev/null | grep -q ' installed$'; then
  echo "pictra is still installed" >&2; exit 1
fi
left=0
while read -r f; do
  if [ -e "$f" ] || [ -L "$f" ]; then echo "left behind: $f" >&2; left=1; fi
done < "$listed"
for d in /usr/include/pictra "$arch_libdir/cmake/Pictra" /usr/lib/python3/dist-packages/pictra; do
  if [ -e "$d" ]; then echo "left behind: $d" >&2; left=1; fi
done
test "$left" = 0
# Its maintainer scripts' record too, so that dpkg forgets it.
dpkg --purge pictra >/dev/null
if compgen -G "/var/lib/dpkg/info/pictra.*" >/dev/null; then echo "dpkg still keeps pictra's scripts" >&2; exit 1; fi
echo "package check passed: installed with apt, built against, run, imported and removed cleanly"
