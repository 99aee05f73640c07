#!/usr/bin/env bash
# Installs what is needed, builds the launcher natively, assembles a demo
# install folder in build/demo-install and runs the launcher on it:
#
#   build/demo-install/
#     marrowfields                     the launcher
#     game/                            the demo game (demo/game, built by
#                                      demo/install.sh)
#     runtime/Release/cefclient.exe    a stand-in browser shell that opens
#                                      Debian's Chromium on the start URL
#                                      (demo/shell/cefclient)
#
# With a display, Chromium opens as an app window; close it to end the
# launcher. Without one, it loads the page headless, saves a screenshot in
# the install folder and exits by itself. Arguments are passed on to the
# launcher (--offline, --experimental). AppData defaults to a folder under
# build/ so the demo leaves the rest of the system alone.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$PWD

bash scripts/install-deps.sh
mkdir -p build
cmake --preset linux >build/configure-linux.log 2>&1 ||
  { cat build/configure-linux.log; exit 1; }
cmake --build --preset linux -j "$(nproc)" --target marrowfields

demo=$root/build/demo-install
bash demo/install.sh build/linux/launcher/marrowfields "$demo"

export AppData=${AppData:-$root/build/demo-appdata}
echo "demo: running $demo/marrowfields $* (AppData=$AppData)"
status=0
"$demo/marrowfields" "$@" || status=$?
if [[ -f $demo/screenshot.png ]]; then
  echo "demo: headless page screenshot: $demo/screenshot.png"
fi
echo "demo: the launcher exited with status $status"
exit "$status"
