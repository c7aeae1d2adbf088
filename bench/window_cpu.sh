#!/usr/bin/env bash
# What showing the effect in a window costs the host: each program runs in a window on its own
# virtual X server (Xvfb, 1920 x 1080) for 30 s of wall-clock time, and the share of one core it
# used (user + system time over elapsed time, start-up included) is printed.
# Usage: bench/window_cpu.sh [BUILD_DIR [SECONDS]]
set -euo pipefail
build=$(cd "${1:-$(dirname "$0")/../build}" && pwd)
seconds=${2:-30}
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
for program in rotox roto13; do
  # --duration ends the run after that much virtual time, which the window keeps to the clock;
  # the program has not ended by then, so the status is 124.
  DISPLAY=":$display" /usr/bin/time -f "%U %S %e" -o times "$build/$program" \
    --dir "$build/demo" --duration "${seconds}s" >/dev/null 2>&1 || true
  read -r user system elapsed < <(tail -n 1 times)
  awk -v p="$program" -v u="$user" -v s="$system" -v e="$elapsed" \
    'BEGIN { printf "%-7s %5.2f %% of a core (user %.2f s, system %.2f s, %.1f s)\n", p, 100 * (u + s) / e, u, s, e }'
done
