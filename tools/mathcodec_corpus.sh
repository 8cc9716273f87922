#!/usr/bin/env bash
# Structured data before and after a mathcodec change: every folder of a corpus (default the
# make-structured one) at -balanced and -max with two builds of vorn side by side, each archive
# tested, with the region kinds of the mathcodec blocks that VORN_MATH_DEBUG reports. Sizes are
# archive bytes; the ratio is against the folder's tar as make-structured's peers measure it.
# Not a test.
# Usage: tools/mathcodec_corpus.sh path/to/vorn-before path/to/vorn-after [corpus folder] [folders...]
set -euo pipefail
before="$(realpath "$1")"
after="$(realpath "$2")"
corpus="$(realpath "${3:-/work/structured}")"
shift $(( $# >= 3 ? 3 : 2 ))
dirs=("$@")
[ ${#dirs[@]} -gt 0 ] || dirs=($(cd "$corpus" && find . -mindepth 1 -maxdepth 1 -type d -not -name '.*' -printf '%f\n' | sort))

work="$(mktemp -d "${TMPDIR:-/tmp}/mathcodec-corpus.XXXXXX")"
trap 'rm -rf "$work"' EXIT

printf '%-10s %-9s %10s %10s %7s %10s %7s %s\n' folder level tar before ratio after ratio "kinds after"
for dir in "${dirs[@]}"; do
  tar --sort=name --mtime=@0 --owner=0 --group=0 --numeric-owner -C "$corpus" -cf "$work/t.tar" "$dir"
  tar_bytes=$(stat -c %s "$work/t.tar")
  for level in balanced max; do
    sizes=()
    for bin in "$before" "$after"; do
      rm -f "$work/a.qel"
      VORN_MATH_DEBUG=1 "$bin" c -"$level" -f "$corpus/$dir" "$work/a.qel" > /dev/null 2> "$work/log"
      "$bin" t "$work/a.qel" > /dev/null 2>&1 || { echo "$dir $level: $bin: test failed" >&2; exit 1; }
      sizes+=($(stat -c %s "$work/a.qel"))
    done
    kinds=$( (grep -o 'mathcodec block: [^,]*, [^,]*' "$work/log" || true) | awk '{ print $NF }' | sort | uniq -c |
            awk '{ printf "%s%s x%s", sep, $2, $1; sep = " " }')
    printf '%-10s %-9s %10s %10s %7.3f %10s %7.3f %s\n' "$dir" "$level" "$tar_bytes" "${sizes[0]}" \
      "$(echo "$tar_bytes / ${sizes[0]}" | bc -l)" "${sizes[1]}" "$(echo "$tar_bytes / ${sizes[1]}" | bc -l)" "${kinds:--}"
  done
done
