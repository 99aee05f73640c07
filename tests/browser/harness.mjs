// What the browser tests share: a session of the fake remote services, the
// launcher run on a demo install with the test authority trusted the way
// the system store is, and Chromium's own account of a page load over the
// DevTools protocol.
//
// Settings from the environment (CTest sets them; see CMakeLists.txt):
//   MF_INSTALL        an install folder made by demo/install.sh
//   MF_FAKES_STATE    the fake services' state folder (control port, ca.pem)
//   MF_NODE_MODULES   the folder whose node_modules holds playwright-core
//   MF_TEST_TMP       where each test keeps its AppData and logs
//   MF_SCORES_BASE, MF_COOP_BASE, MF_SITE_ORIGIN   the relay's settings

import {spawn} from 'node:child_process';
import fs from 'node:fs';
import {createRequire} from 'node:module';
import net from 'node:net';
import path from 'node:path';
import {setTimeout as delay} from 'node:timers/promises';

export const policy =
    "default-src 'self' blob: data:; " +
    "script-src 'self' 'unsafe-inline' 'wasm-unsafe-eval' blob:; " +
    "style-src 'self' 'unsafe-inline'; frame-ancestors 'none'; " +
    "base-uri 'none'; object-src 'none'; form-action 'none'";
export const immutable = 'private, max-age=31536000, immutable';
export const playerCookie = '__Host-mf_player';

// Chromium starts in a second or two; an ASan launcher is slower to stop.
const startMs = 30000;
const exitMs = 30000;

export function setting(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set (run through ctest)`);
  return value;
}

const requireModule = createRequire(
    path.join(setting('MF_NODE_MODULES'), 'package.json'));
export const {chromium} = requireModule('playwright-core');

// Gives up on `what` after `ms`, so that no test waits forever.
export async function within(ms, what, promise) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`timed out: ${what}`)), ms);
  });
  try {
    return await Promise.race([promise, timeout]);
  } finally {
    clearTimeout(timer);
  }
}

// Polls `probe` until it yields something truthy, for at most `ms`.
export async function until(ms, what, probe) {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out: ${what}`);
    await delay(50);
  }
}

// A test's own folder, emptied first; kept afterwards for a look at what
// went wrong.
export function freshDir(name) {
  const dir = path.join(setting('MF_TEST_TMP'), name);
  fs.rmSync(dir, {recursive: true, force: true});
  fs.mkdirSync(dir, {recursive: true});
  return dir;
}

// --- the fake remote services -------------------------------------------

function control(line) {
  const state = setting('MF_FAKES_STATE');
  const port = Number(fs.readFileSync(path.join(state, 'control-port'), 'utf8'));
  return within(10000, `fake services: ${line.split(' ')[0]}`,
      new Promise((resolve, reject) => {
        const chunks = [];
        const socket = net.createConnection({host: '127.0.0.1', port}, () => {
          socket.end(line + '\n');
        });
        socket.on('data', (chunk) => chunks.push(chunk));
        socket.on('error', reject);
        socket.on('close', () => {
          const answer = Buffer.concat(chunks);
          const end = answer.indexOf(10);
          const head = answer.subarray(0, end).toString();
          if (!head.startsWith('ok')) {
            reject(new Error(`fake services: ${head}`));
          } else {
            resolve({head: head.split(' ').slice(1), rest: answer.subarray(end + 1)});
          }
        });
      }));
}

// Reads the session's recording: connections as the services saw them
// (with the TLS server name the client asked for), the proxy's tunnels,
// and every request with its head and body.
function parseRecording(bytes) {
  const events = [];
  let at = 0;
  const line = () => {
    const end = bytes.indexOf(10, at);
    const text = bytes.subarray(at, end).toString('latin1');
    at = end + 1;
    return text;
  };
  while (at < bytes.length) {
    const words = line().split(' ');
    switch (words[0]) {
      case 'request': {
        const [connection, , , count, length] = words.slice(1).map(Number);
        const [method, target] = line().split(' ');
        const headers = [];
        for (let i = 0; i < count; i++) {
          const text = line();
          const colon = text.indexOf(':');
          headers.push([text.slice(0, colon).trim().toLowerCase(),
                        text.slice(colon + 1).trim()]);
        }
        const body = bytes.subarray(at, at + length).toString('utf8');
        at += length + 1;
        events.push({kind: 'request', connection, method, target, headers, body,
                     header: (name) => headers.filter(([n]) => n === name)
                                              .map(([, v]) => v)});
        break;
      }
      case 'connection':
        events.push({kind: 'connection', id: Number(words[1]),
                     serverName: words[4]});
        break;
      case 'connect':
        events.push({kind: 'connect', id: Number(words[1]), target: words[2]});
        break;
      default:
        events.push({kind: words[0], text: words.join(' ')});
    }
  }
  return events;
}

