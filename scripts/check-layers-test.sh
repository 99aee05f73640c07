#!/usr/bin/env bash
# Feeds scripts/check-layers.py wrong-way code on a scratch copy of the
# tree and expects each probe reported: first that the copy as it is
# passes, then each probe by the pass that must see it (text, or the
# configured Linux and, with mingw-w64, Windows builds of the copy).
#   check-layers-test.sh [WORK_DIR]
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=${1:-$(mktemp -d)}
[[ $# -ge 1 ]] || trap 'rm -rf "$work"' EXIT
copy=$work/tree
rm -rf "$copy"
mkdir -p "$copy"
(cd "$root" && git ls-files -z --cached --others --exclude-standard |
  xargs -0 cp --parents -t "$copy" 2>/dev/null) ||
  (cd "$root" && tar --exclude=./build --exclude=.git -cf - . |
    tar -C "$copy" -xf -)

check() { python3 "$copy/scripts/check-layers.py" "$@"; }
configure() {
  cmake -S "$copy" -B "$copy/build/$1" -G Ninja -DMF_BUILD_TESTS=OFF \
    "${@:2}" >"$work/configure-$1.log" 2>&1 ||
    { cat "$work/configure-$1.log"; exit 1; }
}

builds=("$copy/build/linux")
configure linux
if command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
  configure windows -DCMAKE_TOOLCHAIN_FILE="$copy/cmake/mingw-w64-x86_64.cmake"
  builds+=("$copy/build/windows")
fi

if ! out=$(check "${builds[@]}"); then
  printf 'check-layers-test: the unchanged tree fails:\n%s\n' "$out" >&2
  exit 1
fi

# append FILE LINE...: adds lines at the end of a file of the copy.
append() {
  local file=$copy/$1
  shift
  printf '%s\n' "$@" >>"$file"
}

# Each probe: a wrong-way change, and what the report must then contain.
append http/date.cc '#include "../server/listen.h"'
append upstream/proxy_env.cc '#include "./../relay/cookies.h"'
append http/headers.cc '#define MF_PROBE_HEADER "relay/routes.h"' \
  '#include MF_PROBE_HEADER'
printf '#include "launcher/run.h"\n' >"$copy/http/probe.inc"
append http/message.cc '#include "http/probe.inc"'
append platform/cmdline.cc '#include "pack/check/check.h"'
append upstream/call_limits.cc '#include "tests/fakes/fake_services.h"'
append relay/cookies.cc '#include "bench/peak_memory.h"'
append http/target.cc '#include "fuzz/check.h"'
append server/listen.cc '#ifdef _WIN32' '#include <winsock2.h>' '#endif'
append relay/online.cc '#define MF_PROBE_SYSTEM <fcntl.h>' \
  '#include MF_PROBE_SYSTEM'
# A header the unit opened before (through <thread>) is not opened again:
# its #include must still count.
append relay/query.cc '#include <thread>' '#define MF_PROBE_AGAIN <pthread.h>' \
  '#include MF_PROBE_AGAIN'
append launcher/switches.cc '#ifdef _WIN32' '#define MF_PROBE_WIN <shellapi.h>' \
  '#include MF_PROBE_WIN' '#endif'
append platform/fs.h '// Marrow Fields'
# Inside pack/: a wing reaching up, and two wings side by side.
append pack/scan/references.cc '#include "pack/check/walk.h"'
append pack/check/walk.cc '#include "pack/smoke/smoke.h"'
append pack/smoke/probe.cc '#include "pack/ship/release.h"'
append http/CMakeLists.txt 'target_link_libraries(http PRIVATE relay)' \
  'add_executable(http_probe_tool date.cc)' \
  'target_link_libraries(http_probe_tool PRIVATE server)'

# expect PASS PATTERN: the report of PASS (text, linux, windows) has a line
# matching PATTERN.
failed=0
declare -A reports
reports[text]=$(check || true)
reports[linux]=$(check --no-text "$copy/build/linux" || true)
if [[ -d $copy/build/windows ]]; then
  reports[windows]=$(check --no-text "$copy/build/windows" || true)
fi
expect() {
  [[ -v reports[$1] ]] || return 0
  if ! grep -qE -- "$2" <<<"${reports[$1]}"; then
    echo "check-layers-test: the $1 pass missed: $2" >&2
    failed=1
  fi
}
for pass in text linux windows; do
  expect "$pass" '^http/date.cc.*server/listen.h.*http/ uses server/'
  expect "$pass" '^upstream/proxy_env.cc.*relay/cookies.h.*upstream/ uses relay/'
  expect "$pass" '^platform/cmdline.cc.*pack/check/check.h.*no layer may use'
  expect "$pass" '^upstream/call_limits.cc.*tests/fakes.*outside its tests'
  expect "$pass" '^relay/cookies.cc.*bench/peak_memory.h.*no layer may use'
  expect "$pass" '^http/target.cc.*fuzz/check.h.*no layer may use'
  expect "$pass" '^pack/scan/references.cc.*pack/check/walk.h.*pack/scan/ uses pack/check/, a wing above it'
  expect "$pass" '^pack/check/walk.cc.*pack/smoke/smoke.h.*pack/check/ uses pack/smoke/, a wing beside it'
  expect "$pass" '^pack/smoke/probe.cc.*pack/ship/release.h.*pack/smoke/ uses pack/ship/, a wing above it'
done
expect text '^http/probe.inc:1: includes launcher/run.h.*http/ uses launcher/'
expect text '^platform/fs.h:[0-9]+: .*platform/ names the game'
expect text '^server/listen.cc:[0-9]+: includes <winsock2.h>.*system header'
for pass in linux windows; do
  expect "$pass" '^http/probe.inc .*launcher/run.h.*http/ uses launcher/'
  expect "$pass" '^http/headers.cc .*relay/routes.h.*http/ uses relay/'
  expect "$pass" '^http/CMakeLists.txt: http links relay .*http/ uses relay/'
  expect "$pass" '^http/CMakeLists.txt: http_probe_tool links server .*http/ uses server/'
  expect "$pass" '^relay/online.cc .*fcntl.h.*system header'
  expect "$pass" '^relay/query.cc .*pthread.h.*system header'
done
expect windows '^server/listen.cc .*winsock2.h.*system header outside \*_windows\*'
expect windows '^launcher/switches.cc .*shellapi.h.*system header outside \*_windows\*'

if ((failed)); then
  for pass in "${!reports[@]}"; do
    printf '%s pass:\n%s\n' "$pass" "${reports[$pass]}" >&2
  done
  exit 1
fi
echo "check-layers-test: every probe reported (passes: ${!reports[*]})"
