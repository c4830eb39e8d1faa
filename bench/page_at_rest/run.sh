#!/usr/bin/env bash
# What the window costs when nothing moves: processor time of the real Corvu OS window (its
# process and every child, the web processes included) over a stretch of seconds, on the sign-in
# page and minimised, beside Chromium's app window showing the same page from the built dist.
# Xvfb with the software renderer, openbox as the window manager.
#   bench/page_at_rest/run.sh [build-dir] [seconds]
# Environment: PAGE_AT_REST_DISPLAY (default: Xvfb picks), PAGE_AT_REST_PORT (the dist server
# for Chromium, default 28480), CHROMIUM (default /usr/bin/chromium).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${1:-$root/build/default}"
seconds="${2:-20}"
program="$build/src/corvu-os"
port="${PAGE_AT_REST_PORT:-28480}"
chromium="${CHROMIUM:-/usr/bin/chromium}"
[ -x "$program" ] || { echo "bench: $program not built" >&2; exit 1; }
[ -f "$root/web/dist/index.html" ] || { echo "bench: web/dist is not built (npm run build in web/)" >&2; exit 1; }
for tool in Xvfb openbox xdotool python3; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing" >&2; exit 1; }
done

work="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

if [ -n "${PAGE_AT_REST_DISPLAY:-}" ]; then
  Xvfb ":$PAGE_AT_REST_DISPLAY" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
  pids+=($!)
  export DISPLAY=":$PAGE_AT_REST_DISPLAY"
  for _ in $(seq 1 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
else
  fifo="$work/display"
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
  pids+=($!)
  read -r -t 15 number <"$fifo"
  export DISPLAY=":$number"
fi
openbox >/dev/null 2>&1 &
pids+=($!)
sleep 1

# Every process under $1, $1 included.
tree() {
  local all=("$1") i=0 kids p
  while [ $i -lt ${#all[@]} ]; do
    kids="$(pgrep -P "${all[$i]}" || true)"
    for p in $kids; do all+=("$p"); done
    i=$((i + 1))
  done
  echo "${all[@]}"
}
# Clock ticks of user and system time of the tree under $1 (the processes alive now).
ticks() {
  local total=0 p v
  for p in $(tree "$1"); do
    v="$(awk '{print $14 + $15}' "/proc/$p/stat" 2>/dev/null || echo 0)"
    total=$((total + ${v:-0}))
  done
  echo "$total"
}
# Cores used by the tree under $1 over $seconds seconds.
cores() {
  local hz a b
  hz="$(getconf CLK_TCK)"
  a="$(ticks "$1")"
  sleep "$seconds"
  b="$(ticks "$1")"
  awk -v d="$((b - a))" -v hz="$hz" -v s="$seconds" 'BEGIN { printf "%.2f", d / hz / s }'
}
window_of() {  # pid -> the visible window id of that process (or of one of its children)
  local id=""
  for _ in $(seq 1 300); do
    for p in $(tree "$1"); do
      id="$(xdotool search --onlyvisible --pid "$p" 2>/dev/null | tail -1 || true)"
      [ -n "$id" ] && { echo "$id"; return 0; }
    done
    sleep 0.1
  done
  return 1
}

home="$work/home"
mkdir -p "$home/run"
chmod 700 "$home/run"
env HOME="$home" XDG_RUNTIME_DIR="$home/run" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
  "$program" >"$work/corvu.log" 2>&1 &
app=$!
pids+=($app)
win="$(window_of "$app")"
sleep 8  # loaded and settled
app_signin="$(cores "$app")"
[ -n "${PAGE_AT_REST_SHOTS:-}" ] && import -window root "$PAGE_AT_REST_SHOTS/corvu-signin.png" 2>/dev/null
echo "Corvu OS, sign-in page: $app_signin cores" >&2
xdotool windowminimize "$win"
sleep 2
app_min="$(cores "$app")"
xdotool windowactivate "$win" 2>/dev/null || xdotool windowmap "$win" 2>/dev/null || true
kill "$app" 2>/dev/null || true
wait "$app" 2>/dev/null || true

browser_signin="n/a"
browser_min="n/a"
if [ -x "$chromium" ]; then
  # The same dist, with the stand-in bridge the start-up floor uses, so the page believes it is
  # inside the desktop program and stays on its sign-in page instead of leaving for the web site.
  cp -r "$root/web/dist" "$work/dist"
  cat >"$work/dist/bridge-stub.js" <<'JS'
window.__CORVU_IPC__ = Object.freeze({ windowLabel: "main",
  invoke: function () { return Promise.reject("Not available in the browser."); },
  listen: function () { return Promise.resolve(function () {}); } });
JS
  sed -i 's|<head>|<head><script src="/bridge-stub.js"></script>|' "$work/dist/index.html"
  (cd "$work/dist" && exec python3 -m http.server "$port" --bind 127.0.0.1) >/dev/null 2>&1 &
  pids+=($!)
  sleep 1
  "$chromium" --user-data-dir="$work/chromium" --no-first-run --no-default-browser-check --no-sandbox --test-type \
    --use-gl=angle --use-angle=swiftshader --enable-unsafe-swiftshader --ignore-gpu-blocklist \
    --window-size=1440,900 --app="http://127.0.0.1:$port/" >/dev/null 2>&1 &
  br=$!
  pids+=($br)
  bwin=""
  for _ in $(seq 1 300); do
    bwin="$(xdotool search --onlyvisible --class chromium 2>/dev/null | tail -1 || true)"
    [ -n "$bwin" ] && break
    sleep 0.1
  done
  sleep 8
  browser_signin="$(cores "$br")"
  [ -n "${PAGE_AT_REST_SHOTS:-}" ] && import -window root "$PAGE_AT_REST_SHOTS/chromium-signin.png" 2>/dev/null
  echo "Chromium app window, sign-in page: $browser_signin cores" >&2
  xdotool windowminimize "$bwin"
  sleep 2
  browser_min="$(cores "$br")"
  kill "$br" 2>/dev/null || true
  wait "$br" 2>/dev/null || true
fi

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-24s %12s %16s\n' "cores over ${seconds} s" "Corvu OS" "Chromium app"
printf '%-24s %12s %16s\n' "sign-in page" "$app_signin" "$browser_signin"
printf '%-24s %12s %16s\n' "minimised" "$app_min" "$browser_min"
echo "goal: <= 1.5 cores visible, ~0 minimised"
