#!/usr/bin/env bash
# The probe shell in a demo install, started by the install's own launcher:
# it gets the shell's command line, fetches every file the page refers to
# through the launcher and reports each answer.
#
#   probe_shell_test.sh PROBE_SHELL DEMO_INSTALL [RUNNER]
#
# RUNNER runs a Windows program (scripts/wine-run); without it the programs
# are native. Under Wine only the run that succeeds is made: a failing
# shell makes the launcher show its message box, which would wait for a
# player.
set -euo pipefail

probe=$1 demo=$2 runner=${3:-}
work=$(mktemp -d "${TMPDIR:-/tmp}/probe-shell-test.XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*" >&2
  [[ -f $report ]] && sed 's/^/  report: /' "$report" >&2
  exit 1
}

launcher=marrowfields shell=cefclient.exe
[[ -n $runner ]] && launcher=MarrowFields.exe
install=$work/install
cp -r "$demo" "$install"
# The demo's install script names the launcher as on Linux.
[[ -n $runner ]] && mv "$install/marrowfields" "$install/$launcher"
cp "$probe" "$install/runtime/Release/$shell"
report=$work/report.txt
mkdir "$work/AppData"

run() {
  local status=0
  if [[ -n $runner ]]; then
    MF_PROBE_REPORT="Z:$report" timeout 120 "$runner" \
      "$install/$launcher" --offline >"$work/out" 2>&1 || status=$?
  else
    AppData=$work/AppData MF_PROBE_REPORT=$report timeout 120 \
      "$install/$launcher" --offline >"$work/out" 2>&1 || status=$?
  fi
  echo "$status"
}

# Every file answers 200, and the report names them.
status=$(run)
[[ $status == 0 ]] || fail "launcher exit status $status: $(cat "$work/out")"
grep -q '^start URL http://127\.0\.0\.1:[0-9]*/$' "$report" || fail "no start URL"
grep -q '^argument --user-data-dir=' "$report" || fail "no shell arguments"
fetched=$(grep -cE '^[0-9]{3} /' "$report")
((fetched >= 4)) || fail "only $fetched files fetched"
if grep -vE '^(start URL|argument|note:) ' "$report" | grep -E '^([0-9]{3}|failed) /' |
    grep -vq '^200 '; then
  fail "a file did not answer 200"
fi
# Every file of the demo game is one the page refers to.
for file in "$install"/game/*; do
  name=$(basename "$file")
  [[ $name == index.html ]] && name=""
  grep -q "^200 /$name " "$report" || fail "/$name not fetched"
done
grep -q "^$fetched fetched, 0 failed$" "$report" || fail "summary"

[[ -n $runner ]] && exit 0

# A file the page refers to goes missing: the shell reports it and fails,
# and so does the launcher.
rm "$install"/game/style.*.css
rm "$report"
status=$(run)
[[ $status == 1 ]] || fail "launcher exit status $status with a file missing"
grep -q "exit status 1" "$work/out" || fail "launcher did not name the shell's status: $(cat "$work/out")"
grep -qE '^404 /style\.[0-9a-f]+\.css .*, from index\.html:[0-9]+$' "$report" ||
  fail "no 404 for the missing style"
grep -qE '^[0-9]+ fetched, 1 failed$' "$report" || fail "summary with one failure"
echo "probe shell: ok"
