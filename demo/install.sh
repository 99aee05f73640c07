#!/usr/bin/env bash
# Assembles a launcher install folder around the demo game:
#
#   install.sh LAUNCHER DEST
#
#   DEST/
#     marrowfields                     a copy of LAUNCHER (a copy, not a link:
#                                      the launcher finds the install from its
#                                      own resolved path)
#     game/                            the demo game, built from demo/game
#     runtime/Release/cefclient.exe    the browser shell stand-in, demo/shell
#
# The game's build: the WebAssembly module from field.wat (wabt's wat2wasm),
# the sprite and the chime from art.py, the chime encoded as MP3 (lame).
# Every asset but index.html is renamed NAME.HASH.EXT after its content,
# and index.html is rewritten to match, so the server may let the browser
# keep the assets for good. DEST is replaced as a whole.
set -euo pipefail

if (($# != 2)); then
  echo "usage: $0 LAUNCHER DEST" >&2
  exit 2
fi
launcher=$1
dest=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

for tool in wat2wasm lame python3; do
  command -v "$tool" >/dev/null ||
    { echo "install.sh: $tool not found; run scripts/install-deps.sh" >&2; exit 1; }
done
[[ -x $launcher ]] || { echo "install.sh: no launcher at $launcher" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

wat2wasm "$here/game/field.wat" -o "$work/field.wasm"
python3 "$here/art.py" "$work"
# Mono 48 kbit/s: a chime needs no more, and a small file still takes the
# audio element's range requests.
lame --quiet -m m -b 48 "$work/chime.wav" "$work/chime.mp3"
cp "$here/game/game.js" "$here/game/style.css" "$work/"

page=$(<"$here/game/index.html")
mkdir -p "$work/game"
for asset in game.js style.css field.wasm seed.png chime.mp3; do
  hash=$(sha256sum "$work/$asset" | cut -c1-10)
  hashed="${asset%.*}.$hash.${asset##*.}"
  cp "$work/$asset" "$work/game/$hashed"
  # Only whole attribute values: "game.js" and nothing that merely ends so.
  page=${page//\"$asset\"/\"$hashed\"}
done
printf '%s\n' "$page" >"$work/game/index.html"

# The files carry the build's time, as an unpacked release does: the time
# of the source's last commit (or SOURCE_DATE_EPOCH; outside a git checkout,
# an hour ago). It matters to the browser: with no entity tag, Chromium takes
# "Last-Modified" for a strong validator only when it is a minute or more
# older than the reply, and without one it keeps no range reply, so the
# audio element would fetch a file written just now again on every load.
built=${SOURCE_DATE_EPOCH:-$(git -C "$here" log -1 --format=%ct 2>/dev/null || true)}
touch -d "@${built:-$(($(date +%s) - 3600))}" "$work/game/"*

rm -rf "$dest"
mkdir -p "$dest/runtime/Release"
cp "$launcher" "$dest/marrowfields"
cp -R --preserve=timestamps "$work/game" "$dest/game"
cp "$here/shell/cefclient" "$dest/runtime/Release/cefclient.exe"
chmod +x "$dest/runtime/Release/cefclient.exe"
