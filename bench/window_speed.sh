#!/usr/bin/env bash
# How long 2 s of emulated time takes in a window at each speed: rotox on its own virtual X server
# (Xvfb), --speed 0.25, 1 and 4, each run 5 times, interleaved, the median wall time printed
# beside the one the speed asks for (8 s, 2 s, 0.5 s; start-up included, which is about the same
# in every run, so a run at real time shows what it adds).
# Usage: bench/window_speed.sh [BUILD_DIR [ROUNDS]]
set -euo pipefail
build=$(cd "${1:-$(dirname "$0")/../build}" && pwd)
rounds=${2:-5}
scratch=$(mktemp -d)
# shellcheck source=bench/xvfb_server.sh
. "$(dirname "$0")/xvfb_server.sh"
cleanup() {
  stop_xvfb
  rm -rf "$scratch"
}
trap cleanup EXIT
start_xvfb 1280x1024 || { echo "window_speed: cannot start Xvfb" >&2; exit 1; }
cd "$scratch"
speeds=(0.25 1 4)
for _ in $(seq "$rounds"); do
  for speed in "${speeds[@]}"; do
    # --duration ends the run after 2 s of emulated time: status 124.
    start=$(date +%s.%N)
    DISPLAY=":$display" "$build/rotox" --dir "$build/demo" --duration 2s --speed "$speed" \
      >/dev/null 2>&1 || true
    end=$(date +%s.%N)
    echo "$speed $(echo "$end - $start" | bc)" >>times
  done
done
for speed in "${speeds[@]}"; do
  awk -v s="$speed" '$1 == s { print $2 }' times | sort -n |
    awk -v s="$speed" '{ t[NR] = $1 } END {
      m = NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2
      printf "--speed %-5s 2 s emulated in %.2f s of wall time (median of %d; asked %.2f s)\n", s, m, NR, 2 / s }'
done
