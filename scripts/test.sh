#!/usr/bin/env bash
# Installs what is needed, checks that no include or name crosses the
# layers the wrong way (scripts/check-layers.sh), builds every target and
# runs every test:
#   linux-asan   the tests natively, under AddressSanitizer and UBSan, then
#                the browser tests: the launcher with Debian's Chromium, and
#                the recipes for web build tools, each built with its tool
#   linux        the tests once more without sanitizers, as a studio's
#                native build runs
#   linux-clang  a build only, to keep the code clean for clang too
#   linux-fuzz   the libFuzzer targets, each run for MF_FUZZ_SECONDS (15)
#   linux-tsan   the tests under ThreadSanitizer
#   windows      the cross build, its tests run under Wine on an X server
#                of this script's own, so the launcher's message box is real;
#                the installer made from it by linux-asan's tool, under Wine;
#                then a second build in another folder, compared byte for byte
# and then checks the layers again against what the builds really include
# and link. Prints how long each step took; exits non-zero when anything
# failed.
set -uo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$PWD
cores=$(nproc)
jobs=${MF_JOBS:-$cores}
# Timing-sensitive tests share the machine with their own load.
test_jobs=$((jobs < 8 ? jobs : 8))

failed=()
timings=()

# Non-ASCII file names in the tests (and Wine's own code page) need a
# UTF-8 locale; a fresh system may have none set. C.UTF-8 is always there.
if [[ $(locale charmap 2>/dev/null) != UTF-8 ]]; then
  export LC_ALL=C.UTF-8
fi

step() {
  local name=$1
  shift
  local start=$SECONDS
  echo "==> $name"
  if "$@"; then
    timings+=("$(printf '%5ds  %s' $((SECONDS - start)) "$name")")
    return 0
  fi
  timings+=("$(printf '%5ds  %s (FAILED)' $((SECONDS - start)) "$name")")
  failed+=("$name")
  return 1
}

