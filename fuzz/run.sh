#!/usr/bin/env bash
# Builds the readers' fuzz targets with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) and runs each one for a while.
#
#   fuzz/run.sh                  every target, 60 s each
#   FUZZ_SECONDS=3600 fuzz/run.sh           an hour each
#   FUZZ_SECONDS=600 fuzz/run.sh pgm handle  only those targets
#
# Targets: bmp raw pgm palette handle io (io: the formats add-on). The corpus of each grows in
# build/fuzz/corpus/TARGET across runs (seeded by pictra_fuzz_seeds); a crash,
# leak or time-out leaves its input in build/fuzz/findings/TARGET/ and makes
# the script fail. Replay one with build/fuzz/fuzz/pictra_fuzz_TARGET FILE.
# Longer or parallel runs: pass libFuzzer options after "--", e.g.
#   FUZZ_SECONDS=0 fuzz/run.sh bmp -- -jobs=8 -workers=8
# (0 seconds: no time limit).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-60}
jobs=${JOBS:-4}
targets=()
extra=()
while (($#)); do
  if [ "$1" = "--" ]; then shift; extra=("$@"); break; fi
  targets+=("$1"); shift
done
((${#targets[@]})) || targets=(bmp raw pgm palette handle io)

need=(clang libclang-rt-14-dev cmake)
missing=()
for p in "${need[@]}"; do dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p"); done
if ((${#missing[@]})); then
  if [ "$(id -u)" = 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
  else
    echo "missing packages: ${missing[*]} (run as root to install them)" >&2
    exit 1
  fi
fi

build=build/fuzz
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPICTRA_BUILD_FUZZ=ON -DPICTRA_BUILD_TESTS=OFF -DPICTRA_BUILD_TOOLS=OFF -DPICTRA_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs" >/dev/null
"$build/fuzz/pictra_fuzz_seeds" "$build/corpus"
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/.ci/lsan.supp}
"$build/fuzz/pictra_fuzz_io_seeds" "$build/corpus"

# The targets that read files write them to TMPDIR: memory is faster.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
for t in "${targets[@]}"; do
  mkdir -p "$build/corpus/$t" "$build/findings/$t"
  echo "== fuzz $t (${seconds} s)"
  log="$build/findings/$t/last-run.log"
  status=0
  "$build/fuzz/pictra_fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=16384 \
    -print_final_stats=1 -artifact_prefix="$build/findings/$t/" "${extra[@]}" "$build/corpus/$t" >"$log" 2>&1 ||
    status=$?
  grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)' "$log" || true
  echo "corpus: $(ls "$build/corpus/$t" | wc -l) inputs"
  if [ "$status" != 0 ]; then
    tail -n 60 "$log" >&2
    echo "fuzz $t failed (status $status): the input is in $build/findings/$t/" >&2
    exit 1
  fi
done
echo "== fuzzing passed"
