#!/usr/bin/env bash
# Installs what is needed, builds the launcher natively, assembles a demo
# install folder in build/demo-install and runs the launcher on it:
#
#   build/demo-install/
#     marrowfields                     the launcher
#     game/index.html                  a sample game page (demo/game)
#     runtime/Release/cefclient.exe    a stand-in browser shell that opens
#                                      Debian's Chromium on the start URL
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
rm -rf "$demo"
mkdir -p "$demo/game" "$demo/runtime/Release"
cp build/linux/launcher/marrowfields "$demo/"
cp -R demo/game/. "$demo/game/"

cat >"$demo/runtime/Release/cefclient.exe" <<'SHELL'
#!/usr/bin/env bash
# Stand-in for the browser shell: Debian's Chromium on the launcher's start
# URL, with the launcher's browser profile and cache folders.
set -euo pipefail
url="" profile="" cache=""
for arg in "$@"; do
  case $arg in
    --url=*) url=${arg#--url=} ;;
    --user-data-dir=*) profile=${arg#--user-data-dir=} ;;
    --cache-path=*) cache=${arg#--cache-path=} ;;
  esac
done
chromium=$(command -v chromium || command -v chromium-browser || true)
[[ -n $chromium ]] || exit 127
flags=(
  "--user-data-dir=$profile" "--disk-cache-dir=$cache"
  --no-first-run --no-default-browser-check --disable-sync
  --disable-background-networking --disable-component-update
)
# Chromium refuses to start as root with its sandbox on.
[[ $(id -u) == 0 ]] && flags+=(--no-sandbox)
if [[ -n ${DISPLAY:-}${WAYLAND_DISPLAY:-} ]]; then
  exec "$chromium" "${flags[@]}" --app="$url" --start-maximized
fi
install=$(cd "$(dirname "$0")/../.." && pwd)
exec "$chromium" "${flags[@]}" --headless --disable-gpu \
  --window-size=1280,800 --virtual-time-budget=3000 \
  --screenshot="$install/screenshot.png" "$url"
SHELL
chmod +x "$demo/runtime/Release/cefclient.exe"

export AppData=${AppData:-$root/build/demo-appdata}
echo "demo: running $demo/marrowfields $* (AppData=$AppData)"
status=0
"$demo/marrowfields" "$@" || status=$?
if [[ -f $demo/screenshot.png ]]; then
  echo "demo: headless page screenshot: $demo/screenshot.png"
fi
echo "demo: the launcher exited with status $status"
exit "$status"
