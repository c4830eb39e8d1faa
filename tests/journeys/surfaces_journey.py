"""Surfaces that share the real window: the pairing dialog over three consent cards and a toast,
the world-off notice under a dialog and the jump palette, and the getting-started card beside the
Brain panel, its upload line, the memory drawer, the Console and the settings window. Every
combination is kept as a screenshot, and what the user must read there (the pairing code, the
palette's field, the dialogs' titles) is checked to be the topmost thing at its centre."""
import json
import os
import time

from journeys import expect_clean_exit, close_window, open_program, profile_menu, sign_in, wait_action_stream, \
    wait_signed_in
from world import USER_EMAIL, USER_PASSWORD, JourneyFailure, eventually

PAINTED_AT_JS = r"""
// What is painted at a point above `el` (or `el` itself): an element wholly transparent (a hint shown only on hover) hides nothing.
// Visibility is the element's own (a child may show inside a hidden parent); opacity multiplies down.
const paintedAt = (x, y, el) => document.elementsFromPoint(x, y).find((node) => {
  if (node === el || el.contains(node)) return true;
  if (getComputedStyle(node).visibility === 'hidden') return false;
  for (let n = node; n instanceof Element; n = n.parentElement) if (Number(getComputedStyle(n).opacity) === 0) return false;
  return true;
});
"""

# What lies at the centre of an element (and a few points inside it): the element itself or
# something inside it, or else what covers it.
TOPMOST_JS = PAINTED_AT_JS + r"""
const el = arguments[0];
const probe = document.createElement('style');
probe.textContent = '* { pointer-events: auto !important; }';
document.head.appendChild(probe);
try {
const r = el.getBoundingClientRect();
if (r.width <= 0 || r.height <= 0) return 'it has no size';
const points = [[0.5, 0.5], [0.2, 0.5], [0.8, 0.5]];
for (const [fx, fy] of points) {
  const x = r.left + r.width * fx, y = r.top + r.height * fy;
  if (x < 0 || y < 0 || x >= innerWidth || y >= innerHeight) return `it lies outside the window at ${x},${y}`;
  const hit = paintedAt(x, y, el);
  if (!hit || (hit !== el && !el.contains(hit)))
    return `covered at ${Math.round(x)},${Math.round(y)} by ${hit ? hit.outerHTML.slice(0, 160) : 'nothing'}`;
}
return '';
} finally { probe.remove(); }
"""

# Every piece of text inside a surface (each element holding text of its own, within the surface's
# visible box) is the topmost thing at its centre: answers the first one that is covered.
READABLE_JS = PAINTED_AT_JS + r"""
const root = arguments[0];
// Hit testing as painted: a surface that lets the pointer through still covers what lies beneath.
const probe = document.createElement('style');
probe.textContent = '* { pointer-events: auto !important; }';
document.head.appendChild(probe);
try {
const box = root.getBoundingClientRect();
for (const el of [root, ...root.querySelectorAll('*')]) {
  const own = [...el.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim() !== '');
  if (!own) continue;
  const s = getComputedStyle(el);
  if (s.visibility === 'hidden' || s.display === 'none' || Number(s.opacity) === 0) continue;
  const r = el.getBoundingClientRect();
  if (r.width <= 0 || r.height <= 0) continue;
  const x = r.left + r.width / 2, y = r.top + r.height / 2;
  if (x < box.left || x > box.right || y < box.top || y > box.bottom) continue;
  if (x < 0 || y < 0 || x >= innerWidth || y >= innerHeight) continue;
  const hit = paintedAt(x, y, el);
  if (!hit || (hit !== el && !el.contains(hit)))
    return `"${el.textContent.trim().slice(0, 60)}" is covered at ${Math.round(x)},${Math.round(y)} by `
      + (hit ? hit.outerHTML.slice(0, 160) : 'nothing');
}
return '';
} finally { probe.remove(); }
"""

RECT_JS = r"""
const el = document.querySelector(arguments[0]);
if (!el) return null;
const r = el.getBoundingClientRect();
const s = getComputedStyle(el);
if (r.width <= 0 || r.height <= 0 || s.display === 'none' || s.visibility === 'hidden') return null;
return {x: r.left, y: r.top, w: r.width, h: r.height};
"""


