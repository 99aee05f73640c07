#!/usr/bin/env python3
"""The installer under Wine, from the player's side, and the release command
that makes it, end to end.

    installer_test.py PACK WINDOWS_BUILD GAME_DIR REPO

PACK is this build's marrowfields-pack, WINDOWS_BUILD the windows preset's
build folder (MarrowFields.exe and probe-shell.exe), GAME_DIR a built demo
game. Exits 77 (skipped) when the Windows build or makensis is missing.

Runs in a Wine prefix of its own whose home folder (and so the desktop) is
inside the build folder: nothing reaches the real home.
"""

import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import zipfile

PRODUCT = "Seed Field & Co"
KEY = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + PRODUCT
# No space: under Wine, an argument with one reaches the installer quoted,
# and /D= takes the rest of the command line unquoted.
FOLDER = "mf-installer-test"

pack, windows_build, game, repo = map(os.path.abspath, sys.argv[1:5])
launcher = os.path.join(windows_build, "launcher", "MarrowFields.exe")
probe = os.path.join(windows_build, "launcher", "probe-shell.exe")
fake_shell = os.path.join(windows_build, "tests", "fake_shell.exe")
for needed in (launcher, probe, fake_shell):
    if not os.path.isfile(needed):
        print("skipped: no %s (build the windows preset first)" % needed)
        sys.exit(77)
if shutil.which("makensis") is None:
    print("skipped: no makensis (scripts/install-deps.sh installs nsis)")
    sys.exit(77)

wine_run = os.path.join(repo, "scripts", "wine-run")
state = os.path.join(os.path.dirname(os.path.abspath(pack)), "..", "pack",
                     "installer-test-wine")
state = os.path.abspath(state)
home = os.path.join(state, "home")
os.makedirs(os.path.join(home, "Desktop"), exist_ok=True)
env = dict(os.environ)
env.update(MF_WINEPREFIX=os.path.join(state, "prefix"), HOME=home,
           LC_ALL="C.UTF-8", MF_WINE_TIMEOUT="120")
env.pop("DISPLAY", None)  # no dialog may wait for a player
work = tempfile.mkdtemp(prefix="installer-test.")
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL: " + what, flush=True)
    return condition


def finish():
    shutil.rmtree(work, ignore_errors=True)
    # This prefix's server goes with the test.
    subprocess.run(["/usr/lib/wine/wineserver", "-k"],
                   env=dict(env, WINEPREFIX=env["MF_WINEPREFIX"]),
                   capture_output=True, timeout=60)
    if failures:
        print("%d checks failed" % len(failures))
        sys.exit(1)
    print("installer: ok")
    sys.exit(0)


def wine(*args, extra_env=None):
    e = dict(env)
    e.update(extra_env or {})
    return subprocess.run([wine_run, *args], env=e, capture_output=True,
                          text=True, errors="replace", timeout=300)


def tool(*args, extra_env=None):
    e = dict(env)
    e.update(extra_env or {})
    return subprocess.run([pack, *args], env=e, capture_output=True,
                          text=True, timeout=300)


subprocess.run(["bash", os.path.join(repo, "scripts", "wine-init")], env=env,
               check=True, timeout=600)
drive_c = os.path.join(env["MF_WINEPREFIX"], "drive_c")
user = next(u for u in os.listdir(os.path.join(drive_c, "users"))
            if u != "Public")
profile_root = os.path.join(drive_c, "users", user)
programs = os.path.join(profile_root, "AppData", "Local", "Programs")
install_dir = os.path.join(programs, FOLDER)
start_menu = os.path.join(profile_root, "AppData", "Roaming", "Microsoft",
                          "Windows", "Start Menu", "Programs",
                          PRODUCT + ".lnk")
desktop = os.path.join(home, "Desktop", PRODUCT + ".lnk")
player_data = os.path.join(profile_root, "AppData", "Roaming", "MarrowFields")
windows_install_dir = "C:\\users\\%s\\AppData\\Local\\Programs\\%s" % (user,
                                                                      FOLDER)

# What an earlier, interrupted run may have left.
wine("reg", "delete", KEY, "/f")
for leftover in (install_dir, player_data):
    shutil.rmtree(leftover, ignore_errors=True)