# Runs a CTest preset; when tests fail, keeps a short account of them for
# the end of the output, where a long log's reader looks first.
failure_reports=()
run_tests() {
  local preset=$1
  shift
  ctest --preset "$preset" "$@" && return 0
  local dir
  dir=$(python3 -c 'import json, sys
presets = json.load(open("CMakePresets.json"))["testPresets"]
print(next(p["configurePreset"] for p in presets if p["name"] == sys.argv[1]))' "$preset")
  failure_reports+=("$(python3 scripts/failed-tests.py "build/$dir")")
  return 1
}

build() {
  cmake --preset "$1" >"build/configure-$1.log" 2>&1 ||
    { cat "build/configure-$1.log"; return 1; }
  cmake --build --preset "$1" -j "$jobs"
}

xvfb_pid=""
wine_started=""

cleanup() {
  if [[ -n $wine_started ]]; then
    timeout 30 "$wineserver" -k >/dev/null 2>&1 || true
  fi
  if [[ -n $xvfb_pid ]]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
}
trap cleanup EXIT
# A signal must end the script through its EXIT trap too.
trap 'exit 130' INT
trap 'exit 143' TERM HUP

start_xvfb() {
  # pdeathsig: the server goes with this script even when the script is
  # killed outright and its trap never runs.
  local reaper=()
  command -v setpriv >/dev/null && reaper=(setpriv --pdeathsig KILL)
  # -displayfd: the server picks a free display itself and writes its
  # number once it accepts connections, so nothing here guesses from lock
  # files (another server in the same network namespace would defeat that).
  local numberFile=build/xvfb.display
  : >"$numberFile"
  "${reaper[@]}" Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp \
    3>"$numberFile" >build/xvfb.log 2>&1 &
  xvfb_pid=$!
  # Give up after 20 s.
  local waited display
  for ((waited = 0; waited < 200; waited++)); do
    display=$(head -n 1 "$numberFile")
    if [[ $display =~ ^[0-9]+$ ]]; then
      export DISPLAY=":$display"
      return 0
    fi
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  cat build/xvfb.log >&2
  return 1
}

# scripts/wine-run (CTest's emulator for the cross build) takes its prefix
# from here; the same settings serve the wineserver calls below.
export MF_WINEPREFIX=${MF_WINEPREFIX:-$root/build/wineprefix}
export WINEPREFIX=$MF_WINEPREFIX
wineserver=/usr/lib/wine/wineserver

# Made once, alone, before CTest starts runs in parallel (parallel first
# starts in a fresh prefix race), and without a display to show it on.
init_wine() {
  wine_started=yes
  DISPLAY= bash scripts/wine-init
}

# One program on the display before the suite: when Wine itself cannot run
# here, this says so with Wine's own errors instead of 237 silent failures.
check_wine() {
  local out
  # Wine's settings as the tests get them, but with its errors shown.
  if out=$(source scripts/wine-init && export WINEDEBUG=err+all &&
      timeout 120 "$MF_WINE" cmd /c echo ready 2>&1) &&
      [[ $out == *ready* ]]; then
    return 0
  fi
  echo "Wine could not run a program on display $DISPLAY:" >&2
  printf '%s\n' "$out" | tail -n 20 >&2
  tail -n 20 "$MF_WINEPREFIX.init.log" >&2
  failure_reports+=("wine: $(printf '%s\n' "$out" | tail -n 5)")
  return 1
}

mkdir -p build
step "install dependencies" bash scripts/install-deps.sh --recipes || exit 1
# The sources as text: a wrong-way include shows before anything is built.
step "check the layers" bash scripts/check-layers.sh
step "check the formatting" bash -c \
  'git ls-files -z "*.cc" "*.h" | xargs -0 clang-format --dry-run -Werror'

if step "build linux-asan" build linux-asan; then
  step "test linux-asan" run_tests linux-asan -j "$test_jobs" &&
    step "test linux-asan, slow cases" run_tests linux-asan-slow -j "$test_jobs"
  # The demo game in Debian's Chromium (label "browser", which the other
  # presets leave out); headless unless this shell has a display of its own.
  step "test linux-asan, browser" run_tests linux-asan-browser \
    -j "$test_jobs"
  # Vite, webpack, esbuild, Rollup and Emscripten builds of a small game
  # (and a Vite one with a decoder from public/), through check,
  # install and smoke (label "recipe").
  step "test linux-asan, recipes" run_tests linux-asan-recipe -j "$test_jobs"
fi
if step "build linux" build linux; then
  step "test linux" run_tests linux -j "$test_jobs"
fi
step "build linux-clang" build linux-clang
if step "build linux-fuzz" build linux-fuzz; then
  step "fuzz, ${MF_FUZZ_SECONDS:-15} s per target" \
    env MF_FUZZ_JOBS="$jobs" scripts/fuzz.sh "${MF_FUZZ_SECONDS:-15}"
fi
if step "build linux-tsan" build linux-tsan; then
  step "test linux-tsan" run_tests linux-tsan -j "$test_jobs"
fi
if step "build windows" build windows; then
  step "start Xvfb" start_xvfb &&
    step "initialise the Wine prefix" init_wine &&
    step "check that Wine runs a program" check_wine &&
    step "test windows (Wine)" run_tests windows
  # The installer of the Windows build, made by the Linux tool (label
  # "installer", in a Wine prefix of its own), and the zip both builds of
  # the tool write (label "cross").
  step "test the installer and both builds' zip (Wine)" \
    run_tests linux-asan-installer
  # A second build in another folder must give the same bytes.
  step "reproducible windows build" env MF_JOBS="$jobs" bash scripts/repro-test.sh
fi
# What the compiler met and what CMake links, in each build with units of
# its own (the fuzz targets, the Windows files).
built=()
for dir in build/linux-asan build/linux-fuzz build/windows; do
  [[ -f $dir/build.ninja ]] && built+=("$dir")
done
step "check the layers in the builds" env MF_JOBS="$jobs" \
  bash scripts/check-layers.sh --no-text "${built[@]}"

echo
echo "Timings:"
printf '%s\n' "${timings[@]}"
printf '%5ds  total\n' "$SECONDS"
if ((${#failed[@]})); then
  if ((${#failure_reports[@]})); then
    echo
    printf '%s\n' "${failure_reports[@]}"
  fi
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "All builds and tests passed."
