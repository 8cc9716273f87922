#!/usr/bin/env bash
# End-to-end run of the default (balanced) level over every corpus category:
# vorn c, vorn t, vorn d and a byte-for-byte comparison, with the archive's size
# beside xz -9e and 7z -mx=9 of the same files (as one tar each). Not a test.
# Usage: tools/qelcm_corpus.sh path/to/vorn [corpus folder] [categories...]
set -euo pipefail
vorn="$(realpath "$1")"
corpus="$(realpath "${2:-/work/corpus}")"
shift $(( $# >= 2 ? 2 : 1 ))
cats=("$@")
[ ${#cats[@]} -gt 0 ] || cats=($(cd "$corpus" && find . -mindepth 1 -maxdepth 1 -type d -not -name '.*' -printf '%f\n' | sort))

work="$(mktemp -d "${TMPDIR:-/tmp}/qelcm-corpus.XXXXXX")"
trap 'rm -rf "$work"' EXIT
peak() { awk '{ printf "%.0f", $1 / 1024 }' "$work/time"; }

printf '%-12s %10s %10s %6s %7s %7s %6s %10s %10s %s\n' category bytes vorn ratio c_s d_s c_MiB xz-9e 7z-mx9 check
for cat in "${cats[@]}"; do
  rm -rf "$work/out" "$work/a.qel"
  bytes=$(find "$corpus/$cat" -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')
  t0=$(date +%s.%N)
  /usr/bin/time -f '%M' -o "$work/time" "$vorn" c "$corpus/$cat" "$work/a.qel" > /dev/null
  t1=$(date +%s.%N)
  mem=$(peak)
  "$vorn" t "$work/a.qel" > /dev/null
  t2=$(date +%s.%N)
  "$vorn" d "$work/a.qel" "$work/out" > /dev/null
  t3=$(date +%s.%N)
  check=identical
  diff -r --no-dereference "$corpus/$cat" "$work/out/$cat" > /dev/null || check=DIFFERENT
  size=$(stat -c %s "$work/a.qel")
  xz=- ; sz=-
  case "$cat" in text|code|exe-elf)
    tar --sort=name --mtime=@0 --owner=0 --group=0 --numeric-owner -C "$corpus" -cf "$work/in.tar" "$cat"
    xz=$(xz -9e -T1 -c "$work/in.tar" | wc -c)
    rm -f "$work/c.7z"
    7zz a -t7z -m0=lzma2 -mx=9 -mmt=on "$work/c.7z" "$work/in.tar" > /dev/null
    sz=$(stat -c %s "$work/c.7z")
    ;;
  esac
  printf '%-12s %10s %10s %6.3f %7.1f %7.1f %6s %10s %10s %s\n' "$cat" "$bytes" "$size" \
    "$(echo "$size / $bytes" | bc -l)" "$(echo "$t1 - $t0" | bc -l)" "$(echo "$t3 - $t2" | bc -l)" "$mem" \
    "$xz" "$sz" "$check"
done
