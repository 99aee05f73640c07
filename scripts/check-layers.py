#!/usr/bin/env python3
"""Checks that code points one way down the layers.

    check-layers.py [--jobs N] [--no-text] [BUILD_DIR...]

The rules:
  - each of launcher/ server/ relay/ upstream/ http/ platform/ includes and
    links only itself and the ones after it in that order (relay/ nothing
    of server/);
  - no layer includes or links pack/, bench/, fuzz/ or demo/, and only a
    layer's tests use tests/ (its shared fakes); pack/ outside its tests
    uses none of them either;
  - inside pack/, each wing includes only itself and the wings under it:
    commands/ over ship/, ship/ over check/ and smoke/, both of those over
    scan/, which uses no wing; check/ and smoke/ know nothing of each
    other, and no wing reaches up (tests included);
  - upstream/, http/ and platform/ never name the game; their tests may, in
    their data (a path such as C:\\Program Files\\<game>), since no build of
    the layer carries it;
  - only *_windows* files include the system's headers on Windows, and only
    *_posix* files on POSIX: the headers of the C library, the kernel and
    mingw-w64 other than the ISO C ones (<stdio.h> is portable,
    <sys/stat.h> is not). A resource script (.rc) is a Windows file.

Without arguments it reads the sources as text: every #include spelled in
every file of the tree, resolved as the compiler would (from the including
file's folder, then from the root), in a second or two. With build folders
it also checks what each build really does, which text cannot show (an
include through a macro, the file the compiler's search really finds, the
branch of a condition a build takes): each translation unit is preprocessed with the build's
own command line (from `ninja -t compdb`), and the #include directives the
compiler met are read from its output (-dI) together with the file each
one opened; the link graph is CMake's own (--graphviz). The dependency
records of `ninja -t deps` are not enough for this: they list every header
a unit reached, not which file included it.

Prints each violation and exits 1 when there is any.
"""
import argparse
import glob
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile
from concurrent.futures import ProcessPoolExecutor

ROOT = os.path.realpath(os.path.join(os.path.dirname(__file__), ".."))
LAYERS = ("launcher", "server", "relay", "upstream", "http", "platform")
GAME_FREE = ("upstream", "http", "platform")
# Beside the layers: the studio tool, the end-to-end tests and their fakes,
# the benchmarks, the fuzz targets and the demo game.
BESIDE = ("pack", "tests", "bench", "fuzz", "demo")
# The studio tool's wings, each with the wings it may use: the ones under
# it, through however many steps.
WINGS = {
    "commands": ("ship", "smoke", "check", "scan"),
    "ship": ("smoke", "check", "scan"),
    "smoke": ("scan",),
    "check": ("scan",),
    "scan": (),
}
SKIPPED_DIRS = {".git", "build", "node_modules", "__pycache__"}

# The headers of ISO C (C17), portable wherever they come from.
ISO_C = {
    "assert.h", "complex.h", "ctype.h", "errno.h", "fenv.h", "float.h",
    "inttypes.h", "iso646.h", "limits.h", "locale.h", "math.h", "setjmp.h",
    "signal.h", "stdalign.h", "stdarg.h", "stdatomic.h", "stdbool.h",
    "stddef.h", "stdint.h", "stdio.h", "stdlib.h", "stdnoreturn.h",
    "string.h", "tgmath.h", "threads.h", "time.h", "uchar.h", "wchar.h",
    "wctype.h",
}
# Debian's packages of each system's own headers, and the folders their
# names are spelled from.
SYSTEM_PACKAGES = {
    "posix": (("libc6-dev", "linux-libc-dev"),
              ("/usr/include/x86_64-linux-gnu", "/usr/include")),
    "windows": (("mingw-w64-common", "mingw-w64-x86-64-dev"),
                ("/usr/share/mingw-w64/include",
                 "/usr/x86_64-w64-mingw32/include")),
}

INCLUDE = re.compile(r'^\s*#\s*(?:include|include_next|import)\s*([<"])([^>"]+)[>"]')
LINE_MARKER = re.compile(r'^# (\d+) "((?:[^"\\]|\\.)*)"((?: \d)*)\s*$')


def top(rel):
    return rel.split("/", 1)[0]


