#!/usr/bin/env bash
# Finds the lowest DOSBox `cycles` (fixed) at which ROTOX.COM still draws a frame on every retrace
# tick: each try runs it for a few seconds in DOSBox under Xvfb, presses Escape and reads the two
# counters from the text screen (TEXTDUMP.COM); a frame on every tick is frames >= ticks - 1.
# A bisection between LOW (too slow) and HIGH (keeps up).
#
#   bench/lowest_cycles.sh BUILD_DIR [LOW] [HIGH]
set -euo pipefail
build=${1:?usage: $0 BUILD_DIR [LOW] [HIGH]}
low=${2:-1000}
high=${3:-30000}
for tool in dosbox Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "$0: $tool is not installed" >&2; exit 2; }
done
for file in dos/ROTOX.COM dos/TEXTDUMP.COM rawimage; do
  [[ -e $build/$file ]] || { echo "$0: $build/$file is missing (build the dos target)" >&2; exit 2; }
done

work=$(mktemp -d)
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 50); do [[ -s $work/display ]] && break; sleep 0.1; done
export DISPLAY=:$(head -1 "$work/display")

mkdir "$work/c"
cp "$build/dos/ROTOX.COM" "$build/dos/TEXTDUMP.COM" "$work/c/"
"$build/rawimage" demo "$work/c/TREL.RAW"

# Prints "FRAMES TICKS" of one run at $1 cycles.
counters() {
  rm -f "$work/c/AFTER.TXT"
  cat >"$work/dosbox.conf" <<EOF
[sdl]
output=surface
[dosbox]
machine=svga_s3
[render]
frameskip=0
aspect=false
scaler=none
[cpu]
core=normal
cputype=386
cycles=fixed $1
[mixer]
nosound=true
[autoexec]
@echo off
mount c "$work/c"
c:
ROTOX.COM
TEXTDUMP.COM AFTER.TXT
exit
EOF
  SDL_AUDIODRIVER=dummy SDL_VIDEODRIVER=x11 timeout 60 dosbox -conf "$work/dosbox.conf" \
    -noconsole >/dev/null 2>&1 &
  local dosbox=$! window=""
  for _ in $(seq 100); do
    window=$(xdotool search --name DOSBox 2>/dev/null | head -1) && [[ -n $window ]] && break
    sleep 0.1
  done
  # Slow settings need longer for the fades and the loading before the loop.
  sleep $((4 + 20000 / $1))
  xdotool key --window "$window" Escape 2>/dev/null
  wait $dosbox || true
  local top
  top=$(head -1 "$work/c/AFTER.TXT" 2>/dev/null || true)
  echo "${top:1:5} ${top:41:5}"
}

while ((high - low > 250)); do
  mid=$(((low + high) / 2))
  ticks=0
  for _ in 1 2 3; do  # a run that left no counters (no window, no key) is tried again
    read -r frames ticks < <(counters "$mid")
    frames=$((10#${frames:-0}))
    ticks=$((10#${ticks:-0}))
    ((ticks > 0)) && break
  done
  ((ticks > 0)) || { echo "$0: no counters at $mid cycles" >&2; exit 1; }
  if ((frames + 1 >= ticks)); then verdict="every tick"; high=$mid
  else verdict="drops frames"; low=$mid; fi
  echo "cycles $mid: $frames frames in $ticks ticks, $verdict"
done
echo "lowest cycles that keep up: about $high (within 250)"
