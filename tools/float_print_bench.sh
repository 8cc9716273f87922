#!/bin/sh
# Archive sizes of CSVs whose number columns print binary64 values at full precision in part of
# their rows (tools/float_print_csv.py), for two builds of vorn side by side, with the region
# kinds the mathcodec chose (VORN_MATH_DEBUG=1).
#   tools/float_print_bench.sh BEFORE_VORN AFTER_VORN [ROWS]
set -eu
before=$1
after=$2
rows=${3:-20000}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
python3 "$(dirname "$0")/float_print_csv.py" "$dir/csv" "$rows"
kinds() {
  grep '^mathcodec block:' "$1" | sed 's/.*-> [0-9]*, \([^,]*\),.*/\1/' | sort | uniq -c | tr -s ' ' | tr '\n' ';' || true
}
printf '%-18s %-14s %10s %10s  %s | %s\n' file mode before after "kinds before" "kinds after"
for f in "$dir"/csv/*.csv; do
  for mode in -codec=mathcodec-b -balanced; do
    for which in before after; do
      eval "bin=\$$which"
      VORN_MATH_DEBUG=1 "$bin" c -f "$mode" "$f" "$dir/$which.qel" > "$dir/$which.log" 2>&1
    done
    printf '%-18s %-14s %10s %10s  %s | %s\n' "$(basename "$f")" "${mode#-codec=}" \
      "$(stat -c %s "$dir/before.qel")" "$(stat -c %s "$dir/after.qel")" \
      "$(kinds "$dir/before.log")" "$(kinds "$dir/after.log")"
  done
done