def is_test(name):
    """Whether a file or target is a test or test support."""
    base = os.path.basename(name)
    return bool(re.search(r"(^|_)test(s|ing)?(_|\.|$)", base)) or \
        "/testing/" in "/" + name


def wrong_way(source, source_is_test, target):
    """Why code in folder `source` may not use folder `target`, or None."""
    if source in LAYERS:
        if target in LAYERS:
            if LAYERS.index(target) < LAYERS.index(source):
                return f"{source}/ uses {target}/, a layer above it"
            return None
        if target == "tests" and source_is_test:
            return None
        if target in BESIDE:
            if target == "tests":
                return f"{source}/ uses tests/ outside its tests"
            return f"{source}/ uses {target}/, which no layer may use"
    if source == "pack" and not source_is_test and target in BESIDE and \
            target != "pack":
        return f"pack/ uses {target}/ outside its tests"
    return None


def wing_of(rel):
    parts = rel.split("/")
    if len(parts) > 2 and parts[0] == "pack" and parts[1] in WINGS:
        return parts[1]
    return None


def wrong_wing(includer, target):
    """Why the pack/ file `includer` may not use the pack/ file `target`,
    or None."""
    source, used = wing_of(includer), wing_of(target)
    if source is None or used is None or used == source or \
            used in WINGS[source]:
        return None
    where = "above" if source in WINGS[used] else "beside"
    return f"pack/{source}/ uses pack/{used}/, a wing {where} it"


def platform_of(rel):
    base = os.path.basename(rel)
    if re.search(r"\.rc(\.in)?$", base):  # a resource script is Windows'
        return "windows"
    for system in ("windows", "posix"):
        if re.search(rf"_{system}(_|\.)", base):
            return system
    return None


class SystemHeaders:
    """The system's own headers, from the package lists, by real path and
    by the name an #include spells."""

    def __init__(self):
        self.paths = {}  # real path -> system
        self.names = {}  # spelled name -> set of systems
        for system, (packages, roots) in SYSTEM_PACKAGES.items():
            listed = subprocess.run(
                ["dpkg-query", "-L", *packages], capture_output=True,
                text=True).stdout.split("\n")
            for path in listed:
                if not path.endswith(".h") or not os.path.isfile(path):
                    continue
                name = next((path[len(r) + 1:] for r in roots
                             if path.startswith(r + "/")), None)
                if name is None or name in ISO_C:
                    continue
                self.paths[os.path.realpath(path)] = system
                self.names.setdefault(name, set()).add(system)
            if system not in self.paths.values():
                sys.exit(f"check-layers: no headers listed for {system} "
                         f"(dpkg-query -L {' '.join(packages)}); "
                         "scripts/install-deps.sh installs them")


def system_header_problem(includer, systems):
    """Why the file `includer` may not include a header of `systems`."""
    if platform_of(includer) in systems:
        return None
    names = " or ".join(f"*_{s}*" for s in sorted(systems))
    return f"a system header outside {names} files"


class Findings:
    def __init__(self):
        self.lines = set()

    def add(self, where, what, rule):
        self.lines.add(f"{where}: {what}  [{rule}]")

    def print(self):
        for line in sorted(self.lines):
            print(line)
        return bool(self.lines)


def tree_files():
    for folder in LAYERS + BESIDE:
        for dirpath, dirnames, filenames in os.walk(os.path.join(ROOT, folder)):
            dirnames[:] = [d for d in dirnames if d not in SKIPPED_DIRS]
            for name in filenames:
                path = os.path.join(dirpath, name)
                yield os.path.relpath(path, ROOT)


def read_text(rel):
    try:
        with open(os.path.join(ROOT, rel), "rb") as f:
            data = f.read()
    except OSError:
        return None
    if b"\0" in data:
        return None
    return data.decode("utf-8", errors="replace")


def in_tree(path):
    """The path relative to the root when it is a source of the tree."""
    rel = os.path.relpath(path, ROOT)
    if rel.startswith("..") or top(rel) in SKIPPED_DIRS:
        return None
    return rel


def check_edge(findings, where, includer, included_path, system_paths):
    rel = in_tree(included_path)
    if rel is not None:
        rule = wrong_way(top(includer), is_test(includer), top(rel)) or \
            wrong_wing(includer, rel)
        if rule:
            findings.add(where, f"includes {rel}", rule)
        return
    system = system_paths.get(included_path)
    if system:
        rule = system_header_problem(includer, {system})
        if rule:
            findings.add(where, f"includes <{included_path}>", rule)


