#!/usr/bin/env bash
# The playground in headless Chromium: builds it, serves it on 127.0.0.1 and
# checks that the page gives the native command's bytes. Skips (77) where
# emscripten, node, npm or Chromium is missing, except in CI, which installs
# them. With --measure it prints the page's load size and a 4096 x 4096
# Gaussian in the page against the native command instead.
set -euo pipefail
pictra="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
mode="${2:-}"
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$root/build/playground"

skip() {
  if [ "${CI:-}" = true ]; then echo "$1, and CI needs it" >&2; exit 1; fi
  echo "SKIP: $1"
  exit 77
}
browser="${PICTRA_CHROMIUM:-$(command -v chromium || command -v chromium-browser || command -v google-chrome || true)}"
[ -n "$browser" ] || skip "no Chromium installed (set PICTRA_CHROMIUM or install Debian's chromium)"
for tool in emcc emcmake node npm; do
  command -v "$tool" >/dev/null || skip "$tool not found (apt-get install emscripten nodejs npm)"
done

mkdir -p "$out"
"$root/playground/build.sh" >"$out/build.log" 2>&1 || { tail -30 "$out/build.log"; echo "the playground did not build"; exit 1; }
if [ ! -d "$out/node/node_modules/puppeteer-core" ]; then
  npm install --prefix "$out/node" --no-audit --no-fund --loglevel=error puppeteer-core >"$out/npm.log" 2>&1 ||
    { cat "$out/npm.log"; skip "puppeteer-core could not be installed from npm"; }
fi

work="$(mktemp -d)"
server=""
cleanup() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# What the command itself gives, to compare the page with.
chain=("color-to-gray 0" "change-color-depth 2" "filters 20 1" "filters 18 1" "rotation 0 30" "equalize-histogram 0")
"$pictra" sample -o "$work/card.bmp"
all=() undo=()
for s in "${chain[@]}"; do all+=($s); done
for s in "${chain[@]:0:${#chain[@]}-1}"; do undo+=($s); done
"$pictra" "$work/card.bmp" "${all[@]}" -o "$work/expected.bmp"
"$pictra" "$work/card.bmp" "${undo[@]}" -o "$work/expected-undo.bmp"
"$pictra" "$work/card.bmp" arithmetic 3 "$work/card.bmp" -o "$work/expected-average.bmp"
python3 -c 'import json,sys; print(json.dumps([s.split() for s in sys.argv[1:]]))' "${chain[@]}" >"$work/chain.json"
refusal_status=0
"$pictra" "$work/expected-undo.bmp" filters 99 1 2>"$work/refusal.txt" || refusal_status=$?
[ "$refusal_status" = 2 ] || { echo "the native command did not refuse filters 99 1"; exit 1; }
if [ "$mode" = --measure ]; then
  "$pictra" "$work/card.bmp" scaling 16 16 -o "$work/big-colour.bmp"
  "$pictra" "$work/big-colour.bmp" color-to-gray 0 change-color-depth 2 -o "$work/big.bmp"
fi

# A static server on a free port of 127.0.0.1, stopped on exit.
port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()')"
/usr/bin/env python3 -m http.server --bind 127.0.0.1 --directory "$out/site" "$port" >"$work/server.log" 2>&1 &
server=$!
for _ in $(seq 50); do
  python3 -c 'import socket,sys; socket.create_connection(("127.0.0.1", int(sys.argv[1])), 0.2).close()' "$port" 2>/dev/null && break
  sleep 0.1
done

PICTRA="$pictra" PICTRA_CHROMIUM="$browser" timeout 240 node "$root/tests/playground_browser.js" \
  "http://127.0.0.1:$port/index.html" "$work" "$out/site" "$out/node" $mode
[ "$mode" = --measure ] || echo "screenshot: $out/screenshot.png"
