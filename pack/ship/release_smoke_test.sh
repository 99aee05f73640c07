#!/usr/bin/env bash
# "marrowfields-pack release" with its smoke step: the demo game passes it,
# a copy broken where check cannot see stops the release there with the
# request named, before any installer is made, and the config can leave
# the step out.
#
#   release_smoke_test.sh PACK GAME_DIR
#
# Exits 77 (skipped) without makensis, which the release's installer step
# needs.
set -euo pipefail

pack=$1 game=$2
if ! command -v makensis >/dev/null; then
  echo "skipped: no makensis (scripts/install-deps.sh installs nsis)"
  exit 77
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/release-smoke-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
export TMPDIR=$work
failures=0

# The Windows side is not what this test is about: stand-ins, by name.
mkdir -p "$work/runtime/Release"
echo "a browser shell" >"$work/runtime/Release/cefclient.exe"
echo "a launcher" >"$work/MarrowFields.exe"
cp -a "$game" "$work/good"
cp -a "$game" "$work/broken"
# A URL built at run time: check cannot see it, the browser can.
sed -i 's#</head>#<script>fetch(["", "level"].join("/") + ".json")</script></head>#' \
  "$work/broken/index.html"

# config NAME GAME [EXTRA JSON MEMBERS]
config() {
  cat >"$work/$1.json" <<JSON
{"game": "$2", "runtime": "runtime", "launcher": "MarrowFields.exe",
 "product": "Smoke Test", "publisher": "Field & Furrow", "version": "1.0.0",
 "output": "out-$1"${3:+, $3}}
JSON
}

# NAME WANT_STATUS PATTERN... : the release of config NAME, every pattern
# (extended regular expressions) matching a line of its output.
expect() {
  local name=$1 want=$2
  shift 2
  local status=0
  "$pack" release "$work/$name.json" >"$work/$name.out" 2>&1 || status=$?
  local problem=""
  [[ $status == "$want" ]] || problem="exit status $status, not $want"
  for pattern in "$@"; do
    grep -qE -- "$pattern" "$work/$name.out" ||
      problem+="${problem:+; }no line matching $pattern"
  done
  if [[ -n $problem ]]; then
    echo "FAIL $name: $problem"
    sed 's/^/  /' "$work/$name.out"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

config good good
expect good 0 '^release: 3/5 smoke$' '^smoke: the game loaded with no problem$' \
  '^release: smoke done in ' '^release: Smoke Test 1.0.0 in '
[[ -f "$work/out-good/Smoke Test-1.0.0-setup.exe" ]] ||
  { echo "FAIL good: no installer"; failures=$((failures + 1)); }

config broken broken
expect broken 1 '^release: check done in ' \
  '^error: request /level\.json \(Fetch\) answered 404$' \
  '^marrowfields-pack: release stopped at smoke \(exit status 1\)$'
if compgen -G "$work/out-broken/*setup.exe" >/dev/null; then
  echo "FAIL broken: an installer was made after the smoke step failed"
  failures=$((failures + 1))
fi

config off broken '"smoke": false'
expect off 0 '^release: 3/5 smoke skipped \("smoke": false in the config\)$' \
  '^release: Smoke Test 1.0.0 in '

config elsewhere good "\"smoke_launcher\": \"$work/no-launcher\""
expect elsewhere 2 "smoke_launcher: no file at $work/no-launcher"
exit $((failures > 0))
