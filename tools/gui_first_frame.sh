#!/usr/bin/env bash
# Not a test. Time from starting vorn_gui to its first drawn frame on a private X server (Xvfb, software GL):
# the window's border pixel is polled in screenshots.
set -euo pipefail
bin=${1:?usage: gui_first_frame.sh VORN_GUI [RUNS]}
runs=${2:-5}
exec 3< <(Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp 2>/dev/null)
read -r -u 3 display
xvfb=$!
trap 'kill $xvfb 2>/dev/null' EXIT
export DISPLAY=:$display LIBGL_ALWAYS_SOFTWARE=1
for ((i = 0; i < runs; i++)); do
  start=$(date +%s%N)
  "$bin" & gui=$!
  until w=$(xdotool search --onlyvisible --name '^Avelor$' 2>/dev/null) && [ -n "$w" ]; do :; done
  shown=$(date +%s%N)
  until [ "$(import -window "$w" -depth 8 -crop 1x1+1+260 txt:- 2>/dev/null | grep -o '#[0-9A-F]\{6\}')" = "#56C4F2" ]; do :; done
  drawn=$(date +%s%N)
  echo "run $i: window after $(( (shown - start) / 1000000 )) ms, first frame after $(( (drawn - start) / 1000000 )) ms"
  kill $gui; wait $gui 2>/dev/null || true
done