def on_top(page, el, what):
    problem = page.js(TOPMOST_JS, el.as_arg())
    if problem:
        raise JourneyFailure(f"{what} is not readable: {problem}")


def readable(page, el, what):
    problem = page.js(READABLE_JS, el.as_arg())
    if problem:
        raise JourneyFailure(f"{what}: {problem}")


def element(page, selector):
    from webdriver import ELEMENT_KEY, Element
    found = eventually(lambda: page.js(f"return document.querySelector({json.dumps(selector)})"), 15,
                       f"nothing on the page matches {selector}")
    return Element(page.s, found[ELEMENT_KEY])


def rect(page, selector):
    return page.js(RECT_JS, selector)


def apart(page, a, b, what):
    """The two surfaces (CSS selectors) do not overlap; either may be absent."""
    r, s = rect(page, a), rect(page, b)
    if r and s and r["x"] < s["x"] + s["w"] and s["x"] < r["x"] + r["w"] and r["y"] < s["y"] + s["h"] \
            and s["y"] < r["y"] + r["h"]:
        raise JourneyFailure(f"{what}: {a} at {r} overlaps {b} at {s}")
    return r, s


def user_id(page):
    return json.loads(page.js("return localStorage.getItem('corvu_user')"))["id"]


def order(w, uid, verb, args):
    return w.cloud_call("POST", "/__test/local-actions", {"user_id": uid, "verb": verb, "args": args,
                                                          "helper_name": "Corvu"})


def answered(w, uid):
    return w.cloud_call("GET", f"/__test/local-actions/results?user_id={uid}")["results"]


FOLDERS = ("Rent roll", "Leases", "Invoices")


def pairing_over_cards_and_a_toast(w, page):
    uid = user_id(page)
    wait_action_stream(w, uid)
    eventually(lambda: w.cloud_call("GET", "/__test/requests")["requests"] and any(
        r.get("path", "").endswith("/local-actions/register") for r in w.cloud_call("GET", "/__test/requests")["requests"]),
        60, "the machine was not registered")
    # Three companions' writes into folders nobody allowed: three consent cards.
    for name in FOLDERS:
        folder = os.path.join(w.home, name)
        os.makedirs(folder, exist_ok=True)
        order(w, uid, "write_file", {"path": os.path.join(folder, "note.txt"), "content": "from the journey"})
    for name in FOLDERS:
        page.find("button", f"/^Allow .+ the folder {name}$/", exact=False, timeout=60)
    # A delegation on the work stream: a toast.
    w.cloud_call("POST", "/__test/push", {"email": USER_EMAIL, "path": "/api/stream", "event": "task_dispatched",
                                          "data": {"from_companion": "Corvu", "to_companion": "Nova", "task_id": "t-shots",
                                                   "brief_summary": "the quarterly rent roll"}})
    page.wait_text("Delegating to Nova", timeout=30)
    page.step("three consent cards and a toast")
    readable(page, element(page, ".approval-stack"), "the consent cards")
    readable(page, element(page, "[data-testid=toast-stack]"), "the toasts")
    # The browser asked for while it is not paired: the pairing dialog with its code.
    order(w, uid, "connect_app", {"app": "Chrome", "action": "open the rent portal"})
    dialog = page.find("dialog", "Connect your browser", timeout=60)
    code = eventually(lambda: page.js(
        "const d = arguments[0]; return [...d.querySelectorAll('*')].find((e) => /^\\d{6}$/.test(e.textContent.trim())"
        " && e.children.length === 0) || null", dialog.as_arg()), 30, "the dialog shows no six-digit code")
    page.step("pairing dialog over cards and a toast")
    from webdriver import ELEMENT_KEY, Element
    code_el = Element(page.s, code[ELEMENT_KEY])
    on_top(page, code_el, "the pairing code")
    readable(page, dialog, "the pairing dialog")
    on_top(page, page.find("heading", "Connect your browser", within=dialog) if page.all(
        "heading", "Connect your browser", within=dialog) else dialog, "the pairing dialog's title")
    # Declined, the dialog goes; the cards are answered "Not now" so the held writes end.
    page.click("button", "Not now", within=dialog)
    eventually(lambda: not page.all("dialog", "Connect your browser"), 20, "the pairing dialog did not close")
    for _ in FOLDERS:
        buttons = page.all("button", "Not now")
        if buttons:
            buttons[0].click()
            time.sleep(0.4)
    eventually(lambda: len(answered(w, uid)) >= len(FOLDERS) + 1, 60, "the held actions never answered")
    page.step("cards answered")


