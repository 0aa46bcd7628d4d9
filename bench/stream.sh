#!/bin/sh
# Pipelines in bands against whole passes (and vips, where installed): time
# and peak memory of the same pipeline on the same files, kept in /dev/shm.
# Usage: bench/stream.sh [path/to/pictra]
set -eu
P=${1:-build/release/tools/pictra}
D=$(mktemp -d /dev/shm/pictra-stream.XXXXXX)
trap 'rm -rf "$D"' EXIT
/usr/bin/python3 - "$D" <<'PY'
import os, sys
d = sys.argv[1]
for name, w, h, c in (("g.pgm", 8000, 8000, 1), ("c.ppm", 8192, 8192, 3)):
    with open(os.path.join(d, name), "wb") as f:
        f.write(b"P%d\n%d %d\n255\n" % (5 if c == 1 else 6, w, h))
        for _ in range(h // 64):
            f.write(os.urandom(w * c * 64))
PY
run() { /usr/bin/time -f "%e s  %M KB  $*" "$@" 2>&1 >/dev/null | tail -1; }
for m in --no-stream --stream; do
    run "$P" "$D/g.pgm" filters 20 1 $m -o "$D/o.pgm"
    for t in 1 8; do
        run "$P" "$D/c.ppm" color-to-gray 0 change-color-depth 2 filters 20 1 threshold 128 0 255 $m --threads $t -o "$D/o.pgm"
    done
done
if command -v vips >/dev/null; then
    run vips gaussblur "$D/g.pgm" "$D/v.pgm" 0.85
fi
