'use strict';
// The page in headless Chromium against the real native side: vantoli-ui-harness
// runs the real processor, with audio at real-time pace, and serves the page with
// its bridge from the loopback page server, as the plug-in does on Linux. What the
// harness logs on stderr ("page event: NAME") is what the native side received.
// Screenshots go to <build>/ui-screenshots/harness-*.png for a person to look at.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const harness = require('./browser-harness.js');
const pageFiles = require('./page-files.js');
const native = require('./native-harness.js');

const SCREENSHOTS = path.join(native.BUILD_DIR, 'ui-screenshots');
const PAGE_FILES = pageFiles.names.map((name) => (name === 'index.html' ? '/' : '/' + name));
const BRIDGE_PATHS = ['/__vantoli/bridge.js', '/__vantoli/events', '/__vantoli/emit'];
const SLOTS = 8;

// Without the programs these tests are skipped, saying why; under CI=true they fail.
let skip = false;
let missingInCi = null;
try {
  skip = native.unavailable() || false;
} catch (error) {
  missingInCi = error;
}

let run;
let browser;
let scratch;

test.before(async () => {
  if (missingInCi) throw missingInCi;
  if (skip) return;
  scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'vantoli-harness-test-'));
  run = await native.startHarness({ args: ['--audio'] });
  browser = await harness.launchBrowser();
});

test.after(async () => {
  try {
    if (browser) await browser.close();
  } finally {
    if (run) await run.stop();
    if (scratch) fs.rmSync(scratch, { recursive: true, force: true });
  }
});

const count = (events, name) => events.filter((event) => event === name).length;

/*
 * Opens the harness's page and waits until the native side has its `ready`
 * and, unless `boot` is false, until auth, params and chain status are in.
 * Every request the page starts is recorded, blocked ones too.
 */
async function openNative(options) {
  const settings = Object.assign({ boot: true }, options);
  const { page, errors } = await harness.openPage(browser, run.origin);
  const requests = [];
  const answers = [];
  const blocked = [];
  page.on('request', (request) => requests.push(request.url()));
  page.on('response', (response) => answers.push([new URL(response.url()).pathname, response.status()]));
  // A blocked request fails with this; a post whose empty answer nobody reads is reported
  // as aborted, though it was answered, so that one is not counted.
  page.on('requestfailed', (request) => {
    if (/BLOCKED/.test(request.failure().errorText)) blocked.push(request.url());
  });
  if (settings.viewport) await page.setViewportSize(settings.viewport);
  if (settings.reducedMotion) await page.emulateMedia({ reducedMotion: settings.reducedMotion });
  if (settings.init) await page.addInitScript(settings.init);
  const readies = count(run.events(), 'ready');
  await page.goto(run.url);
  await run.waitForEvent('ready', readies + 1);
  if (settings.boot) {
    await page.waitForFunction(() => document.getElementById('status-text').textContent === 'No API key in this build' &&
      Vantoli.state.params !== null && Vantoli.state.slotStatus.length > 0);
  }
  /*
   * Posts a `marker` through the page's bridge and waits until the harness logs
   * it. The bridge posts one event at a time, in order, and the server hands
   * each on before it answers, so whatever the page posted before the marker
   * is logged by then.
   */
  const settle = async () => {
    const markers = count(run.events(), 'marker');
    await page.evaluate(() => window.__JUCE__.backend.emitEvent('marker', {}));
    return run.waitForEvent('marker', markers + 1);
  };
  const emit = (name, payload) => page.evaluate(([n, p]) => window.__JUCE__.backend.emitEvent(n, p), [name, payload]);
  return { page, errors, requests, answers, blocked, settle, emit };
}

