"""The journeys: what a user does in the real window, each from a fresh world. A journey raises
JourneyFailure (or any error) when it fails; every step ends with the shared checks of page.py."""
import re
import subprocess
import time

from page import Page
from world import JourneyFailure, eventually

from world import USER_EMAIL, USER_PASSWORD
APP_SHELL = "[data-testid=app-shell]"


# ---- steps many journeys share -------------------------------------------------------------------


def open_program(w, expected_errors=(), webgl=False, env=None):
    """Starts the program and gives back its page. Without WebGL (the page's own switch for
    machines without it) a loaded machine's software renderer does not draw the sea at full
    frame rate beside the other journeys, and with the desktop's animations off (which the page
    takes as reduced motion) it does not draw the page's endless motions on every frame either;
    the sign-in journey keeps the real thing."""
    w.set_animations(webgl)
    w.start_program(**(env or {}))
    page = Page(w, expected_errors)
    eventually(lambda: page.js("return document.readyState") == "complete", 60, "the page did not load")
    if not webgl and page.js("return localStorage.getItem('corvu.webgl')") != "off":
        page.js("localStorage.setItem('corvu.webgl', 'off'); location.reload(); return true")
        time.sleep(0.5)
        eventually(lambda: page.js("return document.readyState") == "complete", 60, "the page did not reload")
    page.hook()
    return page


def sign_in(page, email, password):
    page.find("textbox", "Email", timeout=60)
    page.fill("textbox", "Email", email)
    page.fill("textbox", "Password", password)
    page.click("button", "Sign-In")


def shell_view(page):
    return page.js(f"const s = document.querySelector('{APP_SHELL}'); return s ? s.dataset.view : null")


def wait_signed_in(page, timeout=60):
    eventually(lambda: shell_view(page) is not None, timeout,
               f"the signed-in shell did not show; the page shows {page.text()[:400]!r}")


def close_window(w, timeout=60):
    """The window manager's close (Alt+F4 on the focused window), as a user closes it; answers
    the program's exit code."""
    ids = eventually(lambda: w.window_ids("Corvu OS"), 20, "no window titled Corvu OS")
    env = w.env()

    said = [""]

    def focused():
        a = subprocess.run(["xdotool", "windowactivate", "--sync", ids[0]], env=env, capture_output=True, timeout=10)
        r = subprocess.run(["xdotool", "getactivewindow"], env=env, capture_output=True, timeout=10)
        said[0] = (f"windowactivate exit {a.returncode} {a.stderr.decode().strip()!r}, "
                   f"getactivewindow {r.stdout.decode().strip()!r}")
        return r.stdout.decode().strip() == ids[0]

    try:
        eventually(focused, 20, "the main window did not take the focus")
    except JourneyFailure as e:
        raise JourneyFailure(f"{e}; last try: {said[0]}; {focus_report(w, ids)}") from None
    subprocess.run(["xdotool", "key", "--clearmodifiers", "alt+F4"], env=env, capture_output=True, timeout=10)
    try:
        code = w.program.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        raise JourneyFailure("the program did not end after its window was closed") from None
    w.end_driver()
    return code


def focus_report(w, ids):
    """What the display shows when a window would not take the focus: the windows of that title
    and the one that has the focus, each with its state as the window manager keeps it."""
    env = w.env()

    def run(*args):
        try:
            return subprocess.run(args, env=env, capture_output=True, timeout=10).stdout.decode().strip()
        except subprocess.TimeoutExpired:
            return "(no answer in 10 s)"

    def window(wid):
        props = run("xprop", "-id", wid, "WM_NAME", "WM_CLASS", "_NET_WM_STATE", "WM_STATE", "WM_TRANSIENT_FOR",
                    "WM_HINTS")
        return f"{wid}: " + "; ".join(line.strip() for line in props.splitlines())

    clients = re.findall(r"0x[0-9a-f]+", run("xprop", "-root", "_NET_CLIENT_LIST"))
    active = [str(int(a, 16)) for a in re.findall(r"0x[0-9a-f]+", run("xprop", "-root", "_NET_ACTIVE_WINDOW"))]
    focus = run("xdotool", "getwindowfocus")
    listed = [window(str(int(c, 16))) for c in clients]
    wm = "running" if any(p.args[0] == "openbox" and p.poll() is None for p in w.services) else "not running"
    return (f"looked for {ids}; openbox {wm}; the window manager's windows: {listed}; active: {active}; "
            f"X input focus on {focus}")


def expect_clean_exit(w, code):
    if code != 0:
        raise JourneyFailure(f"the program ended with {code}, not 0")
    try:
        eventually(lambda: not w.leftovers(), 15, "")
    except JourneyFailure:
        raise JourneyFailure(f"processes of the program were left running: {w.leftovers()}") from None
    log = w.log_text()
    if "[INFO][app] App exiting" not in log:
        raise JourneyFailure("the log has no exit line")


def keyring_holds_refresh_token(page):
    """The refresh token went to the credential store: the page keeps no copy of its own."""
    eventually(lambda: page.js("return localStorage.getItem('corvu_jwt')") is not None, 20, "no access token stored")
    eventually(lambda: page.js("return localStorage.getItem('corvu_refresh')") is None, 20,
               "the refresh token stayed in local storage (the credential store did not take it)")


def profile_menu(page, item):
    page.click("button", "Profile")
    page.click("menuitem", item)


# ---- the journeys --------------------------------------------------------------------------------


