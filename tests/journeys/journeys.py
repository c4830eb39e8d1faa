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


def open_program(w, expected_errors=(), webgl=False):
    """Starts the program and gives back its page. Without WebGL (the page's own switch for
    machines without it) a loaded machine's software renderer does not draw the sea at full
    frame rate beside the other journeys; the sign-in journey keeps the real thing."""
    w.start_program()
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

    def focused():
        subprocess.run(["xdotool", "windowactivate", "--sync", ids[0]], env=env, capture_output=True, timeout=10)
        r = subprocess.run(["xdotool", "getactivewindow"], env=env, capture_output=True, timeout=10)
        return r.stdout.decode().strip() == ids[0]

    eventually(focused, 20, "the main window did not take the focus")
    subprocess.run(["xdotool", "key", "--clearmodifiers", "alt+F4"], env=env, capture_output=True, timeout=10)
    try:
        code = w.program.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        raise JourneyFailure("the program did not end after its window was closed") from None
    w.end_driver()
    return code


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

    # Done once: the next start goes straight to the world.
    expect_clean_exit(w, close_window(w))
    page = open_program(w)
    wait_signed_in(page)
    time.sleep(1)  # the first run would have shown by now; it must not
    if page.all("dialog", "Setting up your world"):
        raise JourneyFailure("the first run came back after a restart")
    page.step("restart without the first run")
    expect_clean_exit(w, close_window(w))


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


def order_action(w, user_id, verb, args):
    wait_action_stream(w, user_id)
    return w.cloud_call("POST", "/__test/local-actions",
                        {"user_id": user_id, "verb": verb, "args": args, "helper_name": "Corvu"})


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

    # The user's companion asks to type into an app nobody has allowed yet: the program holds the
    # action, and the page puts a grant card in front of the user.
    # The action refused after STOP answers its sentence: expected here.
    page = open_program(w, expected_errors=[r"local_type_text answered an error: \"The user hit STOP"])
    sign_in(page, USER_EMAIL, USER_PASSWORD)
    wait_signed_in(page)
    eventually(lambda: cloud_saw(w, "POST", "/local-actions/register"), 60, "the machine was not registered")
    user_id = json.loads(page.js("return localStorage.getItem('corvu_user')"))["id"]
    text = "hello from the journey " * 40  # long enough to be stopped halfway
    order_action(w, user_id, "type_text", {"app": "input-recorder", "text": text})
    page.find("button", "/^Allow Corvu to use /", exact=False, timeout=60)
    page.step("grant card")
    if action_results(w, user_id):
        raise JourneyFailure("the action went ahead before the user answered its card")

    # Allowed in the page: the action goes on and the banner says who drives, with its Stop.
    page.click("button", "/^Allow Corvu to use /", exact=False)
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
             f"--remote-debugging-port={devtools}", "about:blank"], "chromium.log")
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
    """Started as a user starts it, the program lets no WebDriver client drive its page, even
    with WebKit's inspector address in its environment."""
    import os

    import webdriver
    from world import free_port, port_open

    inspector = free_port()
    w.program = subprocess.Popen([w.program_binary], env=w.env(WEBKIT_INSPECTOR_SERVER=f"127.0.0.1:{inspector}"),
                                 stdout=open(os.path.join(w.artefacts, "program.out"), "ab"),
                                 stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, start_new_session=True)
    eventually(lambda: w.window_ids("Corvu OS"), 60, "the window did not show")
    eventually(lambda: port_open(inspector), 30, "WebKit's inspector server did not open")
    driver_port = free_port()
    w.driver = subprocess.Popen(["WebKitWebDriver", f"--port={driver_port}", f"--target=127.0.0.1:{inspector}"],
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
    print(f"refused as it should be: {refusal}")
    expect_clean_exit(w, close_window(w))


ALL.update({f.__name__: f for f in (automation_refused_without_the_switch,)})


# Journeys that meet a known fault of the program: each passes while it fails exactly so, and fails
# once the fault is gone (drop its row then) or when it fails any other way.
KNOWN_FAULTS: dict[str, str] = {}


# Journeys kept in files of their own.
from surfaces_journey import SURFACES  # noqa: E402 - after the shared steps it uses

ALL.update(SURFACES)