for leftover in (start_menu, desktop):
    if os.path.exists(leftover):
        os.remove(leftover)


def registry():
    """The uninstall entry's values, or None."""
    out = wine("reg", "query", KEY)
    if out.returncode != 0:
        return None
    values = {}
    for line in out.stdout.splitlines():
        parts = line.strip().split("    ")
        if len(parts) >= 3 and parts[1].startswith("REG_"):
            values[parts[0]] = parts[2].strip()
    return values


def read_link(path):
    """(target, working folder, icon) of a shell link (MS-SHLLINK)."""
    data = open(path, "rb").read()
    flags = struct.unpack_from("<I", data, 0x14)[0]
    at = 0x4C
    if flags & 0x1:  # HasLinkTargetIDList
        at += 2 + struct.unpack_from("<H", data, at)[0]
    target = None
    if flags & 0x2:  # HasLinkInfo
        size, header, info_flags = struct.unpack_from("<III", data, at)
        if info_flags & 0x1:
            base = struct.unpack_from("<I", data, at + 16)[0]
            end = data.index(b"\0", at + base)
            target = data[at + base:end].decode("mbcs" if os.name == "nt"
                                                 else "latin-1")
            if header >= 0x24:
                ubase = struct.unpack_from("<I", data, at + 28)[0]
                uend = at + ubase
                while data[uend:uend + 2] != b"\0\0":
                    uend += 2
                target = data[at + ubase:uend].decode("utf-16-le")
        at += size
    strings = {}
    for bit, name in ((0x4, "name"), (0x8, "relative"), (0x10, "workdir"),
                      (0x20, "arguments"), (0x40, "icon")):
        if flags & bit:
            count = struct.unpack_from("<H", data, at)[0]
            at += 2
            if flags & 0x80:  # IsUnicode
                strings[name] = data[at:at + 2 * count].decode("utf-16-le")
                at += 2 * count
            else:
                strings[name] = data[at:at + count].decode("latin-1")
                at += count
    def clean(text):
        return text.rstrip("\0") if text is not None else None
    return clean(target), clean(strings.get("workdir")), clean(strings.get("icon"))


def files_under(folder):
    found = set()
    for base, _, names in os.walk(folder):
        for name in names:
            found.add(os.path.relpath(os.path.join(base, name), folder))
    return found


def wait_until(condition, what, seconds=60):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.2)
    return check(False, what + " within %d s" % seconds)


# --- the releases ----------------------------------------------------------

runtime = os.path.join(work, "runtime")
os.makedirs(os.path.join(runtime, "Release"))
shutil.copy(probe, os.path.join(runtime, "Release", "cefclient.exe"))

# 1.0.0, by the installer command itself, with a file 1.1.0 no longer has.
v1 = os.path.join(work, "v1")
out = tool("install", game, runtime, v1, "--launcher", launcher)
check(out.returncode == 0, "install 1.0.0: " + out.stderr)
with open(os.path.join(v1, "runtime", "Release", "old-only.txt"), "w") as f:
    f.write("in 1.0.0 only\n")
setup1 = os.path.join(work, "setup-1.0.0.exe")
out = tool("installer", v1, setup1, "--product", PRODUCT, "--publisher",
           "Field & Furrow", "--version", "1.0.0")
check(out.returncode == 0, "installer 1.0.0: " + out.stdout + out.stderr)

# 1.1.0, by the release command from a config, signed with a throwaway
# certificate whose encrypted key's password comes from the environment.
subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-days",
                "1", "-subj", "/CN=Test Studio", "-addext",
                "keyUsage=critical,digitalSignature", "-addext",
                "extendedKeyUsage=codeSigning", "-passout",
                "env:MF_TEST_KEY_PASSWORD", "-keyout",
                os.path.join(work, "key.pem"), "-out",
                os.path.join(work, "cert.pem")],
               env=dict(env, MF_TEST_KEY_PASSWORD="throwaway pass"),
               check=True, capture_output=True)


