"""The program as a user installs it: `cmake --install` into a prefix of the journey's own, the
installed desktop entry checked and started as the desktop starts it, a sign-in, the close, and the
build's `uninstall`, after which nothing of the install is left; then the Debian package built from
the same install rules. The build folder is
CORVU_BUILD_DIR; its own install manifest (of an install the user made) is put back afterwards."""
import os
import re
import shlex
import shutil
import struct
import subprocess
import tempfile

import journeys
from journeys import close_window, expect_clean_exit, open_program, sign_in, wait_signed_in
from world import USER_EMAIL, USER_PASSWORD, JourneyFailure, eventually

ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256, 512)


def desktop_entry(path):
    entry = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            key, sep, value = line.rstrip("\n").partition("=")
            if sep and not key.startswith("#"):
                entry[key] = value
    return entry


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        raise JourneyFailure(f"{path} is no PNG")
    return struct.unpack(">II", head[16:24])


def run(argv, what, **kw):
    r = subprocess.run(argv, capture_output=True, text=True, timeout=300, **kw)
    if r.returncode != 0:
        raise JourneyFailure(f"{what} failed ({r.returncode}): {(r.stdout + r.stderr)[-2000:]}")
    return r.stdout


def installed_program(w):
    build = os.environ.get("CORVU_BUILD_DIR", "")
    if not os.path.exists(os.path.join(build, "cmake_install.cmake")):
        raise JourneyFailure("CORVU_BUILD_DIR names no build folder")
    manifest = os.path.join(build, "install_manifest.txt")
    kept = manifest + ".journey-kept"
    if os.path.exists(manifest):
        os.replace(manifest, kept)
    prefix = tempfile.mkdtemp(prefix="corvu-install-")
    try:
        run(["cmake", "--install", build, "--prefix", prefix], "cmake --install")

        # What the desktop reads: a valid entry naming the installed program and an icon of every size.
        entry_path = os.path.join(prefix, "share/applications/corvu-os.desktop")
        run(["desktop-file-validate", entry_path], "desktop-file-validate")
        entry = desktop_entry(entry_path)
        program = shlex.split(entry.get("Exec", ""))[0] if entry.get("Exec") else ""
        if program != os.path.join(prefix, "bin/corvu-os") or not os.access(program, os.X_OK):
            raise JourneyFailure(f"the entry's Exec= is {entry.get('Exec')!r}, not the installed program")
        # KDE Plasma grants capture and input to the program whose path is the whole of Exec=.
        if entry.get("Exec") != program:
            raise JourneyFailure(f"the entry's Exec= is {entry.get('Exec')!r}: KDE Plasma matches the bare path")
        for key, wanted in (("X-KDE-DBUS-Restricted-Interfaces", "org.kde.KWin.ScreenShot2"),
                            ("X-KDE-Wayland-Interfaces", "org_kde_kwin_fake_input")):
            if wanted not in entry.get(key, "").split(","):
                raise JourneyFailure(f"the entry's {key}= does not name {wanted}: {entry.get(key)!r}")
        for n in ICON_SIZES:
            icon = os.path.join(prefix, f"share/icons/hicolor/{n}x{n}/apps/{entry.get('Icon')}.png")
            if not os.path.exists(icon) or png_size(icon) != (n, n):
                raise JourneyFailure(f"no {n}x{n} icon named by the entry's Icon= at {icon}")
        for part in ("share/corvu-os/browser-extension/manifest.json", "share/doc/corvu-os/THIRD-PARTY-NOTICES.txt"):
            if not os.path.exists(os.path.join(prefix, part)):
                raise JourneyFailure(f"the install has no {part}")

        # Started as the desktop starts it, from the entry, and signed in against the stand-in.
        w.program_binary = program
        page = open_program(w)
        sign_in(page, USER_EMAIL, USER_PASSWORD)
        wait_signed_in(page)
        page.step("the installed program, signed in")
        ids = eventually(lambda: w.window_ids("Corvu OS"), 20, "no window titled Corvu OS")
        wm_class = subprocess.run(["xprop", "-id", ids[0], "WM_CLASS"], env=w.env(), capture_output=True, text=True,
                                  timeout=10).stdout
        parts = re.findall(r'"([^"]*)"', wm_class)
        if parts != [entry.get("StartupWMClass")] * 2:
            raise JourneyFailure(f"the window's WM_CLASS is {parts}, the entry's StartupWMClass "
                                 f"{entry.get('StartupWMClass')!r}: the dock would not group them")
        expect_clean_exit(w, close_window(w))

        run(["cmake", "--build", build, "--target", "uninstall"], "the uninstall")
        left = [os.path.relpath(os.path.join(d, f), prefix) for d, dirs, files in os.walk(prefix) for f in dirs + files]
        if left:
            raise JourneyFailure(f"the uninstall left {left[:20]}")

        # The Debian package of the same install: the entry names /usr/bin/corvu-os, and the
        # packages of the libraries the program loads are its dependencies.
        out = os.path.join(prefix, "package")
        run(["cpack", "--config", os.path.join(build, "CPackConfig.cmake"), "-B", out], "cpack")
        debs = [f for f in os.listdir(out) if f.endswith(".deb")]
        if len(debs) != 1:
            raise JourneyFailure(f"cpack made {debs}, not one package")
        deb = os.path.join(out, debs[0])
        depends = run(["dpkg-deb", "--field", deb, "Depends"], "dpkg-deb --field")
        for needed in ("libwebkit2gtk-4.1-0", "libgtk-3-0", "libsecret-1-0", "xdg-utils"):
            if needed not in depends:
                raise JourneyFailure(f"the package does not depend on {needed}: {depends}")
        listing = run(["dpkg-deb", "--contents", deb], "dpkg-deb --contents")
        for part in ("./usr/bin/corvu-os", "./usr/share/applications/corvu-os.desktop",
                     "./usr/share/icons/hicolor/256x256/apps/corvu-os.png"):
            if part not in listing:
                raise JourneyFailure(f"the package has no {part}")
        tar = subprocess.run(["dpkg-deb", "--fsys-tarfile", deb], capture_output=True, timeout=120, check=True).stdout
        entry_text = subprocess.run(["tar", "-xO", "./usr/share/applications/corvu-os.desktop"], input=tar,
                                    capture_output=True, timeout=60, check=True).stdout.decode()
        if "\nExec=/usr/bin/corvu-os\n" not in entry_text:
            raise JourneyFailure(f"the packaged entry does not start /usr/bin/corvu-os: {entry_text!r}")
    finally:
        shutil.rmtree(prefix, ignore_errors=True)
        if os.path.exists(kept):
            os.replace(kept, manifest)
        elif os.path.exists(manifest):
            os.remove(manifest)


journeys.ALL.update({f.__name__: f for f in (installed_program,)})
