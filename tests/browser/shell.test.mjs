// The browser shell stand-in's command line for Chromium, as the launcher
// really starts it: a stand-in for Chromium (CHROMIUM) writes down its
// arguments and exits with the status it is told to.

import assert from 'node:assert/strict';
import {spawnSync} from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import test from 'node:test';

import {setting} from './harness.mjs';

const always = [
  '--no-first-run', '--no-default-browser-check', '--disable-background-networking',
  '--disable-sync', '--disable-extensions', '--disable-default-apps',
  '--autoplay-policy=no-user-gesture-required', '--start-maximized',
  '--disable-component-update', '--disable-quic', '--no-proxy-server',
];

// A copy of the install that every user may run, with a Chromium that
// records its arguments, and an AppData folder every user may write to.
function setUp() {
  const base = fs.mkdtempSync(path.join(os.tmpdir(), 'mf-shell-'));
  fs.chmodSync(base, 0o755);
  const install = path.join(base, 'install');
  fs.cpSync(setting('MF_INSTALL'), install, {recursive: true});
  const chromium = path.join(base, 'chromium');
  fs.writeFileSync(chromium, '#!/bin/sh\nprintf "%s\\n" "$@" >"$ARGS_FILE"\n' +
                             'exit "${EXIT_STATUS:-0}"\n', {mode: 0o755});
  // The launcher keeps its profile to its user: one AppData for each.
  const appData = {};
  for (const as of ['same', 'other']) {
    appData[as] = path.join(base, `AppData-${as}`);
    fs.mkdirSync(appData[as]);
    fs.chmodSync(appData[as], 0o777);
  }
  return {base, install, chromium, appData};
}

// Runs the launcher (offline: nothing here goes online) and returns its
// exit status and output and the arguments Chromium got. `as`: 'same' for
// this user, 'other' for root when this is not root and the other way round.
function launch(s, {env = {}, as = 'same'} = {}) {
  const argsFile = path.join(s.base, `args-${Math.random().toString(36).slice(2)}`);
  fs.writeFileSync(argsFile, '', {mode: 0o666});
  fs.chmodSync(argsFile, 0o666);
  const environment = {PATH: process.env.PATH, AppData: s.appData[as],
                       CHROMIUM: s.chromium, ARGS_FILE: argsFile, ...env};
  const launcher = [path.join(s.install, 'marrowfields'), '--offline'];
  let command = launcher;
  if (as === 'other') {
    command = process.getuid() === 0 ?
      ['setpriv', '--reuid=65534', '--regid=65534', '--clear-groups', ...launcher] :
      ['unshare', '-r', ...launcher];
  }
  const done = spawnSync(command[0], command.slice(1),
                         {env: environment, encoding: 'utf8', timeout: 60000});
  const args = fs.readFileSync(argsFile, 'utf8').split('\n').filter(Boolean);
  const port = fs.readFileSync(path.join(s.appData[as], 'MarrowFields', 'port'), 'utf8');
  return {status: done.status, output: done.stdout + done.stderr, args,
          url: `http://127.0.0.1:${port.trim()}/`, appData: s.appData[as]};
}

function assertCommon({args, appData}) {
  const profile = path.join(appData, 'MarrowFields', 'Browser');
  for (const flag of always) assert.ok(args.includes(flag), `${flag} in ${args}`);
  assert.ok(args.includes(`--user-data-dir=${profile}`), `profile in ${args}`);
  assert.ok(args.includes(`--disk-cache-dir=${path.join(profile, 'Default')}`),
            `cache in ${args}`);
}

test('the shell stand-in starts Chromium as the launcher asks', async (t) => {
  const s = setUp();
  t.after(() => fs.rmSync(s.base, {recursive: true, force: true}));
  const root = process.getuid() === 0;

  await t.test('headless, driven over the DevTools protocol', () => {
    const run = launch(s, {env: {MF_SHELL_DEBUG_PORT: '0'}});
    assert.equal(run.status, 0, run.output);
    assertCommon(run);
    assert.ok(run.args.includes(`--app=${run.url}`), `${run.args}`);
    assert.ok(run.args.includes('--headless'), `${run.args}`);
    assert.ok(run.args.includes('--remote-debugging-port=0'), `${run.args}`);
    assert.equal(run.args.includes('--no-sandbox'), root, `${run.args}`);
  });

  await t.test('an app window on a display', () => {
    const run = launch(s, {env: {DISPLAY: ':90'}});
    assert.equal(run.status, 0, run.output);
    assertCommon(run);
    assert.ok(run.args.includes(`--app=${run.url}`), `${run.args}`);
    assert.ok(!run.args.includes('--headless'), `${run.args}`);
    assert.ok(!run.args.some((a) => a.startsWith('--remote-debugging')), `${run.args}`);
  });

  await t.test('headless alone: one screenshot, then the shell ends', () => {
    const run = launch(s);
    assert.equal(run.status, 0, run.output);
    assertCommon(run);
    assert.ok(run.args.includes('--headless'), `${run.args}`);
    assert.ok(run.args.includes(`--screenshot=${path.join(s.install, 'screenshot.png')}`),
              `${run.args}`);
    assert.equal(run.args.at(-1), run.url);
  });

  await t.test('Chromium\'s exit status is the shell\'s', () => {
    const run = launch(s, {env: {EXIT_STATUS: '3'}});
    assert.equal(run.status, 1);
    assert.match(run.output, /Could not run the bundled game engine \(exit status 3\)\./);
  });

  await t.test('no sandbox only for root', () => {
    const run = launch(s, {env: {MF_SHELL_DEBUG_PORT: '0'}, as: 'other'});
    assert.equal(run.status, 0, run.output);
    assertCommon(run);
    assert.equal(run.args.includes('--no-sandbox'), !root, `${run.args}`);
  });
});
