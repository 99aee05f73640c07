// The demo game, online, in the launcher's own browser shell: the remote
// services are the fakes, reached over HTTPS through the proxy that
// HTTPS_PROXY names. What is checked is what Chromium reports it did.

import assert from 'node:assert/strict';
import path from 'node:path';
import test from 'node:test';

import {
  assetNames, FakeServices, freshDir, immutable, Launcher, PageRecord,
  playerCookie, policy, setting, settled, until,
} from './harness.mjs';

const scoresHost = new URL(setting('MF_SCORES_BASE')).hostname;
const coopHost = new URL(setting('MF_COOP_BASE')).hostname;
const siteOrigin = setting('MF_SITE_ORIGIN');

const player = 'wren-7f3a';
const json = ['Content-Type', 'application/json'];
const script = {
  routes: {
    '/api/me': {
      headers: [
        json,
        ['Set-Cookie', `${playerCookie}=${player}; Path=/; Secure; HttpOnly`],
        // Each of these fails the relay's filter. Had one got through,
        // Chromium would hold it: a cookie of another name, or the
        // player cookie in a form page script could read, replacing the
        // good one.
        ['Set-Cookie', 'tracker=t1; Path=/; Secure; HttpOnly'],
        ['Set-Cookie', `${playerCookie}=script-visible; Path=/; Secure`],
      ],
      body: '{"name":"Wren","rank":7}',
    },
    '/api/board': {
      headers: [json],
      body: '{"entries":[{"name":"Ash","score":910},{"name":"Wren","score":640}]}',
    },
    '/api/submit': {headers: [json], body: '{"accepted":true,"rank":5}'},
    // The co-op service has no say over the player cookie.
    '/coop': {
      headers: [json, ['Set-Cookie', `${playerCookie}=from-coop; Path=/; Secure; HttpOnly`]],
      body: '{"room":"ember-3","players":2}',
    },
  },
};

const calls = ['/api/me', '/api/board', '/api/submit', '/coop'];

function only(list, what) {
  assert.equal(list.length, 1, `exactly one ${what}: ${JSON.stringify(list)}`);
  return list[0];
}

// The one cookie the browser holds for the local origin.
async function assertHoldsPlayerCookie(context) {
  const cookies = await context.cookies();
  assert.deepEqual(
      cookies.map(({name, value, domain, path: p, secure, httpOnly}) =>
        ({name, value, domain, path: p, secure, httpOnly})),
      [{name: playerCookie, value: player, domain: '127.0.0.1', path: '/',
        secure: true, httpOnly: true}]);
}

// The four calls as the fake services received them.
function assertUpstream(requests, {firstHasCookie}) {
  assert.deepEqual(requests.map((r) => `${r.method} ${r.target}`), [
    'GET /api/me',
    // Only the relayed query keys, in order: "view" stays behind.
    'GET /api/board?page=1&solo=',
    'POST /api/submit',
    'POST /coop',
  ]);
  const [me, board, submit, coop] = requests;
  for (const r of [me, board, submit]) assert.equal(r.serverName, scoresHost);
  assert.equal(coop.serverName, coopHost);
  for (const r of requests) assert.deepEqual(r.header('origin'), [siteOrigin]);
  const withCookie = [`${playerCookie}=${player}`];
  assert.deepEqual(me.header('cookie'), firstHasCookie ? withCookie : []);
  assert.deepEqual(board.header('cookie'), withCookie);
  assert.deepEqual(submit.header('cookie'), withCookie);
  assert.deepEqual(coop.header('cookie'), []);
  assert.deepEqual(JSON.parse(submit.body), {score: 630, seeds: 90, mode: 'solo'});
  assert.deepEqual(JSON.parse(coop.body), {hello: 'field'});
}

