#!/usr/bin/env bash
# HEIF, AVIF and JPEG XL: save and load of a SIDE x SIDE picture made like a
# photograph, the pictra command against ImageMagick (the same libheif at the
# same quality) and the codecs' own tools (heif-enc/heif-convert,
# cjxl/djxl at the same distance), in one run. Each program's best wall time
# of REPS, run by turns with its peer, and its peak memory (/usr/bin/time);
# the ratios ours / peer.
#
#   bench/photos.sh [PICTRA] [SIDE] [REPS]     defaults: the built pictra, 4096, 5
#
# Every program starts as a process and reads or writes a file in /dev/shm
# (when there), so each time holds a start-up and a PPM's read or write as
# well as the codec; the peers' inputs and outputs are the same PPM, but for
# heif-enc (PNG in, its decoding timed too) and heif-convert (PNG out).
set -euo pipefail
cd "$(dirname "$0")/.."
pictra=${1:-build/release/tools/pictra}
side=${2:-4096}
reps=${3:-5}
for p in "$pictra" convert /usr/bin/time; do
  command -v "$p" >/dev/null || { echo "photos.sh: $p not found" >&2; exit 1; }
done

base=/tmp
[ -d /dev/shm ] && base=/dev/shm
work=$(mktemp -d "$base/pictra-photos.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Smooth shapes with a little grain: codecs' speed depends on what they code.
convert -seed 7 -size 512x512 plasma:fractal -blur 0x2 -resize "${side}x${side}!" -attenuate 0.4 +noise Gaussian \
  -depth 8 "$work/in.ppm"
convert "$work/in.ppm" -define png:compression-level=1 "$work/in.png"

# One run of a command: "SECONDS PEAK_KB".
once() {
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; return 1; }
  cat "$work/time"
}

printf '%-6s %-5s %-26s %7s %7s %7s %9s %9s\n' format step peer "ours s" "peer s" "time x" "ours MB" "memory x"
# format step peer-name -- our command -- peer command. The two run by
# turns, REPS times each, so that the machine's moods fall on both; the
# best time of each counts, and the peak memory.
row() {
  local format=$1 step=$2 name=$3
  shift 4
  local ours=() peer=()
  while [ "$1" != "--" ]; do ours+=("$1"); shift; done
  shift
  peer=("$@")
  command -v "${peer[0]}" >/dev/null || { printf '%-6s %-5s %-26s (not installed)\n' "$format" "$step" "$name"; return; }
  local ot="" om=0 pt="" pm=0 s m
  for _ in $(seq "$reps"); do
    read -r s m < <(once "${ours[@]}")
    if [ -z "$ot" ] || awk "BEGIN{exit !($s < $ot)}"; then ot=$s; fi
    ((m > om)) && om=$m
    read -r s m < <(once "${peer[@]}")
    if [ -z "$pt" ] || awk "BEGIN{exit !($s < $pt)}"; then pt=$s; fi
    ((m > pm)) && pm=$m
  done
  printf '%-6s %-5s %-26s %7s %7s %7.2f %9d %9.2f\n' "$format" "$step" "$name" "$ot" "$pt" \
    "$(awk "BEGIN{print ($pt > 0 ? $ot / $pt : 0)}")" "$((om / 1024))" "$(awk "BEGIN{print ($pm > 0 ? $om / $pm : 0)}")"
}

w=$work
for f in heic avif; do
  "$pictra" "$w/in.ppm" --quality 90 -o "$w/ours.$f"
  av=""; [ $f = avif ] && av=-A
  row "$f" save "ImageMagick -quality 90" -- "$pictra" "$w/in.ppm" --quality 90 -o "$w/o.$f" -- \
    convert "$w/in.ppm" -quality 90 "$w/p.$f"
  row "$f" save "heif-enc -q 90 (PNG in)" -- "$pictra" "$w/in.ppm" --quality 90 -o "$w/o.$f" -- \
    heif-enc $av -q 90 -o "$w/h.$f" "$w/in.png"
  row "$f" load "ImageMagick" -- "$pictra" "$w/ours.$f" -o "$w/o.ppm" -- convert "$w/ours.$f" "$w/p.ppm"
  row "$f" load "heif-convert (PNG out)" -- "$pictra" "$w/ours.$f" -o "$w/o.ppm" -- heif-convert "$w/ours.$f" "$w/h.png"
done
if "$pictra" "$w/in.ppm" --quality 90 -o "$w/ours.jxl" 2>/dev/null; then
  row jxl save "cjxl -q 90 (distance 1)" -- "$pictra" "$w/in.ppm" --quality 90 -o "$w/o.jxl" -- \
    cjxl "$w/in.ppm" "$w/c.jxl" -q 90
  row jxl load "djxl" -- "$pictra" "$w/ours.jxl" -o "$w/o.ppm" -- djxl "$w/ours.jxl" "$w/d.ppm"
fi
ls -l "$w"/ours.* | awk '{print "  " $NF ": " $5 " bytes"}'
