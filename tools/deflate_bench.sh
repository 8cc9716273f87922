#!/usr/bin/env bash
# deflate_bench.sh VORN CORPUS OUT.tsv [category...]
#
# vorn on the corpus categories that hold compressed streams inside files, at every level:
# compress the category's folder, test the archive, extract it and compare it with the input
# byte for byte; one row per level with ratio, wall and cpu seconds and peak memory. Run
# /work/shared/bench/peers on the same categories in the same session to compare.
# Levels: VORN_LEVELS (default "fast balanced max supermax").
set -uo pipefail
[ $# -ge 3 ] || { echo "usage: ${0##*/} VORN CORPUS OUT.tsv [category...]" >&2; exit 2; }
VORN=$(realpath "$1"); CORPUS=$(realpath "$2"); OUT=$3; shift 3
CATS=("$@"); [ ${#CATS[@]} -gt 0 ] || CATS=(compressed spreadsheet)
LEVELS=${VORN_LEVELS:-fast balanced max supermax}
WORK=$(mktemp -d "${TMPDIR:-/tmp}/deflate_bench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
printf 'category\tlevel\tin_bytes\tout_bytes\tratio\tcomp_wall_s\tcomp_cpu_s\tcomp_rss_kb\tdec_wall_s\tdec_rss_kb\tstatus\n' > "$OUT"
for cat in "${CATS[@]}"; do
  in_bytes=$(find "$CORPUS/$cat" -type f -printf '%s\n' | awk '{s+=$1} END {print s+0}')
  for level in $LEVELS; do
    rm -rf "$WORK/out" "$WORK/a.qel"
    (cd "$CORPUS" && /usr/bin/time -f '%e %U %S %M' -o "$WORK/c.time" "$VORN" c "-$level" "$cat" "$WORK/a.qel" >/dev/null 2>"$WORK/c.err")
    status=ok
    [ -f "$WORK/a.qel" ] || status="compress failed: $(tail -1 "$WORK/c.err")"
    if [ "$status" = ok ]; then
      "$VORN" t "$WORK/a.qel" >/dev/null 2>&1 || status="test failed"
      /usr/bin/time -f '%e %U %S %M' -o "$WORK/d.time" "$VORN" d "$WORK/a.qel" "$WORK/out/" >/dev/null 2>&1 || status="extract failed"
      [ "$status" = ok ] && { diff -r "$CORPUS/$cat" "$WORK/out/$cat" >/dev/null 2>&1 || status=MISMATCH; }
    fi
    out_bytes=$(stat -c %s "$WORK/a.qel" 2>/dev/null || echo 0)
    read -r cw cu cs cm < "$WORK/c.time"
    read -r dw du ds dm < "$WORK/d.time" 2>/dev/null || { dw=0; dm=0; }
    ratio=$(awk -v i="$in_bytes" -v o="$out_bytes" 'BEGIN {printf "%.3f", o ? i / o : 0}')
    cpu=$(awk -v u="$cu" -v s="$cs" 'BEGIN {printf "%.2f", u + s}')
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$cat" "$level" "$in_bytes" "$out_bytes" "$ratio" \
      "$cw" "$cpu" "$cm" "$dw" "$dm" "$status" | tee -a "$OUT"
  done
done