test('the page boots against the real native side: ready, auth, parameters and chain status', { skip }, async () => {
  const { page, errors } = await openNative();
  const seen = run.events();
  assert.equal(seen[0], 'ready', 'the first thing the page posts is ready');
  // The auth answer starts the trending browse, which this build answers with its missing key.
  await run.waitForEvent('browse');
  await page.waitForFunction(() => document.getElementById('grid').getAttribute('aria-busy') === 'false');
  const shown = await page.evaluate(() => ({
    status: document.getElementById('status-text').textContent,
    connected: document.getElementById('status').classList.contains('is-connected'),
    native: Vantoli.isNative,
    authButton: [document.getElementById('auth-button').textContent, document.getElementById('auth-button').disabled],
    auth: Vantoli.state.auth,
    library: document.getElementById('library-path').textContent
  }));
  assert.deepEqual(shown.authButton, ['Sign in', true]);
  assert.deepEqual([shown.status, shown.connected, shown.native], ['No API key in this build', true, true]);
  assert.equal(shown.auth.configured, false);
  assert.equal(shown.auth.signedIn, false);
  // Everything the harness keeps follows HOME, the library folder too.
  assert.ok(shown.auth.libraryPath.startsWith(run.home + path.sep), shown.auth.libraryPath);
  assert.equal(shown.library, 'Captures are saved to ' + shown.auth.libraryPath);

  const params = await page.evaluate(() => Vantoli.state.params);
  assert.equal(params.bypass, false);
  assert.equal(params.output, 0);
  assert.equal(params.slots.length, SLOTS);
  for (const slot of params.slots) {
    assert.deepEqual(Object.keys(slot).sort(),
      ['autogain', 'bands', 'bypass', 'input', 'link', 'quality', 'slope', 'trim', 'xhigh', 'xlow']);
  }
  const status = await page.evaluate(() => Vantoli.state.slotStatus);
  assert.equal(status.length, SLOTS);
  assert.deepEqual([...new Set(status.map((slot) => slot.state))], ['empty']);
  assert.deepEqual(errors, []);
  await page.close();
});

test('"Bypass all" reaches the processor, whose value comes back and keeps the switch', { skip }, async () => {
  const { page, errors, settle, emit } = await openNative();
  const before = count(await settle(), 'param');
  // Each row: the click, then an output change from elsewhere, whose snapshot lands
  // with the switch unfocused, so the host's value is what the switch shows.
  const rows = [{ bypass: true, output: -6 }, { bypass: false, output: 0 }];
  let posted = 0;
  for (const row of rows) {
    await page.click('#bypass');
    posted += 1;
    await run.waitForEvent('param', before + posted);
    await page.waitForFunction((on) => Vantoli.state.params.bypass === on, row.bypass);
    assert.equal(await page.$eval('#bypass', (box) => box.checked), row.bypass, 'the echo moved the switch');
    await page.evaluate(() => document.activeElement.blur());
    await emit('param', { id: 'output', value: row.output });
    posted += 1;
    await page.waitForFunction((db) => Vantoli.state.params.output === db, row.output);
    assert.equal(await page.evaluate(() => Vantoli.state.params.bypass), row.bypass, JSON.stringify(row));
    assert.equal(await page.$eval('#bypass', (box) => box.checked), row.bypass, JSON.stringify(row));
  }
  // Exactly the two clicks and the two output changes: no snapshot was echoed back.
  assert.equal(count(await settle(), 'param'), before + posted);
  assert.deepEqual(errors, []);
  await page.close();
});

/*
 * Runs in the page before the bridge: spoils the first `params` message into a
 * payload whose reading throws, and makes the first `chainStatus` message
 * unreadable, as a malformed message from the stream would be.
 */
function spoilFirstMessages() {
  const parse = JSON.parse;
  const spoiled = new Set();
  JSON.parse = function (text, reviver) {
    const value = parse.call(this, text, reviver);
    const name = value && typeof value === 'object' && 'payload' in value ? value.name : null;
    if ((name === 'params' || name === 'chainStatus') && !spoiled.has(name)) {
      spoiled.add(name);
      if (name === 'chainStatus') throw new SyntaxError('unreadable chainStatus');
      value.payload = { get bypass() { throw new Error('malformed params'); } };
    }
    return value;
  };
}