def sign_in_wrong_password_restart_sign_out(w):
    # The failed sign-in logs its reason on the console: that one is expected.
    page = open_program(w, expected_errors=[r"\[login\] Full error", r"401"], webgl=True)
    page.find("textbox", "Email", timeout=60)
    page.step("sign-in page")
    sign_in(page, USER_EMAIL, "not the password")
    page.wait_text("Invalid email or password.")
    if shell_view(page) is not None:
        raise JourneyFailure("a wrong password reached the signed-in shell")
    page.step("wrong password")
    sign_in(page, USER_EMAIL, USER_PASSWORD)
    wait_signed_in(page)
    keyring_holds_refresh_token(page)
    page.step("signed in")

    # A restart opens signed in, from the stored session (the refresh token from the keyring).
    expect_clean_exit(w, close_window(w))
    page = open_program(w, webgl=True)
    wait_signed_in(page)
    if page.all("textbox", "Email"):
        raise JourneyFailure("the sign-in page showed after a restart")
    page.step("signed in after restart")

    profile_menu(page, "Log out")
    page.find("textbox", "Email", timeout=30)
    eventually(lambda: page.js("return localStorage.getItem('corvu_jwt')") is None, 15, "the access token was kept")
    page.step("signed out")
    expect_clean_exit(w, close_window(w))
    # Signed out stays signed out.
    page = open_program(w, webgl=True)
    page.find("textbox", "Email", timeout=60)
    page.step("signed out after restart")
    expect_clean_exit(w, close_window(w))


def closing_the_window(w):
    page = open_program(w)
    sign_in(page, USER_EMAIL, USER_PASSWORD)
    wait_signed_in(page)
    page.step("signed in")
    pid = w.program.pid
    expect_clean_exit(w, close_window(w))
    if any(str(pid) in cmd for _, cmd in w.leftovers()):
        raise JourneyFailure("a helper of the program outlived it")


ALL = {f.__name__: f for f in (sign_in_wrong_password_restart_sign_out, closing_the_window)}


# ---- navigation ----------------------------------------------------------------------------------

VIEW_LABELS_JS = r"""
const lis = Array.from(document.querySelectorAll('[role=listbox][aria-label=Destinations] > li'));
const at = lis.findIndex((li) => li.querySelector('.palette-heading')?.textContent === 'Views');
return at < 0 ? [] : lis.slice(at).map((li) => li.querySelector('.palette-label')?.textContent || '');
"""

VIEW_STATE_JS = r"""
const shell = document.querySelector('[data-testid=app-shell]');
const view = document.querySelector('[data-testid=view]');
return {
  view: shell ? shell.dataset.view : null,
  skeleton: !!document.querySelector('[data-testid=module-view-skeleton]'),
  busy: !!(view && view.querySelector('[aria-busy=true]')),
  text: view ? view.innerText.trim() : '',
  world: !!document.querySelector('[data-testid=world-layer]:not(.world-layer-hidden)'),
  settings: !!document.querySelector('[role=dialog][aria-label=Settings]'),
};
"""

PLACEHOLDER_WORDS = ("coming soon", "not implemented", "todo", "lorem ipsum", "placeholder")


def open_palette(page):
    page.click("button", "Jump to a companion or view")
    page.find("listbox", "Destinations")


def view_labels(page):
    open_palette(page)
    labels = eventually(lambda: page.js(VIEW_LABELS_JS), 15, "the palette lists no views")
    page.keys("\ue00c")  # Escape closes the palette
    page.absent("listbox", "Destinations")
    return labels


def go_to(page, label):
    open_palette(page)
    page.click("option", f"/^{re.escape(label)}\\s*(current)?$/", exact=False)
    page.absent("listbox", "Destinations")


def wait_view_shown(page, label):
    """The view the shell switched to shows its content: not the loading skeleton, not blank."""
    def shown():
        st = page.js(VIEW_STATE_JS)
        if st["settings"] or st["world"] and st["view"] == "world":
            return st
        if st["skeleton"] or st["busy"] or len(st["text"]) < 20:
            return False
        return st
    st = eventually(shown, 45, f"the view {label!r} stayed blank or loading: {page.js(VIEW_STATE_JS)}")
    low = st["text"].lower()
    bad = [w for w in PLACEHOLDER_WORDS if w in low]
    if bad:
        raise JourneyFailure(f"the view {label!r} shows placeholder text ({bad}): {st['text'][:300]!r}")
    return st


def visit_every_view(page, expected):
    labels = view_labels(page)
    missing = [x for x in expected if x not in labels]
    if missing:
        raise JourneyFailure(f"the navigation lacks {missing}; it offers {labels}")
    shown = {}
    for label in labels:
        go_to(page, label)
        st = wait_view_shown(page, label)
        # Each destination is a view of its own (a press landing on the row beside its target
        # would show that one twice); only the world's own names share it.
        if not st["settings"] and st["view"] != "world":
            if st["view"] in shown:
                raise JourneyFailure(f"{label!r} showed the view {st['view']!r} of {shown[st['view']]!r}")
            shown[st["view"]] = label
        page.step(f"view {label}")
        if st["settings"]:
            page.click("button", "Close settings")
            # Gone from the page, not only from sight: its exit plays over the world first.
            eventually(lambda: not page.js("return !!document.querySelector('[role=dialog][aria-label=Settings]')"),
                       15, "the settings window did not close")


def every_view_personal(w):
    page = open_program(w)
    sign_in(page, USER_EMAIL, USER_PASSWORD)
    wait_signed_in(page)
    page.step("signed in")
    visit_every_view(page, ["World", "Integrations", "Automations", "Portals", "Settings", "Marketplace"])
    expect_clean_exit(w, close_window(w))


BUSINESS = {"email": "office@example.com", "password": "office journey password", "name": "Front Office",
            "tenant_type": "business", "org_slug": "front-office"}


