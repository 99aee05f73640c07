// The recipes' game: a sprite drawn on a canvas in a web font, a sound, and
// a worker that moves the sprite. Each asset is imported, so the bundler
// names it; anything that fails to load is a console error.
import './style.css';
import chimeUrl from './chime.mp3';
import spriteUrl from './sprite.png';
import fontUrl from '@fontsource/press-start-2p/files/press-start-2p-latin-400-normal.woff2';

const canvas = document.getElementById('field');
const context = canvas.getContext('2d');

function loaded(what, promise) {
  return promise.catch((error) => {
    console.error(`${what} did not load: ${error}`);
    throw error;
  });
}

const sprite = loaded('the sprite', new Promise((resolve, reject) => {
  const image = new Image();
  image.onload = () => resolve(image);
  image.onerror = () => reject(new Error(spriteUrl));
  image.src = spriteUrl;
}));

const font = loaded('the font', new FontFace('Pixel', `url(${fontUrl})`).load()
    .then((face) => document.fonts.add(face)));

const chime = loaded('the chime', new Promise((resolve, reject) => {
  const audio = new Audio();
  audio.preload = 'auto';
  audio.oncanplaythrough = () => resolve(audio);
  audio.onerror = () => reject(new Error(chimeUrl));
  audio.src = chimeUrl;
}));

const worker = new Worker(new URL('./worker.js', import.meta.url), {type: 'module'});
const moved = loaded('the worker', new Promise((resolve, reject) => {
  worker.onmessage = (event) => resolve(event.data);
  worker.onerror = (event) => reject(new Error(event.message));
  worker.postMessage({x: 10, y: 10});
}));

Promise.all([sprite, font, chime, moved]).then(([image, , , at]) => {
  context.font = '16px Pixel';
  context.fillText('MARROWFIELDS', 20, 40);
  context.drawImage(image, at.x, at.y + 40);
  document.body.dataset.state = 'ready';
}).catch(() => {
  document.body.dataset.state = 'failed';
});
