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

# name | what breaks the copy (run in its game folder) | exit status |
# a line the output must hold (extended regular expression)
cases=(
  "clean||0|^smoke: the game loaded with no problem$"
  "missing file|rm style.*.css|1|^error: request /style\.[0-9a-f]+\.css \(Stylesheet\) answered 404$"
  "another origin|sed -i 's#</head>#<script src=\"https://cdn.example/engine.js\"></script></head>#' index.html|1|^error: CSP violation: .*, blocked https://cdn.example/engine.js"
  "eval|sed -i 's#</head>#<script>eval(\"1 + 1\")</script></head>#' index.html|1|^error: CSP violation: .*[Ee]val"
  "console error|sed -i 's#</head>#<script>console.error(\"boom from the page\")</script></head>#' index.html|1|^error: console error: boom from the page"
  "exception|sed -i 's#</head>#<script>notDefinedAnywhere()</script></head>#' index.html|1|^error: uncaught exception: ReferenceError: notDefinedAnywhere is not defined"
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
  problem=""
  [[ $status == "$want" ]] || problem="exit status $status, not $want"
  grep -qE "$pattern" "$copy.out" || problem+="${problem:+; }no line matching $pattern"
  [[ $before == "$after" ]] || problem+="${problem:+; }the install changed"
  if [[ -n $problem ]]; then
    echo "FAIL $name: $problem"
    sed 's/^/  /' "$copy.out"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
done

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
