#!/usr/bin/env bash
# User-space instructions per keep-alive GET of the 3 KB file: callgrind of
# the Release launcher (as bench/compare.sh builds it) over N GETs on one
# connection, less a run with none, so start-up and shutdown cancel out.
# Steady on a busy machine, where timings are not. Prints figures only.
#
#   bash bench/instructions_per_get.sh [N]     (default 2000)
#   bash bench/instructions_per_get.sh --floor [N]    the floor server instead
#   MF_BENCH_BINARY=path/to/marrowfields bash bench/instructions_per_get.sh
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
# shellcheck source=bench/waiting_shell.sh
source bench/waiting_shell.sh
floor=""
if [[ ${1:-} == --floor ]]; then
  floor=build/bench-release/bench/floor_server
  shift
fi
count=${1:-2000}
binary=${MF_BENCH_BINARY:-build/bench-release/launcher/marrowfields}
[[ -x $binary ]] || { echo "no $binary: run bench/compare.sh once" >&2; exit 1; }
[[ -z $floor || -x $floor ]] || { echo "no $floor: run bench/compare.sh once" >&2; exit 1; }
command -v valgrind >/dev/null || bash scripts/install-deps.sh --bench

# One run: the total instructions of the launcher serving `gets` GETs.
instructions() {
  local gets=$1 work
  work=$(mktemp -d /tmp/mf-instructions.XXXXXX)
  local install=$work/install
  mkdir -p "$install/game" "$install/runtime/Release" "$work/appdata"
  cp "$binary" "$install/marrowfields"
  head -c 3072 /dev/urandom >"$install/game/small.5e1f.js"
  printf '<!doctype html>\n' >"$install/game/index.html"
  local pid port i
  if [[ -n $floor ]]; then
    valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" \
      "$floor" "$work/port" "$install/game" >"$work/floor.log" 2>&1 &
    pid=$!
    for ((i = 0; i < 600; i++)); do
      [[ -s $work/port ]] && break
      sleep 0.1
    done
    port=$(cat "$work/port")
    python3 bench/keepalive_gets.py "$port" /small.5e1f.js "$gets"
    # It has no stop of its own; callgrind writes its counts at the signal.
    kill -TERM "$pid"
    wait "$pid" || true
  else
    waiting_shell_install "$install" "$work"
    MF_BENCH_WORK=$work AppData=$work/appdata valgrind --tool=callgrind \
      --callgrind-out-file="$work/callgrind.out" "$install/marrowfields" --offline \
      >"$work/launcher.log" 2>&1 &
    pid=$!
    # Under callgrind the start takes seconds.
    port=$(waiting_shell_port "$work" "$pid" 60) || { cat "$work/launcher.log"; exit 1; }
    python3 bench/keepalive_gets.py "$port" /small.5e1f.js "$gets"
    waiting_shell_release "$work"
    wait "$pid" || true
  fi
  sed -n 's/^summary: //p' "$work/callgrind.out"
  rm -rf "$work"
}

none=$(instructions 0)
some=$(instructions "$count")
echo "instructions: $none with no GET, $some with $count GETs:" \
  "$(((some - none) / count)) a GET"
