// A cache-first service worker. The launcher's origin stays the same from
// run to run, so the cache name carries the build's version: a new build
// opens a new cache and drops the old one instead of serving the old game.
const cacheName = 'game-__BUILD__';
const files = ['./', 'manifest.json'];

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(cacheName).then((cache) => cache.addAll(files)));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(caches.keys().then((names) => Promise.all(
      names.filter((name) => name !== cacheName).map((name) => caches.delete(name)))));
});

self.addEventListener('fetch', (event) => {
  event.respondWith(caches.match(event.request)
      .then((hit) => hit || fetch(event.request)));
});
