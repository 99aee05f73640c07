#!/usr/bin/env bash
# check and smoke agree: each of the check's fixtures that shows a fault
# the browser meets, loaded through the Linux launcher in headless
# Chromium (smoke --game), fails there with the request or the policy
# violation check named; the fixture whose finding is only a warning loads
# cleanly.
#
#   check_smoke_test.sh PACK LAUNCHER FIXTURES
set -euo pipefail

pack=$1 launcher=$2 fixtures=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/check-smoke.XXXXXX")
trap 'rm -rf "$work"' EXIT
export TMPDIR=$work
failures=0

# fixture | check's exit status | smoke's | a line smoke's output must hold
cases=(
  "loader-base-path|1|1|^error: request /assets/coin\.ogg .*answered 404"
  "format-list|1|1|^error: request /coin\.ogg .*answered 404"
  "page-base|1|1|^error: request /js/app\.js .*answered 404"
  "public-decoder|1|1|^error: request /draco/draco_wasm_wrapper\.js .*answered 404"
  "two-dots-no-hash|0|0|^smoke: the game loaded with no problem$"
  "base-href|1|1|^error: CSP violation: .*base-uri"
)
for row in "${cases[@]}"; do
  IFS='|' read -r name wantCheck wantSmoke pattern <<<"$row"
  checkStatus=0 smokeStatus=0
  "$pack" check "$fixtures/$name" >"$work/$name.check" || checkStatus=$?
  "$pack" smoke --game --launcher "$launcher" "$fixtures/$name" \
    >"$work/$name.smoke" 2>&1 || smokeStatus=$?
  problem=""
  [[ $checkStatus == "$wantCheck" ]] || problem="check exited $checkStatus"
  [[ $smokeStatus == "$wantSmoke" ]] ||
    problem+="${problem:+; }smoke exited $smokeStatus"
  grep -qE "$pattern" "$work/$name.smoke" ||
    problem+="${problem:+; }no line matching $pattern"
  if [[ -n $problem ]]; then
    echo "FAIL $name: $problem"
    sed 's/^/  /' "$work/$name.check" "$work/$name.smoke"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
done
exit $((failures > 0))
