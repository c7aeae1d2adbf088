#!/usr/bin/env bash
# bench_whole_run of several builds in turn (each its own process, its rounds interleaved within
# it), PASSES times round the builds, so that two builds' figures come from the same minutes.
# Prints each pass's medians per build. A build's whole-run figure is against its own plain
# kernel, measured in the same process.
# Usage: bench/whole_run_builds.sh [-p PASSES] [-r ROUNDS] BUILD_DIR...   (3 passes of 7 rounds)
set -euo pipefail
passes=3
rounds=7
while getopts "p:r:" option; do
  case $option in
    p) passes=$OPTARG ;;
    r) rounds=$OPTARG ;;
    *) echo "usage: bench/whole_run_builds.sh [-p PASSES] [-r ROUNDS] BUILD_DIR..." >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ "$passes" -ge 1 ] 2>/dev/null && [ "$rounds" -ge 5 ] 2>/dev/null ||
  { echo "whole_run_builds: PASSES from 1, ROUNDS from 5" >&2; exit 2; }
[ $# -gt 0 ] || { echo "usage: bench/whole_run_builds.sh [-p PASSES] [-r ROUNDS] BUILD_DIR..." >&2; exit 2; }
for dir in "$@"; do
  [ -x "$dir/bench_whole_run" ] || { echo "whole_run_builds: no $dir/bench_whole_run" >&2; exit 2; }
done
for pass in $(seq "$passes"); do
  for dir in "$@"; do
    echo "== pass $pass: $dir"
    "$dir/bench_whole_run" --rounds "$rounds" | sed -n '/^medians/,$p' | tail -n +2
  done
done