test('a message the page fails on does not stop the ones after it', { skip }, async () => {
  const { page, errors, emit } = await openNative({ init: spoilFirstMessages, boot: false });
  // auth comes first and lands; the snapshot and the status that follow it are spoiled.
  await page.waitForFunction(() => document.getElementById('status-text').textContent === 'No API key in this build');
  await page.waitForFunction(() => window.__JUCE__ && Vantoli.state.params !== null);
  // The next parameter snapshot, after a click, is read as usual.
  await page.click('#bypass');
  // The spoiled snapshot has no slots, and reading its bypass throws.
  await page.waitForFunction(() => Array.isArray(Vantoli.state.params.slots) && Vantoli.state.params.bypass === true);
  await page.click('#bypass');
  await page.waitForFunction(() => Vantoli.state.params.bypass === false);
  // The next chain status too, once the chain changes.
  const stem = 'not-on-disk';
  await emit('chain', { slots: [{ path: path.join(scratch, stem + '.nam') }] });
  await page.waitForFunction((name) => (Vantoli.state.slotStatus[0] || {}).name === name, stem);
  assert.equal(await page.evaluate(() => Vantoli.state.slotStatus.length), SLOTS);
  await emit('chain', { slots: [] });
  await page.waitForFunction(() => Vantoli.state.slotStatus[0].state === 'empty');
  assert.equal(errors.length, 1, errors.join('\n'));
  assert.match(errors[0], /^bridge handler failed: params/);
  await page.close();
});

const SPACE_CASES = [
  { name: 'Space on the page', focus: null, posts: 1 },
  { name: 'Space on a focused tab', focus: '[data-view="history"]', posts: 1 },
  { name: 'Space in the search field', focus: '#search', posts: 0, typed: ' ' },
  // The switch is an input: Space toggles it, and the processor follows.
  { name: 'Space on the "Bypass all" switch', focus: '#bypass', posts: 0, bypass: true },
  { name: 'Space on the switch again', focus: '#bypass', posts: 0, bypass: false }
];

test('Space goes to the host outside text fields and types in them', { skip }, async () => {
  const { page, errors, settle } = await openNative();
  for (const tc of SPACE_CASES) {
    await page.evaluate(() => {
      document.getElementById('search').value = '';
      if (document.activeElement) document.activeElement.blur();
    });
    if (tc.focus) await page.focus(tc.focus);
    const before = count(await settle(), 'hostSpace');
    await page.keyboard.press('Space');
    if (tc.posts) await run.waitForEvent('hostSpace', before + tc.posts);
    assert.equal(count(await settle(), 'hostSpace'), before + tc.posts, tc.name);
    if (tc.typed !== undefined) assert.equal(await page.$eval('#search', (field) => field.value), tc.typed, tc.name);
    if (tc.bypass !== undefined) {
      await page.waitForFunction((on) => Vantoli.state.params.bypass === on, tc.bypass);
      assert.equal(await page.$eval('#bypass', (box) => box.checked), tc.bypass, tc.name);
    }
  }
  assert.equal(await page.evaluate(() => Vantoli.state.view), 'trending', 'Space pressed the tab');
  assert.deepEqual(errors, []);
  await page.close();
});

// `kind` and `seed` for vantoli-nam-gen, or `text` for a file that is no capture, or neither for no file.
const CHAIN_CASES = [
  { name: 'a generated capture', stem: 'clean-amp', kind: 'standard', seed: 1, end: 'ready', slimmable: false },
  { name: 'a slimmable capture', stem: 'lean-amp', kind: 'slimmable', seed: 2, end: 'ready', slimmable: true },
  { name: 'a missing file', stem: 'gone', end: 'failed' },
  { name: 'a file that is no capture', stem: 'notes', text: 'not a capture\n', end: 'failed' },
  { name: 'the first capture again', stem: 'clean-amp', end: 'ready', slimmable: false }
];

