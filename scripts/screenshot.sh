#!/usr/bin/env bash
# Takes docs/screenshot.png: the demo game in the launcher's app window, on
# an X server of this script's own (Xvfb), online against the tests' fake
# remote services. Builds the linux preset's launcher, assembles a demo
# install under build/screenshot and runs tests/browser/screenshot.mjs on it.
#
#   bash scripts/screenshot.sh [OUT.png]
#
# MF_LAUNCHER names a launcher built already (in a CMake build folder), to
# take instead of building the linux preset.
#
# Needs root, or unprivileged user namespaces: the launcher runs in a mount
# namespace in which the fakes' test authority is in the system store.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$PWD
out=$(realpath -m "${1:-docs/screenshot.png}")
work=$root/build/screenshot

# ImageMagick's import grabs the screen; nothing else needs it.
bash scripts/install-deps.sh imagemagick
mkdir -p build "$(dirname "$out")"
launcher=${MF_LAUNCHER:-}
if [[ -z $launcher ]]; then
  cmake --preset linux >build/configure-linux.log 2>&1 ||
    { cat build/configure-linux.log; exit 1; }
  cmake --build --preset linux -j "$(nproc)" --target marrowfields
  launcher=build/linux/launcher/marrowfields
fi
cache=$(dirname "$launcher")/../CMakeCache.txt

rm -rf "$work"
mkdir -p "$work/npm"
bash demo/install.sh "$launcher" "$work/install"
cp tests/browser/package.json tests/browser/package-lock.json "$work/npm/"
(cd "$work/npm" && npm ci --no-audit --no-fund --loglevel=error)

# The services' host names as this build has them built in.
setting() {
  sed -n "s|^$1:STRING=||p" "$cache"
}
scores=$(setting MF_SCORES_BASE) coop=$(setting MF_COOP_BASE)
site=$(setting MF_SITE_ORIGIN)
hosts=()
for base in "$scores" "$coop"; do
  host=${base#https://}
  hosts+=(--host "${host%%:*}")
done

xvfb_pid=""
cleanup() {
  python3 tests/fakes/fake_services.py stop --dir "$work/fakes" || true
  if [[ -n $xvfb_pid ]]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

python3 tests/fakes/fake_services.py start --dir "$work/fakes" "${hosts[@]}"

display=""
for ((n = 90; n < 190; n++)); do
  [[ -e /tmp/.X$n-lock || -e /tmp/.X11-unix/X$n ]] || { display=$n; break; }
done
[[ -n $display ]] || { echo "screenshot: no free X display number" >&2; exit 1; }
Xvfb ":$display" -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for ((waited = 0; waited < 200; waited++)); do
  [[ -S /tmp/.X11-unix/X$display ]] && break
  kill -0 "$xvfb_pid" 2>/dev/null || { cat "$work/xvfb.log" >&2; exit 1; }
  sleep 0.1
done
[[ -S /tmp/.X11-unix/X$display ]] || { echo "screenshot: Xvfb did not start" >&2; exit 1; }

DISPLAY=":$display" \
  MF_INSTALL="$work/install" MF_NODE_MODULES="$work/npm" \
  MF_FAKES_STATE="$work/fakes" MF_TEST_TMP="$work/tmp" \
  MF_SCORES_BASE="$scores" MF_COOP_BASE="$coop" MF_SITE_ORIGIN="$site" \
  node tests/browser/screenshot.mjs "$out"
