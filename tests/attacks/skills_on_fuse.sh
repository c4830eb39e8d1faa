#!/usr/bin/env bash
# Skill saves on a FUSE pass-through folder whose file system has no rename flags (libfuse 2: the
# kernel answers RENAME_EXCHANGE and RENAME_NOREPLACE with EINVAL), by hand, as root:
#   tests/attacks/skills_on_fuse.sh [build-dir] [trials]     (needs /dev/fuse and python3-fusepy)
# Three plain saves must answer their count; then the command host is killed (SIGKILL) at random
# moments of a save, started again (its start-up sweep runs), and the skill must be the old or the
# new one whole, with nothing of the swap left beside it.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build/default}
trials=${2:-30}
host=$build/tests/host/corvu-host
[ -x "$host" ] || { echo "No command host at $host; build the target corvu-host first." >&2; exit 2; }
/usr/bin/python3 -c 'import fusepy' 2>/dev/null || { echo "python3-fusepy is not installed." >&2; exit 2; }

work=$(mktemp -d)
mkdir -p "$work/back" "$work/mnt" "$work/home"
/usr/bin/python3 "$here/tests/attacks/passthrough_fs.py" "$work/back" "$work/mnt" > "$work/fuse.log" 2>&1 &
fuse_pid=$!
trap 'umount "$work/mnt" 2>/dev/null || true; kill "$fuse_pid" 2>/dev/null || true; wait "$fuse_pid" 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 100); do mountpoint -q "$work/mnt" && break; sleep 0.05; done
mountpoint -q "$work/mnt" || { echo "The pass-through did not mount: $(cat "$work/fuse.log")" >&2; exit 2; }

HOST=$host WS=$work/mnt/ws HOME_DIR=$work/home TRIALS=$trials /usr/bin/python3 - <<'PY'
import json, os, random, signal, subprocess, sys, time
env = dict(os.environ, HOME=os.environ['HOME_DIR'], CORVU_WORKSPACE_DIR=os.environ['WS'])
skills = os.environ['WS'] + '/workspace/skills'
def skill(v, size=64 * 1024):
    docs = [{'title': f'Doc{i}', 'content': f'BEGIN v{v}\n' + chr(97 + v % 26) * size + f'\nEND v{v}\n'} for i in range(3)]
    return {'slug': 'crm', 'name': 'CRM', 'documents': docs}
def start():
    return subprocess.Popen([os.environ['HOST']], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, env=env, text=True)
def call(p, i, cmd, args):
    p.stdin.write(json.dumps({'id': i, 'cmd': cmd, 'args': args}) + '\n'); p.stdin.flush()
    while True:
        line = json.loads(p.stdout.readline())
        if line.get('id') == i: return line
def version():  # the save whose three documents are all on disk whole, or None
    vs = set()
    for i in range(3):
        t = open(f'{skills}/crm/Doc{i}.md').read()
        v = int(t.split('\n', 1)[0].split('v')[1])
        if t != skill(v)['documents'][i]['content']: return None
        vs.add(v)
    return vs.pop() if len(vs) == 1 else None
bad = 0
p = start()
for v in (1, 2, 3):
    r = call(p, v, 'sync_skill_to_disk', {'skillJson': json.dumps(skill(v))})
    if r.get('ok') != 4: bad += 1; print('save', v, 'answered', r)
p.stdin.close(); p.wait()
if version() != 3: bad += 1; print('after three saves the skill is', version())
random.seed(28); outcomes = set()
for t in range(int(os.environ['TRIALS'])):
    p = start(); call(p, 1, 'host_platform', {})
    before = version()
    p.stdin.write(json.dumps({'id': 2, 'cmd': 'sync_skill_to_disk', 'args': {'skillJson': json.dumps(skill(10 + t))}}) + '\n')
    p.stdin.flush()
    time.sleep(random.uniform(0, 0.25))
    p.send_signal(signal.SIGKILL); p.wait()
    q = start(); call(q, 1, 'host_platform', {}); q.stdin.close(); q.wait()
    v, left = version(), sorted(os.listdir(skills))
    outcomes.add('old' if v == before else 'new' if v == 10 + t else 'torn')
    if v not in (before, 10 + t) or left != ['crm']: bad += 1; print('trial', t, 'skill', v, 'was', before, 'folder', left)
print(f"{os.environ['TRIALS']} killed saves on FUSE: {bad} bad, outcomes {sorted(outcomes)}")
sys.exit(1 if bad else 0)
PY
