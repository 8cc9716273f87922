#!/usr/bin/env bash
# run.sh BUILD [SECONDS]: makes the seed corpora with the program's own writers, then runs every
# fuzz target for SECONDS seconds (default 60) over its corpus in BUILD/fuzz-corpus, which grows
# from run to run. A crash leaves its input as crash-* in the current folder and stops the run.
set -euo pipefail
build=$1
seconds=${2:-60}
seeds=$build/fuzz-seeds
rm -rf "$seeds"
"$build/tools/fuzz/fuzz_seeds" "$seeds"
for target in archive decoder decrypt recovery record; do
  mkdir -p "$build/fuzz-corpus/$target"
  echo "== fuzz_$target, $seconds s"
  "$build/tools/fuzz/fuzz_$target" -max_total_time="$seconds" -rss_limit_mb=2560 -max_len=262144 \
    -print_final_stats=1 "$build/fuzz-corpus/$target" "$seeds/$target"
done
