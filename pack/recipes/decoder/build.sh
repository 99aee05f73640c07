#!/usr/bin/env bash
# The decoder recipe: Vite (with the Vite recipe's vite.config.mjs) and
# three.js's DRACOLoader, whose decoder files many projects keep in Vite's
# public/ folder. Vite copies public/ as it is, folders and names, so the
# decoder goes in public/ itself, flat, and the decoder path is the page's
# folder: setDecoderPath('./'). --defaults builds it as such projects have
# it: the decoder in public/draco/, the path 'draco/'.
set -euo pipefail
decoder=node_modules/three/examples/jsm/libs/draco
node mesh.mjs
if [[ ${1:-} == --defaults ]]; then
  mkdir -p public/draco
  cp "$decoder/draco_wasm_wrapper.js" "$decoder/draco_decoder.wasm" public/draco/
  sed -i "s|setDecoderPath('./')|setDecoderPath('draco/')|" main.js
else
  mkdir -p public
  cp "$decoder/draco_wasm_wrapper.js" "$decoder/draco_decoder.wasm" public/
fi
./node_modules/.bin/vite build --logLevel warn
