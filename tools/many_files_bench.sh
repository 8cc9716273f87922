#!/bin/bash
# Peak memory of extracting an archive of many small files: makes COUNT files (default
# 1,000,000) of 8 to LARGEST bytes (default 40) of varied text in a scratch folder, compresses
# them with the given vorn (extra options after the folder, such as a level or -T1), then tests
# and extracts the archive, each under /usr/bin/time -v, and again with the address space
# limited to 1 GiB (ulimit -v). Tiny files put hundreds of thousands of them into one block.
#   tools/many_files_bench.sh VORN [COUNT] [LARGEST] [SCRATCH] [OPTION...]
# The scratch folder (default: a new one under TMPDIR) is removed at the end unless it was given;
# an archive already in it is reused.
set -eu
vorn=$(realpath "$1")
count=${2:-1000000}
largest=${3:-40}
scratch=${4:-}
shift $(( $# < 4 ? $# : 4 ))
keep=1
if [ -z "$scratch" ]; then scratch=$(mktemp -d); keep=0; fi
trap '[ "$keep" = 1 ] || rm -rf "$scratch"' EXIT
mkdir -p "$scratch"
cd "$scratch"

if [ ! -f many.qel ]; then
  python3 - "$count" "$largest" <<'PY'
import os, random, sys
count, largest = int(sys.argv[1]), int(sys.argv[2])
random.seed(21)
words = ("alpha beta gamma delta archive block stream folder vorn value table index "
         "record size name time mode open close write read check error file data").split()
per = 1000
for n in range(count):
    folder = "src/d%04d" % (n // per)
    if n % per == 0:
        os.makedirs(folder, exist_ok=True)
    length = random.randint(min(8, largest), largest)
    text = ["%d:" % n]
    while sum(len(w) + 1 for w in text) < length:
        text.append(random.choice(words) if random.random() < 0.8 else str(random.randint(0, 99999)))
    with open("%s/f%06d.txt" % (folder, n), "w") as f:
        f.write(" ".join(text)[:length] + "\n")
PY
  "$vorn" c src many.qel "$@" > /dev/null
  rm -rf src
fi
ls -l many.qel | awk '{print "archive bytes:", $5}'

run() {  # label, then the command
  local label=$1; shift
  rm -rf out
  local status=0
  /usr/bin/time -v "$@" > /dev/null 2> time.txt || status=$?
  local rss=$(awk -F': ' '/Maximum resident/ {print $2}' time.txt)
  local wall=$(awk -F': ' '/Elapsed/ {print $2}' time.txt)
  local files=0
  [ -d out ] && files=$(find out -type f | wc -l)
  printf '%-28s exit %-3s peak RSS %8s KiB  wall %8s  files %s\n' "$label" "$status" "$rss" "$wall" "$files"
  [ "$status" = 0 ] || grep -v '^\s' time.txt | grep -v 'Command' | head -3
}

run "t" "$vorn" t many.qel
run "d" "$vorn" d many.qel out
run "t, ulimit -v 1 GiB" bash -c "ulimit -v 1048576; exec \"$vorn\" t many.qel"
run "d, ulimit -v 1 GiB" bash -c "ulimit -v 1048576; exec \"$vorn\" d many.qel out"
rm -rf out
