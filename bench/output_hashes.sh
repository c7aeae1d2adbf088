#!/usr/bin/env bash
# Hashes of everything a 5 s headless run writes, for both programs and every processor preset:
# the final text screen, two screenshots, the GIF and the port trace. Two builds that must give
# the same outputs give the same lines. Usage: bench/output_hashes.sh [BUILD_DIR]
set -euo pipefail
build=$(cd "${1:-$(dirname "$0")/../build}" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
for program in rotox roto13; do
  key=esc
  [ "$program" = roto13 ] && key=space
  for cpu in 386sx-16 386dx-33 486dx2-66 pentium-133; do
    status=0
    "$build/$program" --headless --cpu "$cpu" --key "$key@5s" --screenshot a.png@1s \
      --screenshot b.png@4.5s --gif run.gif --trace trace.txt >screen.txt 2>/dev/null || status=$?
    for file in screen.txt a.png b.png run.gif trace.txt; do
      printf '%s %s %s status=%d %s\n' "$program" "$cpu" "$file" "$status" \
        "$(sha256sum "$file" | cut -c1-16)"
    done
    rm -f screen.txt a.png b.png run.gif trace.txt
  done
done
