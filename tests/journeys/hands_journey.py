"""The companion's hands: a task asked in the chat and done on the desktop by the user's own agent.
The real `claude` agent answers from the stand-in's scripted model, whose script calls the tool
endpoint's hand tools in order; each call goes from the stand-in to the page's action bridge, the
program's permission layer, action gate and consent cards, and Debian's own Mousepad. What the
model got back (tool results, the screenshot) is read from the stand-in's request log; what the
user saw (cards, the driving banner, the chat) from the page."""
import json
import os
import subprocess
import time

import webdriver
from journeys import BANNER_JS, agent_bin_dir, agent_processes, close_window, cloud_saw, expect_clean_exit, \
    flip_switch, open_pane, open_program, open_settings, point_agent_at_standin, sign_in, switch_state, \
    wait_action_stream, wait_signed_in
from world import JourneyFailure, eventually

P = "mcp__corvu-tools__"
AGENT_KEY = "sk-ant-journey-hands"
NOTE = "Einkaufsliste für Freitag: Äpfel, Brötchen, 2 × Kaffee ☕ — nicht vergessen!"
ASK = "open Mousepad, write a short note and save it as note.txt in Documents"
DONE = "Done: your note is saved as note.txt in Documents."
# The agent's sessions are started by the page; a turn sent before the tool server answered its
# list would not offer the tools.
STOP_SENTENCE = "The user hit STOP"
OFF_LIMITS = "That app is off-limits"


def hands_user(n):
    return {"email": f"hands{n}@example.com", "password": "hands journey password", "name": "Hal Hands",
            "billing_mode": "byo", "byo_key_set": False, "onboarding_complete": True}


def ready_for_a_task(w, n, expected_errors=()):
    """A user with her own agent, chat switched to it in the key pane (reached from the settings
    list), machine access on: what a user does once before asking for a task."""
    agents = agent_bin_dir()
    if not os.access(os.path.join(agents, "claude"), os.X_OK):
        raise JourneyFailure(f"no agent at {agents} (scripts/setup installs it)")
    if not os.access("/usr/bin/mousepad", os.X_OK):
        raise JourneyFailure("Mousepad is not installed (scripts/setup installs it)")
    user = w.add_account(**hands_user(n))
    point_agent_at_standin(w, AGENT_KEY)
    os.makedirs(os.path.join(w.home, "Documents"), exist_ok=True)
    page = open_program(w, expected_errors=list(expected_errors),
                        env={"PATH": f"{os.path.abspath(agents)}:/usr/bin:/bin"})
    sign_in(page, user["email"], hands_user(n)["password"])
    wait_signed_in(page)
    open_settings(page)
    open_pane(page, "Machine access")
    eventually(lambda: "who can see this computer" in page.text().lower(), 30, "the machine card did not show")
    if switch_state(page, "Machine access") != "true":
        flip_switch(page, "Machine access")
    open_pane(page, "Model key")
    page.find("radiogroup", "What runs on the key", timeout=30)
    page.click("radio", "Claude Code for chat")
    eventually(lambda: page.find("radio", "Claude Code for chat").attr("aria-checked") == "true", 20,
               "the choice of Claude Code for chat did not hold")
    eventually(lambda: "claude (found on PATH)" in page.text(), 60,
               f"the key pane did not find the agent: {page.text()[-600:]!r}")
    page.step("machine access on, chat through Claude Code")
    page.click("button", "Close settings")
    eventually(lambda: not page.all("dialog", "Settings"), 15, "the settings window did not close")
    eventually(lambda: agent_processes(w), 60, "the switch started no agent process")
    wait_action_stream(w, user["id"])
    return page, user


def dock(page):
    if not page.all("complementary", "/^Conversation with /", exact=False):
        page.click("button", "/^Chat( —|$)/", exact=False)
    return page.find("complementary", "/^Conversation with /", exact=False, timeout=30)


