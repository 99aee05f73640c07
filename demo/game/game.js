// MarrowFields demo: a field of drifting seeds moved by a WebAssembly
// module and drawn on a canvas, a chime, and the game's online calls. Every
// call goes to the page's own origin; the launcher relays it.
'use strict';

(() => {
  const assets = document.currentScript.dataset;
  const canvas = document.getElementById('field');
  const ctx = canvas.getContext('2d');
  const chime = document.getElementById('chime');
  const seedCount = 90;

  const sprite = new Image();
  sprite.src = assets.seed;

  function show(id, state, text) {
    const el = document.getElementById(id);
    el.dataset.state = state;
    el.textContent = text;
  }

  // Browsers may refuse sound before the player has touched the page; the
  // game stays silent then rather than failing.
  function ring() {
    chime.currentTime = 0;
    chime.play().catch(() => {});
  }

  async function startField() {
    const {instance} =
        await WebAssembly.instantiateStreaming(fetch(assets.field));
    const field = instance.exports;
    const n = field.init(seedCount, canvas.width, canvas.height, 0x5eed);
    const seeds = new Float32Array(field.memory.buffer, 0, n * 5);
    canvas.addEventListener('click', () => {
      field.scatter(6);
      ring();
    });
    function frame() {
      field.step(canvas.width, canvas.height);
      ctx.clearRect(0, 0, canvas.width, canvas.height);
      for (let i = 0; i < n; i++) {
        const x = seeds[i * 5], y = seeds[i * 5 + 1], r = seeds[i * 5 + 4];
        ctx.globalAlpha = 0.55 + r / 12;
        ctx.drawImage(sprite, x - r * 2, y - r * 2, r * 4, r * 4);
      }
      requestAnimationFrame(frame);
    }
    frame();
    return n;
  }

  // One online call. The launcher answers 503 with {"error":"unavailable"}
  // whenever the remote service cannot be had: offline mode, no network.
  async function call(path, init) {
    let reply;
    try {
      reply = await fetch(path, init);
    } catch (e) {
      return {status: 0, offline: false, body: null};
    }
    let body = null;
    try {
      body = await reply.json();
    } catch (e) {
      // Not JSON: the status alone tells the story.
    }
    const offline = reply.status === 503 && body && body.error === 'unavailable';
    return {status: reply.status, offline, body};
  }

  function post(body) {
    return {
      method: 'POST',
      headers: {'Content-Type': 'application/json'},
      body: JSON.stringify(body),
    };
  }

  function report(id, result, describe) {
    if (result.offline) {
      show(id, 'offline', 'offline');
    } else if (result.status === 200 && result.body) {
      show(id, 'ok', describe(result.body));
    } else {
      show(id, 'failed', 'unavailable (' + (result.status || 'no reply') + ')');
    }
    return result.offline ? 'offline' : result.status === 200 ? 'ok' : 'failed';
  }

  async function goOnline(harvest) {
    // In order: the first answer may give this browser its player cookie,
    // which every later call then carries.
    const outcomes = [];
    outcomes.push(report('me', await call('/api/me'),
        (me) => `${me.name} · rank ${me.rank}`));
    outcomes.push(report('board', await call('/api/board?solo&page=1&view=week'),
        (board) => (board.entries || []).slice(0, 3)
            .map((e, i) => `${i + 1}. ${e.name} ${e.score}`).join('\n')));
    outcomes.push(report('submit', await call('/api/submit', post(harvest)),
        (r) => r.accepted ? `${harvest.score} points, rank ${r.rank}`
                          : 'not counted'));
    outcomes.push(report('coop', await call('/coop', post({hello: 'field'})),
        (c) => `room ${c.room}, ${c.players} in the field`));
    const offline = outcomes.includes('offline');
    document.getElementById('offline').hidden = !offline;
    if (offline) return 'offline';
    return outcomes.every((o) => o === 'ok') ? 'online' : 'degraded';
  }

  document.getElementById('origin').textContent =
      location.origin + (location.search ? ' ' + location.search : '');

  ring();
  const engine = startField().then(
      (n) => {
        show('engine', 'ready', `Field engine: WebAssembly, ${n} seeds`);
        return n;
      },
      (e) => {
        show('engine', 'failed', 'Field engine failed: ' + e.message);
        return 0;
      });
  engine.then((n) => goOnline({score: n * 7, seeds: n, mode: 'solo'}))
      .then((state) => {
        document.getElementById('game').dataset.state = state;
      });
})();