def every_view_business(w):
    w.add_account(**BUSINESS)
    page = open_program(w, expected_errors=[TELEPHONY_OFFLINE])
    sign_in(page, BUSINESS["email"], BUSINESS["password"])
    wait_signed_in(page)
    if page.js("return document.querySelector('[data-testid=app-shell]').dataset.layout") != "business":
        raise JourneyFailure("a business account got the personal layout")
    page.step("signed in")
    visit_every_view(page, ["Dashboard", "Comms", "Calendar", "Contacts", "Integrations", "Team", "Configure",
                            "Settings"])
    expect_clean_exit(w, close_window(w))


ALL.update({f.__name__: f for f in (every_view_personal, every_view_business)})
# Telephony's client kit cannot reach its service from here (see the README): expected.
TELEPHONY_OFFLINE = r"\[TwilioVoice\]\[WSTransport\] Could not connect"


# ---- settings ------------------------------------------------------------------------------------


def open_settings(page):
    profile_menu(page, "Settings")
    return page.find("dialog", "Settings")


def open_pane(page, label, heading_wait=True):
    rail = page.find("navigation", "Settings sections")
    page.click("button", label, within=rail)
    eventually(lambda: page.find("button", label, within=rail).attr("aria-pressed") == "true", 15,
               f"the rail did not mark {label!r}")
    page.find("heading", label)


def switch_state(page, name):
    return page.find("switch", name).attr("aria-checked")


def flip_switch(page, name):
    before = switch_state(page, name)
    page.click("switch", name)
    want = "false" if before == "true" else "true"
    eventually(lambda: switch_state(page, name) == want, 20, f"the switch {name!r} did not turn {want}")
    return want


def radio_in(page, group, label):
    return page.find("radio", f"/^{re.escape(label)}/", exact=False, within=page.find("radiogroup", group))


def cloud_saw(w, method, path_part, since=0):
    reqs = w.cloud_call("GET", "/__test/requests")["requests"][since:]
    return [r for r in reqs if r.get("method") == method and path_part in r.get("path", "")]


NOTE = " Journey note: keep replies short."


def every_settings_pane(w):
    page = open_program(w)
    sign_in(page, USER_EMAIL, USER_PASSWORD)
    wait_signed_in(page)
    open_settings(page)
    page.step("settings open")

    # Account: a privacy switch.
    open_pane(page, "Account")
    personalization = flip_switch(page, "Personalization")
    page.step("account saved")

    # Corvu: her system prompt, which saves itself shortly after typing stops.
    open_pane(page, "Corvu")
    page.click("radio", "/^Identity/", exact=False)
    prompt = page.find("textbox", "System Prompt")
    eventually(lambda: prompt.prop("value") is not None, 15, "the system prompt did not load")
    original = prompt.prop("value")
    since = len(w.cloud_call("GET", "/__test/requests")["requests"])
    prompt.click()
    page.keys("\ue010" + NOTE)  # End, then the note
    eventually(lambda: page.find("textbox", "System Prompt").prop("value") == original + NOTE, 15,
               "the system prompt did not take the note")
    eventually(lambda: cloud_saw(w, "PATCH", "/helpers", since) or cloud_saw(w, "PUT", "/helpers", since), 20,
               "the system prompt was not saved to the cloud")
    page.step("corvu saved")

    # Preferences: her tone.
    open_pane(page, "Preferences")
    radio_in(page, "Corvu's tone", "Formal").click()
    eventually(lambda: radio_in(page, "Corvu's tone", "Formal").attr("aria-checked") == "true", 15,
               "the tone did not change")
    page.step("preferences saved")

    # Channels: one of the switches of what she tells you about.
    open_pane(page, "Channels")
    in_app = flip_switch(page, "In the app")
    page.step("channels saved")
    page.click("button", "Close settings")
    expect_clean_exit(w, close_window(w))

    # Everything saved comes back with the next start.
    page = open_program(w)
    wait_signed_in(page)
    open_settings(page)
    open_pane(page, "Account")
    eventually(lambda: switch_state(page, "Personalization") == personalization, 15, "Personalization was not kept")
    open_pane(page, "Corvu")
    try:
        # Saved as trimmed text: the leading blank of a note typed into an empty prompt goes.
        eventually(lambda: page.find("textbox", "System Prompt").prop("value").strip() == (original + NOTE).strip(),
                   15, "")
    except JourneyFailure:
        saves = [r.get("body") for r in cloud_saw(w, "PATCH", "/helpers") + cloud_saw(w, "PUT", "/helpers")]
        raise JourneyFailure(f"the system prompt was not kept: it reads "
                             f"{page.find('textbox', 'System Prompt').prop('value')!r}; the saves sent {saves}") from None
    open_pane(page, "Preferences")
    eventually(lambda: radio_in(page, "Corvu's tone", "Formal").attr("aria-checked") == "true", 15,
               "the tone was not kept")
    open_pane(page, "Channels")
    eventually(lambda: switch_state(page, "In the app") == in_app, 15, "the channel switch was not kept")
    page.step("all kept after restart")
    expect_clean_exit(w, close_window(w))