def send(page, text):
    d = dock(page)
    field = page.find("textbox", "/^Chat with /", exact=False, within=d)
    field.click()
    page.keys(text)
    eventually(lambda: page.find("textbox", "/^Chat with /", exact=False, within=d).prop("value") == text, 15,
               "the chat field did not take the message")
    page.keys("\ue007")


def replies(page):
    """The companion's settled replies in the chat, in order."""
    return page.js("return Array.from(document.querySelectorAll("
                   "'[data-testid=conversation-dock] [data-testid=assistant-message] .chat-reply'))"
                   ".map((m) => m.firstChild ? m.firstChild.textContent.trim() : '')")


def follow(page, done, timeout, what, allow=True, on_tick=None):
    """Watches a task as the user does: answers the grant cards that come up (Allow, or Not now;
    with `allow` None it leaves them), notes every state of the driving banner, until `done()`
    holds."""
    seen = {"banners": [], "cards": 0}
    deadline = time.monotonic() + timeout
    while True:
        try:
            b = page.js(BANNER_JS)
        except webdriver.WebDriverError:  # the page was between two renders: read it next time
            b = None
        if b and (not seen["banners"] or seen["banners"][-1] != b):
            seen["banners"].append(b)
        button = "/^Allow Corvu to use /" if allow else "Not now"
        cards = page.all("button", button, exact=not allow) if allow is not None else []
        if cards:
            seen["cards"] += 1
            try:
                cards[0].click()
            except Exception:  # noqa: BLE001 - the card closed itself under the pointer: it was answered
                pass
            if not on_tick:
                page.step(f"grant card {seen['cards']}")
        if on_tick:
            on_tick(seen)
        if done():
            return seen
        if time.monotonic() > deadline:
            raise JourneyFailure(f"{what} (after {timeout} s; banner states {seen['banners']}, chat {replies(page)[-4:]})")
        time.sleep(0.2)


def model_turns(w):
    return [r for r in w.cloud_call("GET", "/__test/model/requests")["requests"] if r["main_loop"]]


def tool_results(w):
    """Every tool result the model got, in order."""
    return [t for r in model_turns(w) for t in r["tool_results"]]


def hand_calls(w):
    return [c for c in w.cloud_call("GET", "/__test/mcp/calls")["calls"] if c["method"] == "tools/call"]


def keep_logs(w, tag):
    for name, path in (("model-requests", "/__test/model/requests"), ("tool-calls", "/__test/mcp/calls")):
        with open(os.path.join(w.artefacts, f"{tag}-{name}.json"), "w") as f:
            json.dump(w.cloud_call("GET", path), f, indent=1)


def mousepad_windows(w):
    r = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "mousepad"], env=w.env(),
                       capture_output=True, timeout=10)
    return [x for x in r.stdout.decode().split() if x]


def quit_the_editor(w):
    """Mousepad is the user's application, not the program's: it stays when the program ends, so
    the user closes it first (as its process, the way the world ends what it started)."""
    import signal
    mine = f"HOME={w.home}".encode()
    for d in os.listdir("/proc"):
        try:
            with open(f"/proc/{d}/cmdline", "rb") as f:
                cmd = f.read()
            with open(f"/proc/{d}/environ", "rb") as f:
                env = f.read().split(b"\0")
        except OSError:
            continue
        if cmd.startswith(b"/usr/bin/mousepad") and mine in env:
            os.kill(int(d), signal.SIGTERM)
    eventually(lambda: not mousepad_windows(w), 15, "Mousepad did not quit")


def window_title(w, wid):
    r = subprocess.run(["xdotool", "getwindowname", wid], env=w.env(), capture_output=True, timeout=10)
    return r.stdout.decode().strip()


# The task. Before each tool the model says what it does next: the chat shows those lines as the
# task's steps.
# The locator of the document's tab in a screen description, as a model picks it out.
DOCUMENT_TAB = r'"locator":"(TabItem\\t[^"]*)"'


