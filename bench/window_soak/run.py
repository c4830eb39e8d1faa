#!/usr/bin/python3
"""A long session in the real Corvu OS window, with its memory sampled: round after round, every
view of the navigation in turn, a chat message answered, and an entry of the knowledge folder
written on disk by another program (as an editor saves it). After each round the proportional
set size (PSS) of the program and of every process below it (the web processes) is read from
/proc/<pid>/smaps_rollup, with their private part (PSS also moves when another program that maps
the same libraries starts or ends). Prints the samples, then the growth from the end of the first minutes
to the end against its goal (at most 5 %).

  bench/window_soak/run.py [minutes, default 60] [build folder, default build/default]
                           [--env NAME=VALUE ...] [--webgl] [--name NAME] [--no-handles]
                           [--only views|chat|knowledge] [--round-seconds S]
                           [--pair VIEW [--switches N]] [--cards BATCHES]

--env adds to the program's environment (e.g. WEBKIT_SKIA_ENABLE_CPU_RENDERING=0 for WebKit's
painting on GL where the machine has no GPU); --webgl keeps the page's 3-D world and sea, which
the journeys switch off. A web process that ends during the run (a crash) is counted; a round that
fails ends the run with the samples so far. --no-handles does the steps by scripts in the page,
so the WebDriver session keeps no element of it.
--pair VIEW runs no rounds: it switches between the world and VIEW N times (800 unless --switches
says), each as soon as the page shows the last, and prints the web processes' PSS and private
memory every 20 switches and their growth per switch, to tell which view's coming and going the
growth follows in minutes (the private part does not move when another program that maps the same
libraries starts or ends, so runs can go side by side).
--cards BATCHES runs no rounds either: in the world it raises eight permission requests from the
cloud, answers each and waits for the stack to empty, BATCHES times, and prints the growth per card.
The web process's PSS swings by 30-50 MB between samples as its collections come and go, so a
short run's figure is mostly that swing: two settings of the engine that 800 switches showed alike
(518 and 595 KB a switch for Integrations, 572 and 573 for Automations) gave 454 and 900, and 725
and 517, over 200.

The world is the journeys' own (tests/journeys/world.py): a display, a bus, a keyring and the
stand-in cloud of its own; as root it runs in a network namespace of its own for the cloud's
fixed port. Screenshots and logs land in build/window-soak[-NAME]/."""
import argparse
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "journeys"))

WARM_UP_MINUTES = 5
GOAL_GROWTH = 0.05
CLOUD_ORIGIN = "http://localhost:8420"


def own_network():
    if os.environ.get("CORVU_SOAK_NETNS") == "1":
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        return
    if os.geteuid() == 0 and shutil.which("unshare") and shutil.which("ip"):
        os.execvpe("unshare", ["unshare", "--net", sys.executable, *sys.argv],
                   dict(os.environ, CORVU_SOAK_NETNS="1"))