def notice_under_dialog_and_palette(w, page):
    notice = element(page, ".ws-notice-card")
    readable(page, notice, "the world-off notice")
    page.click("button", "Jump to a companion or view")
    field = page.find("textbox", "Jump to a companion or view")
    page.step("notice and the jump palette")
    on_top(page, field, "the palette's field")
    readable(page, page.find("listbox", "Destinations"), "the palette's list")
    page.keys("\ue00c")  # Escape
    page.absent("listbox", "Destinations")
    # A dialog over the world and its notice: the getting-started card's first task.
    page.click("button", "/Watch Corvu work/", exact=False)
    dialog = page.find("dialog", "Your first task", timeout=30)
    page.step("notice and a dialog over the world")
    readable(page, dialog, "the first-task dialog")
    page.click("button", "Close", within=dialog)
    eventually(lambda: not page.all("dialog", "Your first task"), 15, "the first-task dialog did not close")
    # A dialog of a view: the seeded dashboard's set-up window, over the toast.
    page.js("window.dispatchEvent(new CustomEvent('corvu-navigate', {detail: {nav: 'dash:dash_demo_home'}}));"
            "return true")
    page.click("button", "Edit Dashboard", timeout=45)
    dialog = page.find("dialog", "Set Up Dashboard")
    page.step("a view's dialog over the toast")
    readable(page, dialog, "the set-up dialog")
    page.click("button", "Close", within=dialog)
    eventually(lambda: not page.all("dialog", "Set Up Dashboard"), 15, "the set-up dialog did not close")


PILL = "[data-testid=getting-started-pill]"
CARD = "[data-testid=getting-started-card]"
CORNER = f"{CARD}, {PILL}"


def getting_started_beside_the_huds(w, page):
    # The HUDs are drawn with the world: the page's own switch turns WebGL back on.
    page.js("localStorage.setItem('corvu.webgl', 'on'); location.reload(); return true")
    time.sleep(0.5)
    eventually(lambda: page.js("return document.readyState") == "complete", 60, "the page did not reload")
    page.hook()
    wait_signed_in(page)
    page.js("window.dispatchEvent(new CustomEvent('corvu-navigate', {detail: {nav: 'world'}})); return true")
    eventually(lambda: rect(page, CARD), 45, "the getting-started card did not show in the world")
    if page.all("button", "Open the Console"):
        page.click("button", "Open the Console")
    page.find("button", "Hide the Console")
    page.step("getting started in the world")
    readable(page, element(page, CARD), "the getting-started card")
    readable(page, element(page, "[aria-label='Companion instruments']"), "the Console")

    page.click("tab", "Bring Brain forward")
    eventually(lambda: rect(page, ".bh-panel"), 60, "the Brain panel did not show")
    hud = element(page, ".bh-panel")
    eventually(lambda: rect(page, PILL), 20, "the card did not fold to its pill beside the Brain panel")
    page.step("getting started beside the Brain panel")
    apart(page, ".bh-panel", PILL, "the Brain panel and the pill")
    on_top(page, page.find("textbox", "Search memory", within=hud), "the memory search field")

    # The upload line: two files given to her memory through the panel's file chooser.
    chooser = page.js("return document.querySelector('input[type=file][aria-label=\"Choose files\"]')")
    if chooser:
        from webdriver import ELEMENT_KEY, Element
        paths = []
        for name, text in (("lease-terms.md", "# Lease terms\nRent is due on the first."),
                           ("boiler.txt", "The boiler was serviced in March.")):
            p = os.path.join(w.root, name)
            with open(p, "w") as f:
                f.write(text)
            paths.append(p)
        Element(page.s, chooser[ELEMENT_KEY]).send_keys("\n".join(paths))
        eventually(lambda: rect(page, ".bh-outcome") or rect(page, ".bu-arrivals, [aria-label*=arriv]"), 60,
                   "no upload line showed")
        page.step("getting started beside the upload line")
        apart(page, ".bh-outcome", PILL, "the upload line and the pill")
        apart(page, ".bh-panel", PILL, "the Brain panel with its upload line and the pill")

    # The memory drawer: one node of her memory opened.
    nodes = page.all("button", "/^Open /", exact=False)
    nodes = [n for n in nodes if n.attr("aria-label") and n.attr("aria-label") != "Open getting started"]
    if nodes:
        page.js("arguments[0].click(); return true", nodes[0].as_arg())
        eventually(lambda: page.all("dialog", "What she remembers"), 20, "the memory drawer did not open")
        page.step("getting started beside the memory drawer")
        apart(page, ".bg-drawer", PILL, "the memory drawer and the pill")
        apart(page, ".bg-drawer", ".bh-panel", "the memory drawer and the Brain panel")
        page.click("button", "Close", within=page.find("dialog", "What she remembers"))

    # Back with a companion: the card again, beside the Console.
    page.click("tab", "/^Bring (?!Brain)(?!Marketplace).+ forward$/", exact=False)
    eventually(lambda: rect(page, CARD), 30, "the getting-started card did not come back")
    if page.all("button", "Open the Console"):
        page.click("button", "Open the Console")
    page.find("button", "Hide the Console")
    page.step("getting started beside the Console")
    readable(page, element(page, CARD), "the getting-started card")
    readable(page, element(page, "[aria-label='Companion instruments']"), "the Console")

    # The settings window stands over the card.
    profile_menu(page, "Settings")
    settings = page.find("dialog", "Settings")
    page.step("getting started under the settings window")
    corner = page.js("const r = arguments[0].getBoundingClientRect();"
                     "const hit = document.elementFromPoint(r.left + 8, r.bottom - 8);"
                     "return hit && arguments[0].contains(hit) ? '' : (hit ? hit.outerHTML.slice(0, 160) : 'nothing')",
                     settings.as_arg())
    if corner:
        raise JourneyFailure(f"the settings window's lower left corner is covered by {corner}")
    page.click("button", "Close settings")


