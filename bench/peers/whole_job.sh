#!/bin/sh
# One whole job, load a BMP, 3 x 3 Gaussian, save, over a folder of images:
# the pictra command against ImageMagick's convert and mogrify and libvips'
# vips, timed by hyperfine (fastest of the runs). Every tool works once with
# one thread and once as it comes.
#
#   bench/peers/whole_job.sh [PICTRA] [FILES] [SIDE]
#
# PICTRA defaults to build/release/tools/pictra, FILES to 50 pictures of
# SIDE x SIDE (default 1024) 8-bit grey pixels, made from the built-in test
# card. Needs hyperfine, ImageMagick 6 (/usr/bin/convert, /usr/bin/mogrify)
# and vips.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
pictra=$(realpath "${1:-$here/../../build/release/tools/pictra}")
files=${2:-50}
side=${3:-1024}
convert=/usr/bin/convert
mogrify=/usr/bin/mogrify
for tool in hyperfine vips "$convert" "$mogrify" "$pictra"; do
    command -v "$tool" >/dev/null 2>&1 || { echo "whole_job: $tool not found" >&2; exit 1; }
done

work=$(mktemp -d /tmp/pictra-whole-job-XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir in out
factor=$(awk "BEGIN { print $side / 256 }")
"$pictra" sample -o card.bmp
"$pictra" card.bmp color-to-gray 0 change-color-depth 2 scaling "$factor" "$factor" -o in/f0.bmp
i=1
while [ "$i" -lt "$files" ]; do
    cp in/f0.bmp "in/f$i.bmp"
    i=$((i + 1))
done
# The Gaussian 1 2 1 / 2 4 2 / 1 2 1 over 16 for every tool.
printf '3 3 16 0\n1 2 1\n2 4 2\n1 2 1\n' >gauss.mat
kernel="-define convolve:scale=! -morphology Convolve 3x3:1,2,1,2,4,2,1,2,1"

hyperfine --style basic --warmup 1 --runs 5 --export-json times.json \
    -n "pictra, a process per file" \
    "for f in in/*.bmp; do '$pictra' \"\$f\" filters 20 1 -o out/\$(basename \"\$f\"); done" \
    -n "pictra batch, 1 job" \
    "'$pictra' batch --quiet --jobs 1 --out out filters 20 1 -- in/*.bmp" \
    -n "pictra batch, all cores" \
    "'$pictra' batch --quiet --out out filters 20 1 -- in/*.bmp" \
    -n "convert, a process per file, 1 thread" \
    "for f in in/*.bmp; do MAGICK_THREAD_LIMIT=1 $convert \"\$f\" $kernel out/\$(basename \"\$f\"); done" \
    -n "convert, a process per file" \
    "for f in in/*.bmp; do $convert \"\$f\" $kernel out/\$(basename \"\$f\"); done" \
    -n "mogrify, one process, 1 thread" \
    "MAGICK_THREAD_LIMIT=1 $mogrify -path out $kernel in/*.bmp" \
    -n "mogrify, one process" \
    "$mogrify -path out $kernel in/*.bmp" \
    -n "vips, a process per file, 1 thread" \
    "for f in in/*.bmp; do VIPS_CONCURRENCY=1 vips conv \"\$f\" out/\$(basename \"\$f\") gauss.mat --precision integer; done" \
    -n "vips, a process per file" \
    "for f in in/*.bmp; do vips conv \"\$f\" out/\$(basename \"\$f\") gauss.mat --precision integer; done" \
    >/dev/null

# Fastest run of each, and its ratio to the pictra command run the same way.
python3 - "$files" "$side" <<'EOF'
import json, sys
runs = json.load(open('times.json'))['results']
best = {r['command']: min(r['times']) for r in runs}
per_file = best['pictra, a process per file']
batch = best['pictra batch, 1 job']
print(f"{sys.argv[1]} files of {sys.argv[2]} x {sys.argv[2]} 8 bits; fastest of 5 runs")
print(f"{'command':40s} {'seconds':>8s} {'ms/file':>8s} {'/pictra':>8s}")
for name, t in best.items():
    base = batch if ('mogrify' in name or 'batch' in name) else per_file
    print(f"{name:40s} {t:8.3f} {1000 * t / int(sys.argv[1]):8.2f} {t / base:8.1f}")
print("(/pictra: against pictra run the same way, a process per file or one process with one job)")
EOF
