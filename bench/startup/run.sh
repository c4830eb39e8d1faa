#!/usr/bin/env bash
# Start-up and memory of Corvu OS against a floor: a minimal GTK 3 + WebKitGTK 4.1 window that
# this script builds itself. Prints, for each: time from start to the main window's first paint
# (median of runs) and the idle proportional memory (PSS summed over the process and its
# children), then the ratios; and the embedded asset table's size against the uncompressed dist.
#   bench/startup/run.sh [build-dir] [runs]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${1:-$root/build/default}"
runs="${2:-5}"
program="$build/src/corvu-os"
[ -x "$program" ] || { echo "bench: $program not built" >&2; exit 1; }
for tool in Xvfb xdotool import convert gcc pkg-config; do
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

fifo="$work/display"
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
pids+=($!)
read -r -t 15 number <"$fifo"
export DISPLAY=":$number"

now_ms() { date +%s%3N; }

# Milliseconds until a window with this title shows more than a handful of colours.
first_paint_ms() {
  local title="$1" start="$2" id colours
  for _ in $(seq 1 600); do
    id="$(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | head -1 || true)"
    if [ -n "$id" ]; then
      # Only the page area counts: a menu bar alone must not pass for the page's first paint.
      colours="$(import -window "$id" png:- 2>/dev/null |
        convert png:- -crop 1400x700+20+150 +repage -format %k info: 2>/dev/null || echo 0)"
      if [ "${colours:-0}" -gt 16 ]; then
        echo $(($(now_ms) - start))
        return 0
      fi
    fi
    sleep 0.02
  done
  echo -1
}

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

measure() {  # name title command... -> "median_ms pss_kb"
  local title="$1"
  shift
  local times=() pss=0
  for r in $(seq 1 "$runs"); do
    local home="$work/home-$r-$RANDOM"
    mkdir -p "$home/run"
    chmod 700 "$home/run"
    local start
    start="$(now_ms)"
    env HOME="$home" XDG_RUNTIME_DIR="$home/run" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
      "$@" >/dev/null 2>&1 &
    local pid=$!
    times+=("$(first_paint_ms "$title" "$start")")
    if [ "$r" -eq "$runs" ]; then
      sleep 5  # idle
      pss="$(pss_kb "$pid")"
    fi
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  local median
  median="$(printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')"
  echo "$median $pss"
}

# The floor shows the same page from disk when the web front end is built, so both sides paint
# the same content and the difference is the program's own cost.
floor_page=()
[ -f "$root/web/dist/index.html" ] && floor_page=("$root/web/dist")
read -r floor_ms floor_pss < <(measure "Corvu Floor" "$floor" "${floor_page[@]}")
read -r app_ms app_pss < <(measure "Corvu OS" "$program")

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b <= 0) print "n/a"; else printf "%.2f", a / b }'; }
printf '%-28s %12s %12s %8s\n' "" "Corvu OS" "floor" "ratio"
printf '%-28s %10s ms %10s ms %8s\n' "start to first paint" "$app_ms" "$floor_ms" "$(ratio "$app_ms" "$floor_ms")"
printf '%-28s %9s KiB %9s KiB %8s\n' "idle PSS (all processes)" "$app_pss" "$floor_pss" "$(ratio "$app_pss" "$floor_pss")"

dist="$root/web/dist"
table_obj="$(find "$build" -name 'asset_table_data.cpp.o' | head -1)"
if [ -d "$dist" ] && [ -n "$table_obj" ]; then
  dist_bytes="$(find "$dist" -type f -printf '%s\n' | awk '{s += $1} END {print s + 0}')"
  table_bytes="$(size -A "$table_obj" | awk '$1 ~ /^\.(l?rodata|data)/ {s += $2} END {print s + 0}')"
  printf '%-28s %9s B   %9s B   %8s\n' "asset table vs dist" "$table_bytes" "$dist_bytes" "$(ratio "$table_bytes" "$dist_bytes")"
fi