test('the demo game online in the launcher\'s browser', async (t) => {
  const dir = freshDir('online');
  const fakes = await FakeServices.open(script);
  const run = Launcher.start({dir, appData: path.join(dir, 'AppData'), fakes});
  t.after(async () => {
    await run.kill();
    await fakes.close();
  });
  const assets = assetNames();
  let startURL;
  let seen = 0;  // requests the fakes had seen before the current load
  const newUpstream = async () => {
    const all = await fakes.requests();
    const fresh = all.slice(seen);
    seen = all.length;
    return fresh;
  };

  await t.test('the app window loads the game and goes online', async () => {
    const page = await run.attach().catch((e) => {
      throw new Error(`${e.message}\n${run.diagnostics()}`);
    });
    startURL = page.url();
    assert.equal(startURL, `http://127.0.0.1:${run.port()}/`);
    assert.equal(await settled(page), 'online', run.diagnostics());
    assert.equal(await page.locator('#me').textContent(), 'Wren · rank 7');
    assert.equal(await page.locator('#engine').getAttribute('data-state'), 'ready');
    assert.equal(await page.locator('#offline').isHidden(), true);
    // The chime plays through with no gesture from the player, as the
    // launcher's autoplay policy switch allows.
    await page.waitForFunction(() => document.getElementById('chime').ended,
                               null, {timeout: 20000});
    await assertHoldsPlayerCookie(run.context);
    assertUpstream(await newUpstream(), {firstHasCookie: false});

    // This load began before the test could attach; the browser's resource
    // timing still tells what went over the network and how it was answered.
    const entries = await page.evaluate(() => performance.getEntriesByType('resource')
        .map((e) => ({name: new URL(e.name).pathname.slice(1),
                      status: e.responseStatus, transferred: e.transferSize})));
    for (const name of [assets.js, assets.css, assets.wasm, assets.png]) {
      const entry = entries.find((e) => e.name === name);
      assert.ok(entry, `${name} in the resource timing: ${JSON.stringify(entries)}`);
      assert.equal(entry.status, 200, name);
      assert.ok(entry.transferred > 0, `${name} came over the network`);
    }
  });

  await t.test('a fresh load: headers, policy, WebAssembly, ranges, cookie', async () => {
    // A context of its own in the same browser starts with no cache and no
    // cookie, and is watched from its first request.
    const context = await run.browser.newContext();
    const page = await context.newPage();
    const record = await PageRecord.start(page);
    await page.goto(startURL);
    assert.equal(await settled(page), 'online');
    assert.equal(await page.locator('#engine').getAttribute('data-state'), 'ready');
    // The audio element asks for the file as it plays; wait until it has
    // the whole file, which the second load below then finds in the cache.
    await until(20000, 'the audio file',
                () => record.to('/' + assets.mp3).some((r) => r.finished));
    await record.untilLoaded();

    assert.deepEqual(record.errors(), [], 'console errors');
    assert.deepEqual(record.cspIssues(), [], 'content security policy issues');

    const index = only(record.to('/'), 'request for the game page');
    assert.equal(index.received.status, 200);
    assert.equal(index.received.headers['content-security-policy'], policy);
    assert.equal(index.received.headers['cache-control'], 'no-store');

    const types = {[assets.js]: 'text/javascript; charset=utf-8',
                   [assets.css]: 'text/css; charset=utf-8',
                   [assets.wasm]: 'application/wasm', [assets.png]: 'image/png'};
    for (const [name, type] of Object.entries(types)) {
      const r = only(record.to('/' + name), `request for ${name}`);
      assert.ok(r.sent, `${name} was requested`);
      assert.equal(r.received.status, 200, name);
      assert.equal(r.received.headers['content-type'], type, name);
      assert.equal(r.received.headers['cache-control'], immutable, name);
    }

    const audio = record.to('/' + assets.mp3).filter((r) => r.sent);
    assert.ok(audio.length > 0, 'the audio file was requested');
    for (const r of audio) {
      assert.match(r.sent.range || '', /^bytes=\d+-\d*$/, 'a range request');
      assert.equal(r.received.status, 206, `range ${r.sent.range}`);
      assert.equal(r.received.headers['content-type'], 'audio/mpeg');
      assert.match(r.received.headers['content-range'], /^bytes \d+-\d+\/\d+$/);
    }

    const port = new URL(startURL).port;
    for (const call of calls) {
      const r = only(record.to(call), `call of ${call}`);
      // Chromium's own fetch metadata passed admission: a refused call
      // would have got 403.
      assert.equal(r.sent['sec-fetch-site'], 'same-origin', call);
      assert.equal(r.sent['sec-fetch-dest'], 'empty', call);
      if (r.method === 'POST') assert.equal(r.sent.origin, `http://127.0.0.1:${port}`, call);
      assert.equal(r.received.status, 200, call);
      assert.equal(r.received.headers['content-type'], 'application/json', call);
    }

    // The player cookie: one Set-Cookie line reached the browser, which
    // took it over the plain-http loopback origin and sent it back.
    const me = only(record.to('/api/me'), 'call of /api/me');
    assert.equal(me.sent.cookie, undefined);
    assert.equal(me.received.headers['set-cookie'],
                 `${playerCookie}=${player}; Path=/; HttpOnly; Secure`);
    assert.deepEqual(me.received.blockedCookies, [], 'cookies Chromium refused');
    for (const call of ['/api/board', '/api/submit']) {
      const r = only(record.to(call), `call of ${call}`);
      assert.equal(r.sent.cookie, `${playerCookie}=${player}`, call);
      assert.deepEqual(r.cookies.map((c) => [c.cookie.name, c.blockedReasons]),
                       [[playerCookie, []]], call);
    }
    const coop = only(record.to('/coop'), 'call of /coop');
    assert.equal(coop.received.headers['set-cookie'], undefined);
    await assertHoldsPlayerCookie(context);
    assertUpstream(await newUpstream(), {firstHasCookie: false});

    // The second load asks for the page again, and for nothing it may keep.
    const again = await context.newPage();
    const second = await PageRecord.start(again);
    await again.goto(startURL);
    assert.equal(await settled(again), 'online');
    await until(20000, 'the audio file again', () => second.to('/' + assets.mp3).length > 0);
    await second.untilLoaded();
    const page2 = only(second.to('/'), 'request for the game page');
    assert.ok(page2.sent && !page2.fromCache, 'the game page was asked for again');
    assert.equal(page2.received.status, 200);
    for (const name of [assets.js, assets.css, assets.wasm, assets.png, assets.mp3]) {
      const r = only(second.to('/' + name), `load of ${name}`);
      assert.equal(r.sent, null, `${name} was asked for again`);
      assert.ok(r.fromCache, `${name} came from the cache`);
    }
    assertUpstream(await newUpstream(), {firstHasCookie: true});

    // The launcher was the services' only client, through the proxy, and
    // it trusted their certificate as the system store holds it.
    const events = await fakes.events();
    const tunnels = new Set(events.filter((e) => e.kind === 'connect').map((e) => e.target));
    assert.deepEqual([...tunnels].sort(), [`${coopHost}:443`, `${scoresHost}:443`]);
    assert.deepEqual(events.filter((e) => e.kind === 'tls-failed'), []);
    await record.stop();
    await second.stop();
    await context.close();
  });

  await t.test('closing the browser ends the launcher with status 0', async () => {
    const status = await run.closeBrowser();
    assert.deepEqual(status, {code: 0, signal: null}, run.diagnostics());
  });
});
