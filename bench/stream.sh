#!/bin/sh
# Pipelines in bands against whole passes and against vips: time and peak
# memory of the same pipeline on the same files. The ordinary pictures are
# kept in /dev/shm; the big TIFF (BIG x BIG colour, default 60000: 10.8 GB,
# BigTIFF) in BIG_DIR (default /var/tmp), only when BIG is not 0.
# Usage: [BIG=60000] [BIG_DIR=/var/tmp] bench/stream.sh [path/to/pictra]
set -eu
P=${1:-build/release/tools/pictra}
BIG=${BIG:-60000}
D=$(mktemp -d /dev/shm/pictra-stream.XXXXXX)
B=$(mktemp -d "${BIG_DIR:-/var/tmp}/pictra-stream.XXXXXX")
trap 'rm -rf "$D" "$B"' EXIT
/usr/bin/python3 - "$D" "$B" "$BIG" <<'PY'
import os, struct, sys
d, b, big = sys.argv[1], sys.argv[2], int(sys.argv[3])
for name, w, h, c in (("g.pgm", 8000, 8000, 1), ("c.ppm", 8192, 8192, 3)):
    with open(os.path.join(d, name), "wb") as f:
        f.write(b"P%d\n%d %d\n255\n" % (5 if c == 1 else 6, w, h))
        for _ in range(h // 64):
            f.write(os.urandom(w * c * 64))
if big:
    # An uncompressed RGB BigTIFF in strips of 16 rows, its directory last
    # (values of up to 8 bytes stand in their entries).
    w = h = big
    per = 16
    strips = (h + per - 1) // per
    row = w * 3
    block = os.urandom(row * per)
    with open(os.path.join(b, "big.tif"), "wb") as f:
        f.write(b"II" + struct.pack("<HHHQ", 43, 8, 0, 0))
        offsets, counts = [], []
        for s in range(strips):
            rows = min(per, h - s * per)
            offsets.append(f.tell())
            counts.append(rows * row)
            f.write(block[:rows * row])
        def array(v):
            at = f.tell()
            f.write(struct.pack("<%dQ" % len(v), *v))
            return at
        oat, cat = array(offsets), array(counts)
        entries = [(256, 16, 1, w), (257, 16, 1, h), (258, 3, 3, 8 | 8 << 16 | 8 << 32), (259, 3, 1, 1), (262, 3, 1, 2),
                   (273, 16, strips, oat), (277, 3, 1, 3), (278, 16, 1, per), (279, 16, strips, cat)]
        ifd = f.tell()
        f.write(struct.pack("<Q", len(entries)))
        for tag, typ, count, value in entries:
            f.write(struct.pack("<HHQQ", tag, typ, count, value))
        f.write(struct.pack("<Q", 0))
        f.seek(8)
        f.write(struct.pack("<Q", ifd))
PY
# "seconds KB", then the command, on one line
run() { /usr/bin/time -f "%e %M  $*" "$@" 2>&1 >/dev/null | tail -1; }
# The ratio of two runs' time and peak, this run's over the peer's.
ratio() { echo "$1 $2" | awk '{ printf "  ratio: time %.2f x, peak %.2f x\n", $1 / $3, $2 / $4 }'; }
PIPE="color-to-gray 0 change-color-depth 2 filters 20 1 threshold 128 0 255"
printf '3 3 16 0\n1 2 1\n2 4 2\n1 2 1\n' > "$D/g3.mat"
# vips runs the same steps one command each, through its own .v files: the
# time is their sum, the peak the largest.
vips_pipe() {
    a=$(run vips colourspace "$1" "$3/a.v" b-w)
    b=$(run vips conv "$3/a.v" "$3/b.v" "$D/g3.mat" --precision integer)
    rm -f "$3/a.v"
    c=$(run vips relational_const "$3/b.v" "$2" moreeq 128)
    rm -f "$3/b.v"
    printf '%s\n%s\n%s\n' "$a" "$b" "$c" | awk '{ t += $1; if ($2 > m) m = $2 } END { printf "%.2f %d  vips, the same steps\n", t, m }'
}
echo "seconds, peak KB, command"
# The default (no flag) against both: it should take the faster.
for m in --no-stream --stream ""; do
    run "$P" "$D/g.pgm" filters 20 1 $m -o "$D/o.pgm"
    for t in 1 8; do
        run "$P" "$D/c.ppm" $PIPE $m --threads $t -o "$D/o.pgm"
    done
done
if command -v vips >/dev/null; then
    v=$(run vips gaussblur "$D/g.pgm" "$D/v.pgm" 0.85)
    echo "$v"
    s=$(run "$P" "$D/g.pgm" filters 20 1 --stream -o "$D/o.pgm")
    echo "pictra over vips, 8000 x 8000 PGM Gaussian:"
    ratio "$(echo "$s" | cut -d' ' -f1,2)" "$(echo "$v" | cut -d' ' -f1,2)"
fi
if [ "$BIG" != 0 ]; then
    "$P" plan $PIPE -- "$B/big.tif"
    # Uncompressed, as vips writes it; then with the default LZW, whose
    # strips are coded one after another.
    s=$(run "$P" "$B/big.tif" $PIPE --threads 8 --compression none -o "$B/out.tif")
    echo "$s"
    run "$P" "$B/big.tif" $PIPE --threads 8 -o "$B/out.tif"
    if command -v vips >/dev/null; then
        v=$(vips_pipe "$B/big.tif" "$B/v.tif" "$B")
        echo "$v"
        echo "pictra over vips, ${BIG} x ${BIG} colour TIFF through the four steps:"
        ratio "$(echo "$s" | cut -d' ' -f1,2)" "$(echo "$v" | cut -d' ' -f1,2)"
    fi
fi
