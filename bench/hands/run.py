#!/usr/bin/python3
"""What the companion's hands cost: one tool round trip (a call at the stand-in's tool endpoint →
the page's action bridge over the tenant stream → the native command → the page's answer → the
call's reply) against the same native command through the command host, and a 10-step task run by
the real `claude` agent from the stand-in's scripted model against the sum of its steps run
directly. Goals: the round trip at most 1.5× the direct command; the task's steps through the
endpoint at most 1.5× the same steps direct. "Plus the agent's own overhead": a round trip is timed
from the tool call's request to its reply at the endpoint, so the agent's own time (its model turn,
its tool-call parsing) is outside it; for the task it is printed beside the ratio.

  python3 bench/hands/run.py [build-dir] [rounds]

The world is the journeys' own (tests/journeys/world.py): Xvfb with openbox, a private bus and
keyring, the stand-in cloud, the real program for automation with Mousepad open beside it. The
stand-in keeps a state folder as `scripts/run` has it, so the exchange pays the state writes a real
run pays. As root it runs in a network namespace of its own (the page's cloud port is fixed).
CORVU_BENCH_STANDIN names another stand-in build to measure (an older one, to compare). Each
round trip runs beside the same command through the command host and the same command invoked by
the page itself, in turn, so all three see the same machine; the machine's load is printed. Exits 1
when a goal is missed."""
import json
import os
import shutil
import statistics
import subprocess
import sys
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "../.."))
sys.path.insert(0, os.path.join(ROOT, "tests/journeys"))

GOAL = 1.5
ORIGIN = "http://localhost:8420"  # the page's cloud origin, as the program is built
# The round trips: the tool and its arguments, the command and the host's arguments, and the
# arguments the page's action bridge gives the command for that tool.
ROUND_TRIPS = [("list_apps", {}, "local_list_apps", {}, {}),
               ("describe_screen", {"app": "Mousepad"}, "local_describe_screen", {"app": "Mousepad"},
                {"app": "Mousepad", "maxElements": None, "monitor": None}),
               ("capture_screen", {}, "local_capture_screen", {}, {"monitor": None})]
# Times `n` runs of a step in the page (its arguments after `n`). The page's clock counts whole
# milliseconds, so a figure is a mean of many. They run in one go after the round trips: a
# driver's call just before a round trip would slow the page down for it.
def page_timed_js(step):
    return """
  const n = arguments[0], done = arguments[arguments.length - 1], a = [...arguments].slice(1, -1);
  (async () => {
    const out = [];
    for (let i = 0; i < n; i++) {
      const t = performance.now();
      %s
      out.push(performance.now() - t);
    }
    return out;
  })().then(done, (e) => done('failed: ' + String(e)));
""" % step


PAGE_INVOKE_JS = page_timed_js("await window.__CORVU_IPC__.invoke(a[0], a[1]);")
# The least the exchange can cost in this page: each order needs two requests of the page (the
# claim and the answer), here to a route that answers at once.
PAGE_POSTS_JS = page_timed_js("""
      for (const [path, body] of [['/claim', { handle: 'none' }], ['/result', { request_id: 'none', result: null, error: null }]]) {
        const r = await fetch(a[0] + path, { method: 'POST', headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ' + a[1] }, body: JSON.stringify(body) });
        await r.text();
      }""")
# Reading verbs: no grant card and no driving throttle between the steps.
TASK = [("list_apps", {}, "local_list_apps", {}),
        ("describe_screen", {"app": "Mousepad"}, "local_describe_screen", {"app": "Mousepad"}),
        ("find_on_screen", {"query": "File", "app": "Mousepad"}, "local_find_on_screen", {"query": "File", "app": "Mousepad"}),
        ("capture_screen", {}, "local_capture_screen", {}),
        ("accessibility_status", {}, "local_accessibility_status", {}),
        ("watch_status", {}, "local_watch_status", {}),
        ("list_apps", {}, "local_list_apps", {}),
        ("describe_screen", {}, "local_describe_screen", {}),
        ("find_on_screen", {"query": "Edit"}, "local_find_on_screen", {"query": "Edit"}),
        ("capture_screen", {"monitor": "main"}, "local_capture_screen", {"monitor": "main"})]


def own_network():
    if os.environ.get("CORVU_BENCH_NETNS") == "1":
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        return
    if os.geteuid() == 0 and shutil.which("unshare") and shutil.which("ip"):
        os.execvpe("unshare", ["unshare", "--net", sys.executable, *sys.argv],
                   dict(os.environ, CORVU_BENCH_NETNS="1"))


