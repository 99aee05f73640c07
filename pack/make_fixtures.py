#!/usr/bin/env python3
"""Writes the check's fixture folders, one problem each, into OUT_DIR.

    make_fixtures.py OUT_DIR COPY_DIR...

Made at build time on the build machine, not kept in git: some rows hold
names that git or Windows cannot hold (a device name, bytes that are not
UTF-8, a link), and the Windows build's tests read them under Wine, where
the system's own device-name test judges them. Each COPY_DIR (kept in git:
a bundler-like build, the archive's reference zip) is copied beside them.
"""

import os
import shutil
import sys

PAGE = b"<!doctype html><title>fixture</title>\n"
ICON = b"\x00\x00\x01\x00"
# An engine's loader in small, as a browser runs it: it joins its folder
# to each name at run time and takes the first of a list of formats.
LOADER = (b"const load = {path: '', setPath(p) { this.path = p; },"
          b" get(n) { fetch(this.path + n).then((r) => r.blob()); },"
          b" audio(k, list) { this.get(list[0]); },"
          b" bitmapFont(k, png, xml) { this.get(png); this.get(xml); }};\n")

# Folder name: {entry name: bytes, or a dict for a subfolder, or
# ("link", target), or None for no such entry}. Every row has a game page
# and an icon unless it leaves them out.
ROWS = {
    "clean": {},
    "subfolder": {"assets": {"bg.png": b"png"}},
    "outside-table": {"notes.txt": b"text"},
    "no-extension": {"README": b"text"},
    "upper-case": {"logo.PNG": b"png"},
    "leading-dot": {".env.js": b"x"},
    "device-con": {"CON.js": b"x"},
    "device-nul": {"nul.png": b"x"},
    "device-lpt": {"LPT1.bin": b"x"},
    "not-device": {"COM0.js": b"x"},
    "link": {"real.js": None, "link.js": ("link", "real.js")},
    "not-utf8": {b"bad\xff.js": b"x"},
    "escaping": {"level(1).png": b"png"},
    "fragment": {"a#b.png": b"png"},
    "percent": {"100%.js": b"x"},
    "big-one-dot": {"music.mp3": b"\xff" * (300 * 1024)},
    "big-two-dots": {"music.1f2e.mp3": b"\xff" * (300 * 1024)},
    "cross-origin": {"index.html": PAGE +
                     b'<script src="https://cdn.example/lib.js"></script>\n'},
    "css-subfolder": {"index.html": PAGE + b'<link rel="stylesheet" href="s.css">\n',
                      "s.css": b"body { background: url(img/bg.png) }\n"},
    "missing-file": {"index.html": PAGE + b'<script src="app.js"></script>\n'},
    "refused-reference": {"index.html": PAGE + b'<img src="notes.txt">\n',
                          "notes.txt": b"text"},
    "referenced-data": {"index.html": PAGE + b'<script src="index.js"></script>\n',
                        "index.js": b"var REMOTE_PACKAGE_BASE = 'index.data';\n",
                        "index.data": b"packed files"},
    "font-fallback": {
        "index.html": PAGE + b'<link rel="stylesheet" href="s.css">\n',
        "s.css": b'@font-face { font-family: f; src: url(f.woff2) format("woff2"),'
                 b' url(f.woff) format("woff") }\n',
        "f.woff2": b"woff2", "f.woff": b"woff"},
    "eval-pixi": {
        "index.html": PAGE + b'<script src="app.js"></script>\n',
        "app.js": b"console.log('PixiJS 8.6.6 - WebGL');\n"
                  b"const f = new Function('return 1');\n"},
    "service-worker": {
        "index.html": PAGE + b'<script src="app.js"></script>\n',
        "app.js": b"navigator.serviceWorker.register('sw.js');\n",
        "sw.js": b"self.addEventListener('install', (e) => e.waitUntil(\n"
                 b"  caches.open('v1').then((c) => c.addAll(['/', "
                 b"'manifest.webmanifest']))));\n",
        "manifest.webmanifest": b"{}"},
    "json-atlas": {
        "index.html": PAGE + b'<script src="app.js"></script>\n',
        "app.js": b"fetch('atlas.json');\n",
        "atlas.json": b'{"frames": {}, "meta": {"image": "sheet.avif"}}\n',
        "sheet.avif": b"avif"},
    "no-index": {"index.html": None, "app.js": b"x"},
    "no-favicon": {"favicon.ico": None},
    # The page's own icon: the browser asks for no /favicon.ico.
    "named-icon": {
        "favicon.ico": None, "icon.png": b"png",
        "index.html": PAGE + b'<link rel="Shortcut Icon" href=icon.png>\n'},
    # A touch icon is not the page's icon.
    "touch-icon-only": {
        "favicon.ico": None, "touch.png": b"png",
        "index.html": PAGE + b"<link rel=apple-touch-icon href=touch.png>\n"},
    # Names a Windows disk takes for one: ASCII letters, and others.
    "case-twins": {"app.js": b"one", "App.js": b"two",
                   "caf\u00e9.json": b"{}", "CAF\u00c9.json": b"{}",
                   "stra\u00dfe.js": b"", "STRASSE.js": b""},
    "subfolder-files": {
        "index.html": PAGE + b'<link rel="stylesheet" href="assets/s.css">\n',
        "assets": {"s.css": b"body { background: url(bg.ogg) }\n",
                   "bg.ogg": b"ogg", "Logo.PNG": b"png", "notes.txt": b"x"}},
    # A loader that joins its folder at run time, and an engine's format
    # list: the bundle holds the files' names without their folder.
    "loader-base-path": {
        "index.html": PAGE + b'<script src="game.1a2b3c4d.js"></script>\n',
        "game.1a2b3c4d.js": LOADER +
            b"load.setPath('assets/');\n"
            b"load.audio('coin', ['coin.ogg', 'coin.mp3']);\n"
            b"load.bitmapFont('digits', 'digits.png', 'digits.xml');\n",
        "assets": {"coin.ogg": b"ogg", "coin.mp3": b"mp3",
                   "digits.png": b"png", "digits.xml": b"<font/>"}},
    # The same lists flat: the engine takes the first format the browser
    # plays.
    "format-list": {
        "index.html": PAGE + b'<script src="game.1a2b3c4d.js"></script>\n',
        "game.1a2b3c4d.js": LOADER +
            b"load.audio('coin', ['coin.ogg', 'coin.mp3']);\n"
            b"load.audio('jump', ['jump.mp3', 'jump.ogg']);\n",
        "coin.ogg": b"ogg", "coin.mp3": b"mp3",
        "jump.ogg": b"ogg", "jump.mp3": b"mp3"},
    # A script in a folder: its fetch() and FontFace resolve against the
    # page, its import against the script.
    "page-base": {
        "index.html": PAGE + b'<script type="module" src="js/app.js"></script>\n',
        "js": {"app.js": b"import './util.js';\n"
                         b"fetch('levels.json');\n"
                         b"new FontFace('t', 'url(title.woff2)');\n",
               "util.js": b"export {};\n"},
        "levels.json": b"[]", "title.woff2": b"woff2"},
    # A decoder's files copied as they are from Vite's public/.
    "public-decoder": {
        "index.html": PAGE + b'<script type="module" crossorigin '
                             b'src="./index.BX3kq9Lm.js"></script>\n',
        "index.BX3kq9Lm.js":
            b"const d = {path: '', setDecoderPath(p) { this.path = p; },"
            b" _loadLibrary(n) { return fetch(this.path + n).then((r) => r.text()); }};\n"
            b"d.setDecoderPath('/draco/');\n"
            b"d._loadLibrary('draco_wasm_wrapper.js', 'text');\n",
        "draco": {"draco_wasm_wrapper.js": b"x", "draco_decoder.wasm": b"x"}},
    # Emscripten's -pthread output, its thread worker left out.
    "threads": {
        "index.html": PAGE + b'<script src="index.js"></script>\n',
        "index.js":
            b"var ENVIRONMENT_IS_WEB=true;\n"
            b"wasmMemory=new WebAssembly.Memory({\"initial\":256,"
            b"\"maximum\":256,\"shared\":true});\n"
            b"var pthreadMainJs=locateFile(\"index.worker.js\");\n"},
    # The page policy's base-uri 'none' voids it: "js/a.js" stays /js/a.js.
    "base-href": {
        "index.html": PAGE + b'<base href="js/">\n<script src="a.js"></script>\n',
        "a.js": b"void 0;\n"},
    # Two dots and no hash: kept a year, stale after an update.
    "two-dots-no-hash": {
        "index.html": PAGE + b'<script src="phaser.min.js"></script>\n',
        "phaser.min.js": b"window.Phaser = {};\n"},
}


def write(folder, entries):
    os.makedirs(folder)
    content = {"index.html": PAGE, "favicon.ico": ICON}
    content.update(entries)
    for name, value in content.items():
        path = os.path.join(os.fsencode(folder),
                            name if isinstance(name, bytes) else name.encode())
        if value is None:
            pass
        elif isinstance(value, dict):
            write(os.fsdecode(path), {"index.html": None, "favicon.ico": None,
                                      **value})
        elif isinstance(value, tuple):
            os.symlink(value[1], path)
        else:
            with open(path, "wb") as f:
                f.write(value)


def main():
    if len(sys.argv) < 2:
        sys.exit("usage: make_fixtures.py OUT_DIR COPY_DIR...")
    out = sys.argv[1]
    if os.path.lexists(out):
        shutil.rmtree(out)
    os.makedirs(out)
    for row, entries in ROWS.items():
        write(os.path.join(out, row), entries)
    for copy in sys.argv[2:]:
        shutil.copytree(copy, os.path.join(out, os.path.basename(copy)))


if __name__ == "__main__":
    main()