// One session of the fake services, answering by `script` (see
// tests/fakes/fake_services.py), reached through its CONNECT proxy under
// the services' own host names.
export class FakeServices {
  static async open(script) {
    const {head} = await control('open ' + JSON.stringify(script));
    const fakes = new FakeServices();
    [fakes.session, fakes.httpsPort, fakes.proxyPort] = head.map(Number);
    fakes.caFile = path.join(setting('MF_FAKES_STATE'), 'ca.pem');
    return fakes;
  }

  get proxy() { return `http://127.0.0.1:${this.proxyPort}`; }

  async events() {
    const {rest} = await control(`log ${this.session}`);
    return parseRecording(rest);
  }

  // The requests seen, each with the server name its connection was
  // opened for.
  async requests() {
    const events = await this.events();
    const names = new Map(events.filter((e) => e.kind === 'connection')
                                .map((e) => [e.id, e.serverName]));
    return events.filter((e) => e.kind === 'request')
                 .map((e) => ({...e, serverName: names.get(e.connection)}));
  }

  close() { return control(`close ${this.session}`); }
}

// --- the launcher ---------------------------------------------------------

// A folder to mount over /etc/ssl/certs: the system's bundle plus the test
// authority, which is how a machine that trusts it looks to libcurl.
function certificateFolder(dir, caFile) {
  const certs = path.join(dir, 'certs');
  fs.mkdirSync(certs, {recursive: true});
  const bundle = '/etc/ssl/certs/ca-certificates.crt';
  const system = fs.existsSync(bundle) ? fs.readFileSync(bundle) : Buffer.alloc(0);
  const extra = caFile ? fs.readFileSync(caFile) : Buffer.alloc(0);
  fs.writeFileSync(path.join(certs, 'ca-certificates.crt'),
                   Buffer.concat([system, Buffer.from('\n'), extra]));
  return certs;
}

// One run of the installed launcher. The browser shell stand-in opens the
// DevTools protocol, which `attach` connects to.
export class Launcher {
  // appData: the AppData folder (kept between runs to keep the profile);
  // args: the launcher's switches; fakes: the services to reach, or none;
  // install: an install folder other than the shared one; fileModesHold:
  // the launcher (and its shell) run without the power to read past a
  // file's permission bits, which root and a user namespace's root have,
  // so that a test can make a game file unreadable to it.
  static start({dir, appData, args = [], fakes = null,
                install = setting('MF_INSTALL'), fileModesHold = false}) {
    const run = new Launcher();
    run.profile = path.join(appData, 'MarrowFields');
    run.browserProfile = path.join(run.profile, 'Browser');
    run.shellLog = path.join(dir, 'chromium.log');
    // A file from an earlier run would name a closed port.
    fs.rmSync(path.join(run.browserProfile, 'DevToolsActivePort'), {force: true});

    const env = {...process.env, AppData: appData, MF_SHELL_DEBUG_PORT: '0',
                 MF_SHELL_LOG: run.shellLog};
    for (const name of ['HTTPS_PROXY', 'https_proxy', 'NO_PROXY', 'no_proxy',
                        'http_proxy', 'HTTP_PROXY', 'ALL_PROXY', 'all_proxy']) {
      delete env[name];
    }
    if (fakes) env.HTTPS_PROXY = fakes.proxy;
    const certs = certificateFolder(dir, fakes && fakes.caFile);

    // A mount namespace of its own: the machine's store is never touched.
    // Without root, a user namespace makes the mount possible.
    const unshare = process.getuid() === 0 ? ['-m'] : ['-r', '-m'];
    const overrides = '-dac_override,-dac_read_search';
    const withoutOverride = fileModesHold
      ? ['setpriv', '--inh-caps', overrides, '--bounding-set', overrides]
      : [];
    run.child = spawn('unshare', [
      ...unshare, '--propagation', 'private', '--', 'sh', '-c',
      'mount --bind "$0" /etc/ssl/certs && exec "$@"', certs,
      ...withoutOverride, path.join(install, 'marrowfields'), ...args,
    ], {env, stdio: ['ignore', 'pipe', 'pipe'], detached: true});
    run.output = '';
    run.child.stdout.on('data', (d) => { run.output += d; });
    run.child.stderr.on('data', (d) => { run.output += d; });
    run.exited = new Promise((resolve) => {
      run.child.on('exit', (code, signal) => resolve({code, signal}));
    });
    run.exitStatus = null;
    run.exited.then((s) => { run.exitStatus = s; });
    return run;
  }