class Host:
    """corvu-host on pipes in the world's session: one request at a time, timed to its reply."""

    def __init__(self, binary, env):
        self.p = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                  env=env, text=True, bufsize=1)
        self.n = 0

    def call(self, cmd, args):
        self.n += 1
        t0 = time.perf_counter()
        self.p.stdin.write(json.dumps({"id": self.n, "cmd": cmd, "args": args}) + "\n")
        self.p.stdin.flush()
        while True:
            line = self.p.stdout.readline()
            if not line:
                raise RuntimeError("corvu-host ended")
            reply = json.loads(line)
            if reply.get("id") == self.n:
                if "err" in reply:
                    raise RuntimeError(f"{cmd}: {reply['err']}")
                return (time.perf_counter() - t0) * 1000

    def close(self):
        self.p.stdin.close()
        self.p.wait(timeout=30)


def endpoint(w, jwt, helper_id):
    n = [0]

    def call(tool, args):
        n[0] += 1
        body = json.dumps({"jsonrpc": "2.0", "id": n[0], "method": "tools/call", "params": {"name": tool, "arguments": args}})
        req = urllib.request.Request(f"{w.cloud}/api/mcp/message?helper_id={helper_id}", data=body.encode(), method="POST",
                                     headers={"Content-Type": "application/json", "Authorization": f"Bearer {jwt}"})
        t0 = time.perf_counter()
        with urllib.request.urlopen(req, timeout=200) as r:
            reply = json.loads(r.read())
        ms = (time.perf_counter() - t0) * 1000
        if reply["result"]["isError"]:
            raise RuntimeError(f"{tool}: {reply['result']['content'][0]['text']}")
        return ms
    return call


def load():
    return "load {:.1f} {:.1f} {:.1f} on {} cores".format(*os.getloadavg(), len(os.sched_getaffinity(0)))


def page_invoke(page, cmd, args, n):
    ms = page.s.execute_async(PAGE_INVOKE_JS, n, cmd, args)
    if isinstance(ms, str):
        raise RuntimeError(f"{cmd} in the page: {ms}")
    return ms


def split_of(w, n):
    """The last `n` calls laid beside the page's claims and answers, which the stand-in logged."""
    calls = [c for c in w.cloud_call("GET", "/__test/mcp/calls")["calls"] if c["method"] == "tools/call"][-n:]
    reqs = w.cloud_call("GET", "/__test/requests")["requests"]
    claims = [r["at_ms"] for r in reqs if r["path"] == "/api/local-actions/claim"][-n:]
    results = [r["at_ms"] for r in reqs if r["path"] == "/api/local-actions/result"][-n:]
    if not (len(calls) == len(claims) == len(results) == n):
        return "(the logs do not pair up)"
    hear = statistics.median(cl - c["at_ms"] for c, cl in zip(calls, claims))
    run = statistics.median(rs - cl for cl, rs in zip(claims, results))
    back = statistics.median(c["at_ms"] + c["outcome"]["duration_ms"] - rs for c, rs in zip(calls, results))
    return (f"order to the page's claim {hear:.0f} ms, claim to the page's answer (the command and its "
            f"invoke) {run:.0f} ms, answer to the call's reply {back:.0f} ms")


