'use strict';
/*
 * The whole TONE3000 path through the real native side, driven over the
 * bridge endpoints exactly as the page drives them (no browser): the harness
 * talks to our stand-in of the service, signs in without a display, browses,
 * lists captures, downloads one into the library under its HOME, loads it
 * into the chain, lists the history and signs out.
 */
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const native = require('./native-harness.js');
const { startStandIn, DEFAULT_CLIENT_ID } = require('../../tools/t3k-standin/standin.js');

const skip = native.unavailable() || false;

// Where the harness keeps its tokens for another service: never the player's auth.dat.
function harnessTokenFile(home, origin) {
  return path.join(home, '.config', 'Vantoli', 'UiHarness', origin.replace(/[:/]/g, '_') + '.auth.dat');
}
const PLAYER_TOKENS = JSON.stringify({ access_token: 'players-own-access', refresh_token: 'players-own-refresh', expires_at_ms: 4102444800000 });

test('sign in, browse, download, load, list and sign out through the real native side', { skip, timeout: 120000 }, async () => {
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'vantoli-t3k-e2e-'));
  const capture = native.makeCapture(path.join(scratch, 'served.nam'), 'standard', 7);
  const service = await startStandIn({ modelFile: capture });
  const playerTokens = (home) => path.join(home, '.config', 'Vantoli', 'auth.dat');
  const run = await native.startHarness({
    args: ['--audio', '--t3k-origin', service.origin, '--t3k-client-id', DEFAULT_CLIENT_ID, '--sign-in', 'headless'],
    prepareHome: (home) => {
      fs.mkdirSync(path.dirname(playerTokens(home)), { recursive: true, mode: 0o700 });
      fs.writeFileSync(playerTokens(home), PLAYER_TOKENS, { mode: 0o600 });
    }
  });
  const events = native.openEventStream(run);
  try {
    await events.opened;
    const firstAuth = events.next('auth');
    assert.equal(await run.emit('ready', {}), 204);
    const auth = await firstAuth;
    assert.deepEqual([auth.configured, auth.signedIn], [true, false]);
    assert.ok(auth.libraryPath.startsWith(run.home), auth.libraryPath);

    const signedIn = events.next('auth', (p) => p.signedIn);
    const favorites = events.next('favorites');
    await run.emit('signIn', {});
    await signedIn;
    assert.deepEqual((await favorites).ids, ['t1', 't2', 't3']);
    const authFile = harnessTokenFile(run.home, service.origin);
    assert.equal(fs.statSync(authFile).mode & 0o777, 0o600);
    assert.ok(!events.received.some((e) => JSON.stringify(e).includes(JSON.parse(fs.readFileSync(authFile, 'utf8')).access_token)),
      'the page never sees a token');

    const results = events.next('browseResults');
    const artwork = events.next('imageReady');
    await run.emit('browse', { paths: ['/tones/trending?page=1&page_size=24'], append: false });
    const browsed = await results;
    assert.equal(browsed.error, '');
    assert.equal(browsed.tones.length, 24);
    const key = (await artwork).key;
    const cached = fs.readFileSync(path.join(run.home, '.config', 'Vantoli', 'ImageCache', key));
    const served = await fetch(`${run.origin}/img/${key}?token=${run.token}`);
    assert.equal(served.status, 200);
    assert.deepEqual(Buffer.from(await served.arrayBuffer()), cached, 'the page server serves the cached artwork');

    const models = events.next('modelsResult');
    await run.emit('models', { toneId: 't1' });
    assert.deepEqual((await models).models.map((m) => m.id), ['t1-a1', 't1-a2', 't1-c']);

    const started = events.next('applyState', (p) => p.state === 'start');
    const done = events.next('applyState', (p) => p.state === 'done' || p.state === 'error');
    await run.emit('apply', { toneId: 't1', modelId: 't1-a1', title: 'Plexi Crunch', gear: 'amp', imageKey: key, slot: 3 });
    assert.equal((await started).message, 'Downloading…');
    const applied = await done;
    assert.equal(applied.state, 'done', applied.message);
    assert.equal(applied.slot, 3);
    assert.equal(applied.path, path.join(auth.libraryPath, 'Plexi Crunch', 'Plexi Crunch A1.nam'));
    assert.deepEqual(fs.readFileSync(applied.path), fs.readFileSync(capture));
    assert.ok(fs.existsSync(path.join(auth.libraryPath, 'Plexi Crunch', 'Plexi Crunch A1.t3k.json')));

    const ready = events.next('chainStatus', (p) => p.slots[0] && p.slots[0].state === 'ready');
    await run.emit('chain', { slots: [{ path: applied.path }] });
    assert.equal((await ready).slots[0].state, 'ready');

    const history = events.next('historyResult');
    await run.emit('history', {});
    assert.deepEqual((await history).entries.map((e) => [e.modelId, e.path]), [['t1-a1', applied.path]]);

    const signedOut = events.next('auth', (p) => !p.signedIn);
    await run.emit('signOut', {});
    await signedOut;
    assert.ok(!fs.existsSync(authFile));
    assert.equal(fs.readFileSync(playerTokens(run.home), 'utf8'), PLAYER_TOKENS, "the player's tokens were never touched");
    assert.ok(!service.state.requests.some((r) => JSON.stringify(r).includes('players-own')), "nor sent to the stand-in");
  } finally {
    events.close();
    assert.deepEqual(await run.stop(), { code: 0, signal: null });
    await service.close();
    fs.rmSync(scratch, { recursive: true, force: true });
  }
});

