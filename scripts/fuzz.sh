#!/usr/bin/env bash
# Runs every libFuzzer target of the linux-fuzz build for a fixed time,
# several at once, each from its seed corpus in fuzz/corpus/<target>:
#   scripts/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]
# MF_FUZZ_JOBS targets run at once (default: half the cores, at least 1).
# New inputs the fuzzer finds go to build/linux-fuzz/corpus/<target>, not
# into the tree; a failing input is saved as build/linux-fuzz/<target>-crash-*
# and makes the script fail. Build first: cmake --preset linux-fuzz &&
# cmake --build --preset linux-fuzz.
set -uo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
seconds=${1:-15}
shift $(($# > 0 ? 1 : 0))
build=build/linux-fuzz
targets=("$@")
if ((${#targets[@]} == 0)); then
  for seeds in fuzz/corpus/*/; do targets+=("$(basename "$seeds")"); done
fi
if [[ ! -d $build/fuzz ]]; then
  echo "fuzz.sh: nothing built in $build; first:" \
    "cmake --preset linux-fuzz && cmake --build --preset linux-fuzz" >&2
  exit 1
fi
cores=$(nproc)
jobs=${MF_FUZZ_JOBS:-$((cores > 1 ? cores / 2 : 1))}

run_one() {
  local target=$1
  local work=$build/corpus/$target
  mkdir -p "$work"
  # -max_len: the chunked body and a reader's literal must be able to
  # outgrow their bounds.
  local max_len=4096
  [[ $target == chunked_body_fuzz || $target == references_fuzz ]] && max_len=65536
  "$build/fuzz/$target" "$work" "fuzz/corpus/$target" \
    -max_total_time="$seconds" -max_len="$max_len" -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build/$target-" >"$build/$target.log" 2>&1
  local rc=$?
  local runs
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$build/$target.log" |
         grep -o '[0-9]*$')
  if ((rc == 0)); then
    printf '%-24s ok      %s runs in %ss\n' "$target" "${runs:-?}" "$seconds"
  else
    printf '%-24s FAILED  (exit %s), see %s\n' "$target" "$rc" "$build/$target.log"
    grep -E 'invariant failed|ERROR: |SUMMARY: |Test unit written' \
      "$build/$target.log" | head -5 | sed 's/^/    /'
  fi
  return $rc
}

pids=()
names=()
status=0
for target in "${targets[@]}"; do
  [[ -x $build/fuzz/$target ]] || { echo "$target: not built" >&2; status=1; continue; }
  while (($(jobs -rp | wc -l) >= jobs)); do wait -n || status=1; done
  run_one "$target" &
done
while (($(jobs -rp | wc -l) > 0)); do wait -n || status=1; done
exit $status
