// The player closes the game and starts it again: the launcher ends with
// status 0 each time, the second run serves on the same port, so the game
// keeps its origin, and the browser loads the game page anew but every
// asset from the cache it kept in the launcher's profile.

import assert from 'node:assert/strict';
import path from 'node:path';
import test from 'node:test';

import {assetNames, freshDir, Launcher, settled} from './harness.mjs';

// Offline: this is about the local origin, not the remote services.
async function play(dir, appData) {
  const run = Launcher.start({dir, appData, args: ['--offline']});
  try {
    const page = await run.attach().catch((e) => {
      throw new Error(`${e.message}\n${run.diagnostics()}`);
    });
    assert.equal(await settled(page), 'offline', run.diagnostics());
    const url = page.url();
    const loads = await page.evaluate(() => ({
      page: performance.getEntriesByType('navigation')[0].transferSize,
      assets: performance.getEntriesByType('resource').map(
          (e) => [new URL(e.name).pathname.slice(1), e.transferSize]),
    }));
    const status = await run.closeBrowser();
    assert.deepEqual(status, {code: 0, signal: null}, run.diagnostics());
    return {url, port: run.port(), loads};
  } finally {
    await run.kill();
  }
}

test('a second run keeps the port and the browser\'s cache', async () => {
  const dir = freshDir('restart');
  const appData = path.join(dir, 'AppData');
  const assets = assetNames();
  const cached = [assets.js, assets.css, assets.wasm, assets.png];

  const first = await play(dir, appData);
  const second = await play(dir, appData);
  assert.equal(second.port, first.port);
  assert.equal(second.url, first.url);

  // transferSize is 0 for what came from the browser's cache alone.
  const size = (loads, name) => {
    const found = loads.assets.filter(([n]) => n === name);
    assert.equal(found.length, 1, `one load of ${name}: ${JSON.stringify(loads)}`);
    return found[0][1];
  };
  for (const name of cached) assert.ok(size(first.loads, name) > 0, `${name}, first run`);
  assert.ok(second.loads.page > 0, 'the game page came over the network again');
  for (const name of cached) assert.equal(size(second.loads, name), 0, `${name}, second run`);
});