test('a download killed midway leaves nothing half-written under its own name', { skip, timeout: 120000 }, async () => {
  const service = await startStandIn();
  const run = await native.startHarness({
    args: ['--t3k-origin', service.origin, '--t3k-client-id', DEFAULT_CLIENT_ID, '--sign-in', 'headless']
  });
  const events = native.openEventStream(run);
  try {
    await events.opened;
    const firstAuth = events.next('auth');
    await run.emit('ready', {});
    const { libraryPath } = await firstAuth;
    const signedIn = events.next('auth', (p) => p.signedIn);
    await run.emit('signIn', {});
    await signedIn;
    const appData = path.join(run.home, '.config', 'Vantoli');
    const tokensBefore = fs.readFileSync(harnessTokenFile(run.home, service.origin), 'utf8');

    // The first download, 2 MB coming in over 1.6 s, reports its progress and lands; the
    // second trickles in and is cut off by killing the process.
    await fetch(`${service.origin}/__control`, { method: 'POST', body: JSON.stringify({ download: 'paced', downloadBytes: 2 * 1024 * 1024 }) });
    const from = events.received.length;
    const began = Date.now();
    const first = events.next('applyState', (p) => p.state === 'done' || p.state === 'error');
    await run.emit('apply', { toneId: 't1', modelId: 't1-a1', title: 'Plexi Crunch', gear: 'amp', imageKey: '', slot: 0 });
    assert.equal((await first).state, 'done');
    const seconds = (Date.now() - began) / 1000;
    const progress = events.received.slice(from)
      .filter((e) => e.name === 'applyState' && e.payload.state === 'progress').map((e) => e.payload);
    assert.ok(progress.length >= 5, `progress reports: ${progress.map((p) => p.message).join(' | ')}`);
    assert.ok(progress.length <= Math.ceil(seconds * 10) + 1, `${progress.length} reports in ${seconds} s`);
    const figures = progress.map((p) => {
      assert.equal(p.modelId, 't1-a1');
      const match = /^Downloading\u2026 (\d+) %$/.exec(p.message);
      assert.ok(match, p.message);
      return Number(match[1]);
    });
    assert.deepEqual(figures, [...figures].sort((a, b) => a - b), 'rising');
    assert.equal(new Set(figures).size, figures.length, 'each text once');
    const order = events.received.slice(from).filter((e) => e.name === 'applyState').map((e) => e.payload.state);
    assert.deepEqual([order[0], order[order.length - 1]], ['start', 'done']);
    await fetch(`${service.origin}/__control`, { method: 'POST', body: JSON.stringify({ download: 'slow' }) });
    await run.emit('apply', { toneId: 't1', modelId: 't1-a2', title: 'Plexi Crunch', gear: 'amp', imageKey: '', slot: 1 });
    const folder = path.join(libraryPath, 'Plexi Crunch');
    for (let i = 0; i < 200 && !fs.readdirSync(folder).some((name) => name.endsWith('.part')); i += 1) {
      await new Promise((resolve) => setTimeout(resolve, 25));
    }
    assert.ok(fs.readdirSync(folder).some((name) => name.endsWith('.part')), 'the second download had begun');
    process.kill(run.pid, 'SIGKILL');
    for (let alive = true; alive;) {
      try {
        process.kill(run.pid, 0);
        await new Promise((resolve) => setTimeout(resolve, 20));
      } catch (error) {
        alive = false;
      }
    }

    const names = fs.readdirSync(folder).sort();
    assert.deepEqual(names.filter((name) => !name.endsWith('.part')),
      ['Plexi Crunch A1.nam', 'Plexi Crunch A1.t3k.json'], 'only the finished capture under a capture name');
    const history = JSON.parse(fs.readFileSync(path.join(appData, 'history.json'), 'utf8'));
    assert.deepEqual(history.map((entry) => entry.modelId), ['t1-a1']);
    assert.equal(fs.readFileSync(harnessTokenFile(run.home, service.origin), 'utf8'), tokensBefore);
    assert.ok(!fs.readdirSync(appData).some((name) => name.endsWith('.tmp')));
  } finally {
    events.close();
    await run.stop();
    await service.close();
  }
});

