#!/usr/bin/env bash
# What showing the effect in a window costs the host, set against a plain SDL program that shows
# a moving 320 x 240 picture three times as large at 60 frames a second (bench_presenter). Each
# round runs the presenter, rotox and roto13 (both --scale 3: the same 960 x 720 window) one after
# the other on one virtual X server (Xvfb, 1920 x 1080), SECONDS each, the order turned a step
# each round. A run's share of a core is its user + system time over its elapsed time, start-up
# included; each program's share is divided by the presenter's of the same round. Printed: the
# median of each and the range of the ratios, and the X server's own share while each ran (not in
# the ratio; what the server does for a client's pictures is the same kind of work for all).
# Usage: bench/window_cpu.sh [BUILD_DIR [ROUNDS [SECONDS]]]   (5 rounds of 20 s by default)
set -euo pipefail
build=$(cd "${1:-$(dirname "$0")/../build}" && pwd)
rounds=${2:-5}
seconds=${3:-20}
[ "$rounds" -ge 1 ] 2>/dev/null && [ "$seconds" -ge 1 ] 2>/dev/null ||
  { echo "window_cpu: ROUNDS and SECONDS are whole numbers from 1" >&2; exit 2; }
for file in bench_presenter rotox roto13; do
  [ -x "$build/$file" ] || { echo "window_cpu: no $build/$file (build it first)" >&2; exit 2; }
done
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
# One run of `name`: appends "round name share server_share" to results.
run() {
  local round=$1 name=$2 before after
  local -a command
  case $name in
    presenter) command=("$build/bench_presenter" "$seconds") ;;
    # --duration ends the run after that much virtual time, which the window keeps to the clock;
    # the program has not ended by then, so the status is 124.
    *) command=("$build/$name" --dir "$build/demo" --scale 3 --duration "${seconds}s") ;;
  esac
  before=$(server_ticks)
  DISPLAY=":$display" /usr/bin/time -f "%U %S %e" -o times "${command[@]}" >/dev/null 2>&1 || true
  after=$(server_ticks)
  read -r user system elapsed < <(tail -n 1 times)
  awk -v r="$round" -v n="$name" -v u="$user" -v s="$system" -v e="$elapsed" \
    -v x=$((after - before)) -v hz="$ticks" \
    'BEGIN { printf "%d %s %.4f %.4f\n", r, n, (u + s) / e, x / hz / e }' >>results
}
names=(presenter rotox roto13)
for round in $(seq "$rounds"); do
  for k in 0 1 2; do
    run "$round" "${names[$(((round + k) % 3))]}"
  done
done
# The median and range of a column of numbers on standard input.
median_range() {
  sort -g | awk '{ v[NR] = $1 } END {
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%.3f %.3f %.3f\n", m, v[1], v[NR] }'
}
echo "window_cpu: $rounds rounds of ${seconds} s each, medians (range)"
read -r p_share _ < <(awk '$2 == "presenter" { print $3 }' results | median_range)
read -r p_server _ < <(awk '$2 == "presenter" { print $4 }' results | median_range)
printf "%-9s %5.1f %% of a core (X server %4.1f %%)\n" presenter \
  "$(echo "100 * $p_share" | bc -l)" "$(echo "100 * $p_server" | bc -l)"
for name in rotox roto13; do
  read -r share _ < <(awk -v n="$name" '$2 == n { print $3 }' results | median_range)
  read -r server_share _ < <(awk -v n="$name" '$2 == n { print $4 }' results | median_range)
  read -r ratio low high < <(awk -v n="$name" '
    $2 == "presenter" { p[$1] = $3 } $2 == n { s[$1] = $3 }
    END { for (r in s) print s[r] / p[r] }' results | median_range)
  printf "%-9s %5.1f %% of a core (X server %4.1f %%), %.2f x the presenter's (%.2f to %.2f)\n" \
    "$name" "$(echo "100 * $share" | bc -l)" "$(echo "100 * $server_share" | bc -l)" \
    "$ratio" "$low" "$high"
done