def tree_of(root_pid):
    """The pid and every live descendant of it."""
    parent = {}
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            with open(f"/proc/{d}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if fields[0] != "Z":
            parent[int(d)] = int(fields[1])
    tree, grew = {root_pid}, True
    while grew:
        more = {p for p, pp in parent.items() if pp in tree and p not in tree}
        tree |= more
        grew = bool(more)
    return tree


def memory_kb(pids):
    """(PSS, private memory) of `pids` in KB. PSS shares a library's pages among every process that
    maps them, so it rises when another program using WebKit ends; the private part is the
    window's own."""
    pss = private = 0
    for p in pids:
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        pss += int(line.split()[1])
                    elif line.startswith(("Private_Clean:", "Private_Dirty:")):
                        private += int(line.split()[1])
        except OSError:
            pass  # ended between the listing and the read
    return pss, private


def world_for(name, artefacts, build, run_name=""):
    """The journeys' world for the program built in `build`, in a network of its own, with its
    artefacts in build/<artefacts>[-<run_name>]; None (said on standard error) when the program or
    the stand-in is not built. Shared with bench/page_at_rest/views.py."""
    program = os.path.join(os.path.abspath(build), "src", "corvu-os")
    standin = os.path.join(ROOT, "cloud-standin", "dist", "src", "main.js")
    for need in (program, standin):
        if not os.path.exists(need):
            print(f"bench: {need} is not built", file=sys.stderr)
            return None
    own_network()
    from world import World
    folder = os.path.join(ROOT, "build", artefacts + (f"-{run_name}" if run_name else ""))
    return World(name, standin, program, folder, CLOUD_ORIGIN)


def add_world_arguments(ap):
    """The options world_for and signed_in take, added to `ap` after the bench's own positional:
    the build folder, variables for the program (NAME=VALUE, again and again) and the run's name.
    Shared with bench/page_at_rest/views.py."""
    ap.add_argument("build", nargs="?", default=os.path.join(ROOT, "build", "default"))
    ap.add_argument("--env", action="append", default=[], metavar="NAME=VALUE")
    ap.add_argument("--name", default="", help="a name for the run's artefacts, for runs side by side")


def env_of(args):
    """The variables that --env gave, as signed_in takes them."""
    return dict(e.split("=", 1) for e in args.env)


def signed_in(w, webgl, env):
    """Starts the program in `w` with `env` added and signs in; answers the page."""
    import journeys
    page = journeys.open_program(w, webgl=webgl, env=env)
    journeys.sign_in(page, journeys.USER_EMAIL, journeys.USER_PASSWORD)
    journeys.wait_signed_in(page)
    return page


def web_processes(pids):
    return {p for p in pids if comm_of(p).startswith("WebKitWebProces")}


def comm_of(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


def chat_once(page, n):
    from world import eventually
    if not page.all("complementary", "/^Conversation with /", exact=False):
        page.click("button", "/^Chat( —|$)/", exact=False)
    dock = page.find("complementary", "/^Conversation with /", exact=False, timeout=30)
    field = page.find("textbox", "/^Chat with /", exact=False, within=dock)
    field.click()
    text = f"soak message {n}"
    page.keys(text)
    page.keys("\ue007")  # Enter sends
    eventually(lambda: f"Noted: {text}" in page.text(), 60, f"the chat did not answer {text!r}")
    page.keys("\ue00c")  # Escape closes the drawer


class NoHandles:
    """The round's steps done by scripts in the page that hand back only counts and flags, so the
    WebDriver session keeps no element of the page (its handles keep elements alive, views that
    were left among them)."""

    def __init__(self, page):
        import page as pagemod
        body = pagemod.FIND_JS.rsplit("return out;", 1)[0]
        self.page = page
        self.count_js = body + "return out.length;"
        self.press_js = body + """if (!out.length) return false; const el = out[0];
if (el.disabled || el.getAttribute('aria-disabled') === 'true') return false;
el.scrollIntoView({block: 'center', inline: 'center', behavior: 'instant'});
if (el.tagName === 'TEXTAREA' || el.tagName === 'INPUT') el.focus(); else el.click();
return true;"""
        # Types into the focused field as React sees typing, then presses a key on it.
        self.type_js = """const [text, key] = arguments; const el = document.activeElement; if (!el) return false;
if (text !== null) {
  const proto = el.tagName === 'TEXTAREA' ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
  Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, text);
  el.dispatchEvent(new Event('input', {bubbles: true}));
}
if (key) for (const type of ['keydown', 'keyup']) el.dispatchEvent(new KeyboardEvent(type, {key, bubbles: true, cancelable: true}));
return true;"""

    def count(self, role, name, exact=True):
        return self.page.js(self.count_js, role, name, exact, None)

    def press(self, role, name, exact=True):
        from world import eventually
        eventually(lambda: self.page.js(self.press_js, role, name, exact, None), 30, f"could not press {role} {name!r}")

    def go_to(self, label):
        import re
        from world import eventually
        self.press("button", "Jump to a companion or view")
        eventually(lambda: self.count("listbox", "Destinations") > 0, 15, "no palette")
        self.press("option", f"/^{re.escape(label)}\\s*(current)?$/", exact=False)
        eventually(lambda: self.count("listbox", "Destinations") == 0, 15, "the palette stays")

    def chat_once(self, n):
        from world import eventually
        if not self.count("complementary", "/^Conversation with /", exact=False):
            self.press("button", "/^Chat( —|$)/", exact=False)
        self.press("textbox", "/^Chat with /", exact=False)
        text = f"soak message {n}"
        self.page.js(self.type_js, text, "Enter")
        eventually(lambda: f"Noted: {text}" in self.page.text(), 60, f"the chat did not answer {text!r}")
        self.page.js(self.type_js, None, "Escape")


# What the page holds in its document after a round, beside its memory: a view that leaves elements
# or canvases behind shows here. Not its animations: WebKit keeps each animation a script was
# handed, with its element, while the animation has a timeline, so counting them would keep
# the view shown at each sample.
DOM_COUNTS_JS = """return {nodes: document.getElementsByTagName('*').length,
canvases: document.getElementsByTagName('canvas').length};"""


def print_growth(counted, each, label, unit, per):
    """Prints the web processes' PSS and private memory at the first and the last samples of
    `counted` ((count, PSS KB, private KB) each) and their growth per `unit` between. Medians of
    `each` samples at either end: WebKit's allocator takes and gives memory in large steps."""
    import statistics
    between = statistics.median(s[0] for s in counted[-each:]) - statistics.median(s[0] for s in counted[:each])
    print()
    for k, what in ((1, "web PSS"), (2, "web private")):
        early, late = statistics.median(s[k] for s in counted[:each]), statistics.median(s[k] for s in counted[-each:])
        print(f"{label}: {what} {early / 1024:.1f} MB about {unit} {counted[1][0]}, {late / 1024:.1f} MB at the end: "
              f"{(late - early) / between:+.0f} KB {per}")
    print(f"load average at the end: {open('/proc/loadavg').read().strip()}")


SHOWN_VIEW_JS = "return document.querySelector('[data-testid=app-shell]')?.dataset.view ?? null;"
NAVIGATE_JS = "window.dispatchEvent(new CustomEvent('corvu-navigate', {detail: {path: arguments[0]}})); return true;"
PAIR_SAMPLE_EVERY = 20


def switch_pair(w, page, steps, label, switches):
    """Switches between `label` and the world `switches` times through the page's own navigation
    event, each as soon as the page shows the last, and prints the web processes' PSS every
    PAIR_SAMPLE_EVERY switches, then the growth per switch. The first 40 switches are left out of
    the figure: the page's first visits fill its caches."""
    import journeys
    from world import eventually
    ids = []
    for shown in (label, "World"):
        steps.go_to(shown)
        journeys.wait_view_shown(page, shown)
        ids.append(page.js(SHOWN_VIEW_JS))
    samples = []
    start = time.monotonic()
    for i in range(switches + 1):
        if i % PAIR_SAMPLE_EVERY == 0:
            kb, own = memory_kb(web_processes(tree_of(w.program.pid)))
            samples.append((i, kb, own))
            print(f"{time.monotonic() - start:7.1f} s  switch {i:5d}  web PSS {kb / 1024:8.1f} MB  private {own / 1024:8.1f} MB  "
                  f"page {page.js(DOM_COUNTS_JS)}", flush=True)
        if i == switches:
            break
        for view in ids:
            page.js(NAVIGATE_JS, view)
            eventually(lambda: page.js(SHOWN_VIEW_JS) == view, 15, f"the page did not show {view!r}")
    counted = [s for s in samples if s[0] >= 40]
    if len(counted) < 8:
        print(f"\nfewer than eight samples after switch 40: no growth figure (give --switches {40 + 8 * PAIR_SAMPLE_EVERY} or more)")
        return
    print_growth(counted, 4, f"{label} <-> World", "switch", "per switch (there and back)")


CARDS_JS = "return document.querySelectorAll('.approval-stack [data-testid=notification-card]').length;"
APPROVE_JS = """const open = [...document.querySelectorAll('.approval-stack button')]
  .filter((b) => (b.getAttribute('aria-label') || b.textContent).trim() === 'Approve' && !b.disabled);
if (!open.length) return 0; open[0].click(); return open.length;"""
CARDS_AT_ONCE = 8


def raise_cards(w, page, batches):
    """Raises CARDS_AT_ONCE permission requests from the cloud, one below the other, answers each,
    waits until the stack is empty, `batches` times, and prints the web processes' PSS and private
    memory every five batches, then their growth per card. Each card that comes or goes changes the
    stack's height, which the toasts below it follow."""
    import journeys
    from world import eventually
    samples = []
    n = 0

    def request(n, shown):
        w.cloud_call("POST", "/__test/push", {
            "event": "tool_approval_request", "email": journeys.USER_EMAIL,
            "data": {"approval_id": f"soak-{n}", "helper_name": "Scout", "tool_name": "GMAIL_SEND_EMAIL",
                     "display_detail": "subject=Rent"}})
        # The page's event stream may still be connecting: the same request again is the same card.
        end = time.monotonic() + 3
        while time.monotonic() < end:
            if page.js(CARDS_JS) >= shown:
                return True
            time.sleep(0.05)
        return False
    for b in range(batches + 1):
        if b % 5 == 0:
            kb, own = memory_kb(web_processes(tree_of(w.program.pid)))
            samples.append((n, kb, own))
            print(f"batch {b:4d}  cards {n:5d}  web PSS {kb / 1024:8.1f} MB  private {own / 1024:8.1f} MB", flush=True)
        if b == batches:
            break
        for i in range(CARDS_AT_ONCE):
            n += 1
            eventually(lambda: request(n, i + 1), 90, f"request {n} raised no card")
        for _ in range(CARDS_AT_ONCE):
            eventually(lambda: page.js(APPROVE_JS) > 0, 30, "no card to approve")
            time.sleep(0.25)
        eventually(lambda: page.js(CARDS_JS) == 0, 30, "the answered cards stay")
    counted = [s for s in samples if s[0] >= 40]
    if len(counted) < 6:
        print("\nfewer than six samples after card 40: no growth figure (give --cards 35 or more)")
        return
    print_growth(counted, 3, "permission cards", "card", "per card")


def write_entry(home, n):
    folder = os.path.join(home, "CorvuOS", "workspace", "knowledge")
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, f"soak note {n % 20}.md")
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        f.write(f"# Soak note {n % 20}\n\nRound {n}: what another program wrote here.\n" + "line\n" * (n % 50))
    os.replace(tmp, path)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("minutes", nargs="?", type=float, default=60.0)
    add_world_arguments(ap)
    ap.add_argument("--webgl", action="store_true")
    ap.add_argument("--only", choices=("views", "chat", "knowledge"),
                    help="each round does only this step, to tell which step the growth follows")
    ap.add_argument("--no-handles", action="store_true",
                    help="steps by scripts in the page, so WebDriver holds no element of it")
    ap.add_argument("--round-seconds", type=float, default=0.0,
                    help="each round takes at least this long (a user's pace; page_heap.mjs's rounds take about 18 s)")
    ap.add_argument("--pair", metavar="VIEW", help="no rounds: switch between the world and VIEW, and print the growth per switch")
    ap.add_argument("--cards", type=int, metavar="BATCHES",
                    help="no rounds: raise and answer permission requests in the world, eight at a time, BATCHES times")
    ap.add_argument("--switches", type=int, default=800, help="with --pair: how many switches (there and back)")
    args = ap.parse_args()
    minutes = args.minutes
    w = world_for("window_soak", "window-soak", args.build, args.name)
    if w is None:
        return 1
    import journeys

    samples = []  # (seconds since the start, rounds done, PSS in KB, processes)
    web_seen, web_ended, failure = set(), set(), None
    try:
        w.start()
        page = signed_in(w, args.webgl, env_of(args))
        painting = [line.split("] ", 1)[-1] for line in w.log_text().splitlines() if "paint on the processor" in line]
        print(f"painting: {painting[0] if painting else 'as WebKit chooses'}", flush=True)
        labels = [x for x in journeys.view_labels(page) if x != "Settings"]
        steps = NoHandles(page)
        print(f"views: {', '.join(labels)}", flush=True)
        if args.pair:
            switch_pair(w, page, steps, args.pair, args.switches)
            journeys.expect_clean_exit(w, journeys.close_window(w))
            return 0
        if args.cards:
            journeys.wait_view_shown(page, "World")
            raise_cards(w, page, args.cards)
            journeys.expect_clean_exit(w, journeys.close_window(w))
            return 0
        start = time.monotonic()
        end = start + minutes * 60
        n = 0
        while time.monotonic() < end:
            round_start = time.monotonic()
            try:
                for label in labels if args.only in (None, "views") else ():
                    if args.no_handles:
                        steps.go_to(label)
                    else:
                        journeys.go_to(page, label)
                    journeys.wait_view_shown(page, label)
                if args.only in (None, "chat"):
                    if args.no_handles:
                        steps.chat_once(n)
                    else:
                        chat_once(page, n)
                if args.only in (None, "knowledge"):
                    write_entry(w.home, n)
            except Exception as e:  # noqa: BLE001 - the run ends with what it has
                failure = f"round {n + 1} failed: {str(e).splitlines()[0] if str(e) else type(e).__name__}"
            n += 1
            pids = tree_of(w.program.pid)
            web = web_processes(pids)
            web_ended |= web_seen - web
            web_seen |= web
            kb, own = memory_kb(pids)
            web_kb = memory_kb(web)[0]
            try:
                dom = page.js(DOM_COUNTS_JS)
            except Exception:  # noqa: BLE001 - a count is extra
                dom = None
            at = time.monotonic() - start
            samples.append((at, n, kb, len(pids), own))
            print(f"{at / 60:6.1f} min  round {n:4d}  PSS {kb / 1024:8.1f} MB  private {own / 1024:8.1f} MB  "
                  f"processes {len(pids)}  web {web_kb / 1024:7.1f} MB  page {dom}", flush=True)
            if failure:
                print(failure, flush=True)
                break
            time.sleep(max(0.0, round_start + args.round_seconds - time.monotonic()))
        w.screenshot("end")
        if not failure:
            journeys.expect_clean_exit(w, journeys.close_window(w))
    finally:
        w.stop()

    print(f"\nweb processes that ended during the run (crashes): {len(web_ended)}")
    # A failed round's sample is after the failure (a crashed web process holds nothing).
    counted = samples[:-1] if failure else samples
    after_warm_up = [s for s in counted if s[0] >= WARM_UP_MINUTES * 60]
    if len(after_warm_up) < 2:
        print(f"\nfewer than two samples after the first {WARM_UP_MINUTES} minutes: no growth figure")
        return 0
    first, last = after_warm_up[0], after_warm_up[-1]
    peak = max(s[2] for s in samples)
    growth = (last[2] - first[2]) / first[2]
    print(f"\n{len(samples)} rounds in {samples[-1][0] / 60:.1f} min; PSS {first[2] / 1024:.1f} MB at "
          f"{first[0] / 60:.1f} min, {last[2] / 1024:.1f} MB at the end, peak {peak / 1024:.1f} MB")
    print(f"private memory {first[4] / 1024:.1f} MB at {first[0] / 60:.1f} min, {last[4] / 1024:.1f} MB at the end "
          f"({(last[4] - first[4]) / first[4] * 100:+.1f} %)")
    print(f"growth after the first {WARM_UP_MINUTES} minutes: {growth * 100:+.1f} % "
          f"(goal <= {GOAL_GROWTH * 100:.0f} %) {'ok' if growth <= GOAL_GROWTH else 'MISSED'}")
    print(f"load average at the end: {open('/proc/loadavg').read().strip()}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