test('a download that finishes while no page is open lands after the next page is ready', { skip, timeout: 120000 }, async () => {
  const service = await startStandIn();
  const run = await native.startHarness({
    args: ['--t3k-origin', service.origin, '--t3k-client-id', DEFAULT_CLIENT_ID, '--sign-in', 'headless']
  });
  let events = native.openEventStream(run);
  try {
    await events.opened;
    await run.emit('ready', {});
    const signedIn = events.next('auth', (p) => p.signedIn);
    await run.emit('signIn', {});
    await signedIn;

    // The window closes while the capture comes in (about 1.6 s).
    await fetch(`${service.origin}/__control`, { method: 'POST', body: JSON.stringify({ download: 'paced', downloadBytes: 2 * 1024 * 1024 }) });
    await run.emit('apply', { toneId: 't1', modelId: 't1-a1', title: 'Plexi Crunch', gear: 'amp', imageKey: '', slot: 2 });
    events.close();
    const history = path.join(run.home, '.config', 'Vantoli', 'history.json');
    for (let i = 0; i < 400 && !(fs.existsSync(history) && fs.readFileSync(history, 'utf8').includes('t1-a1')); i += 1) {
      await new Promise((resolve) => setTimeout(resolve, 25));
    }
    assert.ok(fs.readFileSync(history, 'utf8').includes('t1-a1'), 'the download finished with no page open');
    await new Promise((resolve) => setTimeout(resolve, 200));

    events = native.openEventStream(run);
    await events.opened;
    const held = events.next('applyState', (p) => p.state === 'done');
    await run.emit('ready', {});
    const done = await held;
    assert.equal(done.modelId, 't1-a1');
    assert.equal(done.slot, 2);
    assert.ok(fs.existsSync(done.path), done.path);

    const again = native.openEventStream(run);
    await again.opened;
    const auth = again.next('auth');
    await run.emit('ready', {});
    await auth;
    await new Promise((resolve) => setTimeout(resolve, 200));
    assert.ok(!again.received.some((e) => e.name === 'applyState'), 'a held result is delivered once');
    again.close();
  } finally {
    events.close();
    await run.stop();
    await service.close();
  }
});

test('the harness refuses a service address that could leak the sign-in', { skip }, () => {
  const { spawnSync } = require('node:child_process');
  for (const origin of ['http://www.tone3000.com', 'ftp://127.0.0.1', 'https://www.tone3000.com/api']) {
    const home = fs.mkdtempSync(path.join(os.tmpdir(), 'vantoli-t3k-origin-'));
    const result = spawnSync(native.HARNESS, ['--t3k-origin', origin],
      { encoding: 'utf8', timeout: 20000, env: Object.assign({}, process.env, { HOME: home }) });
    fs.rmSync(home, { recursive: true, force: true });
    assert.notEqual(result.status, 0, origin);
    assert.match(result.stderr, /The TONE3000 address must/, origin);
  }
});
