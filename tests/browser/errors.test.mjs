// A game file the server could not send once (here a hashed script that
// the launcher may not read, as when another program holds it or its
// permissions are being repaired) is asked for again on the next load:
// the browser keeps the files a hashed name lets it keep, never a failure
// to send one, which would break the game in the player's profile for a
// year.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import test from 'node:test';

import {assetNames, freshDir, Launcher, setting, until} from './harness.mjs';

// What the page's own timing says about the load of `name`: its status
// and how many bytes came over the network (0 for the cache alone).
async function loadOf(page, name) {
  return until(20000, `the load of ${name}`, () => page.evaluate((n) => {
    const entry = performance.getEntriesByType('resource').find(
        (e) => new URL(e.name).pathname === '/' + n);
    return entry && entry.responseEnd > 0 &&
        {status: entry.responseStatus, transferSize: entry.transferSize};
  }, name));
}

async function play(options, check) {
  const run = Launcher.start({...options, args: ['--offline'], fileModesHold: true});
  try {
    const page = await run.attach().catch((e) => {
      throw new Error(`${e.message}\n${run.diagnostics()}`);
    });
    await check(page, run);
    const status = await run.closeBrowser();
    assert.deepEqual(status, {code: 0, signal: null}, run.diagnostics());
  } finally {
    await run.kill();
  }
}

test('a hashed script answered with an error is fetched again next time', async () => {
  const dir = freshDir('errors');
  const install = path.join(dir, 'install');
  fs.cpSync(setting('MF_INSTALL'), install, {recursive: true});
  const appData = path.join(dir, 'AppData');
  const script = assetNames(install).js;
  const scriptPath = path.join(install, 'game', script);

  fs.chmodSync(scriptPath, 0o000);
  await play({dir, appData, install}, async (page, run) => {
    assert.equal((await loadOf(page, script)).status, 403, run.diagnostics());
  });

  fs.chmodSync(scriptPath, 0o644);
  await play({dir, appData, install}, async (page, run) => {
    const load = await loadOf(page, script);
    assert.equal(load.status, 200, run.diagnostics());
    assert.ok(load.transferSize > 0, 'the script came over the network');
  });
});
