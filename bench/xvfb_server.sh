# Sourced by the window benchmarks: start_xvfb WIDTHxHEIGHT starts a virtual X server on a display
# number nobody uses (Xvfb refuses one that is taken) and sets `display` and `server`; the
# caller's EXIT trap ends it with stop_xvfb. Needs `scratch`, a directory for its log.
server=""
display=""
start_xvfb() {
  local size=$1
  for display in $(seq 90 190); do
    [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ] && continue
    Xvfb ":$display" -screen 0 "${size}x24" -nolisten tcp >"$scratch/xvfb.log" 2>&1 &
    server=$!
    for _ in $(seq 50); do
      [ -e "/tmp/.X11-unix/X$display" ] && break
      sleep 0.1
    done
    kill -0 "$server" 2>/dev/null && [ -e "/tmp/.X11-unix/X$display" ] && return 0
    kill "$server" 2>/dev/null
    wait "$server" 2>/dev/null
    server=""
  done
  return 1
}
stop_xvfb() {
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  server=""
}