def settings_machine_access(w):
    # With the world drawn, as on a user's machine: its console reads the machine-access records too.
    page = open_program(w, webgl=True)
    sign_in(page, USER_EMAIL, USER_PASSWORD)
    wait_signed_in(page)
    open_settings(page)
    open_pane(page, "Machine access")
    eventually(lambda: "who can see this computer" in page.text().lower(), 30, "the machine card did not show")
    page.step("machine access open")
    # The pairing code of the browser bridge shows here, and only here.
    eventually(lambda: re.fullmatch(r"\d{6}", page.js(
        "const c = document.querySelector('[data-testid=pairing-code]'); return c ? c.textContent.trim() : ''")), 30,
        "no six-digit pairing code")
    state = flip_switch(page, "Machine access")
    page.step("machine access switched")
    # Who can see this computer: the account's companions, each with its switch (the lead one
    # allowed by default).
    eventually(lambda: page.all("switch", "/ may reach this computer$/", exact=False), 20,
               "the pane lists no companion who may reach this computer (it says: "
               f"{[x for x in page.text().splitlines() if 'world is ready' in x]})")
    page.click("button", "Close settings")
    expect_clean_exit(w, close_window(w))
    page = open_program(w)
    wait_signed_in(page)
    open_settings(page)
    open_pane(page, "Machine access")
    eventually(lambda: switch_state(page, "Machine access") == state, 15, "the machine access switch was not kept")
    page.step("kept after restart")
    expect_clean_exit(w, close_window(w))


ALL.update({f.__name__: f for f in (every_settings_pane, settings_machine_access)})


# ---- the first run -------------------------------------------------------------------------------

NEWCOMER = {"email": "newcomer@example.com", "password": "newcomer journey password", "name": "New Comer",
            "onboarding_complete": False}


def first_run_of_a_new_account(w):
    w.add_account(**NEWCOMER)
    page = open_program(w)
    sign_in(page, NEWCOMER["email"], NEWCOMER["password"])
    page.find("dialog", "Setting up your world", timeout=60)
    page.step("disclaimer")
    page.click("button", "Enter")
    page.click("button", "/^Personal Productivity/", exact=False)
    page.step("interests")
    page.click("button", "Next")
    page.click("button", "Plan the trip I keep not planning")
    page.step("goals")
    page.click("button", "Next")

    # The machine step, in the real program: choosing Chrome turns machine access on in the
    # cloud and the native browser bridge gives its pairing code; the real microphone check runs.
    page.wait_text("Give Corvu her hands, eyes and ears.", timeout=60)
    page.step("machine step")
    page.click("checkbox", "/Chrome/", exact=False)
    eventually(lambda: cloud_saw(w, "POST", "/local-actions/access"), 20, "machine access was not turned on")
    code = eventually(lambda: re.search(r"\b\d{6}\b", page.text()), 30,
                      "the browser bridge gave no six-digit pairing code")
    page.step(f"pairing code {code.group(0)}")
    # No browser is paired here: the step offers to go on and remind the user later.
    page.click("button", "Continue anyway — Corvu will remind you to finish this", timeout=45)
    eventually(lambda: not page.all("dialog", "Setting up your world"), 30, "the first run did not end")
    wait_signed_in(page)
    eventually(lambda: cloud_saw(w, "POST", "/onboarding/interests"), 10, "the areas and goals were not saved")
    page.step("world after the first run")
    # The first run said Corvu records each goal in her Console: it is there.
    console_goals_hold(page, "Plan the trip I keep not planning")

    # Done once: the next start goes straight to the world.
    expect_clean_exit(w, close_window(w))
    page = open_program(w)
    wait_signed_in(page)
    time.sleep(1)  # the first run would have shown by now; it must not
    if page.all("dialog", "Setting up your world"):
        raise JourneyFailure("the first run came back after a restart")
    page.step("restart without the first run")
    console_goals_hold(page, "Plan the trip I keep not planning")
    expect_clean_exit(w, close_window(w))


def console_goals_hold(page, goal):
    """The Console (opened when it is folded) lists `goal` among the goals."""
    if not page.all("region", "Companion instruments") and page.all("button", "Open the Console"):
        page.click("button", "Open the Console")
    eventually(lambda: goal in page.text(), 30, f"the Console does not list the goal {goal!r}")
    if "No goals yet" in page.text():
        raise JourneyFailure("the Console says it has no goals")
    page.step("goals in the Console")


ALL.update({f.__name__: f for f in (first_run_of_a_new_account,)})


# ---- a desktop action and its grant card ---------------------------------------------------------

BANNER_JS = r"""
const b = document.querySelector('[data-testid=driving-banner]');
return b ? { mode: b.dataset.mode, label: b.querySelector('.driving-label')?.textContent || '' } : null;
"""


def wait_action_stream(w, user_id):
    """The page hears cloud-ordered actions on a tenant stream of their own, beside the one of
    its work events: an order sent before both are open may never reach it."""
    def open_streams():
        streams = w.cloud_call("GET", "/__test/streams")["streams"]
        return len([x for x in streams if x["user_id"] == user_id and x["path"] == "/api/stream"]) >= 2
    return eventually(open_streams, 60, "the page did not open its two tenant streams")


def order_action(w, user_id, verb, args, helper_name="Corvu"):
    wait_action_stream(w, user_id)
    return w.cloud_call("POST", "/__test/local-actions",
                        {"user_id": user_id, "verb": verb, "args": args, "helper_name": helper_name})


def action_results(w, user_id):
    return w.cloud_call("GET", f"/__test/local-actions/results?user_id={user_id}")["results"]


