#!/usr/bin/env bash
# Start-up and memory of Corvu OS against a floor: a minimal GTK 3 + WebKitGTK 4.1 window that
# this script builds itself. Prints, for each: time from start to the main window's first paint
# (median of runs, the two taking turns) and the idle proportional memory (PSS summed over the
# process and its children), then the ratios and the load; and the embedded asset table's size
# against the uncompressed dist.
#   bench/startup/run.sh [build-dir] [runs]
# Environment: STARTUP_DISPLAY (the X display number to use; default: Xvfb picks a free one).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${1:-$root/build/default}"
runs="${2:-5}"
program="$build/src/corvu-os"
[ -x "$program" ] || { echo "bench: $program not built" >&2; exit 1; }
for tool in Xvfb xdpyinfo gcc pkg-config; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing" >&2; exit 1; }
done

work="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

floor="$work/floor"
gcc -O2 -o "$floor" "$here/floor.c" $(pkg-config --cflags --libs gtk+-3.0 webkit2gtk-4.1)

. "$here/../xvfb.sh"
start_xvfb "${STARTUP_DISPLAY:-}"

now_ms() { date +%s%3N; }

waiter="$work/paint_wait"
gcc -O2 -o "$waiter" "$here/paint_wait.c" $(pkg-config --cflags --libs x11)

pss_kb() {
  local pid="$1" total=0 p kids
  local all=("$pid")
  local i=0
  while [ $i -lt ${#all[@]} ]; do
    kids="$(pgrep -P "${all[$i]}" || true)"
    for p in $kids; do all+=("$p"); done
    i=$((i + 1))
  done
  for p in "${all[@]}"; do
    v="$(awk '/^Pss:/ {print $2}' "/proc/$p/smaps_rollup" 2>/dev/null || echo 0)"
    total=$((total + ${v:-0}))
  done
  echo "$total"
}

# One start of one side: "paint_ms mapped_ms"; the last run of a side also leaves its idle PSS in
# $work/<side>.pss.
run_once() {  # side title last command...
  local side="$1" title="$2" last="$3"
  shift 3
  local home="$work/home-$side-$RANDOM"
  mkdir -p "$home/run"
  chmod 700 "$home/run"
  local start pid result
  start="$(now_ms)"
  env HOME="$home" XDG_RUNTIME_DIR="$home/run" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
    "$@" >/dev/null 2>&1 &
  pid=$!
  result="$("$waiter" "$title" "$start" 30000 || true)"
  if [ "$last" = 1 ]; then
    sleep 5  # idle
    pss_kb "$pid" >"$work/$side.pss"
  fi
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  echo "$result"
}

median() { sort -n | awk '{a[NR]=$1} END {print (NR ? a[int((NR+1)/2)] : -1)}'; }

# The floor shows the same page from disk when the web front end is built, so both sides paint
# the same content and the difference is the program's own cost. The sides take turns, so a
# change in the machine's load falls on both.
floor_page=()
[ -f "$root/web/dist/index.html" ] && floor_page=("$root/web/dist")
load_before="$(cut -d' ' -f1-3 /proc/loadavg)"
: >"$work/floor.runs"
: >"$work/app.runs"
for r in $(seq 1 "$runs"); do
  last=0
  [ "$r" -eq "$runs" ] && last=1
  run_once floor "Corvu Floor" "$last" "$floor" "${floor_page[@]}" >>"$work/floor.runs"
  run_once app "Corvu OS" "$last" "$program" >>"$work/app.runs"
done
load_after="$(cut -d' ' -f1-3 /proc/loadavg)"
floor_ms="$(awk '{print $1}' "$work/floor.runs" | median)"
app_ms="$(awk '{print $1}' "$work/app.runs" | median)"
floor_map="$(awk '{print $2}' "$work/floor.runs" | median)"
app_map="$(awk '{print $2}' "$work/app.runs" | median)"
floor_pss="$(cat "$work/floor.pss")"
app_pss="$(cat "$work/app.pss")"

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b <= 0) print "n/a"; else printf "%.2f", a / b }'; }
echo "runs (paint ms): Corvu OS $(awk '{printf "%s ", $1}' "$work/app.runs")| floor $(awk '{printf "%s ", $1}' "$work/floor.runs")"
echo "load average: $load_before before, $load_after after ($(nproc) processors)"
printf '%-28s %12s %12s %8s\n' "medians of $runs runs" "Corvu OS" "floor" "ratio"
printf '%-28s %10s ms %10s ms %8s\n' "start to window shown" "$app_map" "$floor_map" "$(ratio "$app_map" "$floor_map")"
printf '%-28s %10s ms %10s ms %8s\n' "start to first paint" "$app_ms" "$floor_ms" "$(ratio "$app_ms" "$floor_ms")"
printf '%-28s %9s KiB %9s KiB %8s\n' "idle PSS (all processes)" "$app_pss" "$floor_pss" "$(ratio "$app_pss" "$floor_pss")"
echo "goal: first paint <= 1.3 x the floor"

dist="$root/web/dist"
table_obj="$(find "$build" -name 'asset_table_data.cpp.o' | head -1)"
if [ -d "$dist" ] && [ -n "$table_obj" ]; then
  dist_bytes="$(find "$dist" -type f -printf '%s\n' | awk '{s += $1} END {print s + 0}')"
  table_bytes="$(size -A "$table_obj" | awk '$1 ~ /^\.(l?rodata|data)/ {s += $2} END {print s + 0}')"
  printf '%-28s %9s B   %9s B   %8s\n' "asset table vs dist" "$table_bytes" "$dist_bytes" "$(ratio "$table_bytes" "$dist_bytes")"
fi
