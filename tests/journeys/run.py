#!/usr/bin/python3
"""Runs one journey through the real program's window:

  run.py JOURNEY      (the names are the functions of journeys.py; "list" prints them)

Paths come from the environment: CORVU_OS_BINARY, CORVU_STANDIN_MAIN, CORVU_CLOUD_ORIGIN and
CORVU_JOURNEY_ARTEFACTS (the folder of this journey's screenshots and logs). As root it runs in a
private network namespace of its own, so the page's fixed cloud port and the driver's ports never
meet another run's; otherwise the cloud port must be free. Exits 0 when the journey passed, 1 when
it failed (the reason on stderr), 77 when it cannot run here."""
import os
import shutil
import subprocess
import sys
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

SKIP = 77


def in_own_network():
    if os.environ.get("CORVU_JOURNEY_NETNS") == "1":
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        return True
    if os.geteuid() != 0 or not shutil.which("unshare") or not shutil.which("ip"):
        return False
    env = dict(os.environ, CORVU_JOURNEY_NETNS="1")
    os.execvpe("unshare", ["unshare", "--net", sys.executable, *sys.argv], env)
    return False  # not reached


def main():
    import journeys
    import install_journey  # noqa: F401 - adds its journey to journeys.ALL

    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    name = sys.argv[1]
    if name == "list":
        print("\n".join(journeys.ALL))
        return 0
    if name not in journeys.ALL:
        print(f"no journey named {name!r}; there are: {', '.join(journeys.ALL)}", file=sys.stderr)
        return 2
    missing = [t for t in ("Xvfb", "openbox", "xprop", "xdotool", "import", "dbus-daemon", "gnome-keyring-daemon",
                           "node", "WebKitWebDriver") if not shutil.which(t)]
    if missing:
        print(f"skipped: {', '.join(missing)} not installed", file=sys.stderr)
        return SKIP
    for var in ("CORVU_OS_BINARY", "CORVU_STANDIN_MAIN", "CORVU_CLOUD_ORIGIN", "CORVU_JOURNEY_ARTEFACTS"):
        if not os.environ.get(var):
            print(f"{var} is not set", file=sys.stderr)
            return 2
    if not os.path.exists(os.environ["CORVU_STANDIN_MAIN"]):
        print("skipped: the stand-in is not built (cloud-standin/dist)", file=sys.stderr)
        return SKIP
    if not in_own_network():
        # Sharing the machine's loopback: one journey at a time holds the page's cloud port.
        import fcntl
        lock = open("/tmp/corvu-journeys-cloud-port.lock", "w")
        fcntl.flock(lock, fcntl.LOCK_EX)

    from world import World

    w = World(name, os.environ["CORVU_STANDIN_MAIN"], os.environ["CORVU_OS_BINARY"],
              os.path.join(os.environ["CORVU_JOURNEY_ARTEFACTS"], name), os.environ["CORVU_CLOUD_ORIGIN"])
    known = journeys.KNOWN_FAULTS.get(name)
    try:
        w.start()
        journeys.ALL[name](w)
        if known:
            print(f"journey {name}: passed, but it is listed in KNOWN_FAULTS as failing on {known!r}: "
                  "the fault is fixed, drop its row", file=sys.stderr)
            return 1
        print(f"journey {name}: passed ({w.step_no} steps; screenshots in {w.artefacts})")
        return 0
    except Exception as e:  # noqa: BLE001 - every failure is the journey's failure, told in full
        import re
        if known and re.search(known, str(e)):
            print(f"journey {name}: failed on its known fault, as expected: {e}")
            return 0
        try:
            w.screenshot("failure", display=True)
        except Exception:  # noqa: BLE001
            pass
        traceback.print_exc()
        print(f"journey {name}: FAILED (screenshots and logs in {w.artefacts})", file=sys.stderr)
        tail = w.log_text()[-3000:]
        if tail:
            print("--- the program's log, last lines:\n" + tail, file=sys.stderr)
        return 1
    finally:
        w.stop()


if __name__ == "__main__":
    sys.exit(main())