def corner_notices_above_getting_started(w, page):
    """The analytics notice, then the check-in card, stand above the getting-started card in the
    bottom-left corner: for an account that has seen neither, as the cloud answers it."""
    consent = {"enabled": True, "default_enabled": True, "sale_share_opt_out": False, "show_notice": True,
               "notice_seen": False, "chosen": False, "allowed": True}
    w.cloud_call("POST", "/__test/script", {"method": "GET", "path": "/api/user/analytics-consent",
                                            "status": 200, "body": consent, "times": 1})
    w.cloud_call("POST", "/__test/script", {"method": "GET", "path": "/api/feedback/checkin", "status": 200,
                                            "body": {"answered": False, "answered_at": None}, "times": 5})
    page.js("location.reload(); return true")
    time.sleep(0.5)
    eventually(lambda: page.js("return document.readyState") == "complete", 60, "the page did not reload")
    page.hook()
    wait_signed_in(page)
    eventually(lambda: rect(page, CARD) and rect(page, ".analytics-notice"), 45,
               "the getting-started card and the analytics notice did not both show")
    page.step("analytics notice above getting started")
    apart(page, ".analytics-notice", CARD, "the analytics notice and the getting-started card")
    readable(page, element(page, CARD), "the getting-started card")
    readable(page, element(page, ".analytics-notice"), "the analytics notice")
    page.click("button", "Done", within=page.find("dialog", "Usage analytics"))
    eventually(lambda: rect(page, ".checkin-card"), 30, "the check-in card did not take the corner")
    page.step("check-in card above getting started")
    apart(page, ".checkin-card", CARD, "the check-in card and the getting-started card")
    readable(page, element(page, CARD), "the getting-started card")
    readable(page, element(page, ".checkin-card"), "the check-in card")
    w.cloud_call("DELETE", "/__test/script")


def surfaces_over_one_another(w):
    # The held writes answered "Not now", and the pairing declined, answer their sentences.
    page = open_program(w, expected_errors=[r"local_write_file answered an error", r"local_connect_app answered an error"])
    sign_in(page, USER_EMAIL, USER_PASSWORD)
    wait_signed_in(page)
    page.step("signed in")
    pairing_over_cards_and_a_toast(w, page)
    notice_under_dialog_and_palette(w, page)
    getting_started_beside_the_huds(w, page)
    corner_notices_above_getting_started(w, page)
    expect_clean_exit(w, close_window(w))


SURFACES = {f.__name__: f for f in (surfaces_over_one_another,)}
