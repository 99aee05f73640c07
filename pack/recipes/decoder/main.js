// The decoder recipe's game: a Draco mesh decoded twice by three.js's
// DRACOLoader, once with the decoder the bundler found through the
// loader's own new URL(..., import.meta.url) and named with a hash, once
// with the decoder copied from public/ beside the page. Anything that
// fails is a console error.
import {DRACOLoader} from 'three/addons/loaders/DRACOLoader.js';
// Named by Vite (mesh.HASH.bin), never inlined as a data: URL.
import meshUrl from './mesh.bin?url&no-inline';

// mesh.mjs's pyramid: five corners.
const corners = 5;

function decode(what, loader) {
  return loader.loadAsync(meshUrl).then((geometry) => {
    const count = geometry.getAttribute('position').count;
    if (count !== corners) throw new Error(`${count} corners, not ${corners}`);
    return count;
  }).catch((error) => {
    console.error(`the mesh did not decode with ${what}: ${error}`);
    throw error;
  }).finally(() => loader.dispose());
}

// One after the other: DRACOLoader keeps the task of a buffer it has seen,
// and two loads at once get the same buffer.
decode('the bundled decoder', new DRACOLoader()).then(() =>
  // public/'s files sit beside index.html: the decoder path is the page's folder.
  decode('the decoder from public/', new DRACOLoader().setDecoderPath('./'))
).then(() => {
  document.body.dataset.state = 'ready';
}).catch(() => {
  document.body.dataset.state = 'failed';
});