def note_script(path):
    return [
        {"text": "Let me see what's open.", "tool": P + "list_apps"},
        {"text": "Opening Mousepad.", "tool": P + "open_app", "input": {"app": "Mousepad"}},
        # A model takes a moment before its next step: the launched editor's window is up by then.
        {"text": "Looking at its window.", "tool": P + "describe_screen", "input": {"app": "Mousepad"},
         "first_delay_ms": 2500},
        # The first step that drives Mousepad: its grant card comes up and is answered while the
        # press waits, and the press then finds the tab by the locator the description gave.
        {"text": "Picking the document's tab.", "tool": P + "click_element",
         "input": {"app": "Mousepad"}, "input_from": {"locator": DOCUMENT_TAB}},
        {"text": "And at the screen.", "tool": P + "capture_screen"},
        # Into the document: a click inside the editor's window, which openbox places at the top
        # left of this display (the screen description gives its place and size).
        {"text": "Into the document.", "tool": P + "click_at", "input": {"nx": 0.2, "ny": 0.3}},
        {"text": "Writing your note.", "tool": P + "type_text", "input": {"app": "Mousepad", "text": NOTE}},
        # The editor takes the typed keys in at its own pace after they were sent; a model reads
        # the answer before its next step, and the description then shows them all.
        {"text": "Checking what I wrote.", "tool": P + "describe_screen", "input": {"app": "Mousepad"},
         "first_delay_ms": 1000},
        # Driving runs at most three actions a second: the model reads its description first.
        {"text": "Saving it.", "tool": P + "press_keys", "input": {"app": "Mousepad", "chord": "ctrl+s"},
         "first_delay_ms": 1200},
        {"text": "The save dialog.", "tool": P + "find_on_screen", "input": {"query": "Name", "app": "Mousepad"},
         "first_delay_ms": 1500},
        {"text": "Naming it.", "tool": P + "type_text", "input": {"app": "Mousepad", "text": path}},
        # A moment for the dialog to take in the name (it reads the folder it names) before Return.
        {"text": "Confirming.", "tool": P + "press_keys", "input": {"app": "Mousepad", "chord": "return"},
         "first_delay_ms": 1500},
        {"text": DONE, "pieces": 6, "piece_delay_ms": 120},
    ]


NOTE_TOOLS = ["list_apps", "open_app", "describe_screen", "click_element", "capture_screen", "click_at", "type_text",
              "describe_screen", "press_keys", "find_on_screen", "type_text", "press_keys"]


def edits_of(description):
    """The values of the editable texts in a screen description."""
    found = []

    def walk(e):
        if e["role"] == "Edit":
            found.append(e["value"])
        for c in e["children"]:
            walk(c)
    for d in json.loads(description)["displays"]:
        for a in d["apps"]:
            for e in (a.get("snapshot") or {}).get("elements", []):
                walk(e)
    return found


