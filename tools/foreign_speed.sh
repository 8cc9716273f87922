#!/usr/bin/env bash
# foreign_speed.sh VORN DIR... : decryption and decoding speed on encrypted 7-Zip archives, vorn
# against 7zz on the same archives. The folders are packed by 7zz once per coder with a password
# (names encrypted too); each archive is then read whole by `vorn t` (decrypt, decode, check) and
# by `7zz x -so` into nothing, single-threaded both. One row per archive: unpacked MB, then MB/s,
# wall and CPU seconds and peak memory (MB) of each, with the machine's load before the run.
set -euo pipefail
vorn=$(realpath "$1")
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/src"
for dir in "$@"; do cp -r "$dir" "$work/src/"; done
bytes=$(du -sb "$work/src" | cut -f1)
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-22s %8s | %8s %7s %7s %7s | %8s %7s %7s %7s\n' archive MB vorn_MB/s wall cpu peakMB 7zz_MB/s wall cpu peakMB
measure() {  # command...: "MB/s wall cpu peakMB" for the unpacked bytes
  /usr/bin/time -f '%e %U %S %M' -o "$work/time" "$@" >/dev/null 2>"$work/err" || { cat "$work/err" >&2; exit 1; }
  read -r wall user sys peak < "$work/time"
  awk -v b="$bytes" -v w="$wall" -v u="$user" -v s="$sys" -v m="$peak" \
    'BEGIN { printf "%8.1f %7.2f %7.2f %7.0f", b / 1e6 / (w > 0 ? w : 0.01), w, u + s, m / 1024 }'
}
for coder in LZMA2 LZMA PPMd BZip2 Deflate Copy "LZMA -mf=BCJ2"; do
  name=$(echo "$coder" | tr -d ' =-')
  (cd "$work/src" && 7zz a -bd -mmt1 -pspeed -mhe=on -m0=$coder "../$name.7z" . >/dev/null)
  printf '%-22s %8.1f | %s | %s\n' "$name.7z" "$(awk -v b="$bytes" 'BEGIN { print b / 1e6 }')" \
    "$(measure "$vorn" t -pspeed "$work/$name.7z")" \
    "$(measure 7zz x -so -mmt1 -pspeed "$work/$name.7z")"
done
