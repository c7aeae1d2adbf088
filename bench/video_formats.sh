#!/usr/bin/env bash
# What each recording costs: a headless run of each program for SECONDS of emulated time (10 by
# default) with --video in each container, and with --gif beside them, each printed with its host
# time (from the --stats line), its speed in emulated seconds per host second and its file's size.
# Usage: bench/video_formats.sh [BUILD_DIR [SECONDS [SCALE]]]
set -euo pipefail
build=$(cd "${1:-$(dirname "$0")/../build}" && pwd)
seconds=${2:-10}
scale=${3:-2}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
for program in rotox roto13; do
  for output in "--gif x.gif" "--video x.mp4" "--video x.webm" "--video x.mkv"; do
    file=${output#* }
    # --duration ends the run, before the program does: the status is 124.
    "$build/$program" --headless --dir "$build/demo" --duration "${seconds}s" \
      --video-scale "$scale" $output --stats >/dev/null 2>stats.txt || true
    stats=$(grep ' emulated in ' stats.txt) || { echo "$program $output: no --stats line" >&2; exit 1; }
    awk -v p="$program" -v o="$output" -v size="$(stat -c %s "$file")" -v s="$stats" 'BEGIN {
      split(s, w, " ")
      printf "%-7s %-15s %6.2f s on the host, %7.2f emulated s per host s, %10d bytes\n",
             p, o, w[6], substr(w[11], 2), size
    }'
    rm -f "$file"
  done
done
