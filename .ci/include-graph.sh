#!/usr/bin/env bash
# Checks the library's include graph: every folder includes only what it may
# depend on (see docs/ARCHITECTURE.md), internal headers are named from the
# project root, and the installed headers include nothing private.
# Usage: .ci/include-graph.sh [SOURCE_DIR]; exit status 1 lists the faults.
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

families=(files colour point geometry filters combine frequency segmentation)
public=(image/Pictra.h platform/PictraPlatform.h)

# The folders each library folder may include from, besides its own.
allowed() {
    case "$1" in
    platform) echo "" ;;
    image) echo "core platform" ;;
    core) echo "image platform" ;;
    *) echo "core image platform" ;;
    esac
}

faults=0
fault() {
    echo "$1" >&2
    faults=$((faults + 1))
}

is_public() {
    local f
    for f in "${public[@]}"; do [ "$1" = "$f" ] && return 0; done
    return 1
}

for folder in core image platform "${families[@]}"; do
    [ -d "$folder" ] || continue
    while IFS= read -r file; do
        while IFS= read -r line; do
            number=${line%%:*}
            target=$(sed -E 's/^[^"]*"([^"]+)".*/\1/' <<<"${line#*:}")
            where="$file:$number: #include \"$target\""
            if is_public "$file"; then
                # Installed side by side: the public headers name each other bare.
                case "$target" in
                Pictra.h | PictraPlatform.h) ;;
                *) fault "$where: an installed header includes a private one" ;;
                esac
                continue
            fi
            if [[ "$target" != */* ]]; then
                fault "$where: name internal headers from the project root (\"core/Rows.h\")"
                continue
            fi
            top=${target%%/*}
            [ "$top" = "$folder" ] && continue
            ok=0
            for a in $(allowed "$folder"); do [ "$top" = "$a" ] && ok=1; done
            if ((!ok)); then
                if [[ " ${families[*]} " == *" $folder "* && " ${families[*]} " == *" $top "* ]]; then
                    fault "$where: one family includes another; move what both need to core/"
                else
                    fault "$where: $folder/ may not depend on $top/"
                fi
            fi
        done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" || true)
    done < <(find "$folder" -maxdepth 1 -type f \( -name '*.h' -o -name '*.cpp' \) | sort)
done

# The public include folders show the installed headers alone.
for folder in image platform; do
    while IFS= read -r header; do
        is_public "$header" || fault "$header: a private header in a public include folder; move it to core/"
    done < <(find "$folder" -maxdepth 1 -type f -name '*.h' | sort)
done

# Outside the library only the installed headers may be named bare.
for folder in tests bench fuzz tools examples; do
    [ -d "$folder" ] || continue
    while IFS= read -r line; do
        target=$(sed -E 's/^[^"]*"([^"]+)".*/\1/' <<<"${line#*:*:}")
        for dir in core "${families[@]}"; do
            if [ -f "$dir/$target" ]; then
                fault "${line%%:#*}: #include \"$target\": name it \"$dir/$target\""
            fi
        done
    done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^/"]+"' "$folder" --include='*.h' --include='*.cpp' || true)
done

if ((faults)); then
    echo "include graph: $faults fault(s)" >&2
    exit 1
fi
echo "include graph: clean"
