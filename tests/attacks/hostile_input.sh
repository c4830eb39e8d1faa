#!/usr/bin/env bash
# The hostile-input attacks, runnable by hand against a built command host:
#   tests/attacks/hostile_input.sh [build-dir]      (default build/default)
# Each attack must answer every request with exactly one reply, within its time bound, and leave
# nothing planted outside changed. CI runs the quick cases as the HostileFiles tests of
# workspace_tests; this script adds the long runs (CORVU_ATTACK_ROUNDS, default 5).
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build/default}
host=$build/tests/host/corvu-host
rounds=${CORVU_ATTACK_ROUNDS:-5}
[ -x "$host" ] || { echo "No command host at $host; build the target corvu-host first." >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share
export CORVU_WORKSPACE_DIR=$work/root
mkdir -p "$HOME" "$CORVU_WORKSPACE_DIR/workspace/knowledge" "$CORVU_WORKSPACE_DIR/.config"
knowledge=$CORVU_WORKSPACE_DIR/workspace/knowledge
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Sends the request lines in $1 to the host (with a time bound) and checks one reply per id.
run_host() {
  local requests=$1 bound=$2 out=$work/out.txt
  if ! timeout "$bound" "$host" --no-setup < "$requests" > "$out" 2> "$work/err.txt"; then
    fail "the host did not finish within ${bound}s (or crashed) on $(basename "$requests")"
    return
  fi
  local sent got
  sent=$(grep -c '"id":' "$requests" || true)
  got=$(grep -c '"id":[0-9]' "$out" || true)
  [ "$sent" = "$got" ] || fail "$(basename "$requests"): $sent requests, $got replies"
}

deep() { python3 -c "import sys; n=int(sys.argv[1]); print('['*n + ']'*n)" "$1"; }

# 1. Nesting: in the arguments, in JSON text inside arguments, in files read at grant time.
nest=$work/nest.jsonl
d=$(deep 60000)
{
  echo "{\"id\":1,\"cmd\":\"host_platform\",\"args\":{\"x\":$d}}"
  printf '{"id":2,"cmd":"sync_all_kes_to_disk","args":{"entriesJson":"%s"}}\n' "$d"
  printf '{"id":3,"cmd":"sync_all_skills_to_disk","args":{"skillsJson":"%s"}}\n' "$d"
  printf '{"id":4,"cmd":"sync_skill_to_disk","args":{"skillJson":"{\\"slug\\":\\"s\\",\\"x\\":%s}"}}\n' "$d"
  echo '{"id":5,"cmd":"grant_folder_access","args":{"path":"/tmp","label":"t"}}'
} > "$nest"
echo "{\"granted_folders\":[],\"x\":$(deep 20000)}" > "$CORVU_WORKSPACE_DIR/.config/workspace.json"
before=$(sha256sum "$CORVU_WORKSPACE_DIR/.config/workspace.json")
run_host "$nest" 20
[ "$before" = "$(sha256sum "$CORVU_WORKSPACE_DIR/.config/workspace.json")" ] || fail "a nested workspace.json was rewritten"
rm -f "$CORVU_WORKSPACE_DIR/.config/workspace.json"

# 2. Long paths: 64 KB relative paths to every path command.
long=$(python3 -c "print('a/' * 32768)")
paths=$work/paths.jsonl
{
  echo "{\"id\":1,\"cmd\":\"delete_ke_from_disk\",\"args\":{\"relPath\":\"$long\"}}"
  echo "{\"id\":2,\"cmd\":\"read_ke_from_disk\",\"args\":{\"absPath\":\"$knowledge/$long\"}}"
  echo "{\"id\":3,\"cmd\":\"write_ke_to_disk\",\"args\":{\"title\":\"t\",\"content\":\"\",\"folderPath\":\"$long\",\"frontmatterJson\":\"{}\"}}"
  echo "{\"id\":4,\"cmd\":\"ensure_ke_folder\",\"args\":{\"folderPath\":\"$long\"}}"
} > "$paths"
run_host "$paths" 10

# 3. FIFOs and devices in place of the files the program reads.
mkfifo "$knowledge/fifo.md"
ln -s /dev/zero "$knowledge/zero.md"
mkfifo "$CORVU_WORKSPACE_DIR/.config/workspace.json"
reads=$work/reads.jsonl
{
  echo "{\"id\":1,\"cmd\":\"read_ke_from_disk\",\"args\":{\"absPath\":\"$knowledge/fifo.md\"}}"
  echo "{\"id\":2,\"cmd\":\"read_ke_from_disk\",\"args\":{\"absPath\":\"$knowledge/zero.md\"}}"
  echo '{"id":3,"cmd":"get_ke_disk_state","args":{}}'
  echo '{"id":4,"cmd":"get_workspace_info","args":{}}'
  echo '{"id":5,"cmd":"grant_folder_access","args":{"path":"/tmp","label":"t"}}'
} > "$reads"
run_host "$reads" 10
rm -f "$knowledge/fifo.md" "$knowledge/zero.md" "$CORVU_WORKSPACE_DIR/.config/workspace.json"

# 4. The rename-exchange race and exports through links, repeated.
if [ -x "$build/tests/workspace/workspace_tests" ]; then
  "$build/tests/workspace/workspace_tests" --gtest_filter='HostileFiles.*Swapped*:HostileFiles.Exports*' \
    --gtest_repeat="$rounds" > "$work/race.txt" 2>&1 || fail "the race or export attack escaped: see $work/race.txt"
fi

# 5. Agents that die mid-run leaving a process of their own session with an empty environment, and
#    three agents that ignore SIGTERM at exit: nothing of theirs survives, in every round.
if [ -x "$build/tests/claude_bridge/claude_bridge_host_tests" ]; then
  "$build/tests/claude_bridge/claude_bridge_host_tests" \
    --gtest_filter='HostBridgeTest.AnAgentThatEndsMidRunLeavesNoOrphans:HostBridgeTest.ThreeAgents*' \
    --gtest_repeat="${CORVU_AGENT_ROUNDS:-20}" > "$work/agents.txt" 2>&1 || fail "an agent's process survived: see $work/agents.txt"
fi

if [ "$failures" -eq 0 ]; then echo "All hostile-input attacks answered; nothing escaped."; else exit 1; fi
