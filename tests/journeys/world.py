"""The world a journey runs in: its own display (Xvfb with openbox), its own session bus with an
unlocked gnome-keyring, the stand-in cloud in memory, and the real program started for automation
with WebKitWebDriver attached to it. Every wait is on a condition with a deadline.

Run inside a private network namespace (run.py arranges it when it can), so the fixed loopback ports
below never meet another run's."""
import ctypes
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import urllib.request

import webdriver

KEYRING_PASSWORD = "corvu-journey-keyring"
USER_EMAIL = "ada@example.com"
USER_PASSWORD = "ada journey password"


class JourneyFailure(AssertionError):
    pass


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def port_open(port):
    with socket.socket() as s:
        s.settimeout(0.5)
        return s.connect_ex(("127.0.0.1", port)) == 0


def eventually(cond, timeout, what, interval=0.1):
    deadline = time.monotonic() + timeout
    last = None
    while True:
        try:
            last = cond()
            if last:
                return last
        except Exception as e:  # noqa: BLE001 - a condition that cannot be read yet is not met yet
            last = e
        if time.monotonic() >= deadline:
            raise JourneyFailure(f"{what} (after {timeout:g} s; last: {last!r})")
        time.sleep(interval)


def become_subreaper():
    """Orphans of the program (helpers left running after it ended) come to us, where we see them."""
    PR_SET_CHILD_SUBREAPER = 36
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)


