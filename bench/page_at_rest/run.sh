#!/usr/bin/env bash
# What the window costs when nothing moves: processor time of the real Corvu OS window (its
# process and every child, the web processes included) over a stretch of seconds, on the sign-in
# page, signed in on the world view and on a settings pane, and minimised, beside Chromium's app
# window showing the same page from the built dist. Xvfb with the software renderer, openbox as
# the window manager. Signing in needs the stand-in cloud (cloud-standin/dist) on the page's cloud
# origin, http://localhost:8420; as root the bench runs in a network namespace of its own for
# that, so the port is its own.
#   bench/page_at_rest/run.sh [build-dir] [seconds]
# Environment: PAGE_AT_REST_DISPLAY (default: Xvfb picks), PAGE_AT_REST_PORT (the dist server
# for Chromium, default 28480), CHROMIUM (default /usr/bin/chromium), PAGE_AT_REST_SHOTS (a folder
# for a screenshot of each stretch).
set -euo pipefail
# A loopback of our own for the stand-in cloud's fixed port.
if [ "$(id -u)" -eq 0 ] && [ -z "${PAGE_AT_REST_NETNS:-}" ] && command -v unshare >/dev/null && command -v ip >/dev/null; then
  exec env PAGE_AT_REST_NETNS=1 unshare --net bash -c 'ip link set lo up && exec "$0" "$@"' "$0" "$@"
fi
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${1:-$root/build/default}"
seconds="${2:-20}"
program="$build/src/corvu-os"
port="${PAGE_AT_REST_PORT:-28480}"
chromium="${CHROMIUM:-/usr/bin/chromium}"
[ -x "$program" ] || { echo "bench: $program not built" >&2; exit 1; }
[ -f "$root/web/dist/index.html" ] || { echo "bench: web/dist is not built (npm run build in web/)" >&2; exit 1; }
for tool in Xvfb openbox xdotool python3 curl; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing" >&2; exit 1; }
done

work="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

. "$here/../xvfb.sh"
start_xvfb "${PAGE_AT_REST_DISPLAY:-}"
openbox >/dev/null 2>&1 &
pids+=($!)
sleep 1

# The stand-in cloud with one account past its first run.
standin="$root/cloud-standin/dist/src/main.js"
email="rest@example.com"
password="page at rest password"
signed_in=0
if [ -f "$standin" ] && ! curl -s -o /dev/null "http://localhost:8420/" 2>/dev/null; then
  node "$standin" --test --port 8420 --origin "http://127.0.0.1:$port" >"$work/standin.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 1 100); do curl -s -o /dev/null "http://localhost:8420/" && break; sleep 0.2; done
  curl -s -X POST -H 'content-type: application/json' \
    -d "{\"email\":\"$email\",\"password\":\"$password\",\"name\":\"Rest Bench\",\"onboarding_complete\":true}" \
    "http://localhost:8420/__test/users" >/dev/null && signed_in=1
fi
[ "$signed_in" = 1 ] || echo "bench: no stand-in cloud; only the sign-in page and minimised are measured" >&2

shot() {  # name
  [ -n "${PAGE_AT_REST_SHOTS:-}" ] && import -window root "$PAGE_AT_REST_SHOTS/$1.png" 2>/dev/null || true
}
# Signs in on the sign-in page of window $1 with the keyboard: the e-mail field is the page's first
# stop, the password its second, and Enter sends the form.
sign_in() {
  xdotool windowactivate --sync "$1" 2>/dev/null || xdotool windowfocus "$1"
  sleep 0.5
  # A press on the page's bare top left gives the page the keyboard without focusing a control.
  xdotool mousemove --window "$1" 60 120 click 1
  sleep 0.5
  xdotool key Tab
  xdotool type --delay 20 "$email"
  xdotool key Tab
  xdotool type --delay 20 "$password"
  xdotool key Return
  sleep 15  # the world loaded and settled
}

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
shot corvu-signin
echo "Corvu OS, sign-in page: $app_signin cores" >&2
app_world="n/a"
app_settings="n/a"
if [ "$signed_in" = 1 ]; then
  sign_in "$win"
  app_world="$(cores "$app")"
  shot corvu-world
  echo "Corvu OS, world: $app_world cores" >&2
  # The menu's Settings entry (Ctrl+,) opens the settings window over the world.
  xdotool windowactivate --sync "$win" 2>/dev/null || true
  xdotool key ctrl+comma
  sleep 4
  app_settings="$(cores "$app")"
  shot corvu-settings
  echo "Corvu OS, settings: $app_settings cores" >&2
fi
xdotool windowminimize "$win"
sleep 2
app_min="$(cores "$app")"
xdotool windowactivate "$win" 2>/dev/null || xdotool windowmap "$win" 2>/dev/null || true
kill "$app" 2>/dev/null || true
wait "$app" 2>/dev/null || true

browser_signin="n/a"
browser_world="n/a"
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
  shot chromium-signin
  echo "Chromium app window, sign-in page: $browser_signin cores" >&2
  if [ "$signed_in" = 1 ]; then
    sign_in "$bwin"
    browser_world="$(cores "$br")"
    shot chromium-world
    echo "Chromium app window, world: $browser_world cores" >&2
  fi
  xdotool windowminimize "$bwin"
  sleep 2
  browser_min="$(cores "$br")"
  kill "$br" 2>/dev/null || true
  wait "$br" 2>/dev/null || true
fi

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-24s %12s %16s\n' "cores over ${seconds} s" "Corvu OS" "Chromium app"
printf '%-24s %12s %16s\n' "sign-in page" "$app_signin" "$browser_signin"
printf '%-24s %12s %16s\n' "world (signed in)" "$app_world" "$browser_world"
# Chromium's app window has no menu to open the settings window from.
printf '%-24s %12s %16s\n' "settings pane" "$app_settings" "n/a"
printf '%-24s %12s %16s\n' "minimised" "$app_min" "$browser_min"
echo "goal: <= 1.5 cores visible, ~0 minimised"
