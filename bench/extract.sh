#!/bin/sh
# Unpacking speed: ExtractZip against `unzip -q` on the same generated package, in the same run.
#
#   bench/extract.sh [build-folder] [megabytes of content]
#
# Generates a package-like tree (thousands of files, about 300 MB once zipped) in a temporary
# folder, zips it with `zip`, then unpacks it three times with each tool, alternating, and
# compares the best times. Fails when ExtractZip takes more than 0.7 of the time of unzip, or
# when the two unpack different content. The temporary folder is deleted afterwards.
set -eu

build=${1:-build}
megabytes=${2:-340}
bench="$build/bench/bench_extract"
[ -x "$bench" ] || { echo "missing $bench: build the target bench_extract first" >&2; exit 2; }
for tool in zip unzip diff; do
    command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

"$bench" generate "$work/tree" "$megabytes" >/dev/null
(cd "$work/tree" && zip -q -r ../package.zip .)
rm -rf "$work/tree"
echo "package: $(wc -c < "$work/package.zip") bytes, $(unzip -Z1 "$work/package.zip" | wc -l) entries"

now() { date +%s%N; }
best_unzip=0
best_extract=0
for round in 1 2 3; do
    rm -rf "$work/unzip" "$work/extract"
    mkdir "$work/unzip" "$work/extract"

    start=$(now)
    unzip -q "$work/package.zip" -d "$work/unzip"
    unzip_ms=$(( ($(now) - start) / 1000000 ))

    ln "$work/package.zip" "$work/extract/package.zip"
    start=$(now)
    "$bench" extract "$work/extract/package.zip" >/dev/null
    extract_ms=$(( ($(now) - start) / 1000000 ))
    rm "$work/extract/package.zip"

    echo "round $round: unzip -q $unzip_ms ms, ExtractZip $extract_ms ms"
    if [ "$round" -eq 1 ]; then
        diff -r -q "$work/unzip" "$work/extract" >/dev/null || { echo "unpacked content differs" >&2; exit 1; }
    fi
    if [ "$best_unzip" -eq 0 ] || [ "$unzip_ms" -lt "$best_unzip" ]; then best_unzip=$unzip_ms; fi
    if [ "$best_extract" -eq 0 ] || [ "$extract_ms" -lt "$best_extract" ]; then best_extract=$extract_ms; fi
done

ratio=$(awk -v a="$best_extract" -v b="$best_unzip" 'BEGIN { printf "%.2f", a / b }')
echo "best: unzip -q $best_unzip ms, ExtractZip $best_extract ms, ratio $ratio (limit 0.70)"
awk -v r="$ratio" 'BEGIN { exit !(r <= 0.70) }' || { echo "ExtractZip is too slow" >&2; exit 1; }
