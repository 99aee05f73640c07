// Runs the launcher on the demo install, online against the fake services,
// and grabs the X screen once the game has settled:
//
//   node screenshot.mjs OUT.png
//
// Run by scripts/screenshot.sh, which provides the X server (DISPLAY), the
// fakes' daemon and the settings harness.mjs reads.

import {execFileSync} from 'node:child_process';
import path from 'node:path';

import {FakeServices, freshDir, Launcher, playerCookie, settled} from './harness.mjs';

const out = path.resolve(process.argv[2] || 'screenshot.png');
const json = ['Content-Type', 'application/json'];
const fakes = await FakeServices.open({
  routes: {
    '/api/me': {
      headers: [json, ['Set-Cookie', `${playerCookie}=demo; Path=/; Secure; HttpOnly`]],
      body: '{"name":"Wren","rank":7}',
    },
    '/api/board': {
      headers: [json],
      body: '{"entries":[{"name":"Ash","score":910},{"name":"Wren","score":640},' +
            '{"name":"Rook","score":575}]}',
    },
    '/api/submit': {headers: [json], body: '{"accepted":true,"rank":5}'},
    '/coop': {headers: [json], body: '{"room":"ember-3","players":2}'},
  },
});
const dir = freshDir('screenshot');
const run = Launcher.start({dir, appData: path.join(dir, 'AppData'), fakes});
try {
  const page = await run.attach();
  const state = await settled(page);
  if (state !== 'online') throw new Error(`the game is ${state}\n${run.diagnostics()}`);
  // Let the seeds drift for a couple of seconds' worth of frames.
  await page.evaluate(() => new Promise((resolve) => {
    let frames = 120;
    const tick = () => (--frames ? requestAnimationFrame(tick) : resolve());
    requestAnimationFrame(tick);
  }));
  // Without a window manager nothing maximises the app window: grab the
  // screen and keep the window's part of it.
  const cdp = await page.context().newCDPSession(page);
  const {bounds: b} = await cdp.send('Browser.getWindowForTarget');
  execFileSync('import', ['-window', 'root', '-crop',
                          `${b.width}x${b.height}+${b.left}+${b.top}`, '+repage', out]);
  const status = await run.closeBrowser();
  if (status.code !== 0) throw new Error(`the launcher exited with ${JSON.stringify(status)}`);
  console.log(`screenshot: ${out}`);
} finally {
  await run.kill();
  await fakes.close();
}