def companion_writes_a_note_in_mousepad(w):
    page, user = ready_for_a_task(w, 1)
    path = os.path.join(w.home, "Documents", "note.txt")
    w.cloud_call("POST", "/__test/model/script", {"replies": note_script(path)})
    send(page, ASK)
    try:
        seen = follow(page, lambda: DONE in replies(page), 240, "the task did not finish")
    finally:
        keep_logs(w, "task")
    page.step("task done")
    w.screenshot("the desktop after the task", display=True)

    # The file is there with exactly the text the companion typed.
    eventually(lambda: os.path.exists(path), 15, f"no {path} was saved")
    with open(path, "rb") as f:
        saved = f.read()
    if saved.rstrip(b"\n") != NOTE.encode("utf-8"):
        raise JourneyFailure(f"note.txt holds {saved!r}, not the typed note")

    # The tools ran in order for her companion; each result reached the model, none refused.
    calls = hand_calls(w)
    if [c["tool"] for c in calls] != NOTE_TOOLS or any(c["user_id"] != user["id"] for c in calls):
        raise JourneyFailure(f"the tool calls were not the task's, in order: {[(c['tool'], c.get('outcome')) for c in calls]}")
    failed = [(c["tool"], c["outcome"]["text"]) for c in calls if c["outcome"]["is_error"]]
    if failed:
        raise JourneyFailure(f"steps of the task were refused: {failed}")
    results = tool_results(w)
    if len(results) != len(NOTE_TOOLS):
        raise JourneyFailure(f"the model got {len(results)} tool results, not {len(NOTE_TOOLS)}")
    for tool, r, c in zip(NOTE_TOOLS, results, calls):
        if r["is_error"] or c["outcome"]["text"][:200] not in r["text"]:
            raise JourneyFailure(f"the model did not get {tool}'s result: {r} (the endpoint answered {c['outcome']})")
    # The screenshot went to the model as a PNG of the display's size, beside the displays' words.
    shot = results[NOTE_TOOLS.index("capture_screen")]
    # (The agent notes beside it where it kept the picture.)
    words = json.loads(shot["text"].split("\n")[0])
    size = (words["displays"][0]["width"], words["displays"][0]["height"])
    if [(i["media_type"], i["width"], i["height"]) for i in shot["images"]] != [("image/png", *size)] or size != (1512, 1000):
        raise JourneyFailure(f"the screenshot did not reach the model as one 1512 × 1000 PNG: {shot['images']}, {words}")
    typed = NOTE_TOOLS.index("type_text")
    if "Typed" not in results[typed]["text"]:
        raise JourneyFailure(f"typing answered {results[typed]['text']!r}")
    # The press after the card found the tab the description named.
    pressed = results[NOTE_TOOLS.index("click_element")]
    if not pressed["text"].startswith('Pressed "') or "in Mousepad." not in pressed["text"]:
        raise JourneyFailure(f"the press after the grant card answered {pressed['text']!r}")
    # The description after the typing shows the document's text as the text view's value.
    if NOTE not in edits_of(results[typed + 1]["text"]):
        raise JourneyFailure(f"the description after typing does not hold the note: {edits_of(results[typed + 1]['text'])}")

    # The user saw it happen: the card, the banner naming the companion, the steps in the chat.
    if seen["cards"] < 1:
        raise JourneyFailure("no grant card asked before Mousepad was driven")
    if not any(b["mode"] == "driving" and b["label"].lower() == "corvu is driving" for b in seen["banners"]):
        raise JourneyFailure(f"the driving banner never named the companion: {seen['banners']}")
    steps = [s["text"] for s in note_script(path) if s.get("text")]
    shown = replies(page)
    missing = [s for s in steps if s not in shown]
    if missing:
        raise JourneyFailure(f"the chat does not show the task's steps {missing}: {shown}")
    # And each tool as a step of the companion's trail, the step rows kept with the replies.
    transcript = page.js("return document.querySelector('[data-testid=conversation-dock]').innerText")
    rows = [t for t in ("List apps", "Open app", "Describe screen", "Click element", "Capture screen", "Click at",
                        "Type text", "Press keys", "Find on screen") if t not in transcript]
    if rows:
        raise JourneyFailure(f"the chat shows no step rows for {rows}: {transcript[-1500:]!r}")
    if cloud_saw(w, "POST", "/__test/local-actions"):
        raise JourneyFailure("an action was ordered through the test route")
    quit_the_editor(w)
    expect_clean_exit(w, close_window(w))


