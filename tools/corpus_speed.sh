#!/usr/bin/env bash
# The user's wait on a corpus: `vorn c` and `vorn d` of its category folders at the given levels
# and thread counts (pinned with taskset to that many cores), then the peers on one tar of the
# same folders: 7z -mx=9, xz -9e -T8, zstd -19 -T8, zpaq -m4 and -m5. One row per run: ratio,
# wall and CPU seconds (user + system, and the system share), peak memory and the machine's
# load average when the run began. Not a test.
#   tools/corpus_speed.sh VORN [CORPUS] [LEVELS] [THREADS] [PEERS]
#   defaults: /work/corpus, "fast balanced max supermax", "1 2 8", "7z xz zstd zpaq4 zpaq5"
#   (PEERS "none" skips them)
set -uo pipefail
vorn="$(realpath "$1")"
corpus="$(realpath "${2:-/work/corpus}")"
levels=(${3:-fast balanced max supermax})
threads=(${4:-1 2 8})
peers=(${5:-7z xz zstd zpaq4 zpaq5})
[ "${peers[0]}" = none ] && peers=()
cats=($(cd "$corpus" && find . -mindepth 1 -maxdepth 1 -type d -not -name '.*' -printf '%f\n' | sort))
inputs=()
for c in "${cats[@]}"; do inputs+=("$corpus/$c"); done
bytes=$(find "${inputs[@]}" -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')
work="$(mktemp -d "${TMPDIR:-/tmp}/corpus-speed.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# run NAME CMD...: wall, cpu and peak memory of CMD into $work/NAME.
run() {
  local name=$1; shift
  local t0 t1
  t0=$(date +%s.%N)
  /usr/bin/time -f '%U %S %M' -o "$work/$name.time" "$@" > /dev/null 2> "$work/$name.err" || echo FAILED > "$work/$name.fail"
  t1=$(date +%s.%N)
  awk -v a="$t0" -v b="$t1" '{ printf "%.2f %.2f %.3f %.0f\n", b - a, $1 + $2, (($1 + $2) > 0 ? $2 / ($1 + $2) : 0), $3 / 1024 }' \
    "$work/$name.time" > "$work/$name.m"
}
load() { cut -d' ' -f1 /proc/loadavg; }
printf 'tool\tlevel\tT\tratio\tc_wall\tc_cpu\tc_sys\td_wall\td_cpu\tc_MiB\tload\tcheck\n'
for level in "${levels[@]}"; do
  for t in "${threads[@]}"; do
    cpus="0-$((t - 1))"
    l=$(load)
    rm -rf "$work/a.qel" "$work/out"
    run c taskset -c "$cpus" "$vorn" c "-$level" "-T$t" "${inputs[@]}" "$work/a.qel"
    run d taskset -c "$cpus" "$vorn" d "-T$t" "$work/a.qel" "$work/out"
    check=identical
    for c in "${cats[@]}"; do diff -r --no-dereference "$corpus/$c" "$work/out/$c" > /dev/null || check=DIFFERENT; done
    [ -e "$work/c.fail" ] || [ -e "$work/d.fail" ] && check=FAILED
    rm -f "$work/c.fail" "$work/d.fail"
    size=$(stat -c %s "$work/a.qel" 2>/dev/null || echo 0)
    read -r cw cc cs cm < "$work/c.m"
    read -r dw dc ds dm < "$work/d.m"
    awk -v n="$bytes" -v s="$size" 'BEGIN { printf "%s", (s > 0 ? sprintf("%.3f", n / s) : "-") }' > "$work/ratio"
    printf 'vorn\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$level" "$t" "$(cat "$work/ratio")" "$cw" "$cc" "$cs" "$dw" "$dc" "$cm" "$l" "$check"
  done
done
[ ${#peers[@]} -eq 0 ] && exit 0
tar -C "$corpus" --sort=name --mtime=@0 --owner=0 --group=0 --numeric-owner -cf "$work/in.tar" "${cats[@]}"
tarbytes=$(stat -c %s "$work/in.tar")
for p in "${peers[@]}"; do
  rm -f "$work/p.out" "$work/p.dec"
  case $p in
    7z) c=(7zz a -t7z -m0=lzma2 -mx=9 -mmt=on "$work/p.out" "$work/in.tar"); d=(sh -c "7zz e -so '$work/p.out' > '$work/p.dec'");;
    xz) c=(sh -c "xz -9e -T8 -c '$work/in.tar' > '$work/p.out'"); d=(sh -c "xz -d -T8 -c '$work/p.out' > '$work/p.dec'");;
    zstd) c=(sh -c "zstd -q -19 --long=27 -T8 -c '$work/in.tar' > '$work/p.out'"); d=(sh -c "zstd -q -d --long=27 -c '$work/p.out' > '$work/p.dec'");;
    zpaq4|zpaq5) c=(sh -c "cd '$work' && zpaq a p.out in.tar -m${p#zpaq} -t8"); d=(sh -c "cd '$work' && mkdir -p x && cd x && zpaq x ../p.out -t8 && mv in.tar ../p.dec");;
    *) continue;;
  esac
  l=$(load)
  run c "${c[@]}"
  run d "${d[@]}"
  check=identical
  cmp -s "$work/in.tar" "$work/p.dec" || check=DIFFERENT
  size=$(stat -c %s "$work/p.out" 2>/dev/null || echo 0)
  read -r cw cc cs cm < "$work/c.m"
  read -r dw dc ds dm < "$work/d.m"
  ratio=$(awk -v n="$tarbytes" -v s="$size" 'BEGIN { printf "%s", (s > 0 ? sprintf("%.3f", n / s) : "-") }')
  printf '%s\t-\t8\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$p" "$ratio" "$cw" "$cc" "$cs" "$dw" "$dc" "$cm" "$l" "$check"
  rm -rf "$work/x"
done