test('a chain posted from the page loads in the processor, and its status comes back', { skip }, async () => {
  const { page, errors, emit, settle } = await openNative();
  // Every chainStatus message the bridge delivers, next to the page's own listener.
  await page.evaluate(() => {
    window.__slot0 = [];
    window.__JUCE__.backend.addEventListener('chainStatus', (payload) => window.__slot0.push(payload.slots[0]));
  });
  const chains = count(await settle(), 'chain');
  for (const [index, tc] of CHAIN_CASES.entries()) {
    const file = path.join(scratch, tc.stem + '.nam');
    if (tc.kind) native.makeCapture(file, tc.kind, tc.seed);
    if (tc.text) fs.writeFileSync(file, tc.text);
    await page.evaluate(() => { window.__slot0.length = 0; });
    await emit('chain', { slots: [{ path: file }] });
    await run.waitForEvent('chain', chains + index + 1);
    await page.waitForFunction(([name, end]) => window.__slot0.some((slot) => slot.name === name && slot.state === end),
      [tc.stem, tc.end], { timeout: 20000 });
    const states = (await page.evaluate(() => window.__slot0))
      .filter((slot) => slot.name === tc.stem).map((slot) => slot.state)
      .filter((state, i, all) => i === 0 || all[i - 1] !== state);
    const allowed = [['loading', tc.end], [tc.end]];
    assert.ok(allowed.some((sequence) => JSON.stringify(sequence) === JSON.stringify(states)),
      `${tc.name}: slot 0 went ${states.join(' → ')}`);
    const slot = await page.evaluate(() => Vantoli.state.slotStatus[0]);
    assert.equal(slot.state, tc.end, tc.name);
    assert.equal(slot.name, tc.stem, tc.name);
    if (tc.end === 'failed') {
      assert.ok(slot.message.trim() !== '', `${tc.name}: no message`);
      assert.ok(slot.message.includes(tc.stem + '.nam'), `${tc.name}: the message does not name the file: ${slot.message}`);
    } else {
      assert.equal(slot.message, '', tc.name);
      assert.equal(slot.slimmable, tc.slimmable, tc.name);
    }
    assert.deepEqual(await page.evaluate(() => Vantoli.state.slotStatus.slice(1).map((other) => other.state)),
      Array(SLOTS - 1).fill('empty'), tc.name);
  }
  assert.deepEqual(errors, []);
  await page.close();

  // A page opened now is given the chain, and its status, as it stands.
  const again = await openNative();
  await again.page.waitForFunction(() => Vantoli.state.chain.slots.length > 0);
  const restored = await again.page.evaluate(() => [Vantoli.state.chain.slots[0].path, Vantoli.state.slotStatus[0].state]);
  assert.deepEqual(restored, [path.join(scratch, 'clean-amp.nam'), 'ready']);
  assert.deepEqual(again.errors, []);
  await again.page.close();
});

test('no request the page makes leaves the harness\'s own origin', { skip }, async () => {
  const { page, errors, requests, answers, blocked, emit, settle } = await openNative();
  await run.waitForEvent('browse');
  await page.click('#bypass');
  await page.click('#bypass');
  await page.evaluate(() => document.activeElement.blur());
  await page.keyboard.press('Space');
  await emit('chain', { slots: [{ path: path.join(scratch, 'clean-amp.nam') }] });
  await page.waitForFunction(() => Vantoli.state.params.bypass === false && Vantoli.state.slotStatus[0].state === 'ready');
  await settle();
  assert.deepEqual(requests.filter((url) => !url.startsWith(run.origin + '/')), []);
  assert.deepEqual(blocked, []);
  const paths = [...new Set(requests.map((url) => new URL(url).pathname))].sort();
  assert.deepEqual(paths, [...PAGE_FILES, ...BRIDGE_PATHS].sort());
  // It asked for its files with the one version the build put on every reference in index.html.
  const versions = new Set(requests.map((url) => new URL(url)).filter((url) => url.pathname !== '/' && PAGE_FILES.includes(url.pathname))
    .map((url) => url.search));
  assert.equal(versions.size, 1, [...versions].join(' '));
  assert.match([...versions][0], /^\?v=[0-9a-f]{12}$/);
  // Each was answered, and as expected: the files, the bridge and the stream with 200, each post with 204.
  const statuses = [...new Set(answers.map(([pathname, status]) => `${pathname} ${status}`))].sort();
  assert.deepEqual(statuses, [...PAGE_FILES.map((file) => `${file} 200`), '/__vantoli/bridge.js 200', '/__vantoli/events 200',
    '/__vantoli/emit 204'].sort());
  assert.deepEqual(errors, []);
  await page.close();
});