def children_of(pid):
    out = []
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            with open(f"/proc/{d}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            with open(f"/proc/{d}/cmdline", "rb") as f:
                cmd = f.read().replace(b"\0", b" ").decode(errors="replace").strip()
        except OSError:
            continue
        if int(fields[1]) == pid and fields[0] != "Z":
            out.append((int(d), cmd))
    return out


def bus_activated(pid):
    """A service the session bus started on demand (the accessibility bus, say): the bus's, not the
    program's, and it ends with the bus."""
    return environ_has(pid, b"DBUS_STARTER_ADDRESS=")


# Set in the environment of every service the world starts itself, so what they leave behind (the
# browser's crash handlers, which detach and come to us as orphans) is not taken for the program's.
SERVICE_MARK = "CORVU_JOURNEY_SERVICE"


def environ_has(pid, entry):
    try:
        with open(f"/proc/{pid}/environ", "rb") as f:
            return entry in f.read()
    except OSError:
        return False


class World:
    def __init__(self, name, standin_main, program, artefacts, cloud_origin):
        self.name = name
        self.standin_main = standin_main
        self.program_binary = program
        self.artefacts = artefacts
        self.cloud_port = int(cloud_origin.rsplit(":", 1)[1])
        self.cloud = f"http://127.0.0.1:{self.cloud_port}"
        self.root = tempfile.mkdtemp(prefix=f"corvu-journey-{name}-")
        self.home = os.path.join(self.root, "home")
        os.makedirs(self.home)
        os.makedirs(os.path.join(self.root, "run"), mode=0o700)
        self.services = []
        self.display = None
        self.bus = None
        self.program = None
        self.driver = None
        self.session = None
        self.step_no = 0
        shutil.rmtree(artefacts, ignore_errors=True)
        os.makedirs(artefacts, exist_ok=True)

    # ---- processes -----------------------------------------------------------------------------

    def env(self, **extra):
        e = {"PATH": "/usr/bin:/bin", "HOME": self.home, "XDG_RUNTIME_DIR": os.path.join(self.root, "run"),
             "LANG": "C.UTF-8", "NO_AT_BRIDGE": "0"}
        for k in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if k in os.environ:
                e[k] = os.environ[k]
        if self.display:
            e["DISPLAY"] = self.display
        if self.bus:
            e["DBUS_SESSION_BUS_ADDRESS"] = self.bus
        e.update(extra)
        return e

    def spawn(self, argv, log_name, **kw):
        log = open(os.path.join(self.artefacts, log_name), "ab")
        env = dict(kw.pop("env", self.env()), **{SERVICE_MARK: "1"})
        p = subprocess.Popen(argv, stdout=kw.pop("stdout", log), stderr=log, stdin=kw.pop("stdin", subprocess.DEVNULL),
                             env=env, start_new_session=True, **kw)
        self.services.append(p)
        return p

    def start(self):
        become_subreaper()
        # A display that cannot be opened (another run raced us to its number) is given up for the
        # next free one.
        for attempt in range(5):
            if self.start_display():
                break
        else:
            raise JourneyFailure("no display could be started and opened")
        wm = [self.spawn(["openbox"], "openbox.log")]

        def wm_ready():
            if wm[0].poll() is not None:  # it could not open the display yet: once more
                wm[0] = self.spawn(["openbox"], "openbox.log")
                return False
            return b"window id" in subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.env(),
                                                  capture_output=True, timeout=10).stdout
        eventually(wm_ready, 45, "openbox did not start", interval=0.3)
        bus = self.spawn(["dbus-daemon", "--session", "--nofork", "--print-address"], "dbus.log", stdout=subprocess.PIPE)
        self.bus = bus.stdout.readline().decode().strip()
        if not self.bus:
            raise JourneyFailure("the private session bus did not start")
        # The keyring after the display and the bus: its default ("login") collection is made and
        # unlocked from the password on its standard input, so nothing ever prompts.
        keyring = self.spawn(["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                             "keyring.log", stdin=subprocess.PIPE)
        keyring.stdin.write(KEYRING_PASSWORD.encode())
        keyring.stdin.close()
        eventually(lambda: b"boolean true" in subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/",
             "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"],
            env=self.env(), capture_output=True, timeout=10).stdout, 30, "the keyring did not take its bus name")
        if port_open(self.cloud_port):
            raise JourneyFailure(f"port {self.cloud_port} (the page's cloud origin) is taken by something else")
        self.spawn(["node", self.standin_main, "--test", "--port", str(self.cloud_port)], "standin.log",
                   env=self.env(CORVU_DEMO_EMAIL="demo@example.com", CORVU_DEMO_PASSWORD="demo-journey-password"))
        eventually(lambda: port_open(self.cloud_port), 30, "the stand-in cloud did not start")
        # The journeys' own user, past the first run, whatever the stand-in's demo account is like.
        self.add_account(email=USER_EMAIL, password=USER_PASSWORD, name="Ada Lovelace", onboarding_complete=True)

    def start_display(self):
        """Xvfb on a free display number chosen here. Not -displayfd: it finds a number by binding
        the display's sockets, and in a network namespace of our own the abstract socket of every
        number is free, so two runs would take the same one. Xvfb's lock file in /tmp, which every
        namespace shares, is the arbiter: the display is ours once the lock names our server."""
        import random
        # CORVU_JOURNEY_DISPLAYS=FIRST-LAST keeps the numbers to a range (runs that share a machine
        # each given their own).
        first, _, last = os.environ.get("CORVU_JOURNEY_DISPLAYS", "200-5999").partition("-")
        n = random.randint(int(first), int(last or first))
        # A laptop-sized screen: the page keeps its zoom at 1 there. (WebKit's automation places
        # clicks in unzoomed pixels, so on a larger screen, where the page zooms to 1.1, they
        # would land beside their targets.)
        xvfb = subprocess.Popen(["Xvfb", f":{n}", "-screen", "0", "1512x1000x24", "-nolisten", "tcp"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        self.display = f":{n}"

        def ours():
            if xvfb.poll() is not None:
                raise JourneyFailure("display taken")
            try:
                with open(f"/tmp/.X{n}-lock") as f:
                    if int(f.read().strip() or 0) != xvfb.pid:
                        return False
            except (OSError, ValueError):
                return False
            return subprocess.run(["xprop", "-root", "-len", "0"], env=self.env(), capture_output=True,
                                  timeout=10).returncode == 0
        try:
            eventually(ours, 20, "")
            self.services.append(xvfb)
            return True
        except JourneyFailure:
            pass
        if xvfb.poll() is None:
            xvfb.kill()
        xvfb.wait()
        self.display = None
        return False

    def stop(self):
        self.end_driver()
        if self.program and self.program.poll() is None:
            os.killpg(self.program.pid, signal.SIGKILL)
            self.program.wait()
        for p in reversed(self.services):
            if p.poll() is None:
                try:
                    os.killpg(p.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        for p in reversed(self.services):
            try:
                p.wait(timeout=5)
            except subprocess.TimeoutExpired:
                os.killpg(p.pid, signal.SIGKILL)
                p.wait()
        # Whatever else came to us as an orphan.
        for pid, _ in children_of(os.getpid()):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        if os.path.exists(self.log_path()):
            shutil.copy(self.log_path(), os.path.join(self.artefacts, "corvu-os.log"))
        shutil.rmtree(self.root, ignore_errors=True)

    def leftovers(self):
        """Processes that came to us as orphans and are none of the world's own services."""
        own = {p.pid for p in self.services} | ({self.driver.pid} if self.driver else set())
        return [(pid, cmd) for pid, cmd in children_of(os.getpid())
                if pid not in own and not bus_activated(pid) and not environ_has(pid, f"{SERVICE_MARK}=1".encode())]

    # ---- the stand-in --------------------------------------------------------------------------

    def cloud_call(self, method, path, body=None):
        req = urllib.request.Request(self.cloud + path, method=method,
                                     data=None if body is None else json.dumps(body).encode(),
                                     headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=10) as r:
            raw = r.read()
        return json.loads(raw) if raw else None

    def add_account(self, **fields):
        return self.cloud_call("POST", "/__test/users", fields)["user"]

    # ---- the program ---------------------------------------------------------------------------

    def set_animations(self, on):
        """The desktop's animations switch (GTK's setting, which WebKit gives the page as
        prefers-reduced-motion when off) for the programs started after it."""
        folder = os.path.join(self.home, ".config", "gtk-3.0")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "settings.ini"), "w") as f:
            f.write(f"[Settings]\ngtk-enable-animations={'true' if on else 'false'}\n")

    def start_program(self, **env):
        """Starts corvu-os for automation and attaches a WebDriver session to its main window;
        `env` adds to (or replaces in) the program's own environment only."""
        inspector = free_port()
        self.program_log_offset = self.log_size()
        self.program = subprocess.Popen(
            [self.program_binary, "--automation"],
            env=self.env(WEBKIT_INSPECTOR_SERVER=f"127.0.0.1:{inspector}", **env),
            stdout=open(os.path.join(self.artefacts, "program.out"), "ab"), stderr=subprocess.STDOUT,
            stdin=subprocess.DEVNULL, start_new_session=True)
        eventually(lambda: self.program.poll() is not None or port_open(inspector), 60,
                   "the program's inspector server did not open")
        if self.program.poll() is not None:
            raise JourneyFailure(f"the program ended at start with {self.program.returncode}")
        driver_port = free_port()
        self.driver = subprocess.Popen(["WebKitWebDriver", f"--port={driver_port}", f"--target=127.0.0.1:{inspector}"],
                                       stdout=open(os.path.join(self.artefacts, "webdriver.log"), "ab"),
                                       stderr=subprocess.STDOUT, env=self.env(), start_new_session=True)
        base = f"http://127.0.0.1:{driver_port}"
        if not webdriver.wait_for_server(base, 30):
            raise JourneyFailure("WebKitWebDriver did not answer")
        self.session = webdriver.Session(base, {"webkitgtk:browserOptions": {"binary": self.program_binary}}, 60)
        return self.program

    def end_driver(self):
        if self.driver and self.driver.poll() is None:
            os.killpg(self.driver.pid, signal.SIGTERM)
            try:
                self.driver.wait(timeout=5)
            except subprocess.TimeoutExpired:
                os.killpg(self.driver.pid, signal.SIGKILL)
                self.driver.wait()
        self.driver = None
        self.session = None

    # ---- the log -------------------------------------------------------------------------------

    def log_path(self):
        return os.path.join(self.home, ".local/share/com.corvuos.app/logs/corvu-os.log")

    def log_size(self):
        try:
            return os.path.getsize(self.log_path())
        except OSError:
            return 0

    def log_text(self):
        try:
            with open(self.log_path(), encoding="utf-8", errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    # ---- the screen ----------------------------------------------------------------------------

    def screenshot(self, label, display=False):
        """The page as the web view has drawn it now (WebDriver's snapshot, in step with the page,
        which the X server's copy of a software-rendered window is not), or with `display` the
        whole display as the user sees it; kept as the journey's artefact."""
        self.step_no += 1
        safe = "".join(c if c.isalnum() or c in "-_" else "-" for c in label)[:60]
        path = os.path.join(self.artefacts, f"{self.step_no:02d}-{safe}.png")
        if not display and self.session:
            try:
                with open(path, "wb") as f:
                    f.write(self.session.screenshot_png())
                return path
            except (webdriver.WebDriverError, OSError):
                pass
        subprocess.run(["import", "-window", "root", path], env=self.env(), capture_output=True, timeout=30)
        return path

    def window_ids(self, title):
        r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"], env=self.env(),
                           capture_output=True, timeout=10)
        return [x for x in r.stdout.decode().split() if x]
