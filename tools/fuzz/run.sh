#!/usr/bin/env bash
# run.sh BUILD [SECONDS]: makes the seed corpora with the program's own writers and the committed
# known-answer set (tests/pinned), foreign archives with 7zz and zip and the RAR5 test fixtures,
# then runs every fuzz target for SECONDS seconds (default 60) over its corpus in
# BUILD/fuzz-corpus, which grows from run to run, with the seeds and the committed corpus in
# tools/fuzz/corpus/<target> (which `make test` replays). A crash leaves its input as crash-* in
# the current folder and stops the run: keep it in tools/fuzz/corpus/<target> with the fix.
set -euo pipefail
build=$1
seconds=${2:-60}
here=$(cd "$(dirname "$0")" && pwd)
seeds=$build/fuzz-seeds
rm -rf "$seeds"
"$build/tools/fuzz/fuzz_seeds" "$seeds" "$here/../../tests/pinned"
mkdir -p "$seeds/foreign/src"
printf 'some words, some words, some more words\n%.0s' $(seq 200) > "$seeds/foreign/src/a.txt"
head -c 3000 /bin/ls > "$seeds/foreign/src/b.bin"
for method in Copy LZMA LZMA2 PPMd BZip2 Deflate; do
  (cd "$seeds/foreign/src" && 7zz a -bd -pabc -m0=$method ../$method.7z . >/dev/null &&
   7zz a -bd -pabc -mhe=on -mf=BCJ2 -m0=$method ../$method-bcj2.7z . >/dev/null)
done
(cd "$seeds/foreign/src" && zip -q -X ../plain.zip a.txt b.bin && zip -q -X -P abc ../zipcrypto.zip a.txt b.bin &&
 7zz a -bd -tzip -pabc -mem=AES256 ../aes.zip . >/dev/null)
rm -r "$seeds/foreign/src"
cp "$here"/../../foreign/testdata/*.rar "$seeds/foreign/"
for target in archive decoder decrypt filter foreign record recovery; do
  mkdir -p "$build/fuzz-corpus/$target"
  echo "== fuzz_$target, $seconds s"
  "$build/tools/fuzz/fuzz_$target" -max_total_time="$seconds" -rss_limit_mb=2560 -max_len=262144 \
    -print_final_stats=1 "$build/fuzz-corpus/$target" "$seeds/$target" "$here/corpus/$target"
done