/*
 * The page files as the plug-in keeps them, by bare name in one folder, opened
 * from disk. Returns what the page shows and every URL it asked for.
 */
async function openFromDisk(file) {
  const page = await browser.context.newPage();
  const errors = [];
  const requests = [];
  page.on('pageerror', (error) => errors.push(error.message));
  page.on('console', (message) => {
    if (message.type() === 'error') errors.push(message.text());
  });
  page.on('request', (request) => requests.push(request.url()));
  await page.route('**/*', (route) => (route.request().url().startsWith('file:') ? route.continue() : route.abort('blockedbyclient')));
  await page.goto('file://' + file);
  await page.waitForFunction(() => document.readyState === 'complete');
  const shown = await page.evaluate(() => ({
    status: document.getElementById('status-text').textContent,
    connected: document.getElementById('status').classList.contains('is-connected'),
    native: typeof Vantoli === 'object' ? Vantoli.isNative : null
  }));
  await page.close();
  return { shown, errors, requests };
}

const PREVIEW = { status: 'Browser preview \u2014 no host', connected: false, native: false };

test('opened from disk without the plug-in, the page is a browser preview', { skip }, async () => {
  const folder = path.join(scratch, 'page');
  fs.mkdirSync(folder);
  fs.copyFileSync(path.join(harness.UI_ROOT, 'index.html'), path.join(folder, 'index.html'));
  fs.copyFileSync(path.join(harness.UI_ROOT, 'plugin.css'), path.join(folder, 'plugin.css'));
  for (const name of fs.readdirSync(path.join(harness.UI_ROOT, 'js'))) {
    fs.copyFileSync(path.join(harness.UI_ROOT, 'js', name), path.join(folder, name));
  }
  const { shown, errors, requests } = await openFromDisk(path.join(folder, 'index.html'));
  assert.deepEqual(shown, PREVIEW);
  assert.deepEqual(requests.filter((url) => !url.startsWith('file://' + folder + '/')), []);
  assert.deepEqual(errors, []);
});

/* A page on another loopback port, which may reach only loopback addresses. */
async function openElsewhere(html) {
  const elsewhere = await harness.startServer({ files: { '/elsewhere.html': html || '<!doctype html><title>elsewhere</title>' } });
  const page = await browser.context.newPage();
  const responses = [];
  const waiters = new Set();
  page.on('response', (response) => {
    responses.push([response.request().method(), response.url(), response.status()]);
    for (const waiter of [...waiters]) waiter();
  });
  // Only what reached the harness; the other server's own answers are its business.
  const fromHarness = () => responses.filter(([, url]) => url.startsWith(run.origin + '/'));
  await page.route('**/*', (route) => (new URL(route.request().url()).hostname === '127.0.0.1' ? route.continue() : route.abort('blockedbyclient')));
  await page.goto(elsewhere.origin + '/elsewhere.html');
  return {
    page,
    origin: elsewhere.origin,
    responses: fromHarness,
    /* Resolves once the harness has answered `count` requests of this page. */
    waitForResponses(count) {
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => {
          waiters.delete(check);
          reject(new Error(`the harness answered ${fromHarness().length} of ${count} requests`));
        }, 15000);
        const check = () => {
          if (fromHarness().length < count) return;
          waiters.delete(check);
          clearTimeout(timer);
          resolve(fromHarness());
        };
        waiters.add(check);
        check();
      });
    },
    async close() {
      await page.close();
      await elsewhere.close();
    }
  };
}

