"""The page as a user meets it: controls found by their role and accessible name (what a screen
reader would say), pressed and typed into through WebDriver's input, which WebKit delivers to the
web view as real events. Every step waits on a condition and ends with the checks every journey
shares: no crash screen, no page error, no unexpected command error."""
import re
import time

import webdriver
from world import JourneyFailure, eventually

# Finds the showing elements of a role whose accessible name matches; runs in the page.
FIND_JS = r"""
const [role, name, exact, within] = arguments;
const implicit = (el) => {
  const t = el.tagName.toLowerCase();
  if (t === 'button' || t === 'summary') return 'button';
  if (t === 'a' && el.hasAttribute('href')) return 'link';
  if (t === 'select') return 'combobox';
  if (t === 'textarea') return 'textbox';
  if (t === 'h1' || t === 'h2' || t === 'h3' || t === 'h4' || t === 'h5' || t === 'h6') return 'heading';
  if (t === 'nav') return 'navigation';
  if (t === 'aside') return 'complementary';
  if (t === 'dialog') return 'dialog';
  if (t === 'input') {
    const ty = (el.getAttribute('type') || 'text').toLowerCase();
    if (ty === 'checkbox') return 'checkbox';
    if (ty === 'radio') return 'radio';
    if (ty === 'range') return 'slider';
    if (ty === 'button' || ty === 'submit' || ty === 'reset') return 'button';
    return 'textbox';
  }
  return '';
};
const nameOf = (el) => {
  const by = el.getAttribute('aria-labelledby');
  if (by) return by.split(/\s+/).map((id) => document.getElementById(id)?.textContent || '').join(' ').trim();
  const label = el.getAttribute('aria-label');
  if (label) return label.trim();
  if (el.labels && el.labels.length) return Array.from(el.labels).map((l) => l.textContent).join(' ').trim();
  const t = el.tagName.toLowerCase();
  if (t === 'input' || t === 'textarea') return (el.getAttribute('placeholder') || '').trim();
  return (el.textContent || '').replace(/\s+/g, ' ').trim();
};
const showing = (el) => {
  const r = el.getBoundingClientRect();
  if (r.width <= 0 || r.height <= 0) return false;
  const s = getComputedStyle(el);
  return s.visibility !== 'hidden' && s.display !== 'none';
};
const root = within || document;
const out = [];
for (const el of root.querySelectorAll('*')) {
  const r = el.getAttribute('role') || implicit(el);
  if (role !== '*' && r !== role) continue;
  const n = nameOf(el);
  const ok = exact ? n === name : (name.startsWith('/') ? new RegExp(name.slice(1, -1)).test(n) : n.includes(name));
  if (ok && showing(el)) out.push(el);
}
return out;
"""

# Collects what the page throws or logs as an error, from the moment it is installed.
ERROR_HOOK_JS = r"""
if (!window.__journey) {
  window.__journey = { errors: [] };
  const keep = (text) => window.__journey.errors.push(String(text).slice(0, 500));
  window.addEventListener('error', (e) => keep('error: ' + (e.message || e.error)));
  window.addEventListener('unhandledrejection', (e) => keep('unhandled rejection: ' + (e.reason && e.reason.message || e.reason)));
  const original = console.error.bind(console);
  console.error = (...a) => { keep('console.error: ' + a.map((x) => x && x.message ? x.message : String(x)).join(' ')); original(...a); };
}
return true;
"""

COVER_JS = r"""
const r = arguments[0].getBoundingClientRect();
const top = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
return top ? top.outerHTML.slice(0, 200) : null;
"""

SETTLED_JS = r"""
const done = arguments[arguments.length - 1];
(async () => {
  for (let round = 0; round < 50; round++) {
    await new Promise((r) => requestAnimationFrame(() => r(undefined)));
    const running = document.getAnimations().filter(
      (a) => a.playState === 'running' && a.effect?.getComputedTiming().iterations !== Infinity);
    if (running.length === 0) break;
    await Promise.all(running.map((a) => a.finished.catch(() => undefined)));
  }
  // One more frame, drawn after the last animation's end.
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
})().then(() => done(true), () => done(false));
"""

CRASH_TEXT = "Something went wrong"
# Expected in every journey: the world has no network but loopback, so the update check fails.
ALWAYS_EXPECTED = [r"plugin:updater\|check answered an error: \"The update server could not be reached"]