def stop_mid_task_then_resume(w):
    # The actions refused while stopped answer their sentence: expected here.
    page, user = ready_for_a_task(w, 2, expected_errors=[r"answered an error: \"The user hit STOP"])
    long_text = "A long text, typed before the user stops the task. " * 20
    w.cloud_call("POST", "/__test/model/script", {"replies": [
        {"text": "Opening Mousepad.", "tool": P + "open_app", "input": {"app": "Mousepad"}},
        {"text": "Typing a text.", "tool": P + "type_text", "input": {"app": "Mousepad", "text": long_text},
         "first_delay_ms": 2500},
        {"text": "Saving it.", "tool": P + "press_keys", "input": {"app": "Mousepad", "chord": "ctrl+s"},
         "first_delay_ms": 4000},
        {"text": "Naming it.", "tool": P + "type_text", "input": {"app": "Mousepad", "text": "stopped.txt"}},
        {"text": "You stopped me, so I left it there."},
    ]})
    send(page, "type a text into Mousepad and save it")
    stopped = {"at": None}

    def stop_while_typing(seen):
        # Stop while the model takes its next step, once the typing is done.
        if stopped["at"] is None and any(c["tool"] == "type_text" and c.get("outcome") for c in hand_calls(w)):
            page.click("button", "Stop", timeout=30)
            stopped["at"] = time.monotonic()
            page.step("stopped mid-task")
    try:
        follow(page, lambda: "You stopped me, so I left it there." in replies(page), 240,
               "the task did not end after STOP", on_tick=stop_while_typing)
    finally:
        keep_logs(w, "stop")
    if stopped["at"] is None:
        raise JourneyFailure("the task never drove long enough to be stopped")
    if (page.js(BANNER_JS) or {}).get("mode") != "stopped":
        raise JourneyFailure(f"the banner does not show the stop: {page.js(BANNER_JS)}")
    # The next step after STOP answered the stop sentence to the model, and so did the one after;
    # nothing more reached Mousepad: no save dialog, no file.
    calls = hand_calls(w)
    typed = [c for c in calls if c["tool"] == "type_text"][0]
    if typed["outcome"]["is_error"]:
        raise JourneyFailure(f"the typing before STOP did not happen: {typed}")
    after = [c for c in calls if c["tool"] in ("press_keys",) or (c["tool"] == "type_text" and c["arguments"]["text"] == "stopped.txt")]
    if len(after) != 2 or not all(c["outcome"]["is_error"] and STOP_SENTENCE in c["outcome"]["text"] for c in after):
        raise JourneyFailure(f"the steps after STOP were not refused with the stop sentence: {[(c['tool'], c.get('outcome')) for c in calls]}")
    results = tool_results(w)
    if sum(1 for r in results if r["is_error"] and STOP_SENTENCE in r["text"]) < 2:
        raise JourneyFailure(f"the model did not hear the stop sentence: {results}")
    titles = [window_title(w, x) for x in mousepad_windows(w)]
    if any("Save" in t for t in titles) or os.path.exists(os.path.join(w.home, "stopped.txt")):
        raise JourneyFailure(f"something reached Mousepad after STOP: windows {titles}")

    # Resume in the banner, and a new task works.
    page.click("button", "Resume")
    eventually(lambda: (page.js(BANNER_JS) or {}).get("mode") != "stopped", 15, "Resume did not resume")
    page.step("resumed")
    w.cloud_call("POST", "/__test/model/script", {"replies": [
        {"text": "Typing again.", "tool": P + "type_text", "input": {"app": "Mousepad", "text": " And on."}},
        {"text": "Back at it: typed."},
    ]})
    before = len(hand_calls(w))
    send(page, "type a little more")
    follow(page, lambda: "Back at it: typed." in replies(page), 120, "the task after Resume did not finish")
    again = hand_calls(w)[before:]
    if [c["tool"] for c in again] != ["type_text"] or again[0]["outcome"]["is_error"]:
        raise JourneyFailure(f"the task after Resume did not type: {again}")
    page.step("a new task after resume")
    quit_the_editor(w)
    expect_clean_exit(w, close_window(w))


