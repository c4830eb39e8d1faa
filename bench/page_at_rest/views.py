#!/usr/bin/python3
"""What the real Corvu OS window costs at rest on every view of its navigation: processor time of
the program and every process below it (the web processes included) over a stretch of seconds on
each view, signed in, with the page's 3-D world and sea on as a user has them; then the world and
a static view while another application (xterm) has the focus, and the window minimised. Beside
each figure, the page's frame callbacks and timers a second over the same stretch, so a view that
should be still but draws shows where.

  bench/page_at_rest/views.py [seconds per stretch, default 10] [build folder, default build/default]
                              [--env NAME=VALUE ...] [--no-webgl] [--shots] [--callers] [--threads] [--name NAME]

The world is the journeys' own (tests/journeys/world.py): a display with openbox, a bus, a
keyring and the stand-in cloud; as root it runs in a network namespace of its own for the
cloud's fixed port. --shots keeps a screenshot of each stretch in build/page-at-rest-views[-NAME]/.
Goals: a static view at most 0.05 cores, one over the world's scenes (the world, the Marketplace,
the settings pane) at most 1.5 on the software renderer, minimised 0.00, and another application focused at most the
static figure."""
import argparse
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "journeys"))
sys.path.insert(0, os.path.join(ROOT, "bench", "window_soak"))

CLOUD_ORIGIN = "http://localhost:8420"
ANIMATED = {"World", "Marketplace", "Settings"}  # views over the world's scenes (the settings pane lies over it)
GOAL_STATIC, GOAL_ANIMATED = 0.05, 1.5
SETTLE_S = 4

# Counts the page's frame callbacks and timers from here on (wrapping the window's own), so
# a stretch can say how often the page woke.
COUNT_WAKES_JS = r"""
if (!window.__restCounts) {
  const c = (window.__restCounts = { raf: 0, timer: 0, callers: {} });
  // Where a wake was asked for: the first frame of the stack outside this wrapper.
  const note = () => {
    const at = (new Error().stack || "").split("\n")[2] || "?";
    const key = at.replace(/^\s*at\s*/, "").replace(/corvu:\/\/localhost\//, "").slice(0, 120);
    c.callers[key] = (c.callers[key] || 0) + 1;
  };
  const raf = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (f) => { note(); return raf((t) => { c.raf++; f(t); }); };
  const st = window.setTimeout.bind(window);
  window.setTimeout = (f, ms, ...a) => { note(); return st(typeof f === "function" ? (...b) => { c.timer++; f(...b); } : f, ms, ...a); };
  const si = window.setInterval.bind(window);
  window.setInterval = (f, ms, ...a) => { note(); return si(typeof f === "function" ? (...b) => { c.timer++; f(...b); } : f, ms, ...a); };
}
const c = window.__restCounts;
const callers = c.callers;
c.callers = {};
return { raf: c.raf, timer: c.timer, callers };
"""