/* Sets the token cookie in this browser, as a visit to the page does, so it rides along where a browser sends it; its name carries the port. */
async function visitThePage() {
  const { page } = await openNative();
  await page.close();
  const cookies = await browser.context.cookies(run.origin);
  const cookie = cookies.find((candidate) => candidate.name === `vantoli_token_${new URL(run.origin).port}`);
  assert.ok(cookie, 'the page set no token cookie');
  assert.deepEqual([cookie.value, cookie.httpOnly, cookie.sameSite, cookie.path], [run.token, true, 'Strict', '/']);
}

const FOREIGN_POSTS = [
  { name: 'JSON with the cookie', query: false, mode: 'cors', type: 'application/json', outcome: 'failed' },
  { name: 'JSON with the token', query: true, mode: 'cors', type: 'application/json', outcome: 'failed' },
  { name: 'plain text with the token and the cookie', query: true, mode: 'no-cors', type: 'text/plain', outcome: 'opaque' },
  { name: 'a beacon with the token and the cookie', query: true, beacon: true, outcome: 'queued' }
];

const FOREIGN_STREAMS = [
  { name: 'the event stream with the cookie', query: false, withCredentials: true },
  { name: 'the event stream with the token', query: true, withCredentials: false }
];

test('a page from another loopback origin cannot post to the plug-in or listen to it', { skip }, async () => {
  await visitThePage();
  const before = run.events().length;
  const elsewhere = await openElsewhere();
  const outcomes = await elsewhere.page.evaluate(async ({ target, token, posts, streams }) => {
    const body = JSON.stringify({ name: 'param', payload: { id: 'bypass', value: 1 } });
    const results = {};
    for (const tc of posts) {
      const url = target + '/__vantoli/emit' + (tc.query ? '?token=' + token : '');
      if (tc.beacon) {
        results[tc.name] = navigator.sendBeacon(url, body) ? 'queued' : 'refused';
        continue;
      }
      results[tc.name] = await fetch(url, { method: 'POST', mode: tc.mode, credentials: 'include',
        headers: { 'Content-Type': tc.type }, body })
        .then((response) => (response.type === 'opaque' ? 'opaque' : String(response.status)), () => 'failed');
    }
    for (const tc of streams) {
      results[tc.name] = await new Promise((resolve) => {
        const stream = new EventSource(target + '/__vantoli/events' + (tc.query ? '?token=' + token : ''),
          { withCredentials: tc.withCredentials });
        let messages = 0;
        stream.onmessage = () => { messages += 1; };
        stream.onopen = () => { stream.close(); resolve('open'); };
        stream.onerror = () => {
          const state = stream.readyState;
          stream.close();
          resolve(`error, ${state === EventSource.CLOSED ? 'closed' : 'open'}, ${messages} messages`);
        };
      });
    }
    return results;
  }, { target: run.origin, token: run.token, posts: FOREIGN_POSTS, streams: FOREIGN_STREAMS });
  for (const tc of FOREIGN_POSTS) assert.equal(outcomes[tc.name], tc.outcome, tc.name);
  for (const tc of FOREIGN_STREAMS) assert.equal(outcomes[tc.name], 'error, closed, 0 messages', tc.name);
  // The simple requests reached the server, which refused them; the others stopped at their
  // preflight, which is refused too, or at the browser's own CORS check.
  const answered = await elsewhere.waitForResponses(2);
  assert.deepEqual(answered.map(([method, url, status]) => [method, new URL(url).pathname, status]),
    [['POST', '/__vantoli/emit', 403], ['POST', '/__vantoli/emit', 403]]);
  // Everything was answered before the probe was sent: nothing reached the native side.
  const after = await run.probe();
  assert.deepEqual(after.slice(before), ['probe']);
  await elsewhere.close();
});

