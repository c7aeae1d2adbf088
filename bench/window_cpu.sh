#!/usr/bin/env bash
# What showing the effect in a window costs the host, set against a plain SDL program that shows
# a moving 320 x 240 picture three times as large at 60 frames a second (bench_presenter). Each
# round runs the presenter, then rotox and roto13 of each build given (both --scale 3: the same
# 960 x 720 window), one after the other on one virtual X server (Xvfb, 1920 x 1080), SECONDS
# each, the order turned a step each round. A run's share of a core is its user + system time
# over its elapsed time, start-up included; each program's share is divided by the presenter's of
# the same round. Printed: the median of each and the range of the ratios, the X server's own
# share while each ran, and the ratio of the two shares together (what the program costs with
# what it makes the server do, against the same of the presenter).
# Usage: bench/window_cpu.sh [-r ROUNDS] [-s SECONDS] [BUILD_DIR...]
#   (5 rounds of 20 s, build/ by default; the presenter is the first build's)
set -euo pipefail
rounds=5
seconds=20
while getopts "r:s:" option; do
  case $option in
    r) rounds=$OPTARG ;;
    s) seconds=$OPTARG ;;
    *) echo "usage: bench/window_cpu.sh [-r ROUNDS] [-s SECONDS] [BUILD_DIR...]" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ "$rounds" -ge 1 ] 2>/dev/null && [ "$seconds" -ge 1 ] 2>/dev/null ||
  { echo "window_cpu: ROUNDS and SECONDS are whole numbers from 1" >&2; exit 2; }
[ $# -gt 0 ] || set -- "$(dirname "$0")/../build"
builds=()
for dir in "$@"; do
  build=$(cd "$dir" 2>/dev/null && pwd) || { echo "window_cpu: no directory $dir" >&2; exit 2; }
  for file in rotox roto13; do
    [ -x "$build/$file" ] || { echo "window_cpu: no $build/$file (build it first)" >&2; exit 2; }
  done
  builds+=("$build")
done
presenter="${builds[0]}/bench_presenter"
[ -x "$presenter" ] || { echo "window_cpu: no $presenter (build it first)" >&2; exit 2; }
scratch=$(mktemp -d)
# shellcheck source=bench/xvfb_server.sh
. "$(dirname "$0")/xvfb_server.sh"
cleanup() {
  stop_xvfb
  rm -rf "$scratch"
}
trap cleanup EXIT
start_xvfb 1920x1080 || { echo "window_cpu: cannot start Xvfb" >&2; exit 1; }
cd "$scratch"
ticks=$(getconf CLK_TCK)
# The X server's user + system time so far, in clock ticks.
server_ticks() { awk '{ print $14 + $15 }' "/proc/$server/stat"; }
# One run of entry `k` of `runs`: appends "round k share server_share" to results.
runs=(presenter)
for build in "${builds[@]}"; do runs+=("$build/rotox" "$build/roto13"); done
run() {
  local round=$1 k=$2 before after
  local -a command
  case ${runs[$k]} in
    presenter) command=("$presenter" "$seconds") ;;
    # --duration ends the run after that much virtual time, which the window keeps to the clock;
    # the program has not ended by then, so the status is 124.
    *) command=("${runs[$k]}" --dir "${builds[0]}/demo" --scale 3 --duration "${seconds}s") ;;
  esac
  before=$(server_ticks)
  DISPLAY=":$display" /usr/bin/time -f "%U %S %e" -o times "${command[@]}" >/dev/null 2>&1 || true
  after=$(server_ticks)
  read -r user system elapsed < <(tail -n 1 times)
  awk -v r="$round" -v k="$k" -v u="$user" -v s="$system" -v e="$elapsed" \
    -v x=$((after - before)) -v hz="$ticks" \
    'BEGIN { printf "%d %d %.4f %.4f\n", r, k, (u + s) / e, x / hz / e }' >>results
}
for round in $(seq "$rounds"); do
  for i in $(seq 0 $((${#runs[@]} - 1))); do
    run "$round" $(((round + i) % ${#runs[@]}))
  done
done
# The median, lowest and highest of a column of numbers on standard input.
median_range() {
  sort -g | awk '{ v[NR] = $1 } END {
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%.3f %.3f %.3f\n", m, v[1], v[NR] }'
}
# Column `c` of entry `k`, each round's value over the presenter's when `ratio` is set.
column() {
  awk -v k="$1" -v c="$2" -v ratio="${3:-}" '
    { v = c == "both" ? $3 + $4 : $c }
    $2 == 0 { p[$1] = v } $2 == k { s[$1] = v }
    END { for (r in s) print ratio ? s[r] / p[r] : s[r] }' results | median_range
}
echo "window_cpu: $rounds rounds of $seconds s each; medians (and the range of each ratio)"
for k in $(seq 0 $((${#runs[@]} - 1))); do
  read -r share _ < <(column "$k" 3)
  read -r server_share _ < <(column "$k" 4)
  printf "%-40s %5.2f %% of a core, X server %5.2f %%" "${runs[$k]}" \
    "$(echo "100 * $share" | bc -l)" "$(echo "100 * $server_share" | bc -l)"
  if [ "$k" -gt 0 ]; then
    read -r ratio low high < <(column "$k" 3 1)
    read -r both both_low both_high < <(column "$k" both 1)
    printf ": %.2f x the presenter's (%.2f to %.2f); with the server's %.2f x (%.2f to %.2f)" \
      "$ratio" "$low" "$high" "$both" "$both_low" "$both_high"
  fi
  echo
done