def text_pass(findings, system_headers):
    project = ""
    top_cmake = read_text("CMakeLists.txt") or ""
    match = re.search(r"^project\(([A-Za-z0-9_]+)", top_cmake, re.M)
    if match:
        # "MarrowFields", also with a space, "-" or "_" between its words.
        project = re.sub(r"([a-z0-9])([A-Z])", r"\1[ _-]?\2", match.group(1))
    for rel in tree_files():
        text = read_text(rel)
        if text is None:
            continue
        folder = top(rel)
        for number, line in enumerate(text.split("\n"), 1):
            where = f"{rel}:{number}"
            if project and folder in GAME_FREE and not is_test(rel) and \
                    re.search(project, line, re.I):
                findings.add(where, line.strip(), f"{folder}/ names the game")
            match = INCLUDE.match(line)
            if not match:
                continue
            quote, name = match.groups()
            candidates = [os.path.join(ROOT, name)]
            if quote == '"':
                candidates.insert(0, os.path.join(ROOT, os.path.dirname(rel),
                                                  name))
            found = next((os.path.realpath(c) for c in candidates
                          if os.path.isfile(c)), None)
            if found and in_tree(found):
                check_edge(findings, where, rel, found, {})
            elif name in system_headers.names:
                rule = system_header_problem(rel, system_headers.names[name])
                if rule:
                    findings.add(where, f"includes <{name}>", rule)


def system_of(build):
    for path in glob.glob(os.path.join(build, "CMakeFiles", "*",
                                       "CMakeSystem.cmake")):
        with open(path) as f:
            if re.search(r'CMAKE_SYSTEM_NAME "Windows"', f.read()):
                return "windows"
    return "posix"


def link_pass(findings, build, scratch):
    """Each target's own link libraries (CMake's graph of them), against the
    folders the targets are defined in (its file API)."""
    query = os.path.join(build, ".cmake", "api", "v1", "query",
                         "client-check-layers")
    os.makedirs(query, exist_ok=True)
    with open(os.path.join(query, "query.json"), "w") as f:
        json.dump({"requests": [{"kind": "codemodel", "version": 2}]}, f)
    # Configuring again makes both describe the CMake files as they are.
    dot = os.path.join(scratch, "links.dot")
    done = subprocess.run(["cmake", f"--graphviz={dot}", build],
                          capture_output=True, text=True)
    if done.returncode != 0:
        print(done.stdout + done.stderr, file=sys.stderr)
        findings.add(build, "cmake failed", "cannot read the link graph")
        return
    reply = os.path.join(build, ".cmake", "api", "v1", "reply")
    index = max(glob.glob(os.path.join(reply, "index-*.json")),
                key=os.path.getmtime)
    with open(index) as f:
        responses = json.load(f)["reply"]["client-check-layers"][
            "query.json"]["responses"]
    with open(os.path.join(reply, responses[0]["jsonFile"])) as f:
        model = json.load(f)
    folders = {}
    programs = set()
    for configuration in model["configurations"]:
        for entry in configuration["targets"]:
            with open(os.path.join(reply, entry["jsonFile"])) as f:
                target = json.load(f)
            if not os.path.isabs(target["paths"]["source"]):
                folders[target["name"]] = target["paths"]["source"]
                if target["type"] in ("EXECUTABLE", "UTILITY"):
                    programs.add(target["name"])
    with open(dot) as f:
        edges = re.findall(r"// (\S+) -> (\S+)$", f.read(), re.M)
    for name, used in edges:
        # A program is a build-order dependency (a test that runs it) and
        # shares no code; imported and top-level targets belong to no folder.
        if name not in folders or used not in folders or used in programs:
            continue
        rule = wrong_way(top(folders[name]), is_test(name),
                         top(folders[used]))
        if rule:
            findings.add(f"{folders[name]}/CMakeLists.txt",
                         f"{name} links {used}", rule)


def preprocess_command(entry):
    """The unit's compile command, made to print the preprocessed text with
    its #include directives to standard output."""
    words = shlex.split(entry["command"])
    out = []
    skip = False
    for word in words:
        if skip:
            skip = False
            continue
        if word in ("-o", "-MT", "-MF", "-MQ"):
            skip = True
            continue
        if word in ("-c", "-MD", "-MMD"):
            continue
        out.append(word)
    return out + ["-E", "-dI"]