def grant_card_then_drive_then_stop(w):
    import json
    import os

    recorder = os.environ.get("CORVU_INPUT_RECORDER", "")
    if not os.path.exists(recorder):
        raise JourneyFailure("CORVU_INPUT_RECORDER names no input recorder")
    typed = os.path.join(w.root, "typed.jsonl")
    w.spawn([recorder, typed], "input-recorder.log")
    eventually(lambda: w.window_ids(".*[Ii]nput.*") or os.path.exists(typed), 20, "the input recorder did not show")

    # The user's companion Atlas asks to type into an app nobody has allowed yet: the program
    # holds the action, and the page puts a grant card naming Atlas in front of the user.
    # The action refused after STOP answers its sentence: expected here.
    page = open_program(w, expected_errors=[r"local_type_text answered an error: \"The user hit STOP"])
    sign_in(page, USER_EMAIL, USER_PASSWORD)
    wait_signed_in(page)
    eventually(lambda: cloud_saw(w, "POST", "/local-actions/register"), 60, "the machine was not registered")
    user_id = json.loads(page.js("return localStorage.getItem('corvu_user')"))["id"]
    text = "hello from the journey " * 40  # long enough to be stopped halfway
    order_action(w, user_id, "type_text", {"app": "input-recorder", "text": text}, helper_name="Atlas")
    # The order goes through the stand-in's stream, the page, the program's action and its grant
    # request before the card shows: on a loaded two-core machine that has taken over a minute.
    page.find("button", "/^Allow Atlas to use /", exact=False, timeout=180)
    page.wait_text("Atlas wants to control", timeout=10)
    page.step("grant card")
    if action_results(w, user_id):
        raise JourneyFailure("the action went ahead before the user answered its card")

    # Allowed in the page: the action goes on and the banner says who drives, with its Stop.
    page.click("button", "/^Allow Atlas to use /", exact=False)
    eventually(lambda: (page.js(BANNER_JS) or {}).get("mode") == "driving", 30, "the driving banner did not show")
    # Stop while the typing goes on (the picture of the driving banner would cost that time).
    page.click("button", "Stop", timeout=10)
    eventually(lambda: (page.js(BANNER_JS) or {}).get("mode") == "stopped", 15,
               f"Stop did not stop the driving: {page.js(BANNER_JS)}")
    page.step("stopped")
    results = eventually(lambda: action_results(w, user_id), 60, "the first action never answered")
    first = results[0]
    keys = open(typed).read() if os.path.exists(typed) else ""
    if not keys:
        raise JourneyFailure(f"nothing was typed into the allowed app; the action answered {first}")

    # While stopped, nothing drives: the next action is refused with a sentence.
    order_action(w, user_id, "type_text", {"app": "input-recorder", "text": "refused"})
    second = eventually(lambda: action_results(w, user_id)[1:], 60, "the second action never answered")[0]
    if not second.get("error"):
        raise JourneyFailure(f"an action ran while driving was stopped: {second}")
    page.click("button", "Resume")
    eventually(lambda: (page.js(BANNER_JS) or {}).get("mode") != "stopped", 15, "Resume did not resume")
    page.step("resumed")
    expect_clean_exit(w, close_window(w))


ALL.update({f.__name__: f for f in (grant_card_then_drive_then_stop,)})


# ---- the browser bridge with Debian's Chromium ---------------------------------------------------


def browser_pairing_with_chromium(w):
    import json
    import os
    import shutil
    import urllib.request

    fixtures = os.environ.get("CORVU_FIXTURES", "")
    if not shutil.which("chromium") or not os.path.isdir(fixtures):
        raise JourneyFailure("Debian's chromium or the test fixtures (CORVU_FIXTURES) are missing")
    from world import free_port, port_open

    page = open_program(w)
    sign_in(page, USER_EMAIL, USER_PASSWORD)
    wait_signed_in(page)
    open_settings(page)
    open_pane(page, "Machine access")
    code = eventually(lambda: re.fullmatch(r"\d{6}", page.js(
        "const c = document.querySelector('[data-testid=pairing-code]'); return c ? c.textContent.trim() : ''")), 30,
        "no six-digit pairing code").group(0)
    page.step("pairing code")

    # The extension gets the relay's address and the code the way a person pastes them; the
    # browser runs on the journey's display, as the user's does.
    ext = os.path.join(w.root, "extension")
    shutil.copytree(os.path.join(fixtures, "browser-extension"), ext)
    with open(os.path.join(ext, "config.json"), "w") as f:
        json.dump({"relay": "ws://127.0.0.1:47831", "code": code, "browser": "chrome"}, f)
    pages_port = free_port()
    w.spawn(["python3", "-m", "http.server", "--bind", "127.0.0.1", str(pages_port), "--directory",
             os.path.join(fixtures, "browser-pages")], "pages.log")
    eventually(lambda: port_open(pages_port), 20, "the fixture pages are not served")
    devtools = free_port()
    w.spawn(["chromium", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
             "--disable-component-update", "--disable-sync", f"--user-data-dir={os.path.join(w.root, 'profile')}",
             f"--load-extension={ext}", f"--disable-extensions-except={ext}",
             f"--remote-debugging-port={devtools}", "about:blank"], "chromium.log",
            # Its accessibility tree on the bus: without it the secure-input test cannot see where
            # the focus is in a browser, and refuses every action while it is in front.
            env=dict(w.env(), ACCESSIBILITY_ENABLED="1"))
    eventually(lambda: page.all("*", "/^Chrome paired$/", exact=False), 90, "the pane never showed the browser paired")
    page.step("chrome paired")
    page.click("button", "Close settings")

    # A companion opens a tab through the bridge; it shows in the browser.
    user_id = json.loads(page.js("return localStorage.getItem('corvu_user')"))["id"]
    eventually(lambda: cloud_saw(w, "POST", "/local-actions/register"), 60, "the machine was not registered")
    url = f"http://127.0.0.1:{pages_port}/index.html"
    order_action(w, user_id, "browser_open_page", {"url": url, "engine": "chromium"})
    # Answered at once, or after the user allows the browser on a card, should one be raised.
    def answered():
        if action_results(w, user_id):
            return True
        # The order names no companion, so the card asks for "A companion".
        cards = page.all("button", "/^Allow .+ to use Chrome/", exact=False)
        if cards:
            page.step("browser grant card")
            cards[0].click()
        elif page.js("return !!document.querySelector('[data-testid=unread-dot]')") and \
                not page.all("dialog", "Notifications"):
            page.click("button", "Notifications")  # a card that went to the tray waits there
        return False
    try:
        eventually(answered, 90, "", interval=0.5)
    except JourneyFailure:
        seen = [(r.get("method"), r.get("path"), r.get("status")) for r in
                w.cloud_call("GET", "/__test/requests")["requests"] if "local-actions" in r.get("path", "")]
        raise JourneyFailure(f"the tab order never answered; the page's local-action requests: {seen}") from None
    result = action_results(w, user_id)[0]
    if result.get("error"):
        raise JourneyFailure(f"opening a tab through the bridge failed: {result}")

    def tab_open():
        with urllib.request.urlopen(f"http://127.0.0.1:{devtools}/json/list", timeout=5) as r:
            return [t for t in json.loads(r.read()) if t.get("url") == url]
    eventually(tab_open, 30, f"no tab at {url} in the browser")
    page.step("tab opened")
    w.screenshot("the browser", display=True)
    expect_clean_exit(w, close_window(w))


