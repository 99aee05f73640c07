// The service worker keeps its own, unhashed name: the browser looks for
// updates to it at the same address.
navigator.serviceWorker.register('sw.js').catch((error) => {
  console.error(`the service worker did not install: ${error}`);
});
