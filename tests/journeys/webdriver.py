"""A small W3C WebDriver client over the standard library, enough for WebKitWebDriver."""
import json
import time
import urllib.error
import urllib.request

ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf"


class WebDriverError(Exception):
    def __init__(self, status, error, message):
        super().__init__(f"{error}: {message}")
        self.status = status
        self.error = error


class Session:
    def __init__(self, base_url, capabilities, timeout=60):
        self.base = base_url.rstrip("/")
        reply = self._call("POST", "/session", {"capabilities": {"alwaysMatch": capabilities}}, timeout)
        self.id = reply["sessionId"]
        self.prefix = f"/session/{self.id}"

    def _call(self, method, path, body=None, timeout=60):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json; charset=utf-8"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as r:
                payload = json.loads(r.read() or b"{}")
        except urllib.error.HTTPError as e:
            try:
                value = json.loads(e.read()).get("value", {})
            except ValueError:
                value = {}
            raise WebDriverError(e.code, value.get("error", "unknown error"), value.get("message", "")) from None
        return payload.get("value", payload)

    def call(self, method, path, body=None, timeout=60):
        return self._call(method, self.prefix + path, body, timeout)

    def close(self):
        try:
            self._call("DELETE", self.prefix, timeout=20)
        except (WebDriverError, OSError):
            pass

    # ---- page ----------------------------------------------------------------------------------

    def url(self):
        return self.call("GET", "/url")

    def go(self, url):
        self.call("POST", "/url", {"url": url})

    def execute(self, script, *args):
        return self.call("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args):
        return self.call("POST", "/execute/async", {"script": script, "args": list(args)})

    def screenshot_png(self):
        import base64
        return base64.b64decode(self.call("GET", "/screenshot"))

    # ---- elements ------------------------------------------------------------------------------

    def find_all(self, using, value):
        return [Element(self, e[ELEMENT_KEY]) for e in self.call("POST", "/elements", {"using": using, "value": value})]

    def active(self):
        return Element(self, self.call("GET", "/element/active")[ELEMENT_KEY])


class Element:
    def __init__(self, session, eid):
        self.s = session
        self.id = eid

    def _p(self, tail=""):
        return f"/element/{self.id}{tail}"

    def click(self):
        self.s.call("POST", self._p("/click"), {})

    def send_keys(self, text):
        self.s.call("POST", self._p("/value"), {"text": text})

    def clear(self):
        self.s.call("POST", self._p("/clear"), {})

    def text(self):
        return self.s.call("GET", self._p("/text"))

    def prop(self, name):
        return self.s.call("GET", self._p(f"/property/{name}"))

    def attr(self, name):
        return self.s.call("GET", self._p(f"/attribute/{name}"))

    def displayed(self):
        return bool(self.s.call("GET", self._p("/displayed")))

    def enabled(self):
        return bool(self.s.call("GET", self._p("/enabled")))

    def as_arg(self):
        return {ELEMENT_KEY: self.id}


def wait_for_server(base_url, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            with urllib.request.urlopen(base_url.rstrip("/") + "/status", timeout=2) as r:
                if json.loads(r.read()).get("value", {}).get("ready", True):
                    return True
        except (OSError, ValueError):
            pass
        time.sleep(0.1)
    return False