def main():
    own_network()
    build = sys.argv[1] if len(sys.argv) > 1 and sys.argv[1] else os.path.join(ROOT, "build/default")
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 30
    program = os.path.join(build, "src/corvu-os")
    host_bin = os.path.join(build, "tests/host/corvu-host")
    standin = os.environ.get("CORVU_BENCH_STANDIN") or os.path.join(ROOT, "cloud-standin/dist/src/main.js")
    for path in (program, host_bin, standin):
        if not os.path.exists(path):
            print(f"bench: {path} is not built", file=sys.stderr)
            return 2
    os.environ.setdefault("CORVU_REAL_CLAUDE_DIR", os.path.join(ROOT, "build/agent/node_modules/.bin"))
    import journeys  # noqa: F401 - first: it brings in the journey files in their order
    import hands_journey as hj
    from world import World

    w = World("bench-hands", standin, program, os.path.join(ROOT, "build/bench-hands"), ORIGIN)
    spawn = w.spawn

    def spawn_with_state(argv, log_name, **kw):
        # The stand-in as `scripts/run` starts it: with a state folder it writes after requests.
        if argv[:2] == ["node", standin]:
            argv = [*argv, "--state", os.path.join(w.root, "standin-state")]
        return spawn(argv, log_name, **kw)
    w.spawn = spawn_with_state
    try:
        print(f"bench: {load()}; stand-in {standin}")
        w.start()
        page, user = hj.ready_for_a_task(w, 9)
        editor = w.spawn(["mousepad"], "mousepad.log")
        hj.eventually(lambda: hj.mousepad_windows(w), 30, "Mousepad did not open")
        login = json.loads(urllib.request.urlopen(urllib.request.Request(
            f"{w.cloud}/api/auth/login", method="POST", headers={"Content-Type": "application/json"},
            data=json.dumps({"email": user["email"], "password": hj.hands_user(9)["password"]}).encode()), timeout=10).read())
        jwt = login["jwt"]
        helpers = json.loads(urllib.request.urlopen(urllib.request.Request(
            f"{w.cloud}/api/helpers", headers={"Authorization": f"Bearer {jwt}"}), timeout=10).read())
        helpers = helpers if isinstance(helpers, list) else helpers.get("helpers", [])
        lead = next(h for h in helpers if h.get("is_orchestrator"))
        tool = endpoint(w, jwt, lead["id"])
        host = Host(host_bin, w.env())

        # One round trip, many times, interleaved with the command host so both see the same
        # machine: a command that costs next to nothing natively (so the exchange's own cost
        # shows), and two that work. Then the page invokes the same command itself.
        ratios = {}
        for name, args, cmd, cargs, pargs in ROUND_TRIPS:
            for _ in range(3):
                tool(name, args)
                host.call(cmd, cargs)
            via, direct = [], []
            for _ in range(rounds):
                via.append(tool(name, args))
                direct.append(host.call(cmd, cargs))
            inside = page_invoke(page, cmd, pargs, rounds)
            m_via, m_direct, m_inside = statistics.median(via), statistics.median(direct), statistics.mean(inside)
            ratios[name] = m_via / m_direct
            print(f"  {name}: where the exchange's time goes (medians): " + split_of(w, rounds))
            print(f"  {name}: the same command invoked by the page itself {m_inside:.1f} ms (mean), so the road "
                  f"around it costs {m_via - m_inside:.1f} ms and the command in the window {m_inside - m_direct:+.1f} ms "
                  f"against the command host; {load()}")
            def spread(ms):
                ms = sorted(ms)
                return f"p10 {ms[len(ms) // 10]:.1f}, p90 {ms[int(0.9 * len(ms))]:.1f}"
            print(f"{name} round trip: through the tool endpoint median {m_via:.1f} ms ({spread(via)}), "
                  f"through the command host {m_direct:.1f} ms ({spread(direct)}); "
                  f"{ratios[name]:.2f}× (goal ≤ {GOAL}×), the exchange's own {m_via - m_direct:.1f} ms")

        posts = page.s.execute_async(PAGE_POSTS_JS, rounds, f"{ORIGIN}/api/local-actions", jwt)
        if isinstance(posts, str):
            raise RuntimeError(f"the page's requests: {posts}")
        print(f"the page's two requests of an exchange, to a route that answers at once: {statistics.mean(posts):.1f} ms (mean); {load()}")

        # The 10-step task: once directly, then by the real agent through the endpoint.
        steps_direct = [host.call(cmd, args) for _, _, cmd, args in TASK]
        host.close()
        w.cloud_call("DELETE", "/__test/mcp/calls")
        w.cloud_call("DELETE", "/__test/model/requests")
        script = [{"tool": hj.P + name, "input": args} for name, args, _, _ in TASK] + [{"text": "Ten steps done."}]
        w.cloud_call("POST", "/__test/model/script", {"replies": script})
        hj.send(page, "take ten looks at my screen")
        hj.follow(page, lambda: "Ten steps done." in hj.replies(page), 300, "the ten-step task did not finish", allow=None)
        calls = hj.hand_calls(w)
        if len(calls) != len(TASK) or any(c["outcome"]["is_error"] for c in calls):
            raise RuntimeError(f"the task's steps did not all succeed: {[(c['tool'], c.get('outcome')) for c in calls]}")
        turns = [r for r in w.cloud_call("GET", "/__test/model/requests")["requests"] if r["main_loop"]]
        first = next(r for r in turns if "take ten looks" in r["last_user_text"])
        wall = turns[-1]["at_ms"] - first["at_ms"]
        through = sum(c["outcome"]["duration_ms"] for c in calls)
        direct_sum = sum(steps_direct)
        agent = (wall - through) / len(TASK)
        task_ratio = through / direct_sum
        print(f"10-step task: {wall} ms from the agent's first model request to its last; its steps took "
              f"{through} ms at the endpoint against {direct_sum:.0f} ms run directly ({task_ratio:.2f}×, goal ≤ {GOAL}×); "
              f"the agent's own time {agent:.0f} ms a step")
        editor.terminate()
        state = os.path.join(w.root, "standin-state", "standin.json")
        if os.path.exists(state):
            print(f"the stand-in's state file after {len(ROUND_TRIPS) * (rounds + 3) + len(TASK)} round trips: "
                  f"{os.path.getsize(state) / 1024:.0f} KiB")
        print(f"bench: {load()}")
        missed = [what for what, r in [*((f"the {n} round trip", r) for n, r in ratios.items()), ("the task's steps", task_ratio)]
                  if r > GOAL]
        if missed:
            print(f"bench: goal missed for {', '.join(missed)}", file=sys.stderr)
            return 1
        return 0
    finally:
        w.stop()


if __name__ == "__main__":
    sys.exit(main())
