#!/usr/bin/env bash
# Opens the demo gallery in headless Chromium: every image must decode and a
# screenshot must not be blank. Skips where no Chromium is installed, except
# in CI, where its absence is a failure.
set -euo pipefail
pictra="$1"
browser="${PICTRA_CHROMIUM:-$(command -v chromium || command -v chromium-browser || command -v google-chrome || true)}"
if [ -z "$browser" ]; then
  if [ "${CI:-}" = true ]; then echo "no Chromium found, and CI needs it" >&2; exit 1; fi
  echo "SKIP: no Chromium installed (set PICTRA_CHROMIUM or install Debian's chromium)"
  exit 77
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
demo_status=0
"$pictra" demo "$work/gallery" >"$work/demo.log" 2>&1 || demo_status=$?

# A copy of the page with a check that reports how many images decoded.
sed 's#</body>#<script>window.addEventListener("load",function(){var i=document.images,b=0;for(var k=0;k<i.length;k++)if(!(i[k].complete\&\&i[k].naturalWidth>0))b++;var d=document.createElement("div");d.id="result";d.textContent="IMAGES "+i.length+" BROKEN "+b;document.body.appendChild(d);});</script></body>#' \
  "$work/gallery/index.html" >"$work/gallery/check.html"

flags=(--headless --disable-gpu --no-first-run --disable-background-networking --disable-component-update
       --disable-sync --disable-quic --user-data-dir="$work/profile" --allow-file-access-from-files)
if [ "$(id -u)" = 0 ]; then flags+=(--no-sandbox); fi

"$browser" "${flags[@]}" --virtual-time-budget=10000 --dump-dom "file://$work/gallery/check.html" >"$work/dom.html" 2>"$work/browser.log" || true
result="$(grep -o 'IMAGES [0-9]* BROKEN [0-9]*' "$work/dom.html" || true)"
echo "gallery: $result"
[ -n "$result" ] || { echo "the page did not load"; tail -20 "$work/browser.log"; exit 1; }
set -- $result
[ "$2" -gt 0 ] || { echo "too few images on the page: $2"; exit 1; }
[ "$4" -eq 0 ] || { echo "$4 images did not decode"; exit 1; }

"$browser" "${flags[@]}" --window-size=1280,2000 --screenshot="$work/shot.png" "file://$work/gallery/index.html" >/dev/null 2>>"$work/browser.log" || true
[ -s "$work/shot.png" ] || { echo "no screenshot"; tail -20 "$work/browser.log"; exit 1; }
python3 - "$work/shot.png" <<'PY'
import struct, sys, zlib
data = open(sys.argv[1], 'rb').read()
assert data[:8] == b'\x89PNG\r\n\x1a\n', 'not a PNG'
pos, idat, w, h, ctype = 8, b'', 0, 0, 0
while pos < len(data):
    n, = struct.unpack('>I', data[pos:pos+4]); kind = data[pos+4:pos+8]; body = data[pos+8:pos+8+n]
    if kind == b'IHDR': w, h, depth, ctype = struct.unpack('>IIBB', body[:10])
    if kind == b'IDAT': idat += body
    pos += 12 + n
raw = zlib.decompress(idat)
bpp = {2: 3, 6: 4}.get(ctype, 3)
stride = w * bpp + 1
# Count distinct pixel bytes on a sample of unfiltered-independent rows: a
# blank page compresses to one colour whatever the filters.
colours = set()
for y in range(0, h, max(1, h // 200)):
    row = raw[y*stride+1:(y+1)*stride]
    colours.update(row[i:i+3] for i in range(0, len(row), bpp * 7))
print('screenshot %dx%d, %d distinct samples' % (w, h, len(colours)))
sys.exit(0 if len(colours) > 50 else 1)
PY
if [ "$demo_status" != 0 ]; then cat "$work/demo.log" >&2; echo "the demo failed (status $demo_status)"; exit 1; fi
