#!/usr/bin/env python3
"""Soak of the command host: 50,000 mixed requests (knowledge writes, reads and look-ups, skill
syncs, disk-state scans, log lines) while another program creates and removes files in the
watched knowledge folder. The host's anonymous memory is sampled every 5,000 replies; the goal is
flat: at most 5 % growth from the first samples after warm-up (10,000 replies) to the last
(medians of three at each end).

  bench/host_soak/run.py [path/to/corvu-host] [requests]
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
HOST = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build/default/tests/host/corvu-host")
TOTAL = int(sys.argv[2]) if len(sys.argv) > 2 else 50_000
SAMPLE_EVERY = 5_000
WARM_UP = 10_000
GOAL = 1.05


def rss_anon_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("RssAnon:"):
                return int(line.split()[1])
    return -1


def requests(knowledge):
    for i in range(TOTAL):
        kind = i % 6
        n = (i // 6) % 300
        if kind == 0:
            front = json.dumps({"id": f"ke-{n}", "tags": ["soak"], "pinned": False, "created_by": "User", "wikilinks": []})
            yield "write_ke_to_disk", {"title": f"Entry {n}", "content": f"Body {i}", "folderPath": f"f{n % 10}", "frontmatterJson": front}
        elif kind == 1:
            yield "read_ke_from_disk", {"absPath": os.path.join(knowledge, f"f{n % 10}", f"Entry {n}.md")}
        elif kind == 2:
            yield "get_ke_id_by_path", {"absPath": os.path.join(knowledge, f"f{n % 10}", f"Entry {n}.md")}
        elif kind == 3:
            skill = {"slug": f"skill-{n % 40}", "name": f"Skill {n}", "description": "d", "instructions": "steps",
                     "documents": [{"title": "Doc", "content": "x" * 200, "is_endpoint_doc": False}],
                     "tools": [{"name": "t", "description": "", "http_method": "GET", "url_template": "http://127.0.0.1/x"}]}
            yield "sync_skill_to_disk", {"skillJson": json.dumps(skill)}
        elif kind == 4:
            yield ("get_ke_disk_state", {}) if i % 60 == 4 else ("is_path_accessible", {"path": knowledge})
        else:
            yield "log_from_webview", {"level": "info", "scope": "soak", "message": f"soak line {i}"}


def main():
    if not os.path.exists(HOST):
        print(f"host_soak: no command host at {HOST} (build the default preset first)")
        return 1
    top = tempfile.mkdtemp(prefix="corvu-soak-")
    home = os.path.join(top, "home")
    ws = os.path.join(top, "ws")
    os.makedirs(home)
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_DATA_HOME=os.path.join(home, ".local/share"), CORVU_WORKSPACE_DIR=ws)
    knowledge = os.path.join(ws, "workspace", "knowledge")
    host = subprocess.Popen([HOST], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            env=env, text=True, bufsize=1)
    stop = threading.Event()

    def feed():
        for i, (cmd, args) in enumerate(requests(knowledge)):
            host.stdin.write(json.dumps({"id": i, "cmd": cmd, "args": args}) + "\n")
        host.stdin.close()

    def stranger():
        # Another program making and removing notes in the watched folder.
        k = 0
        while not stop.is_set():
            if os.path.isdir(knowledge):
                p = os.path.join(knowledge, f"stranger-{k}.md")
                try:
                    with open(p, "w") as f:
                        f.write("x")
                    os.remove(p)
                except OSError:
                    pass
                k += 1
            time.sleep(0.002)

    threading.Thread(target=feed, daemon=True).start()
    threading.Thread(target=stranger, daemon=True).start()
    samples = []
    replies = errors = 0
    started = time.monotonic()
    for line in host.stdout:
        msg = json.loads(line)
        if msg.get("id") is None:
            continue
        replies += 1
        errors += "err" in msg
        if replies % SAMPLE_EVERY == 0:
            samples.append((replies, rss_anon_kib(host.pid)))
        if replies == TOTAL:
            break
    stop.set()
    host.wait(timeout=60)
    shutil.rmtree(top, ignore_errors=True)
    took = time.monotonic() - started
    print("replies  rss_anon_kib")
    for n, kib in samples:
        print(f"{n:7d}  {kib}")
    # Medians of three samples at each end, so one sample taken mid-burst does not decide.
    settled = [kib for n, kib in samples if n >= WARM_UP]
    if len(settled) < 6 or min(settled) <= 0:
        print("host_soak: too few samples")
        return 1
    base = sorted(settled[:3])[1]
    last = sorted(settled[-3:])[1]
    growth = last / base
    print(f"host_soak: {replies} replies ({errors} errors) in {took:.1f} s; growth after warm-up {growth:.3f}x "
          f"({'within' if growth <= GOAL else 'over'} the goal of {GOAL}x)")
    return 0 if growth <= GOAL else 1


if __name__ == "__main__":
    sys.exit(main())