def bitmap(path, width, height):
    """A 24-bit BMP as a paint program saves one."""
    row = (width * 3 + 3) // 4 * 4
    pixels = bytes((x * 7 + y * 3) & 0xff for y in range(height)
                   for x in range(row))
    header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0,
                         len(pixels), 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(b"BM" + struct.pack("<IHHI", 14 + len(header) + len(pixels),
                                    0, 0, 14 + len(header)))
        f.write(header + pixels)


# The studio's own artwork on the installer's pages, at their sizes.
bitmap(os.path.join(work, "finish.bmp"), 164, 314)
bitmap(os.path.join(work, "header.bmp"), 150, 57)
config = {
    "game": game, "runtime": "runtime", "launcher": launcher,
    "product": PRODUCT, "publisher": "Field & Furrow", "version": "1.1.0",
    "copyright": "(c) 2026 Field & Furrow", "output": "release",
    "finish_image": "finish.bmp", "header_image": "header.bmp",
    "sign": {"cert": "cert.pem", "key": "key.pem",
             "password_env": "MF_TEST_KEY_PASSWORD"},
}
config_path = os.path.join(work, "release.json")
with open(config_path, "w") as f:
    json.dump(config, f)
password = {"MF_TEST_KEY_PASSWORD": "throwaway pass"}
out = tool("release", config_path,
           extra_env=dict(password, SOURCE_DATE_EPOCH="1700000000"))
check(out.returncode == 0, "release: " + out.stdout + out.stderr)
for step in ("check", "install", "smoke", "sign", "installer", "archive"):
    check("release: %s done in " % step in out.stdout,
          "a progress line for " + step)
release = os.path.join(work, "release")
setup2 = os.path.join(release, PRODUCT + "-1.1.0-setup.exe")
for artefact in ("install/MarrowFields.exe", PRODUCT + "-1.1.0-setup.exe",
                 PRODUCT + "-1.1.0.zip"):
    check(os.path.isfile(os.path.join(release, artefact)),
          "release made " + artefact)


def verifies(exe):
    out = subprocess.run(["osslsigncode", "verify", "-CAfile",
                          os.path.join(work, "cert.pem"), "-in", exe],
                         capture_output=True, text=True)
    return out.returncode == 0 and "Test Studio" in out.stdout


check(verifies(setup2), "the installer's signature verifies")
check(verifies(os.path.join(release, "install", "MarrowFields.exe")),
      "the launcher's signature verifies")
with zipfile.ZipFile(os.path.join(release, PRODUCT + "-1.1.0.zip")) as z:
    listing = z.namelist()
check("MarrowFields.exe" in listing and "game/index.html" in listing,
      "the zip holds the install")

# A second run into the same, now full, output folder, and a few configs
# with mistakes: each refused before anything runs, naming the key.
for broken, key in ((dict(config, output="release"), "output"),
                    (dict(config, versoin="1"), "versoin"),
                    (dict(config, version=2), "version"),
                    (dict(config, game="no-such-folder"), "game"),
                    (dict(config, header_image="finish.bmp"), "header_image")):
    with open(config_path, "w") as f:
        json.dump(broken, f)
    out = tool("release", config_path, extra_env=password)
    check(out.returncode == 2 and (key + ":") in out.stderr,
          "config naming %s: exit %d, %s" % (key, out.returncode,
                                             out.stderr.strip()))

# --- the player's side -----------------------------------------------------

out = wine(setup1, "/S", "/D=" + windows_install_dir)
check(out.returncode == 0, "silent install exit %d" % out.returncode)
installed = files_under(install_dir)
check(installed == files_under(v1) | {"Uninstall.exe"},
      "installed files: %s" % sorted(installed ^ files_under(v1)))
index = os.path.join("game", "index.html")
# makensis 3.08 keeps file times to two seconds, rounded down.
kept = int(os.stat(os.path.join(install_dir, index)).st_mtime)
source = int(os.stat(os.path.join(v1, index)).st_mtime)
check(kept == source - source % 2,
      "file times kept (the server's Last-Modified): %d for %d" % (kept,
                                                                source))
exe = windows_install_dir + "\\MarrowFields.exe"
for link in (start_menu, desktop):
    if check(os.path.isfile(link), "shortcut " + link):
        target, workdir, icon = read_link(link)
        check(target == exe, "%s starts %s" % (link, target))
        check(workdir == windows_install_dir, "%s works in %s" % (link,
                                                                 workdir))
        check(icon == exe, "%s shows the icon of %s" % (link, icon))