ALL.update({f.__name__: f for f in (browser_pairing_with_chromium,)})


# ---- the automation switch -----------------------------------------------------------------------


def automation_refused_without_the_switch(w):
    """Started as a user starts it, the program opens no way into its page, even with WebKit's
    inspector addresses in its environment: neither inspector server listens, so neither a
    WebDriver client nor a websocket client reaches the page's command layer."""
    import os
    import time

    import webdriver
    from world import free_port, port_open

    remote, http = free_port(), free_port()
    w.program = subprocess.Popen([w.program_binary],
                                 env=w.env(WEBKIT_INSPECTOR_SERVER=f"127.0.0.1:{remote}",
                                           WEBKIT_INSPECTOR_HTTP_SERVER=f"127.0.0.1:{http}"),
                                 stdout=open(os.path.join(w.artefacts, "program.out"), "ab"),
                                 stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, start_new_session=True)
    eventually(lambda: w.window_ids("Corvu OS"), 60, "the window did not show")
    # The servers would open with the web context, before the page paints; give them time anyway.
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        if port_open(remote) or port_open(http):
            raise JourneyFailure("an inspector server listens on a normal start")
        time.sleep(0.25)
    driver_port = free_port()
    w.driver = subprocess.Popen(["WebKitWebDriver", f"--port={driver_port}", f"--target=127.0.0.1:{remote}"],
                                stdout=open(os.path.join(w.artefacts, "webdriver.log"), "ab"),
                                stderr=subprocess.STDOUT, env=w.env(), start_new_session=True)
    base = f"http://127.0.0.1:{driver_port}"
    if not webdriver.wait_for_server(base, 30):
        raise JourneyFailure("WebKitWebDriver did not answer")
    try:
        webdriver.Session(base, {}, 30)
    except webdriver.WebDriverError as e:
        refusal = str(e)
    except OSError as e:  # no session ever comes (WebKit's driver waits for one in vain)
        refusal = f"no session in 30 s ({e})"
    else:
        raise JourneyFailure("a WebDriver session started without --automation")
    w.screenshot("refused", display=True)
    if "An automation session started" in w.log_text():
        raise JourneyFailure("the log says an automation session started")
    with open(os.path.join(w.artefacts, "program.out"), encoding="utf-8", errors="replace") as f:
        said = f.read()
    for name in ("WEBKIT_INSPECTOR_SERVER", "WEBKIT_INSPECTOR_HTTP_SERVER"):
        if f"ignoring {name}" not in said:
            raise JourneyFailure(f"the program did not say it ignores {name}")
    print(f"refused as it should be: {refusal}")
    expect_clean_exit(w, close_window(w))


ALL.update({f.__name__: f for f in (automation_refused_without_the_switch,)})


# ---- a local prompt through the real agent -------------------------------------------------------

# An account that runs its companions on the user's own model key, with no key given yet: the
# page offers the key pane, where chat can move to the user's own agent.
OWN_AGENT = {"email": "kim@example.com", "password": "kim journey password", "name": "Kim Own",
             "billing_mode": "byo", "byo_key_set": False}
AGENT_KEY = "sk-ant-journey-own-agent"
PROMPT = "who am I talking to?"
BEFORE_TOOL = "Let me look that up for you."
TOOL = "mcp__corvu-tools__get_session_context"
REPLY = "You are talking to your lead companion, through your own agent on this computer."

# Watches the turn from inside the page: the agent's events as the shell delivers them to the
# page (through the shell's own event interface, beside the page's listeners), and every text the
# newest reply of the conversation shows as it changes, streaming or settled.
WATCH_TURN_JS = r"""
if (!window.__turn) {
  const seen = { events: [], texts: [] };
  window.__turn = seen;
  const t0 = performance.now();
  const at = () => Math.round(performance.now() - t0);
  for (const name of ['byo_sub_token', 'byo_sub_tool_use']) {
    window.__CORVU_IPC__.listen(name, (e) => seen.events.push({
      at: at(), name, message_id: e.payload.message_id, text: e.payload.token ?? e.payload.tool_name }));
  }
  const look = () => {
    const replies = document.querySelectorAll(
      '[data-testid=conversation-dock] [data-testid=streaming-reply], [data-testid=conversation-dock] [data-testid=assistant-message]');
    const last = replies[replies.length - 1];
    const body = last && last.querySelector('.chat-reply');
    if (!body) return;
    const copy = body.cloneNode(true);
    copy.querySelectorAll('.chat-time-float').forEach((x) => x.remove());
    const text = copy.textContent.trim();
    const streaming = last.dataset.testid === 'streaming-reply';
    const prev = seen.texts[seen.texts.length - 1];
    if (text && (!prev || prev.text !== text || prev.streaming !== streaming)) seen.texts.push({ at: at(), text, streaming });
  };
  new MutationObserver(look).observe(document.body, { subtree: true, childList: true, characterData: true });
}
return true;
"""