  port() {
    return Number(fs.readFileSync(path.join(this.profile, 'port'), 'utf8'));
  }

  // Connects to the shell's Chromium and finds its app window on the game.
  async attach() {
    const portFile = path.join(this.browserProfile, 'DevToolsActivePort');
    const debugPort = await until(startMs, 'Chromium\'s DevTools port', () => {
      if (this.exitStatus) {
        throw new Error(`the launcher exited early (${JSON.stringify(this.exitStatus)}): ${this.diagnostics()}`);
      }
      const text = fs.existsSync(portFile) && fs.readFileSync(portFile, 'utf8');
      return text && text.includes('\n') && Number(text.split('\n')[0]);
    });
    this.browser = await chromium.connectOverCDP(`http://127.0.0.1:${debugPort}`);
    this.context = this.browser.contexts()[0];
    const origin = `http://127.0.0.1:${this.port()}/`;
    this.page = await until(startMs, 'the app window on the game', () =>
        this.context.pages().find((p) => p.url().startsWith(origin)));
    return this.page;
  }

  // The player closes the game's window, and with it the browser; the
  // shell ends and so does the launcher. A headless browser has no window
  // whose closing would end it: it is told to quit. Resolves to the
  // launcher's exit status.
  async closeBrowser() {
    if (process.env.DISPLAY || process.env.WAYLAND_DISPLAY) {
      for (const page of this.browser.contexts().flatMap((c) => c.pages())) {
        await page.close();
      }
    } else {
      const session = await this.browser.newBrowserCDPSession();
      await session.send('Browser.close').catch(() => {});
    }
    const status = await within(exitMs, 'the launcher to exit', this.exited);
    await this.browser.close().catch(() => {});
    return status;
  }

  // Ends what is left of a failed run; harmless after a normal one. The
  // browser is asked to quit first, so that the launcher can stop in order;
  // whatever is still running after that goes with the launcher's process
  // group, which is the run's own (the shell and Chromium are in it).
  async kill() {
    if (this.exitStatus === null && this.browser) {
      const session = await this.browser.newBrowserCDPSession().catch(() => null);
      if (session) await session.send('Browser.close').catch(() => {});
      await within(exitMs, 'the launcher to exit', this.exited).catch(() => {});
    }
    if (this.browser) await this.browser.close().catch(() => {});
    if (this.exitStatus === null) {
      try {
        process.kill(-this.child.pid, 'SIGKILL');
      } catch (e) {
        // Gone in the meantime.
      }
      await this.exited;
    }
  }

