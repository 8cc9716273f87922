#!/usr/bin/env bash
# The demo: vorn compresses this repository's own source tree, tests and lists the archive,
# extracts it into a fresh folder and compares every byte with the original.
# Usage: tools/demo.sh [path to vorn]   (make demo builds the release build first)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
vorn="${1:-$root/build/release/cli/vorn}"
vorn="$(cd "$(dirname "$vorn")" && pwd)/$(basename "$vorn")"
[ -x "$vorn" ] || { echo "demo: no vorn program at $vorn (run make demo)" >&2; exit 2; }

work="$(mktemp -d "${TMPDIR:-/tmp}/avelor-demo.XXXXXX")"
trap 'rm -rf "$work"' EXIT
step() { printf '\n== %s\n' "$*"; }

step "copying the source tree (without build/ and .git/) to $work/avelor"
mkdir "$work/avelor"
(cd "$root" && tar --exclude=./build --exclude=./.git -cf - .) | tar -xf - -C "$work/avelor"
files=$(find "$work/avelor" -type f | wc -l)
bytes=$(find "$work/avelor" -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')
echo "$files files, $bytes bytes"

cd "$work"
step "vorn c avelor avelor.qel  (the default level: balanced)"
"$vorn" c avelor avelor.qel

step "vorn t avelor.qel  (decode every block and check its CRC)"
"$vorn" t avelor.qel

step "vorn l avelor.qel  (summary, streams and the first rows)"
"$vorn" l avelor.qel > list.txt
head -n 12 list.txt
echo "  ... $(wc -l < list.txt) lines in all"

step "vorn d avelor.qel out  (extract)"
"$vorn" d avelor.qel out

step "comparing every file, folder and link of out/avelor with the original"
diff -r --no-dereference avelor out/avelor
echo "identical"

archive=$(stat -c %s avelor.qel)
step "result"
awk -v level="balanced" -v files="$files" -v bytes="$bytes" -v archive="$archive" 'BEGIN {
  printf "level %s: %d files, %d bytes -> archive of %d bytes (%.2f%% of the input, ratio x%.3f)\n",
         level, files, bytes, archive, 100 * archive / bytes, bytes / archive
  print "compressed, tested, listed, extracted and compared byte for byte: all good"
}'