def agent_bin_dir():
    import os
    here = os.path.dirname(os.path.abspath(__file__))
    return os.environ.get("CORVU_REAL_CLAUDE_DIR") or os.path.join(here, "../../build/agent/node_modules/.bin")


def point_agent_at_standin(w, key):
    """The user's own agent settings (what a user writes to use another endpoint): the agent
    reads them from its home, the program never does."""
    import json
    import os
    os.makedirs(os.path.join(w.home, ".claude"), exist_ok=True)
    env = {"ANTHROPIC_BASE_URL": w.cloud, "ANTHROPIC_API_KEY": key, "CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC": "1",
           "DISABLE_AUTOUPDATER": "1", "DISABLE_TELEMETRY": "1"}
    with open(os.path.join(w.home, ".claude", "settings.json"), "w") as f:
        json.dump({"env": env}, f, indent=2)
    w.cloud_call("POST", "/__test/model/key", {"api_key": key})


def agent_processes(w):
    """The agent processes below the program now (their pids and command lines)."""
    from world import children_of
    out, todo = [], [w.program.pid]
    while todo:
        for pid, cmd in children_of(todo.pop()):
            todo.append(pid)
            if "claude" in cmd:
                out.append((pid, cmd))
    return out


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def local_prompt_through_the_real_agent(w):
    import json
    import os

    agents = agent_bin_dir()
    if not os.access(os.path.join(agents, "claude"), os.X_OK):
        raise JourneyFailure(f"no agent at {agents} (scripts/setup installs it)")
    user = w.add_account(**OWN_AGENT)
    point_agent_at_standin(w, AGENT_KEY)
    # The agent first on the program's PATH, as an installed agent is on a user's.
    page = open_program(w, env={"PATH": f"{os.path.abspath(agents)}:/usr/bin:/bin"})
    sign_in(page, OWN_AGENT["email"], OWN_AGENT["password"])
    wait_signed_in(page)

    # The page asks for the missing key and opens its pane; there chat moves to her own agent.
    page.find("status", "/^API key needed/", exact=False, timeout=60)
    page.step("signed in, the key notice")
    page.click("button", "Open Settings")
    page.find("dialog", "Settings")
    page.find("radiogroup", "What runs on the key")
    page.click("radio", "Claude Code for chat")
    eventually(lambda: page.find("radio", "Claude Code for chat").attr("aria-checked") == "true", 20,
               "the choice of Claude Code for chat did not hold")
    eventually(lambda: cloud_saw(w, "PATCH", "/billing/inference-mode"), 20, "the choice was not sent to the cloud")
    # The pane finds the agent on this computer.
    eventually(lambda: "claude (found on PATH)" in page.text(), 60,
               f"the key pane did not find the agent: {page.text()[-600:]!r}")
    page.step("chat through Claude Code")
    page.click("button", "Close settings")
    eventually(lambda: not page.all("dialog", "Settings"), 15, "the settings window did not close")
    # The switch warms the companions' sessions: agent processes, started by the program.
    eventually(lambda: agent_processes(w), 60, "the switch started no agent process")

    # The model says a line, asks for a tool of the companions' endpoint, and once its result is
    # in, answers in pieces a little apart.
    w.cloud_call("POST", "/__test/model/script", {"replies": [
        {"text": BEFORE_TOOL, "pieces": 3, "piece_delay_ms": 150, "tool": TOOL},
        {"text": REPLY, "pieces": 8, "piece_delay_ms": 300},
    ]})
    if not page.all("complementary", "/^Conversation with /", exact=False):
        page.click("button", "/^Chat( —|$)/", exact=False)
    dock = page.find("complementary", "/^Conversation with /", exact=False, timeout=30)
    page.js(WATCH_TURN_JS)
    field = page.find("textbox", "/^Chat with /", exact=False, within=dock)
    field.click()
    page.keys(PROMPT)
    eventually(lambda: page.find("textbox", "/^Chat with /", exact=False, within=dock).prop("value") == PROMPT, 15,
               "the chat field did not take the prompt")
    page.keys("\ue007")  # Enter sends
    try:
        check_the_turn(w, page, user)
    finally:
        # What the model and the tool endpoint saw, beside the screenshots.
        for name, path in (("model-requests", "/__test/model/requests"), ("tool-calls", "/__test/mcp/calls")):
            with open(os.path.join(w.artefacts, f"{name}.json"), "w") as f:
                json.dump(w.cloud_call("GET", path), f, indent=1)

    # Closing the window ends the agent with the program.
    running = agent_processes(w)
    if not running:
        raise JourneyFailure("no agent process ran the turn")
    expect_clean_exit(w, close_window(w))
    left = [(pid, cmd) for pid, cmd in running if alive(pid)]
    if left:
        raise JourneyFailure(f"agent processes outlived the program: {left}")