  diagnostics() {
    let log = '';
    try {
      log = fs.readFileSync(this.shellLog, 'utf8').split('\n')
          .filter((l) => !/dbus|Fontconfig|\[: /.test(l)).slice(-30).join('\n');
    } catch (e) {
      // No shell log: the shell never started.
    }
    return `launcher output:\n${this.output}\nChromium (last lines):\n${log}`;
  }
}

// The page has made all its online calls and shown their outcome.
export async function settled(page) {
  const game = page.locator('#game:not([data-state="loading"])');
  await game.waitFor({timeout: startMs});
  return game.getAttribute('data-state');
}

// --- Chromium's account of a load -------------------------------------------

// Everything Chromium reports about one page from the moment this is
// called: each request with the headers it really sent (only requests that
// left the browser have those) and the reply's headers as received, and
// every console message, script error and content security policy issue.
export class PageRecord {
  static async start(page) {
    const record = new PageRecord();
    record.requests = new Map();
    record.console = [];
    record.issues = [];
    record.logEntries = [];
    const cdp = await page.context().newCDPSession(page);
    record.cdp = cdp;
    const get = (id) => {
      if (!record.requests.has(id)) {
        record.requests.set(id, {id, sent: null, response: null, received: null,
                                 fromCache: false, finished: false, failed: null});
      }
      return record.requests.get(id);
    };
    cdp.on('Network.requestWillBeSent', (e) => {
      const r = get(e.requestId);
      Object.assign(r, {url: e.request.url, method: e.request.method,
                        type: e.type, postData: e.request.postData});
    });
    cdp.on('Network.requestWillBeSentExtraInfo', (e) => {
      const r = get(e.requestId);
      r.sent = lowerCase(e.headers);
      r.cookies = e.associatedCookies || [];
    });
    cdp.on('Network.responseReceived', (e) => {
      const r = get(e.requestId);
      r.response = e.response;
      if (e.response.fromDiskCache || e.response.fromPrefetchCache) {
        r.fromCache = true;
      }
    });
    cdp.on('Network.responseReceivedExtraInfo', (e) => {
      const r = get(e.requestId);
      r.received = {status: e.statusCode, headers: lowerCase(e.headers),
                    blockedCookies: e.blockedCookies || []};
    });
    cdp.on('Network.requestServedFromCache', (e) => { get(e.requestId).fromCache = true; });
    cdp.on('Network.loadingFinished', (e) => { get(e.requestId).finished = true; });
    cdp.on('Network.loadingFailed', (e) => { get(e.requestId).failed = e.errorText; });
    cdp.on('Audits.issueAdded', (e) => record.issues.push(e.issue));
    cdp.on('Log.entryAdded', (e) => record.logEntries.push(e.entry));
    page.on('console', (m) => record.console.push({type: m.type(), text: m.text()}));
    page.on('pageerror', (e) => record.console.push({type: 'pageerror', text: String(e)}));
    await cdp.send('Network.enable');
    await cdp.send('Audits.enable');
    await cdp.send('Log.enable');
    return record;
  }

  all() { return [...this.requests.values()]; }

  // Waits until every request seen so far has ended, loaded or failed,
  // and Chromium has told all it will about it: for one that went over the
  // network also the headers as sent and as received, which come in events
  // of their own, in no fixed order, maybe after the page has used the
  // reply.
  async untilLoaded() {
    await until(20000, 'the page\'s requests to end', () =>
      this.all().every((r) => {
        if (r.failed !== null) return true;
        if (!r.url || !r.finished) return false;
        const overNetwork = /^https?:/.test(r.url) && !r.fromCache;
        return !overNetwork || (r.sent !== null && r.received !== null);
      }));
  }

  // Requests for a path on the local origin (query included when given).
  to(pathAndQuery) {
    return this.all().filter((r) => {
      if (!r.url) return false;
      const u = new URL(r.url);
      return u.pathname + u.search === pathAndQuery || u.pathname === pathAndQuery;
    });
  }

  cspIssues() {
    return this.issues.filter((i) => i.code === 'ContentSecurityPolicyIssue');
  }

  errors() {
    return [
      ...this.console.filter((m) => m.type === 'error' || m.type === 'pageerror'),
      ...this.logEntries.filter((e) => e.level === 'error'),
    ];
  }

  async stop() { await this.cdp.detach().catch(() => {}); }
}

function lowerCase(headers) {
  const out = {};
  for (const [name, value] of Object.entries(headers || {})) {
    out[name.toLowerCase()] = value;
  }
  return out;
}

// The names the install gave the game's assets, from its game page.
export function assetNames(install = setting('MF_INSTALL')) {
  const page = fs.readFileSync(path.join(install, 'game', 'index.html'), 'utf8');
  const names = [...page.matchAll(/"([a-z]+\.[0-9a-f]{10}\.[a-z0-9]+)"/g)].map((m) => m[1]);
  const pick = (ext) => {
    const found = names.find((n) => n.endsWith(ext));
    if (!found) throw new Error(`no ${ext} asset in the install's game page`);
    return found;
  };
  return {js: pick('.js'), css: pick('.css'), wasm: pick('.wasm'),
          png: pick('.png'), mp3: pick('.mp3')};
}