def ticks(pids):
    total = 0
    for p in pids:
        try:
            with open(f"/proc/{p}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])
        except (OSError, IndexError, ValueError):
            pass
    return total


def thread_ticks(pids):
    """(process name, thread name) -> clock ticks, over every thread of `pids`."""
    out = {}
    for p in pids:
        try:
            with open(f"/proc/{p}/comm") as f:
                proc = f.read().strip()
            tids = os.listdir(f"/proc/{p}/task")
        except OSError:
            continue
        for t in tids:
            try:
                with open(f"/proc/{p}/task/{t}/stat") as f:
                    head, rest = f.read().rsplit(")", 1)
                fields = rest.split()
                key = (proc, head.split("(", 1)[1])
                out[key] = out.get(key, 0) + int(fields[11]) + int(fields[12])
            except (OSError, IndexError, ValueError):
                pass
    return out


def stretch(w, page, seconds, counts=True):
    """Cores used by the program's tree over `seconds`, and the page's wakes a second then (None
    when the page is not asked: asking would itself wake it)."""
    from run import tree_of
    hz = os.sysconf("SC_CLK_TCK")
    before = page.js(COUNT_WAKES_JS) if counts else None
    pids = tree_of(w.program.pid)
    a, ta, t0 = ticks(pids), thread_ticks(pids), time.monotonic()
    time.sleep(seconds)
    b, tb, t1 = ticks(pids), thread_ticks(pids), time.monotonic()
    cores = (b - a) / hz / (t1 - t0)
    busiest = sorted(((v - ta.get(k, 0), k) for k, v in tb.items()), reverse=True)[:5]
    stretch.threads = [(f"{k[0]}/{k[1]}", d / hz / (t1 - t0)) for d, k in busiest if d > 0]
    if not counts:
        return cores, None
    after = page.js(COUNT_WAKES_JS)
    wakes = {k: (after[k] - before[k]) / (t1 - t0) for k in ("raf", "timer")}
    wakes["callers"] = sorted(after["callers"].items(), key=lambda kv: -kv[1])[:4]
    return cores, wakes


def main():
    from run import add_world_arguments, env_of, signed_in, world_for
    ap = argparse.ArgumentParser()
    ap.add_argument("seconds", nargs="?", type=float, default=10.0)
    add_world_arguments(ap)
    ap.add_argument("--no-webgl", action="store_true")
    ap.add_argument("--shots", action="store_true")
    ap.add_argument("--callers", action="store_true", help="print where the page asked for its wakes")
    ap.add_argument("--threads", action="store_true", help="print the busiest threads of each stretch")
    args = ap.parse_args()
    w = world_for("page_at_rest", "page-at-rest-views", args.build, args.name)
    if w is None:
        return 1
    import journeys
    from world import eventually

    rows = []  # (what, cores, wakes, goal)
    try:
        w.start()
        page = signed_in(w, not args.no_webgl, env_of(args))
        labels = journeys.view_labels(page)
        print(f"views: {', '.join(labels)}", flush=True)

        def measure(what, goal, counts=True):
            time.sleep(SETTLE_S)
            cores, wakes = stretch(w, page, args.seconds, counts)
            rows.append((what, cores, wakes, goal))
            woke = f"  frames {wakes['raf']:5.1f}/s  timers {wakes['timer']:5.1f}/s" if wakes else ""
            print(f"{what:36s} {cores:5.2f} cores{woke}", flush=True)
            if args.threads:
                print("    " + ", ".join(f"{name} {c:.2f}" for name, c in stretch.threads), flush=True)
            if wakes and args.callers:
                for at, n in wakes["callers"]:
                    print(f"    {n / args.seconds:6.1f}/s  {at}", flush=True)
            if args.shots:
                w.screenshot(what.replace(" ", "-").replace(",", ""), display=True)

        for label in labels:
            journeys.go_to(page, label)
            journeys.wait_view_shown(page, label)
            # The pointer rests away from the page, as when the user reads.
            measure(label, GOAL_ANIMATED if label in ANIMATED else GOAL_STATIC)

        # Another application focused over the window: the world showing, then a static view.
        other = subprocess.Popen(["xterm", "-geometry", "60x10+40+40"], env=w.env(), stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL, start_new_session=True)
        try:
            for label in ("World", next(x for x in labels if x not in ANIMATED and x != "Settings")):
                journeys.go_to(page, label)
                journeys.wait_view_shown(page, label)
                env = w.env()
                xt = eventually(lambda: subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(other.pid)],
                                                       env=env, capture_output=True, text=True).stdout.split(), 20,
                                "xterm did not map")
                subprocess.run(["xdotool", "windowactivate", "--sync", xt[-1]], env=env, capture_output=True, timeout=10)
                measure(f"{label}, xterm focused", GOAL_STATIC)
        finally:
            other.terminate()
            other.wait()

        journeys.go_to(page, "World")
        journeys.wait_view_shown(page, "World")
        env = w.env()
        win = eventually(lambda: w.window_ids("Corvu OS"), 20, "no window titled Corvu OS")[0]
        subprocess.run(["xdotool", "windowminimize", "--sync", win], env=env, capture_output=True, timeout=10)
        measure("World, minimised", 0.0, counts=False)
        subprocess.run(["xdotool", "windowactivate", "--sync", win], env=env, capture_output=True, timeout=10)
        journeys.expect_clean_exit(w, journeys.close_window(w))
    finally:
        w.stop()

    print(f"\nload average: {open('/proc/loadavg').read().strip()}")
    print(f"{'cores over ' + str(args.seconds) + ' s':36s} {'cores':>6s} {'goal':>6s}")
    for what, cores, _, goal in rows:
        ok = cores <= goal + 0.005
        print(f"{what:36s} {cores:6.2f} {goal:6.2f} {'ok' if ok else 'MISSED'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
