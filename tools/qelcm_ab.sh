#!/usr/bin/env bash
# Side-by-side speed of two builds of qelcm_bench, one thread each: in every
# round both run at the same moment, each pinned to its own core, and the two
# cores are swapped from one round to the next (two cores of this shared
# machine can differ by a quarter for minutes). Per round and folder: encode
# and decode MB/s per CPU second of each build and the ratios new / old; at the
# end the geometric means of the ratios, which cancel a core's bias when the
# rounds are even. Not a test.
#   tools/qelcm_ab.sh OLD_BENCH NEW_BENCH FOLDER...
#   environment: ROUNDS (default 4), CORES (default "4 5"), CODEC (default qelcm-bal)
set -euo pipefail
old="$(realpath "$1")"
new="$(realpath "$2")"
shift 2
[ $# -gt 0 ] || { echo "usage: $0 OLD_BENCH NEW_BENCH FOLDER..." >&2; exit 1; }
rounds=${ROUNDS:-4}
read -r core_a core_b <<< "${CORES:-4 5}"
codec=${CODEC:-qelcm-bal}
work="$(mktemp -d "${TMPDIR:-/tmp}/qelcm-ab.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# speeds FILE NAME: "encode decode" per CPU second of folder NAME, and whether its round trip held.
speeds() {
  awk -v n="$2" '$1 == n {
    s = $0; gsub(/[()]/, " ", s); split(s, t, " ")
    for (i = 1; t[i] != ""; ++i) {
      if (t[i] == "encode") enc = t[i + 3]
      if (t[i] == "decode") dec = t[i + 3]
    }
    print enc, dec, ($0 ~ /round trip ok/ ? "ok" : "FAILED")
  }' "$1"
}

echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-5s %-12s %-9s %8s %8s %8s %8s %7s %7s %s\n' round folder old@new old_enc old_dec new_enc new_dec enc_x dec_x check
for r in $(seq 1 "$rounds"); do
  if [ $((r % 2)) = 1 ]; then co=$core_a; cn=$core_b; else co=$core_b; cn=$core_a; fi
  taskset -c "$co" "$old" "$codec" -nolimits "$@" > "$work/old" &
  taskset -c "$cn" "$new" "$codec" -nolimits "$@" > "$work/new" &
  wait
  for f in "$@"; do
    n=$(basename "$f")
    read -r oe od ook <<< "$(speeds "$work/old" "$n")"
    read -r ne nd nok <<< "$(speeds "$work/new" "$n")"
    awk -v r="$r" -v n="$n" -v c="$co@$cn" -v oe="$oe" -v od="$od" -v ne="$ne" -v nd="$nd" -v ok="$ook/$nok" \
      'BEGIN { printf "%-5s %-12s %-9s %8.2f %8.2f %8.2f %8.2f %7.3f %7.3f %s\n", r, n, c, oe, od, ne, nd, ne / oe, nd / od, ok }'
  done
done | tee "$work/rows"
awk '{ e[$2] += log($8); d[$2] += log($9); k[$2]++ }
  END { for (n in k) printf "%-12s geometric mean over %d rounds: encode x%.3f, decode x%.3f\n", n, k[n], exp(e[n] / k[n]), exp(d[n] / k[n]) }' \
  "$work/rows" | sort
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
