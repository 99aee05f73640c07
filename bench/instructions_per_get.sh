#!/usr/bin/env bash
# User-space instructions per keep-alive GET of the 3 KB file: callgrind of
# the Release launcher (as bench/compare.sh builds it) over N GETs on one
# connection, less a run with none, so start-up and shutdown cancel out.
# Steady on a busy machine, where timings are not. Prints figures only.
#
#   bash bench/instructions_per_get.sh [N]     (default 2000)
#   MF_BENCH_BINARY=path/to/marrowfields bash bench/instructions_per_get.sh
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
# shellcheck source=bench/waiting_shell.sh
source bench/waiting_shell.sh
count=${1:-2000}
binary=${MF_BENCH_BINARY:-build/bench-release/launcher/marrowfields}
[[ -x $binary ]] || { echo "no $binary: run bench/compare.sh once" >&2; exit 1; }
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
  waiting_shell_install "$install" "$work"
  MF_BENCH_WORK=$work AppData=$work/appdata valgrind --tool=callgrind \
    --callgrind-out-file="$work/callgrind.out" "$install/marrowfields" --offline \
    >"$work/launcher.log" 2>&1 &
  local pid=$! port
  # Under callgrind the start takes seconds.
  port=$(waiting_shell_port "$work" "$pid" 60) || { cat "$work/launcher.log"; exit 1; }
  python3 bench/keepalive_gets.py "$port" /small.5e1f.js "$gets"
  waiting_shell_release "$work"
  wait "$pid" || true
  sed -n 's/^summary: //p' "$work/callgrind.out"
  rm -rf "$work"
}

none=$(instructions 0)
some=$(instructions "$count")
echo "instructions: $none with no GET, $some with $count GETs:" \
  "$(((some - none) / count)) a GET"
