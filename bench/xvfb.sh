# Sourced by the benches that need a display of their own. start_xvfb [NUMBER] starts Xvfb on
# that display number, or on one Xvfb picks itself, exports DISPLAY, and adds the server's pid to
# the caller's `pids` array; the caller's `$work` folder holds the pipe the server answers on.
start_xvfb() {
  if [ -n "${1:-}" ]; then
    Xvfb ":$1" -screen 0 1920x1080x24 -nolisten tcp -noreset >/dev/null 2>&1 &
    pids+=($!)
    export DISPLAY=":$1"
    for _ in $(seq 1 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
  else
    local fifo="$work/display" number
    mkfifo "$fifo"
    Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$fifo" >/dev/null 2>&1 &
    pids+=($!)
    read -r -t 15 number <"$fifo"
    export DISPLAY=":$number"
  fi
}