class Page:
    def __init__(self, world, expected_errors=()):
        self.world = world
        # Command errors and page errors this journey provokes on purpose (regular expressions).
        self.expected = [re.compile(x) for x in [*ALWAYS_EXPECTED, *expected_errors]]
        self.log_checked = world.log_size()

    @property
    def s(self):
        return self.world.session

    def hook(self):
        try:
            self.s.execute(ERROR_HOOK_JS)
        except webdriver.WebDriverError:
            pass

    # ---- finding -------------------------------------------------------------------------------

    def all(self, role, name, exact=True, within=None):
        # A look that meets the document being replaced (a start still loading its page) fails to
        # hand its result back; the search reads only, so it is simply made again.
        for attempt in range(5):
            try:
                found = self.s.execute(FIND_JS, role, name, exact, within.as_arg() if within else None)
                break
            except webdriver.WebDriverError as e:
                if "Could not parse script result" not in str(e) or attempt == 4:
                    raise
                time.sleep(0.2)
        return [webdriver.Element(self.s, e[webdriver.ELEMENT_KEY]) for e in found]

    def find(self, role, name, exact=True, timeout=30, within=None):
        found = eventually(lambda: self.all(role, name, exact, within), timeout,
                           f"no showing {role} named {name!r}; the page shows: {self.text()[:600]!r}")
        return found[0]

    def absent(self, role, name, exact=True, timeout=15):
        eventually(lambda: not self.all(role, name, exact), timeout, f"the {role} named {name!r} is still showing")

    def text(self):
        try:
            return self.s.execute("return document.body ? document.body.innerText : ''")
        except webdriver.WebDriverError:
            return ""

    def wait_text(self, text, timeout=30):
        eventually(lambda: text in self.text(), timeout, f"the page never showed {text!r}; it shows {self.text()[:600]!r}")

    def js(self, script, *args):
        return self.s.execute(script, *args)

    # ---- acting --------------------------------------------------------------------------------

    def click(self, role, name, exact=True, timeout=30, within=None):
        """Presses the control once it shows and is enabled; retried while the page re-renders it."""
        def attempt():
            el = self.find(role, name, exact, timeout=timeout, within=within)
            if el.prop("disabled") or el.attr("aria-disabled") == "true":
                return False
            # Scrolled into place at once: WebDriver's own scroll may glide, and its click then
            # lands where the control was a moment before (on its neighbour).
            self.js("arguments[0].scrollIntoView({block: 'center', inline: 'center', behavior: 'instant'});"
                    "return new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));",
                    el.as_arg())
            try:
                el.click()
            except webdriver.WebDriverError as e:
                if e.error != "element click intercepted":
                    raise
                # Something (an overlay's exit, a toast) lies over it: say what, and try again.
                raise JourneyFailure(f"covered by {self.js(COVER_JS, el.as_arg())}") from None
            return True
        eventually(attempt, timeout, f"the {role} named {name!r} could not be pressed", interval=0.3)

    def fill(self, role, name, text, exact=True, timeout=30):
        """Types into a field as a user does and reads it back (a busy machine may lose nothing here)."""
        def attempt():
            el = self.find(role, name, exact, timeout=timeout)
            el.clear()
            el.send_keys(text)
            return el.prop("value") == text
        eventually(attempt, timeout, f"the field {name!r} did not take {text!r}", interval=0.3)

    def keys(self, text):
        self.s.active().send_keys(text)

    # ---- checks --------------------------------------------------------------------------------

    def step(self, label):
        """Ends one step of a journey: the screen kept as an artefact and the shared checks."""
        self.settle()
        self.world.screenshot(label)
        self.check(label)

    def settle(self):
        """Waits until every finite animation of the page has ended (bounded): entrances fade in,
        and the picture is of the settled view."""
        try:
            self.s.execute_async(SETTLED_JS)
        except webdriver.WebDriverError:
            pass

    def check(self, label=""):
        self.hook()
        problems = []
        if CRASH_TEXT in self.text():
            problems.append(f"the crash screen shows: {self.text()[:400]!r}")
        try:
            errors = self.s.execute("return window.__journey ? window.__journey.errors.splice(0) : []")
        except webdriver.WebDriverError:
            errors = []
        problems += [f"page {e}" for e in errors if not self._expected(e)]
        problems += [f"log: {line}" for line in self._new_log_faults()]
        if problems:
            raise JourneyFailure(f"at step {label!r}: " + "; ".join(problems))

    def _expected(self, text):
        return any(x.search(text) for x in self.expected)

    def _new_log_faults(self):
        text = self.world.log_text()
        size = len(text.encode())
        if size < self.log_checked:  # the log began afresh
            self.log_checked = 0
        new = text.encode()[self.log_checked:].decode(errors="replace")
        self.log_checked = size
        faults = []
        for line in new.splitlines():
            if "[ERROR][webview]" in line or "[automation]" in line and "answered an error" in line:
                if not self._expected(line):
                    faults.append(line)
        return faults