test('framed by a page from another loopback origin, the page is not shown at all', { skip }, async () => {
  await visitThePage();
  const before = run.events().length;
  const frames = [run.origin + '/', run.url];
  const html = '<!doctype html><title>elsewhere</title>' +
    frames.map((src) => `<iframe src="${src}" width="900" height="600"></iframe>`).join('');
  const elsewhere = await openElsewhere(html);
  await elsewhere.page.waitForLoadState('load');
  // The server refuses a page that another site or port asks for, and forbids framing it,
  // so no frame holds the page: nothing in it could take the user's clicks.
  for (const frame of elsewhere.page.frames().filter((f) => f !== elsewhere.page.mainFrame())) {
    const hasPage = await frame.evaluate(() => document.getElementById('status-text') !== null).catch(() => false);
    assert.equal(hasPage, false, frame.url());
  }
  const answers = elsewhere.responses()
    .filter(([, url]) => url.startsWith(run.origin + '/'))
    .map(([, url, status]) => status);
  assert.equal(answers.length, frames.length, 'both frames asked the server');
  assert.ok(answers.every((status) => status === 403), JSON.stringify(answers));
  const paths = elsewhere.responses().map(([, url]) => new URL(url).pathname);
  assert.deepEqual(paths.filter((pathname) => BRIDGE_PATHS.includes(pathname)), [], 'a framed page used the bridge');
  const after = await run.probe();
  assert.deepEqual(after.slice(before), ['probe']);
  await elsewhere.close();
});

test('a page on another loopback port cannot open the event stream with the cookie', { skip }, async () => {
  await visitThePage();
  const elsewhere = await openElsewhere();
  await elsewhere.page.evaluate((target) => fetch(target + '/__vantoli/events', { mode: 'no-cors', credentials: 'include' })
    .then(() => 'opaque', () => 'failed'), run.origin);
  const answers = elsewhere.responses().map(([method, url, status]) => [method, new URL(url).pathname, status]);
  await elsewhere.close();
  assert.deepEqual(answers, [['GET', '/__vantoli/events', 403]]);
});

test('the page lays out against the real native side at the default and the smallest size (screenshots)', { skip }, async () => {
  fs.mkdirSync(SCREENSHOTS, { recursive: true });
  for (const viewport of [{ width: 1240, height: 820 }, { width: 900, height: 600 }]) {
    const { page, errors } = await openNative({ viewport, reducedMotion: 'reduce' });
    await page.waitForFunction(() => document.getElementById('grid').getAttribute('aria-busy') === 'false');
    const label = `${viewport.width}x${viewport.height}`;
    const file = path.join(SCREENSHOTS, `harness-${label}.png`);
    await page.screenshot({ path: file });
    assert.ok(fs.statSync(file).size > 0, file);
    const layout = await page.evaluate(() => {
      const text = document.getElementById('status-text');
      const box = text.getBoundingClientRect();
      return {
        overflow: [document.documentElement.scrollWidth > innerWidth, document.documentElement.scrollHeight > innerHeight],
        statusShown: box.width > 0 && box.right <= innerWidth && box.bottom <= innerHeight,
        statusClipped: text.scrollWidth > text.clientWidth
      };
    });
    assert.deepEqual(layout, { overflow: [false, false], statusShown: true, statusClipped: false }, label);
    assert.deepEqual(errors, []);
    await page.close();
  }
});

test('the harness shuts down cleanly on SIGTERM, with a page connected and audio running', { skip }, async () => {
  const { page } = await openNative();
  const exit = await run.stop();
  assert.deepEqual(exit, { code: 0, signal: null }, 'vantoli-ui-harness did not exit 0 within its time after SIGTERM');
  // And the server went with it.
  assert.equal(await page.evaluate(() => fetch('/plugin.css', { cache: 'no-store' }).then(() => 'answered', () => 'gone')), 'gone');
  await page.close();
});
