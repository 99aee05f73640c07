#!/usr/bin/env bash
# The Emscripten recipe: the program and its packaged files built with
# emcc, then every output renamed NAME.HASH.EXT beside index.html, the
# package as .bin (the launcher never serves .data), and the page's
# Module.locateFile mapping the names the generated script asks for to the
# new ones. --defaults builds as Emscripten does by itself.
set -euo pipefail
# Debian's emcc runs its JavaScript optimiser on Debian's acorn.
export NODE_PATH=/usr/share/nodejs
mkdir -p assets dist out
cp sprite.png chime.mp3 assets/

if [[ ${1:-} == --defaults ]]; then
  # Its HTML minifier may throw once the files are written.
  emcc -O2 game.c -o dist/index.html --preload-file assets || [[ -f dist/index.data ]]
  exit 0
fi

# Single-threaded: no -pthread, -sUSE_PTHREADS or -sPROXY_TO_PTHREAD. The
# game page is not cross-origin isolated, so it has no SharedArrayBuffer,
# and a threaded build (with its game.worker.js) stops at start.
emcc -O2 game.c -o out/game.js --preload-file assets@/assets
named() {  # FILE EXT: the file's name with its content's hash
  echo "game.$(sha256sum "$1" | cut -c1-10).$2"
}
wasm=$(named out/game.wasm wasm)
data=$(named out/game.data bin)
js=$(named out/game.js js)
cp out/game.wasm "dist/$wasm"
cp out/game.data "dist/$data"
cp out/game.js "dist/$js"
chmod -x "dist/$wasm"
sed -e "s/@WASM@/$wasm/" -e "s/@DATA@/$data/" -e "s/@JS@/$js/" index.html >dist/index.html