def include_edges(entry):
    """(includer, spelled name, real path opened or None) of every #include
    the compiler processed, or an error text."""
    done = subprocess.run(preprocess_command(entry), cwd=entry["directory"],
                          capture_output=True, text=True, errors="replace")
    if done.returncode != 0:
        return done.stderr.strip().split("\n")[0] or "failed"
    real = {}

    def realpath(path):
        if path not in real:
            real[path] = os.path.realpath(
                os.path.join(entry["directory"], path))
        return real[path]

    edges = []
    entered = set()
    current = None
    pending = None  # (includer, quote, name) waiting for the file it opens
    for line in re.findall(r"^#[^\n]*", done.stdout, re.M):
        marker = LINE_MARKER.match(line)
        if marker:
            path = re.sub(r"\\(.)", r"\1", marker.group(2))
            flags = marker.group(3).split()
            if path.startswith("<"):
                continue
            path = realpath(path)
            if pending and "1" in flags:
                edges.append((pending[0], pending[2], path))
                pending = None
            entered.add(path)
            current = path
            continue
        match = INCLUDE.match(line)
        if not match or current is None:
            continue
        if pending:  # opened nothing: a file included before
            edges.append(already_open(pending, entered))
        pending = (current, match.group(1), match.group(2))
    if pending:
        edges.append(already_open(pending, entered))
    return edges


def already_open(pending, entered):
    """The file an #include the compiler skipped names: one it opened
    before (a header with a guard or #pragma once)."""
    includer, quote, name = pending
    if quote == '"':
        beside = os.path.realpath(os.path.join(os.path.dirname(includer), name))
        if beside in entered:
            return (includer, name, beside)
    suffix = "/" + os.path.normpath(name)
    matches = sorted((p for p in entered if p.endswith(suffix)),
                     key=lambda p: (in_tree(p) is None, p))
    return (includer, name, matches[0] if matches else None)


def build_pass(findings, build, system_headers, jobs):
    system = system_of(build)
    with tempfile.TemporaryDirectory() as scratch:
        link_pass(findings, build, scratch)
    done = subprocess.run(["ninja", "-C", build, "-t", "compdb"],
                          capture_output=True, text=True)
    if done.returncode != 0:
        findings.add(build, "ninja -t compdb failed", "cannot read the build")
        return
    units = [e for e in json.loads(done.stdout)
             if re.search(r"\s-c\s", e["command"]) and
             re.search(r"\.(cc|cpp|cxx|c)$", e["file"]) and
             in_tree(os.path.realpath(os.path.join(e["directory"],
                                                   e["file"])))]
    label = os.path.relpath(os.path.realpath(build), ROOT)
    # Only the headers of the system this build is for.
    own = {k: v for k, v in system_headers.paths.items() if v == system}
    with ProcessPoolExecutor(jobs) as pool:
        for entry, edges in zip(units, pool.map(include_edges, units)):
            unit = in_tree(os.path.realpath(
                os.path.join(entry["directory"], entry["file"])))
            if isinstance(edges, str):
                findings.add(unit, edges, f"cannot preprocess ({label})")
                continue
            for includer_path, name, path in edges:
                includer = in_tree(includer_path)
                if includer is None or path is None:
                    continue
                where = f"{includer} (#include {name}, {label})"
                check_edge(findings, where, includer, path, own)


def main():
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    parser.add_argument("builds", nargs="*", metavar="BUILD_DIR")
    parser.add_argument("--jobs", type=int,
                        default=int(os.environ.get("MF_JOBS", 0)) or
                        min(8, os.cpu_count() or 1))
    parser.add_argument("--no-text", action="store_true",
                        help="check only the builds")
    args = parser.parse_args()
    system_headers = SystemHeaders()
    findings = Findings()
    if not args.no_text:
        text_pass(findings, system_headers)
    for build in args.builds:
        if not os.path.isfile(os.path.join(build, "build.ninja")):
            findings.add(build, "no build.ninja", "not a configured build")
            continue
        build_pass(findings, build, system_headers, args.jobs)
    sys.exit(1 if findings.print() else 0)


if __name__ == "__main__":
    main()
