#!/usr/bin/env bash
# dotnet_bench.sh VORN CORPUS_DIR [category]
# Compresses one corpus category (default dotnet) with vorn at -balanced and -max, with the
# filters chosen automatically and with -filter=none, then tests and extracts each archive and
# compares every file. One row per run: level, filter, input bytes, archive bytes, ratio, and
# wall seconds, CPU seconds and peak RSS (KiB) of compressing and of extracting.
set -euo pipefail
vorn=$(realpath "$1"); corpus=$(realpath "$2"); cat=${3:-dotnet}
[ -d "$corpus/$cat" ] || { echo "no category $cat in $corpus" >&2; exit 2; }
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
in_bytes=$(find "$corpus/$cat" -type f -printf '%s\n' | awk '{s+=$1} END {print s}')
measure() {  # prints "wall cpu rss" of the command
  /usr/bin/time -f '%e %U %S %M' -o "$work/time" "$@" > /dev/null 2>&1
  awk '{printf "%s %.2f %s", $1, $2 + $3, $4}' "$work/time"
}
printf 'level\tfilter\tin_bytes\tout_bytes\tratio\tc_wall\tc_cpu\tc_rss_kb\td_wall\td_cpu\td_rss_kb\n'
for level in balanced max; do
  for filter in auto none; do
    a="$work/$level-$filter.qel"
    c=$(measure "$vorn" c "-$level" "-filter=$filter" "$corpus/$cat" "$a")
    "$vorn" t "$a" > /dev/null
    rm -rf "$work/out"; mkdir "$work/out"
    d=$(measure "$vorn" d "$a" "$work/out")
    diff -r "$corpus/$cat" "$work/out/$cat" > /dev/null || { echo "MISMATCH $level $filter" >&2; exit 1; }
    out=$(stat -c %s "$a")
    read -r cw cc cr <<< "$c"; read -r dw dc dr <<< "$d"
    printf '%s\t%s\t%s\t%s\t%.4f\t%s\t%s\t%s\t%s\t%s\t%s\n' "$level" "$filter" "$in_bytes" "$out" \
      "$(echo "$in_bytes / $out" | bc -l)" "$cw" "$cc" "$cr" "$dw" "$dc" "$dr"
  done
done