entry = registry() or {}
expected = {
    "DisplayName": PRODUCT, "Publisher": "Field & Furrow",
    "DisplayVersion": "1.0.0", "InstallLocation": windows_install_dir,
    "DisplayIcon": exe + ",0",
    "UninstallString": '"%s\\Uninstall.exe"' % windows_install_dir,
    "QuietUninstallString": '"%s\\Uninstall.exe" /S' % windows_install_dir,
    "NoModify": "0x1", "NoRepair": "0x1",
}
for name, value in expected.items():
    check(entry.get(name) == value, "entry %s: %r" % (name, entry.get(name)))
check(int(entry.get("EstimatedSize", "0"), 16) > 100,
      "entry EstimatedSize: %r" % entry.get("EstimatedSize"))

# The installed game starts and serves its page and files to the shell.
report = os.path.join(work, "probe-report.txt")
out = wine(os.path.join(install_dir, "MarrowFields.exe"), "--offline",
           extra_env={"MF_PROBE_REPORT": "Z:" + report})
check(out.returncode == 0, "the installed game exit %d" % out.returncode)
summary = open(report).read().splitlines()[-1] if os.path.exists(report) \
    else "no report"
check(summary.endswith(" fetched, 0 failed") and not summary.startswith("0 "),
      "the shell's report: " + summary)
check(os.path.isdir(player_data), "the game made the player's profile")

