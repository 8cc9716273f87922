#!/usr/bin/env bash
# The executables codec end to end over corpus categories, beside the context-mixing codec:
# for each category and codec, vorn c -codec=..., vorn t, vorn d and a byte-for-byte
# comparison, with the archive's size, the wall and CPU time of c and d and their peak
# resident memory. Ratio is input bytes / archive bytes. Not a test.
# Usage: tools/qelbin_corpus.sh path/to/vorn [corpus folder] [categories...]
set -euo pipefail
vorn="$(realpath "$1")"
corpus="$(realpath "${2:-/work/corpus}")"
shift $(( $# >= 2 ? 2 : 1 ))
cats=("$@")
[ ${#cats[@]} -gt 0 ] || cats=(exe-elf exe-pe dotnet exe-arm)
codecs=(${QELBIN_CORPUS_CODECS:-qelbin-f qelbin-b qelbin-m qelcm-bal qelcm-max})

work="$(mktemp -d "${TMPDIR:-/tmp}/qelbin-corpus.XXXXXX")"
trap 'rm -rf "$work"' EXIT
# wall user+system peak-KiB of the command that ran under timed
timed() { /usr/bin/time -f '%e %U %S %M' -o "$work/time" "$@" > /dev/null; }
wall() { awk '{ print $1 }' "$work/time"; }
cpu() { awk '{ printf "%.2f", $2 + $3 }' "$work/time"; }
mib() { awk '{ printf "%.0f", $4 / 1024 }' "$work/time"; }

printf 'category\tcodec\tbytes\tarchive\tratio\tc_wall_s\tc_cpu_s\tc_MBps_cpu\tc_MiB\td_wall_s\td_cpu_s\td_MBps_cpu\td_MiB\tcheck\n'
for cat in "${cats[@]}"; do
  bytes=$(find "$corpus/$cat" -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')
  for codec in "${codecs[@]}"; do
    rm -rf "$work/out" "$work/a.qel"
    timed "$vorn" c "-codec=$codec" "$corpus/$cat" "$work/a.qel"
    cw=$(wall); cc=$(cpu); cm=$(mib)
    "$vorn" t "$work/a.qel" > /dev/null
    timed "$vorn" d "$work/a.qel" "$work/out"
    dw=$(wall); dc=$(cpu); dm=$(mib)
    check=identical
    diff -r --no-dereference "$corpus/$cat" "$work/out/$cat" > /dev/null || check=DIFFERENT
    size=$(stat -c %s "$work/a.qel")
    printf '%s\t%s\t%s\t%s\t%.3f\t%s\t%s\t%.2f\t%s\t%s\t%s\t%.2f\t%s\t%s\n' "$cat" "$codec" "$bytes" "$size" \
      "$(echo "$bytes / $size" | bc -l)" "$cw" "$cc" "$(echo "$bytes / 1000000 / $cc" | bc -l)" "$cm" \
      "$dw" "$dc" "$(echo "$bytes / 1000000 / $dc" | bc -l)" "$dm" "$check"
  done
done