def companion_refused_on_the_road(w):
    page, user = ready_for_a_task(w, 3, expected_errors=[
        r"answered an error: \"That app is off-limits", r"answered an error: \"The user declined",
        r"answered an error: \"Corvu OS never", r"answered an error"])
    # A block-listed terminal, then typing into an app whose card the user declines.
    w.cloud_call("POST", "/__test/model/script", {"replies": [
        {"text": "Opening a terminal.", "tool": P + "open_app", "input": {"app": "xterm"}},
        {"text": "Then Mousepad.", "tool": P + "open_app", "input": {"app": "Mousepad"}},
        {"text": "Typing there.", "tool": P + "type_text", "input": {"app": "Mousepad", "text": "never typed"},
         "first_delay_ms": 2500},
        {"text": "I can't do that: a terminal is off-limits, and you said not now to Mousepad."},
    ]})
    send(page, "open a terminal, then type into Mousepad")
    try:
        seen = follow(page, lambda: any("I can't do that" in r for r in replies(page)), 180,
                      "the refused task did not end", allow=False)
    finally:
        keep_logs(w, "refused")
    results = tool_results(w)
    if len(results) != 3 or not results[0]["is_error"] or OFF_LIMITS not in results[0]["text"] or \
            not results[2]["is_error"]:
        raise JourneyFailure(f"the model did not get the two refusals: {results}")
    calls = hand_calls(w)
    # (The agent may add its own notes after a failed call's text.)
    if not results[2]["text"].startswith(calls[2]["outcome"]["text"]) or seen["cards"] < 1:
        raise JourneyFailure(f"the declined card did not reach the model as the program's sentence: {results[2]}, {calls[2]}")
    page.step("refusals answered")

    # A password field with the keyboard focus: typing there is refused.
    fixture = os.path.join(os.environ.get("CORVU_FIXTURES", os.path.join(os.path.dirname(__file__), "../fixtures")),
                           "perception-fixture-app.py")
    form = w.spawn(["/usr/bin/python3", fixture, "form", "--title", "Sign in", "--class", "signin-form",
                    "--geometry", "480x360+900+400"], "form.log", stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    eventually(lambda: form.stdout.readline().strip() == b"ready", 30, "the sign-in form did not show")
    w.cloud_call("DELETE", "/__test/model/requests")
    w.cloud_call("POST", "/__test/model/script", {"replies": [
        # (A moment first: a window just shown takes a while to be readable through accessibility.)
        {"text": "Finding the password field.", "tool": P + "find_on_screen", "input": {"query": "Password"},
         "first_delay_ms": 3000},
        # The form lies where it was placed: its password field's middle, as the search gives it.
        {"text": "Into it.", "tool": P + "click_at", "input": {"nx": 1141 / 1512, "ny": 549 / 1000}},
        {"text": "Typing.", "tool": P + "type_text", "input": {"app": "Perception-fixture-app", "text": "hunter3"}},
        {"text": "That is a password field: I may not type there."},
    ]})
    send(page, "type my password into the sign-in form")
    try:
        follow(page, lambda: "That is a password field: I may not type there." in replies(page), 120,
               "the password task did not end")
    finally:
        keep_logs(w, "password")
    r = tool_results(w)
    calls = hand_calls(w)[-3:]
    found = json.loads(r[0]["text"]) if r and not r[0]["is_error"] else []
    if not any(e["name"] == "Password" and e["secure"] for e in found) or r[1]["is_error"]:
        raise JourneyFailure(f"the password field was not found and clicked: {r[:2]}")
    if len(r) != 3 or not r[2]["is_error"] or not r[2]["text"].startswith(calls[2]["outcome"]["text"]) or \
            not r[2]["text"].startswith("A password prompt has secure"):
        raise JourneyFailure(f"typing into the password field was not refused to the model: {r}")
    form.stdin.write(b"report\n")
    form.stdin.flush()
    typed = json.loads(form.stdout.readline())
    if typed["password_keys"] or typed["password"]:
        raise JourneyFailure(f"keys reached the password field: {typed}")
    form.stdin.write(b"quit\n")
    form.stdin.flush()
    page.step("password field refused")

    # The companion's access switched off in Machine access: the endpoint orders nothing and asks
    # on screen.
    open_settings(page)
    open_pane(page, "Machine access")
    flip_switch(page, "Corvu may reach this computer")
    page.click("button", "Close settings")
    w.cloud_call("DELETE", "/__test/model/requests")
    w.cloud_call("POST", "/__test/model/script", {"replies": [
        {"text": "Looking.", "tool": P + "list_apps"},
        {"text": "My access to this computer is off; the card on your screen turns it on."},
    ]})
    send(page, "what is open on my computer?")
    follow(page, lambda: any("My access to this computer is off" in r for r in replies(page)), 120,
           "the task without access did not end", allow=None)
    r = tool_results(w)
    if len(r) != 1 or not r[0]["is_error"] or "Corvu is not allowed to use this computer" not in r[0]["text"]:
        raise JourneyFailure(f"the model did not hear that the companion's access is off: {r}")
    page.find("button", "/^Allow Corvu to use /", exact=False, timeout=20)
    page.step("machine access card")
    if cloud_saw(w, "POST", "/local-actions/claim"):
        pass  # claims of the first task; the point is that this one ordered nothing:
    last = hand_calls(w)[-1]
    if last["tool"] != "list_apps" or "not allowed" not in last["outcome"]["text"]:
        raise JourneyFailure(f"the call without access was not refused at the endpoint: {last}")

    # The program closed mid-task: the call in flight ends, and after a restart nothing of it
    # runs; a new task works.
    page.click("button", "/^Allow Corvu to use /", exact=False)
    w.cloud_call("POST", "/__test/model/script", {"replies": [
        {"text": "Typing into Mousepad.", "tool": P + "type_text", "input": {"app": "Mousepad", "text": "never typed"}},
        {"text": "Never seen."},
    ]})
    send(page, "type into Mousepad")
    eventually(lambda: page.all("button", "/^Allow Corvu to use Mousepad/", exact=False), 120,
               "the Mousepad card did not show")
    page.step("card up, closing the program")
    code = close_window(w)
    # The agent ended with the program, so its call was abandoned: it ends at once, unanswered.
    call = eventually(lambda: [c for c in hand_calls(w) if c["tool"] == "type_text" and c.get("outcome")][-1:], 15,
                      "the call of the closed program never ended")[0]
    if not call["outcome"]["is_error"]:
        raise JourneyFailure(f"the call of the closed program answered success: {call}")
    titles = [window_title(w, x) for x in mousepad_windows(w)]
    if any(t.startswith("*") for t in titles):
        raise JourneyFailure(f"text reached Mousepad after the program closed: {titles}")
    quit_the_editor(w)
    expect_clean_exit(w, code)

    # Started again, nothing of the abandoned task runs; a new task does.
    since = len(w.cloud_call("GET", "/__test/requests")["requests"])
    page = open_program(w, env={"PATH": f"{os.path.abspath(agent_bin_dir())}:/usr/bin:/bin"})
    wait_signed_in(page)
    wait_action_stream(w, user["id"])
    eventually(lambda: agent_processes(w), 60, "no agent session after the restart")
    w.cloud_call("DELETE", "/__test/model/script")  # what the abandoned turn never asked for
    w.cloud_call("POST", "/__test/model/script", {"replies": [
        {"text": "Looking.", "tool": P + "list_apps"},
        {"text": "Back again, and it works."},
    ]})
    send(page, "what is open now?")
    follow(page, lambda: "Back again, and it works." in replies(page), 120, "the task after the restart did not finish")
    claims = cloud_saw(w, "POST", "/local-actions/claim", since)
    if len(claims) != 1 or hand_calls(w)[-1]["outcome"]["is_error"]:
        raise JourneyFailure(f"after the restart the page claimed {len(claims)} orders, not the new one: {hand_calls(w)[-1]}")
    page.step("a new task after the restart")
    expect_clean_exit(w, close_window(w))


def pair_chromium(w, page):
    """Debian's Chromium with the extension, paired by the code the Machine access pane shows, the
    way the user pastes it; answers the address of the fixture shop it can open."""
    import re
    import shutil
    from world import free_port, port_open
    fixtures = os.environ.get("CORVU_FIXTURES", "")
    if not shutil.which("chromium") or not os.path.isdir(fixtures):
        raise JourneyFailure("Debian's chromium or the test fixtures (CORVU_FIXTURES) are missing")
    open_settings(page)
    open_pane(page, "Machine access")
    code = eventually(lambda: re.fullmatch(r"\d{6}", page.js(
        "const c = document.querySelector('[data-testid=pairing-code]'); return c ? c.textContent.trim() : ''")), 30,
        "no six-digit pairing code").group(0)
    ext = os.path.join(w.root, "extension")
    shutil.copytree(os.path.join(fixtures, "browser-extension"), ext)
    with open(os.path.join(ext, "config.json"), "w") as f:
        json.dump({"relay": "ws://127.0.0.1:47831", "code": code, "browser": "chrome"}, f)
    pages_port = free_port()
    w.spawn(["python3", "-m", "http.server", "--bind", "127.0.0.1", str(pages_port), "--directory",
             os.path.join(fixtures, "browser-pages")], "pages.log")
    eventually(lambda: port_open(pages_port), 20, "the fixture pages are not served")
    w.spawn(["chromium", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
             "--disable-component-update", "--disable-sync", f"--user-data-dir={os.path.join(w.root, 'profile')}",
             f"--load-extension={ext}", f"--disable-extensions-except={ext}", "about:blank"], "chromium.log",
            # Its accessibility tree on the bus: without it the secure-input test cannot see where
            # the focus is in a browser, and refuses every action while it is in front.
            env=dict(w.env(), ACCESSIBILITY_ENABLED="1"))
    eventually(lambda: page.all("*", "/^Chrome paired$/", exact=False), 90, "the pane never showed the browser paired")
    page.step("chrome paired")
    page.click("button", "Close settings")
    return f"http://127.0.0.1:{pages_port}/index.html"


def companion_reads_a_page_in_chromium(w):
    page, user = ready_for_a_task(w, 5)
    url = pair_chromium(w, page)
    w.cloud_call("POST", "/__test/model/script", {"replies": [
        {"text": "Opening the shop.", "tool": P + "browser_open_page", "input": {"url": url, "engine": "chromium"}},
        {"text": "Reading it.", "tool": P + "browser_read_page", "input_from": {"handle": r'"handle":"([^"]+)"'}},
        {"text": "The page is the Fixture shop; it welcomes you to the fixture shop."},
    ]})
    send(page, "open the shop page in my browser and tell me what it says")
    try:
        follow(page, lambda: any("The page is the Fixture shop" in r for r in replies(page)), 180,
               "the browser task did not finish")
    finally:
        keep_logs(w, "browser")
    calls = hand_calls(w)
    r = tool_results(w)
    if [c["tool"] for c in calls] != ["browser_open_page", "browser_read_page"] or any(x["is_error"] for x in r):
        raise JourneyFailure(f"the browser steps did not both succeed: {[(c['tool'], c.get('outcome')) for c in calls]}")
    handle = json.loads(r[0]["text"].split("\n")[0]).get("handle", "")
    if not handle.startswith("c-") or calls[1]["arguments"].get("handle") != handle:
        raise JourneyFailure(f"the tab's handle did not pass from one step to the next: {r[0]['text']}, {calls[1]}")
    if "Welcome to the" not in r[1]["text"] or "Fixture shop" not in r[1]["text"]:
        raise JourneyFailure(f"the page's text did not reach the model: {r[1]['text'][:600]}")
    page.step("the page read")
    w.screenshot("the browser", display=True)
    expect_clean_exit(w, close_window(w))


HANDS = {f.__name__: f for f in (companion_writes_a_note_in_mousepad, stop_mid_task_then_resume,
                                 companion_refused_on_the_road, companion_reads_a_page_in_chromium)}