def check_the_turn(w, page, user):
    import json
    eventually(lambda: PROMPT in page.js(
        "return Array.from(document.querySelectorAll('[data-testid=conversation-dock] [data-testid=user-message]'))"
        ".map((m) => m.innerText).join('\\n')"), 20, "the prompt did not show as the user's message")

    # The line before the tool shows as a message of its own while the tool runs; then the reply.
    texts = lambda: [x["text"] for x in page.js("return window.__turn.texts")]  # noqa: E731
    eventually(lambda: BEFORE_TOOL in texts(), 60, f"the line before the tool never showed: {texts()}")
    page.step("the tool step")
    eventually(lambda: texts()[-1:] == [REPLY], 60, f"the reply never showed whole: {texts()}")
    page.step("the reply")
    seen = page.js("return window.__turn")

    # The shell delivered the turn in order and in pieces: the line, the tool, then the reply a
    # piece at a time as the model sent them, all for the message of the tool's turn.
    tool_use = next((e for e in seen["events"] if e["name"] == "byo_sub_tool_use"), None)
    turn = [e for e in seen["events"] if tool_use and e["message_id"] == tool_use["message_id"]]
    shown = [e["text"] if e["name"] == "byo_sub_token" else f"[{e['text']}]" for e in turn]
    at_tool = shown.index(f"[{TOOL}]") if f"[{TOOL}]" in shown else -1
    if at_tool < 0 or "".join(shown[:at_tool]) != BEFORE_TOOL or "".join(shown[at_tool + 1:]) != REPLY:
        raise JourneyFailure(f"the agent's events were not the line, the tool, the reply: {shown}")
    pieces = turn[at_tool + 1:]
    if len(pieces) < 4 or pieces[-1]["at"] - pieces[0]["at"] < 1000:
        raise JourneyFailure(f"the reply did not come in pieces over time: {pieces}")
    # And the chat showed it growing: states of the streaming reply short of the whole.
    growing = [x["text"] for x in seen["texts"] if x["streaming"] and x["text"] != REPLY and REPLY.startswith(x["text"])]
    if len(growing) < 2:
        raise JourneyFailure(f"the chat did not show the reply streaming: {seen['texts']}")
    # The tool step: at the tool the line was settled as a message of its own, before any of the
    # reply showed; and both stay, once each, as two messages.
    first_growing = next(i for i, x in enumerate(seen["texts"]) if x["text"] in growing)
    if not any(x["text"] == BEFORE_TOOL and not x["streaming"] for x in seen["texts"][:first_growing]):
        raise JourneyFailure(f"the line before the tool was not settled before the reply began: {seen['texts']}")
    settled = page.js("return Array.from(document.querySelectorAll("
                      "'[data-testid=conversation-dock] [data-testid=assistant-message] .chat-reply'))"
                      ".map((m) => m.firstChild ? m.firstChild.textContent.trim() : '')")
    if settled[-2:] != [BEFORE_TOOL, REPLY]:
        raise JourneyFailure(f"the chat's last replies are not the line and the reply: {settled}")
    transcript = page.js("return document.querySelector('[data-testid=conversation-dock]').innerText")
    if transcript.count(REPLY) != 1 or transcript.count(BEFORE_TOOL) != 1:
        raise JourneyFailure(f"the chat shows the turn's texts not once each: {transcript[-800:]!r}")

    # What reached the stand-in: the model's turns with the agent's key, the tool call with the
    # user's own bearer token, for her companion; the reply stored in the cloud.
    model = [r for r in w.cloud_call("GET", "/__test/model/requests")["requests"] if r["main_loop"]]
    asked = [r for r in model if PROMPT in r["last_user_text"]]
    if not asked or not all(r["api_key_ok"] for r in model):
        raise JourneyFailure(f"the model did not get the prompt with the agent's key: {model}")
    # Offered at once or among the agent's deferred tools, which it names in a note of its session.
    if not any(TOOL in r["tool_names"] or TOOL in r["notes"] + r["last_user_text"] for r in model):
        raise JourneyFailure(f"the agent never told the model of the companions' tools: {asked[0]['tool_names']}")
    # The tool answered for the companion she wrote to, and its answer went back to the model.
    results = [r for r in model if r["tool_results"]]
    if not results or '"helper_name":"Corvu"' not in results[0]["tool_results"][0]["text"]:
        raise JourneyFailure(f"the tool's result did not reach the model: {[r['tool_results'] for r in model]}")
    calls = [c for c in w.cloud_call("GET", "/__test/mcp/calls")["calls"] if c["method"] == "tools/call"]
    if [c["tool"] for c in calls] != ["get_session_context"] or calls[0]["user_id"] != user["id"]:
        raise JourneyFailure(f"the tool call is not the user's one call: {calls}")
    posts = cloud_saw(w, "POST", "/api/mcp/message")
    if not posts or not all(r["has_bearer"] and r["status"] in (200, 202) for r in posts):
        raise JourneyFailure(f"the tool endpoint was not reached with the bearer token: {posts}")
    if not cloud_saw(w, "POST", "/v1/messages"):
        raise JourneyFailure("the request log has no model request")
    stored = [r for r in w.cloud_call("GET", "/__test/requests")["requests"]
              if r["path"] == "/api/byo-sub/persist" or r["path"].endswith("/byo-sub-stream")]
    if not any(REPLY in json.dumps(r.get("body")) for r in stored):
        raise JourneyFailure("the reply was not stored in the cloud")


ALL.update({f.__name__: f for f in (local_prompt_through_the_real_agent,)})


# Journeys that meet a known fault of the program: each passes while it fails exactly so, and fails
# once the fault is gone (drop its row then) or when it fails any other way.
KNOWN_FAULTS: dict[str, str] = {}


# Journeys kept in files of their own.
from surfaces_journey import SURFACES  # noqa: E402 - after the shared steps it uses
from hands_journey import HANDS  # noqa: E402 - after the shared steps it uses

ALL.update(SURFACES)
ALL.update(HANDS)
