#!/usr/bin/env bash
# A program with threads built by Debian's Emscripten (-pthread), as a
# studio would copy it into the game folder: check must refuse it, because
# the game page is not cross-origin isolated and SharedArrayBuffer does not
# exist there, and must name the thread worker's stale name and, once the
# worker is left out, the reference to it; smoke, loading it through the
# Linux launcher in Chromium, sees it fail for that reason.
#
#   threads_test.sh PACK LAUNCHER WORK_DIR
set -euo pipefail

pack=$1 launcher=$2 work=$3
rm -rf "$work"
mkdir -p "$work/game"
export TMPDIR=$work NODE_PATH=/usr/share/nodejs

fail() {
  echo "FAIL (threads): $*" >&2
  exit 1
}

cat >"$work/t.cc" <<'CC'
#include <cstdio>
#include <thread>
int main() {
  std::thread t([] {});
  t.join();
  std::puts("joined");
}
CC
em++ -O2 -pthread "$work/t.cc" -o "$work/game/index.js"
printf '<!doctype html><link rel=icon href="data:,">\n<script src="index.js"></script>\n' \
  >"$work/game/index.html"

expect() {  # WHAT KIND: check's JSON holds a finding of that kind
  grep -q "\"kind\":\"$2\"" "$work/check.json" || {
    cat "$work/check.json" >&2
    fail "$1: no $2 finding"
  }
}

status=0
"$pack" check --json "$work/game" >"$work/check.json" || status=$?
[[ $status == 1 ]] || fail "check exited $status, not 1"
expect "the -pthread build" threads
expect "the thread worker" stale-name
grep -q 'build without -pthread' "$work/check.json" || fail "no fix named"

status=0
"$pack" smoke --game --launcher "$launcher" "$work/game" >"$work/smoke.txt" 2>&1 ||
  status=$?
[[ $status == 1 ]] || { cat "$work/smoke.txt" >&2; fail "smoke exited $status, not 1"; }
grep -q 'SharedArrayBuffer is not defined.*not cross-origin isolated' "$work/smoke.txt" ||
  { cat "$work/smoke.txt" >&2; fail "smoke did not name the cause"; }

rm "$work/game/index.worker.js"
status=0
"$pack" check --json "$work/game" >"$work/check.json" || status=$?
[[ $status == 1 ]] || fail "check exited $status without the worker"
expect "the worker left out" missing-reference
echo "threads: check refuses the -pthread build, and smoke sees it fail"
