// Moves the sprite: the game's logic off the page's thread.
self.onmessage = (event) => {
  const {x, y} = event.data;
  self.postMessage({x: x + 30, y: y + 20});
};
