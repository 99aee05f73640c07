// With --offline the game keeps to the machine: every online call gets the
// launcher's 503 at once, the page shows its offline state, and nothing
// reaches the remote services, although the proxy to them is set and their
// certificate trusted, so that a call that did leave would get through.

import assert from 'node:assert/strict';
import path from 'node:path';
import test from 'node:test';

import {FakeServices, freshDir, Launcher, settled} from './harness.mjs';

const calls = ['/api/me', '/api/board', '/api/submit', '/coop'];

test('the demo game with --offline', async (t) => {
  const dir = freshDir('offline');
  const answer = {headers: [['Content-Type', 'application/json']], body: '{}'};
  const fakes = await FakeServices.open({default: answer});
  const run = Launcher.start({dir, appData: path.join(dir, 'AppData'),
                              args: ['--offline'], fakes});
  t.after(async () => {
    await run.kill();
    await fakes.close();
  });

  const page = await run.attach().catch((e) => {
    throw new Error(`${e.message}\n${run.diagnostics()}`);
  });
  assert.equal(await settled(page), 'offline', run.diagnostics());
  assert.equal(await page.locator('#offline').isVisible(), true);
  for (const id of ['me', 'board', 'submit', 'coop']) {
    assert.equal(await page.locator('#' + id).getAttribute('data-state'), 'offline', id);
  }
  // The game itself runs on.
  assert.equal(await page.locator('#engine').getAttribute('data-state'), 'ready');

  const statuses = await page.evaluate(() => performance.getEntriesByType('resource')
      .map((e) => [new URL(e.name).pathname, e.responseStatus]));
  for (const call of calls) {
    assert.deepEqual(statuses.filter(([p]) => p === call), [[call, 503]], call);
  }

  // Every call has been answered, so any connection it made is recorded.
  assert.deepEqual(await fakes.events(), [], 'traffic at the fake services');

  assert.deepEqual(await run.closeBrowser(), {code: 0, signal: null}, run.diagnostics());
});
