#!/usr/bin/env bash
# Builds the library three ways (GCC Release, GCC RelWithDebInfo, clang
# Release), runs pictra_peers in each and prints tables: per pair and
# picture, ours / OpenCV-one-thread for every build, then ours / OpenCV with
# every core each, then for the point operations ours / memcpy of the
# picture per build. Needs g++, clang++ and libopencv-dev.
# Usage: [JOBS=N] bench/peers/three_builds.sh [SOURCE_DIR] [pictra_peers options...]
#   SOURCE_DIR: the tree to build (default: this one); builds go to
#   SOURCE_DIR/build/three/<build>. Options go to pictra_peers as they are
#   (e.g. --reps 11 --only gaussian,sobel).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
src="$root"
if (($#)) && [[ "$1" != --* ]]; then
    src="$(cd "$1" && pwd)"
    shift
fi
# The pairs that are point operations (an extended regular expression on the
# pair's name): each should stay close to a memcpy of its picture.
point='^(threshold|flip|grey|negative|contrast)'
builds=("gcc-release g++ Release" "gcc-relwithdebinfo g++ RelWithDebInfo" "clang-release clang++ Release")
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

names=()
for b in "${builds[@]}"; do
    read -r name cxx type <<<"$b"
    dir="$src/build/three/$name"
    cmake -S "$src" -B "$dir" -DCMAKE_BUILD_TYPE="$type" -DCMAKE_CXX_COMPILER="$cxx" -DPICTRA_BUILD_TESTS=OFF \
        -DPICTRA_BUILD_PYTHON=OFF -DPICTRA_BUILD_IO=OFF -DPICTRA_BUILD_TOOLS=OFF >"$work/$name.configure" 2>&1 ||
        { cat "$work/$name.configure" >&2; exit 1; }
    cmake --build "$dir" --target pictra_peers -j "${JOBS:-$(nproc)}" >"$work/$name.build" 2>&1 ||
        { tail -30 "$work/$name.build" >&2; exit 1; }
    echo "running $name ..." >&2
    # The pair's name is the first 24 columns, shown with its picture's size; the figures are
    # found by the header's names (the header's picture is one word, a pair's two, and every
    # time's unit a word of its own), which --sides prints again for each side.
    "$dir/bench/peers/pictra_peers" "$@" | awk 'NR == 2 { h = substr($0, 26); gsub(/ ms/, "", h);
            n = split(h, t, " +"); for (i = 1; i <= n; ++i) col[t[i]] = i + 1 }
        NR > 2 && !/^operation / { name = substr($0, 1, 24); sub(/ +$/, "", name); split(substr($0, 26), f, " +");
            print name " " f[1] "\t" f[col["ours/cv1"]] "\t" f[col["ours/memcpy"]] "\t" f[col["oursN/cvN"]] }' >"$work/$name.tsv"
    names+=("$name")
done

# One table of the column-th figure of every pair (point operations only when asked), a column per build.
table() {
    local column=$1 filter=$2 title=$3
    printf "| %s | %s | %s | %s |\n|---|---:|---:|---:|\n" "$title" "${names[@]}"
    paste <(cut -f1,"$column" "$work/${names[0]}.tsv") <(cut -f"$column" "$work/${names[1]}.tsv") \
        <(cut -f"$column" "$work/${names[2]}.tsv") |
        awk -F'\t' -v only="$filter" 'only == "" || $1 ~ only { printf "| %s | %s | %s | %s |\n", $1, $2, $3, $4 }'
}
table 2 "" "pair: ours / OpenCV one thread"
echo
table 4 "" "pair: ours / OpenCV, every core each"
if cut -f1 "$work/${names[0]}.tsv" | grep -Eq "$point"; then
    echo
    table 3 "$point" "point operation: ours / memcpy"
fi
