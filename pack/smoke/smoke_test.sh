#!/usr/bin/env bash
# "marrowfields-pack smoke" on the demo install and on copies of it broken
# one way each: what the headless browser saw, as the studio reads it.
#
#   smoke_test.sh PACK DEMO_INSTALL
set -euo pipefail

pack=$1 demo=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/smoke-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
# A failed run keeps its temporary folder for a look: here, inside ours.
export TMPDIR=$work
failures=0

# NAME PROBLEM OUTPUT: "ok" when there is no problem, else the problem and
# the output.
verdict() {
  if [[ -n $2 ]]; then
    echo "FAIL $1: $2"
    sed 's/^/  /' "$3"
    failures=$((failures + 1))
  else
    echo "ok   $1"
  fi
}

# NAME STATUS WANT PATTERN OUTPUT: the problems of a run, if any.
problems() {
  local problem=""
  [[ $2 == "$3" ]] || problem="exit status $2, not $3"
  grep -qE "$4" "$5" || problem+="${problem:+; }no line matching $4"
  printf '%s' "$problem"
}

# name | what breaks the copy (run in its game folder) | exit status |
# a line the output must hold (extended regular expression)
cases=(
  "clean||0|^smoke: the game loaded with no problem$"
  "missing file|rm style.*.css|1|^error: request /style\.[0-9a-f]+\.css \(Stylesheet\) answered 404$"
  "unread error|sed -i 's#</head>#<script>fetch(\"level.json\")</script></head>#' index.html|1|^[0-9]+ requests, 1 problem$"
  "another origin|sed -i 's#</head>#<script src=\"https://cdn.example/engine.js\"></script></head>#' index.html|1|^error: CSP violation: .*, blocked https://cdn.example/engine.js"
  "eval|sed -i 's#</head>#<script>eval(\"1 + 1\")</script></head>#' index.html|1|^error: CSP violation: .*[Ee]val"
  "console error|sed -i 's#</head>#<script>console.error(\"boom from the page\")</script></head>#' index.html|1|^error: console error: boom from the page"
  "exception|sed -i 's#</head>#<script>notDefinedAnywhere()</script></head>#' index.html|1|^error: uncaught exception: ReferenceError: notDefinedAnywhere is not defined"
  "shared memory|sed -i 's#</head>#<script>new SharedArrayBuffer(8)</script></head>#' index.html|1|^error: uncaught exception: ReferenceError: SharedArrayBuffer is not defined.*not cross-origin isolated.*-pthread"
  "no favicon|sed -i 's#</head>#<link rel=\"icon\" href=\"favicon.ico\"></head>#' index.html|0|^note: /favicon.ico answered 404: the browser asks for it by itself"
)

for row in "${cases[@]}"; do
  IFS='|' read -r name breakIt want pattern <<<"$row"
  copy=$work/${name// /-}
  cp -a "$demo" "$copy"
  [[ -n $breakIt ]] && (cd "$copy/game" && eval "$breakIt")
  before=$(cd "$copy" && find . -printf '%p %s %T@\n' | sort | sha256sum)
  status=0
  "$pack" smoke "$copy" >"$copy.out" 2>&1 || status=$?
  after=$(cd "$copy" && find . -printf '%p %s %T@\n' | sort | sha256sum)
  problem=$(problems "$name" "$status" "$want" "$pattern" "$copy.out")
  [[ $before == "$after" ]] || problem+="${problem:+; }the install changed"
  # Every request of these pages is answered, and what was answered is not
  # waited for: an error's body a fetch never reads stays open for good.
  ! grep -q '^note: still open' "$copy.out" ||
    problem+="${problem:+; }an answered request was waited for"
  verdict "$name" "$problem" "$copy.out"
done

# Runs "smoke ARGS..." with the environment given before them (NAME=VALUE
# words), into $work/NAME.out; checks the status and a line of the output.
expect() {
  local name=$1 want=$2 pattern=$3
  shift 3
  local status=0 output=$work/${name// /-}.out
  env "$@" >"$output" 2>&1 || status=$?
  verdict "$name" "$(problems "$name" "$status" "$want" "$pattern" "$output")" \
    "$output"
}

# A game folder as it is: smoke lays out an install of its own, and a build
# with check's errors, which install refuses, still has the browser's say.
build=$work/game-folder
cp -a "$demo/game" "$build"
expect "game folder" 0 "^smoke: the game loaded with no problem$" \
  "$pack" smoke --launcher "$demo/marrowfields" --game "$build"
sed -i 's#</head>#<script src="missing.js"></script></head>#' "$build/index.html"
status=0
"$pack" check "$build" >"$work/check.out" 2>&1 || status=$?
if [[ $status != 1 ]]; then
  echo "FAIL the broken build: check gave $status, not 1"
  sed 's/^/  /' "$work/check.out"
  failures=$((failures + 1))
fi
expect "game folder with check's errors" 1 \
  "^error: request /missing\.js \(Script\) answered 404$" \
  "$pack" smoke --launcher "$demo/marrowfields" --game "$build"
expect "game folder, no launcher" 2 "no Linux launcher at $work/none" \
  "$pack" smoke --launcher "$work/none" --game "$build"

# From a folder deeper than a Unix socket's path may be (108 bytes): the
# browser's own sockets go to a short folder of smoke's.
deep=$work/$(printf 'a-folder-of-a-ci-workspace-%02d/' $(seq 1 6))
mkdir -p "$deep"
expect "deep folder" 0 "^smoke: the game loaded with no problem$" \
  TMPDIR="$deep" "$pack" smoke "$demo"
if compgen -G "/tmp/mf-probe.*" >/dev/null &&
    [[ -n $(find /tmp -maxdepth 1 -name 'mf-probe.*' -user "$(id -u)" -newer "$deep") ]]; then
  echo "FAIL deep folder: the browser's short folder was left in /tmp"
  failures=$((failures + 1))
fi

# A browser that ends at once: its last error line is shown.
fake=$work/fake-chromium
cat >"$fake" <<'FAKE'
#!/bin/sh
echo "[1:1:0101/000000.000000:WARNING:fake.cc(1)] a warning first" >&2
echo "[1:1:0101/000000.000000:ERROR:fake.cc(2)] an error first" >&2
echo "[1:1:0101/000000.000000:FATAL:fake.cc(3)] Socket path too long: /fake" >&2
echo "[0101/000000.000000:ERROR:third_party/crashpad/crashpad/x.cc:1] the crash reporter's noise" >&2
echo "a last line that is no error" >&2
exit 1
FAKE
chmod +x "$fake"
expect "browser ends early" 1 \
  "^error: the browser (ended before the page settled|stopped taking commands \(Broken pipe\)); its last error: .*FATAL:fake.cc\(3\)\] Socket path too long: /fake$" \
  CHROMIUM="$fake" "$pack" smoke "$demo"

# Not an install: said so, and no run.
status=0
"$pack" smoke "$demo/game" >"$work/not-install.out" 2>&1 || status=$?
if [[ $status != 2 ]] || ! grep -q 'no marrowfields in it' "$work/not-install.out"; then
  echo "FAIL not an install: exit status $status"
  cat "$work/not-install.out"
  failures=$((failures + 1))
else
  echo "ok   not an install"
fi
exit $((failures > 0))