# A running copy: the launcher, its shell held open by the test.
shell = os.path.join(install_dir, "runtime", "Release", "cefclient.exe")
shutil.copy(fake_shell, shell)
listener = socket.create_server(("127.0.0.1", 0))
listener.settimeout(60)
e = dict(env, MF_FAKE_SHELL_HOLD=str(listener.getsockname()[1]))
running = subprocess.Popen([wine_run, os.path.join(install_dir,
                            "MarrowFields.exe"), "--offline"], env=e,
                           stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
try:
    held, _ = listener.accept()
    held.settimeout(60)
    check(held.recv(16).startswith(b"running"), "the game is running")
    out = wine(setup2, "/S")
    check(out.returncode == 3, "install over a running copy: exit %d" %
          out.returncode)
    check((registry() or {}).get("DisplayVersion") == "1.0.0",
          "a refused install changed nothing")
    out = wine(os.path.join(install_dir, "Uninstall.exe"), "/S",
               "_?=" + windows_install_dir)
    check(out.returncode == 3, "uninstall of a running copy: exit %d" %
          out.returncode)
    check(os.path.isfile(os.path.join(install_dir, "MarrowFields.exe")),
          "a refused uninstall removed nothing")
    held.close()
finally:
    listener.close()
    running.wait(timeout=120)

# 1.1.0 over 1.0.0: the same folder (from the entry), the shortcuts kept,
# the file 1.1.0 no longer has gone, the player's data kept.
out = wine(setup2, "/S")
check(out.returncode == 0, "upgrade exit %d" % out.returncode)
check(files_under(install_dir) ==
      files_under(os.path.join(release, "install")) | {"Uninstall.exe"},
      "files after the upgrade: %s" % sorted(
          files_under(install_dir) ^ files_under(os.path.join(release,
                                                              "install"))))
check((registry() or {}).get("DisplayVersion") == "1.1.0",
      "the entry says 1.1.0")
check(os.path.isfile(start_menu) and os.path.isfile(desktop),
      "the shortcuts are kept")
check(os.path.isdir(player_data), "the upgrade kept the player's data")
check(verifies(os.path.join(install_dir, "Uninstall.exe")),
      "the uninstaller's signature verifies")

# Silent uninstall: the uninstaller runs on from a copy of itself, so the
# test waits for the folder to go.
out = wine(os.path.join(install_dir, "Uninstall.exe"), "/S")
check(out.returncode == 0, "silent uninstall exit %d" % out.returncode)
wait_until(lambda: not os.path.exists(install_dir), "the install folder gone")
check(not os.path.exists(start_menu) and not os.path.exists(desktop),
      "the shortcuts are gone")
check(registry() is None, "the entry is gone")
check(os.path.isdir(player_data), "a silent uninstall keeps the player's data")


def xdotool(*args):
    return subprocess.run(["xdotool", *args], env=dict(env, DISPLAY=display),
                          capture_output=True, text=True, timeout=90)


# The player ticks "Remove my saved games and settings": the uninstaller's
# own pages, driven from the keyboard (Next, the box, Uninstall, Finish).
display = os.environ.get("DISPLAY", "")
if display and shutil.which("xdotool"):
    out = wine(setup2, "/S", "/D=" + windows_install_dir)
    check(out.returncode == 0, "install again exit %d" % out.returncode)
    # This prefix's desktop is made by its server's first program: a new
    # server, for one on the display.
    subprocess.run(["/usr/lib/wine/wineserver", "-w"],
                   env=dict(env, WINEPREFIX=env["MF_WINEPREFIX"]), timeout=120)
    # 1.0.0 over 1.1.0: asked first, and the default answer keeps 1.1.0.
    older = subprocess.Popen([wine_run, setup1], env=dict(env, DISPLAY=display),
                             stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    found = xdotool("search", "--sync", "--name", "^%s Setup" % PRODUCT)
    if check(found.stdout.split() != [], "the question about 1.0.0"):
        xdotool("key", "--window", found.stdout.split()[0], "Return")
    try:
        status = older.wait(timeout=60)
    except subprocess.TimeoutExpired:
        older.kill()
        status = older.wait()
    check(status == 1, "an older release declined: exit %d" % status)
    check((registry() or {}).get("DisplayVersion") == "1.1.0",
          "the newer release is kept")
    subprocess.run([wine_run, os.path.join(install_dir, "Uninstall.exe")],
                   env=dict(env, DISPLAY=display), timeout=120)
    found = xdotool("search", "--sync", "--name", "^%s Uninstall" % PRODUCT)
    window = found.stdout.split()[0] if found.stdout.split() else ""
    if check(window != "", "the uninstaller's window: " + found.stderr):
        # Its pages carry the studio's header image (unpacked beside it
        # while it runs), not the stock one.
        with open(os.path.join(work, "header.bmp"), "rb") as f:
            header_bytes = f.read()
        # %TEMP%: Wine 8 puts it in the profile's root, Windows under
        # AppData\Local.
        temps = (os.path.join(profile_root, "Temp"),
                 os.path.join(profile_root, "AppData", "Local", "Temp"))

        def shows_header():
            for folder, _, names in (w for t in temps for w in os.walk(t)):
                if "modern-header.bmp" in names:
                    with open(os.path.join(folder, "modern-header.bmp"),
                              "rb") as f:
                        if f.read() == header_bytes:
                            return True
            return False
        wait_until(shows_header, "the studio's header image on the pages")
        xdotool("key", "--window", window, "Return", "Down", "space",
                "Return")
        wait_until(lambda: not os.path.exists(install_dir),
                   "the folder gone after the interactive uninstall")
        check(not os.path.exists(player_data),
              "the player's data removed when the box is ticked")
        xdotool("key", "--window", window, "Return")
        wait_until(lambda: xdotool("search", "--name", "^%s Uninstall" %
                                   PRODUCT).stdout.strip() == "",
                   "the uninstaller closed")
    os.makedirs(player_data, exist_ok=True)
else:
    print("note: no display or no xdotool: the uninstaller's box is not "
          "ticked by hand")

# "Remove my data" in a silent uninstall, as the box does; run in place
# (_?=), so that its exit status is the test's to read.
out = wine(setup2, "/S", "/D=" + windows_install_dir)
check(out.returncode == 0, "install again exit %d" % out.returncode)
out = wine(os.path.join(install_dir, "Uninstall.exe"), "/S", "/REMOVEDATA",
           "_?=" + windows_install_dir)
check(out.returncode == 0, "uninstall /REMOVEDATA exit %d" % out.returncode)
check(files_under(install_dir) == {"Uninstall.exe"},
      "left after /REMOVEDATA: %s" % sorted(files_under(install_dir)))
check(not os.path.exists(player_data),
      "the player's data removed by /REMOVEDATA")
shutil.rmtree(install_dir, ignore_errors=True)


finish()
