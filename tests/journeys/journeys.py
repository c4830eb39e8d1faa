"""The journeys: what a user does in the real window, each from a fresh world. A journey raises
JourneyFailure (or any error) when it fails; every step ends with the shared checks of page.py."""
import subprocess
import time

from page import Page
from world import JourneyFailure, eventually

DEMO_EMAIL = "demo@example.com"
DEMO_PASSWORD = "demo-journey-password"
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
    sign_in(page, DEMO_EMAIL, "not the password")
    page.wait_text("Invalid email or password.")
    if shell_view(page) is not None:
        raise JourneyFailure("a wrong password reached the signed-in shell")
    page.step("wrong password")
    sign_in(page, DEMO_EMAIL, DEMO_PASSWORD)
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
    sign_in(page, DEMO_EMAIL, DEMO_PASSWORD)
    wait_signed_in(page)
    page.step("signed in")
    pid = w.program.pid
    expect_clean_exit(w, close_window(w))
    if any(str(pid) in cmd for _, cmd in w.leftovers()):
        raise JourneyFailure("a helper of the program outlived it")


ALL = {f.__name__: f for f in (sign_in_wrong_password_restart_sign_out, closing_the_window)}
