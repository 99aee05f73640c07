#!/usr/bin/env bash
# Checks that includes point one way down the layers, with plain grep:
#   http/, upstream/, platform/  include nothing of the game (launcher/,
#                                server/, relay/) and never name it; their
#                                tests may name it in their data (a path
#                                such as C:\Program Files\<game>), since
#                                no build of the layer carries it
#   each of launcher/ server/ relay/ upstream/ http/ platform/ includes
#                                only the ones after it in that order (so
#                                relay/ nothing from server/)
#   <windows.h>                  only in *_windows.cc (and their tests,
#                                *_windows_test.cc)
# Prints each violation as file:line and exits 1 when there is any.
set -uo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."

# The game's name as the top-level project spells it ("MarrowFields"), also
# matched with a space, "-" or "_" between its words and in any case.
project=$(sed -nE 's/^project\(([A-Za-z0-9_]+).*/\1/p' CMakeLists.txt | head -1)
game_name=$(sed -E 's/([a-z0-9])([A-Z])/\1[ _-]?\2/g' <<<"$project")

sources=(--include='*.cc' --include='*.h' --include='*.cpp' --include='*.hpp'
         --include='*.rc' --include='CMakeLists.txt' --include='*.cmake')
found=0

# report RULE: reads grep's file:line:text lines and prints them under RULE.
report() {
  local rule=$1 line
  while IFS= read -r line; do
    echo "$line  [$rule]"
    found=1
  done
}

existing() {
  local dir
  for dir in "$@"; do [[ -d $dir ]] && echo "$dir"; done
}

mapfile -t lower < <(existing http upstream platform)
if ((${#lower[@]})); then
  report "includes game code" < <(
    grep -rnE "${sources[@]}" \
      '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"](launcher|server|relay)/' \
      "${lower[@]}")
  if [[ -n $project ]]; then
    report "names the game" < <(
      grep -rniE "${sources[@]}" --exclude='*_test.cc' --exclude='*_test_*.h' \
        "$game_name" "${lower[@]}")
  fi
fi

# Every layer, top first: each may include only the ones after it.
layers=(launcher server relay upstream http platform)
for ((i = 1; i < ${#layers[@]}; i++)); do
  layer=${layers[i]}
  [[ -d $layer ]] || continue
  above=$(IFS='|'; echo "${layers[*]:0:i}")
  report "$layer includes a layer above it" < <(
    grep -rnE "${sources[@]}" \
      "^[[:space:]]*#[[:space:]]*include[[:space:]]*[<\"]($above)/" "$layer")
done

report "<windows.h> outside *_windows.cc" < <(
  grep -rniE --exclude-dir=build --exclude-dir=.git "${sources[@]}" \
    '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]windows\.h[>"]' . |
    sed 's|^\./||' |
    grep -vE '^[^:]*_windows(_test)?\.cc:')

exit "$found"
