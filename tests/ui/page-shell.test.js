'use strict';
// The page shell in headless Chromium: ui/index.html as the plug-in serves it,
// with a stand-in host injected before the page's scripts (fake-host.js), or
// without one, as a browser preview.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const harness = require('./browser-harness.js');
const pageFiles = require('./page-files.js');
const { installFakeHost } = require('./fake-host.js');

const HOST_EVENTS = ['params', 'restore', 'chainStatus', 'auth', 'browseResults', 'imageReady',
  'modelsResult', 'applyState', 'favorites', 'favoriteState', 'historyResult', 'error', 'filePicked'];

const SIGNED_OUT = { configured: true, signedIn: false, libraryPath: '/Users/ana/Documents/Vantoli/Library' };
const SIGNED_IN = { configured: true, signedIn: true, libraryPath: '/Users/ana/Documents/Vantoli/Library' };

let server;
let browser;

harness.shareServerAndBrowser(test, (started, launched) => {
  server = started;
  browser = launched;
});

/*
 * Opens the page. `host`: true for the stand-in host, an options object for
 * it (fake-host.js), or false for none. Every request the page starts is
 * recorded, including those the harness blocks.
 */
async function openShell(options) {
  const settings = Object.assign({ host: true }, options);
  const { page, errors } = await harness.openPage(browser, server.origin);
  const requests = [];
  page.on('request', (request) => requests.push(request.url()));
  if (settings.viewport) await page.setViewportSize(settings.viewport);
  if (settings.reducedMotion) await page.emulateMedia({ reducedMotion: settings.reducedMotion });
  if (settings.host) await page.addInitScript(installFakeHost, settings.host === true ? {} : settings.host);
  await page.goto(server.origin + '/index.html');
  return {
    page,
    errors,
    requests,
    emits: () => page.evaluate(() => window.__fakeHost.emits()),
    clear: () => page.evaluate(() => window.__fakeHost.clear()),
    send: (name, payload) => page.evaluate(([n, p]) => window.__fakeHost.dispatch(n, p), [name, payload]),
    text: (selector) => page.$eval(selector, (element) => element.textContent),
    hidden: (selector) => page.$eval(selector, (element) => element.hidden)
  };
}

test('the page registers one listener per host message, then says ready once', async () => {
  const shell = await openShell();
  const { page, errors } = shell;
  const log = await page.evaluate(() => window.__fakeHost.log);
  const registered = log.filter((entry) => entry[0] === 'listen').map((entry) => entry[1]);
  assert.deepEqual(registered.slice().sort(), HOST_EVENTS.slice().sort());
  for (const name of HOST_EVENTS) {
    assert.equal(await page.evaluate((n) => window.__fakeHost.listenerCount(n), name), 1, name);
  }
  const emits = log.filter((entry) => entry[0] === 'emit');
  assert.deepEqual(emits, [['emit', 'ready', {}]], 'the page posts nothing but ready before the host answers');
  const readyAt = log.findIndex((entry) => entry[0] === 'emit' && entry[1] === 'ready');
  const lastListen = log.map((entry) => entry[0]).lastIndexOf('listen');
  assert.ok(readyAt > lastListen, 'ready is posted before every listener is in place');
  assert.deepEqual(await page.evaluate(() => [Object.keys(Vantoli).sort(), Vantoli.isNative, typeof Vantoli.browse,
    Vantoli.state.view, Vantoli.state.format, Object.isFrozen(Vantoli)]),
  [['browse', 'isNative', 'state'], true, 'function', 'trending', 'nam', true]);
  assert.deepEqual(errors, []);
  await page.close();
});

test('the document has every region with its id and starting text', async () => {
  const shell = await openShell({ host: false });
  const { page, errors } = shell;
  const regions = [
    ['#status-text', 'Browser preview \u2014 no host'],
    ['#auth-button', 'Sign in'],
    ['#view-title', 'Trending this week'],
    ['#view-note', 'editorial picks'],
    ['#load-more', 'Load more'],
    ['.brand-name', 'Vantoli'],
    ['.brand-sub', 'for TONE3000'],
    ['#inspector-heading', 'Now editing'],
    ['#flow-heading', 'Signal flow'],
    ['.master-switch', 'Bypass all'],
    ['#sheet-close', '\u00d7']
  ];
  for (const [selector, text] of regions) assert.equal((await shell.text(selector)).trim(), text, selector);
  for (const id of ['status', 'status-dot', 'chip-bar', 'grid', 'result-count', 'library-path', 'inspector-pos',
    'inspector-body', 'flow-count', 'flow-rail', 'flow-master', 'sheet-body']) {
    assert.equal(await page.$$eval('#' + id, (found) => found.length), 1, id);
  }
  for (const id of ['notice', 'empty', 'load-more', 'sheet']) assert.equal(await shell.hidden('#' + id), true, id);
  assert.deepEqual(await page.$$eval('#tabs [data-view]', (tabs) => tabs.map((tab) => [tab.textContent, tab.dataset.view])),
    [['Trending', 'trending'], ['All captures', 'search'], ['My gear', 'favorited'], ['History', 'history']]);
  assert.deepEqual(await page.$eval('#search', (field) => [field.type, field.getAttribute('aria-label'),
    field.placeholder, field.autocomplete]), ['search', 'Search captures', 'Search amps, pedals, cabs\u2026', 'off']);
  assert.deepEqual(await page.$eval('#status', (status) => [status.getAttribute('role'), status.getAttribute('aria-live')]),
    ['status', 'polite']);
  assert.deepEqual(await page.$eval('#bypass', (box) => [box.type, box.checked]), ['checkbox', false]);
  assert.deepEqual(await page.$eval('#sheet', (sheet) => [sheet.getAttribute('role'), sheet.getAttribute('aria-modal')]),
    ['dialog', 'true']);
  assert.equal(await page.$eval('#sheet-close', (button) => button.getAttribute('aria-label')), 'Close');
  assert.deepEqual(errors, []);
  await page.close();
});

test('the page starts "Starting…" and refers to every listed file once, in the listed order', async () => {
  const html = fs.readFileSync(path.join(harness.UI_ROOT, 'index.html'), 'utf8');
  assert.match(html, /<span id="status-text"[^>]*>Starting&hellip;<\/span>/);
  const references = [...html.matchAll(/\b(?:src|href)="([^"#][^"]*)"/g)].map((match) => match[1]);
  const scripts = [...html.matchAll(/<script src="([^"]+)"/g)].map((match) => match[1]);
  assert.deepEqual(scripts, pageFiles.scripts);
  assert.equal(scripts[scripts.length - 1], 'plugin.js', 'the shell comes last');
  assert.ok(references.includes('plugin.css'), 'no style sheet');
  // The build puts the version on each reference; the page's own file carries none.
  assert.deepEqual(references.slice().sort(), pageFiles.names.filter((name) => name !== 'index.html').sort());
  assert.equal(references.length, pageFiles.names.length - 1);
  assert.ok(!/<script>/.test(html) && !/\son[a-z]+=/.test(html), 'inline script in the page');
});

test('every file of the page folder is in the list the build compiles in', () => {
  const onDisk = ['index.html', 'plugin.css', ...fs.readdirSync(path.join(harness.UI_ROOT, 'js')).map((name) => 'js/' + name)];
  assert.deepEqual(pageFiles.entries.slice().sort(), onDisk.sort());
});

test('without a host the page is a browser preview that posts nothing', async () => {
  const shell = await openShell({ host: false });
  const { page, errors } = shell;
  assert.equal(await shell.text('#status-text'), 'Browser preview \u2014 no host');
  assert.equal(await page.$eval('#status', (status) => status.classList.contains('is-connected')), false);
  assert.equal(await page.evaluate(() => Vantoli.isNative), false);
  assert.equal(await page.$eval('#auth-button', (button) => button.disabled), true);
  await page.evaluate(() => {
    window.__spaces = [];
    window.addEventListener('keydown', (event) => window.__spaces.push(event.defaultPrevented));
  });
  await page.keyboard.press('Space');
  assert.deepEqual(await page.evaluate(() => window.__spaces), [false], 'Space is left to the page');
  await page.click('#bypass');
  assert.equal(await page.$eval('#load-more', (button) => button.hidden), true);
  assert.equal(await shell.text('#result-count'), '');
  assert.deepEqual(errors, []);
  await page.close();
});

test('the status line and the auth button follow the sign-in state', async () => {
  const shell = await openShell();
  const { page, errors } = shell;
  const look = () => page.evaluate(() => ({
    status: document.getElementById('status-text').textContent,
    connected: document.getElementById('status').classList.contains('is-connected'),
    button: document.getElementById('auth-button').textContent,
    disabled: document.getElementById('auth-button').disabled,
    library: document.getElementById('library-path').hidden ? null : document.getElementById('library-path').textContent
  }));
  assert.deepEqual(await look(), { status: 'Starting\u2026', connected: true, button: 'Sign in', disabled: true, library: null });
  const cases = [
    [{ configured: false, signedIn: false, libraryPath: '' },
      { status: 'No API key in this build', connected: true, button: 'Sign in', disabled: true, library: null }],
    [SIGNED_OUT,
      { status: 'Not signed in', connected: true, button: 'Sign in', disabled: false,
        library: 'Captures are saved to /Users/ana/Documents/Vantoli/Library' }, 'signIn'],
    [SIGNED_IN,
      { status: 'Signed in to TONE3000', connected: true, button: 'Sign out', disabled: false,
        library: 'Captures are saved to /Users/ana/Documents/Vantoli/Library' }, 'signOut'],
    [{ signedIn: false },
      { status: 'Not signed in', connected: true, button: 'Sign in', disabled: false,
        library: 'Captures are saved to /Users/ana/Documents/Vantoli/Library' }, 'signIn'],
    [{ configured: true, signedIn: true, libraryPath: '<b>C:\\Vantoli</b>' },
      { status: 'Signed in to TONE3000', connected: true, button: 'Sign out', disabled: false,
        library: 'Captures are saved to <b>C:\\Vantoli</b>' }, 'signOut']
  ];
  for (const [auth, expected, click] of cases) {
    await shell.send('auth', auth);
    assert.deepEqual(await look(), expected, JSON.stringify(auth));
    if (!click) continue;
    await shell.clear();
    await page.click('#auth-button');
    assert.deepEqual(await shell.emits(), [{ name: click, payload: {} }], JSON.stringify(auth));
    assert.equal(await page.evaluate(() => document.activeElement === document.body), true);
  }
  assert.equal(await page.$$eval('#library-path *', (children) => children.length), 0, 'a path was written as markup');
  assert.deepEqual(errors, []);
  await page.close();
});

test('"Bypass all" sends the bypass parameter, and a host snapshot sets it without an echo', async () => {
  const shell = await openShell();
  const { page, errors } = shell;
  await page.click('#bypass');
  await page.click('#bypass');
  assert.deepEqual(await shell.emits(), [
    { name: 'ready', payload: {} },
    { name: 'param', payload: { id: 'bypass', value: 1 } },
    { name: 'param', payload: { id: 'bypass', value: 0 } }
  ]);
  await page.evaluate(() => document.activeElement.blur());
  await shell.clear();
  const snapshot = { bypass: true, output: -3, slots: [] };
  const snapshots = [[snapshot, true], [{ bypass: false, output: 0, slots: [] }, false], [{ bypass: true }, true]];
  for (const [params, checked] of snapshots) {
    await shell.send('params', params);
    assert.equal(await page.$eval('#bypass', (box) => box.checked), checked, JSON.stringify(params));
  }
  assert.deepEqual(await page.evaluate(() => Vantoli.state.params), { bypass: true });
  assert.deepEqual(await shell.emits(), [], 'a host snapshot was echoed back');
  // A focused switch is the user's: the snapshot does not move it under them.
  await page.focus('#bypass');
  await shell.send('params', { bypass: false, output: 0, slots: [] });
  assert.equal(await page.$eval('#bypass', (box) => box.checked), true);
  assert.deepEqual(errors, []);
  await page.close();
});

test('a bridge that throws on a post is reported and the page goes on', async () => {
  const shell = await openShell({ host: { throwOn: ['param'] } });
  const { page, errors } = shell;
  await page.click('#bypass');
  await shell.send('auth', SIGNED_OUT);
  assert.equal(await shell.text('#status-text'), 'Not signed in');
  assert.equal(errors.length, 1, errors.join('\n'));
  assert.match(errors[0], /^bridge post failed: param/);
  await page.close();
});

test('a handler that fails on a malformed payload does not stop the next message', async () => {
  const shell = await openShell();
  const { page, errors } = shell;
  const malformed = [
    ['auth', null], ['auth', 'signed in'], ['auth', [true]], ['params', 'garbage'], ['params', [1, 2, 3]],
    ['params', null], ['restore', 'x'], ['chainStatus', 42], ['chainStatus', { slots: 'all' }], ['favorites', null],
    ['historyResult', 7], ['browseResults', null], ['imageReady', undefined], ['modelsResult', 'x'],
    ['applyState', []], ['favoriteState', false], ['error', 3]
  ];
  for (const [name, payload] of malformed) await shell.send(name, payload);
  assert.equal(await shell.text('#notice'), 'Something went wrong.');
  // A payload whose reading throws inside the handler: only the guard stands between it and the bridge.
  await page.evaluate(() => window.__fakeHost.dispatch('params', { get bypass() { throw new Error('unreadable'); } }));
  await page.evaluate(() => window.__fakeHost.dispatch('auth', { get configured() { throw new Error('unreadable'); } }));
  await shell.send('auth', SIGNED_IN);
  assert.equal(await shell.text('#status-text'), 'Signed in to TONE3000');
  await shell.send('params', { bypass: true, output: 0, slots: [] });
  assert.equal(await page.$eval('#bypass', (box) => box.checked), true);
  await shell.send('restore', { slots: [{ path: '/a.nam' }] });
  assert.deepEqual(await page.evaluate(() => Vantoli.state.chain), { slots: [{ path: '/a.nam' }] });
  assert.deepEqual(errors.map((message) => message.split(' Error')[0].trim()),
    ['bridge handler failed: params', 'bridge handler failed: auth']);
  await page.close();
});

test('an error from the host shows in the notice line', async () => {
  const shell = await openShell();
  const { page, errors } = shell;
  const look = () => page.$eval('#notice', (notice) => [notice.hidden, notice.textContent, notice.classList.contains('is-error')]);
  assert.deepEqual(await look(), [true, '', false]);
  const cases = [
    [{ message: 'Sign in to TONE3000 to apply captures.' }, 'Sign in to TONE3000 to apply captures.'],
    [{ message: '' }, 'Something went wrong.'],
    [{}, 'Something went wrong.'],
    [null, 'Something went wrong.'],
    [{ message: '<img src=x onerror=alert(1)>' }, '<img src=x onerror=alert(1)>']
  ];
  for (const [payload, text] of cases) {
    await shell.send('error', payload);
    assert.deepEqual(await look(), [false, text, true], JSON.stringify(payload));
  }
  assert.equal(await page.$$eval('#notice *', (children) => children.length), 0);
  assert.deepEqual(errors, []);
  await page.close();
});

const SPACE_CASES = [
  { name: 'on the page', keys: ['Space'], posts: 1, prevented: [true] },
  { name: 'on a focused tab', focus: '[data-view="history"]', keys: ['Space'], posts: 1, prevented: [true] },
  { name: 'with Shift', keys: ['Shift+Space'], posts: 1, prevented: [true] },
  { name: 'on a focused knob', focus: '#test-knob', keys: ['Space'], posts: 1, prevented: [true] },
  { name: 'in the search field', focus: '#search', keys: ['Space'], posts: 0, prevented: [false], typed: ' ' },
  { name: 'on the Bypass all switch', focus: '#bypass', keys: ['Space'], posts: 0, prevented: [false],
    others: [{ name: 'param', payload: { id: 'bypass', value: 1 } }] },
  { name: 'with Control', keys: ['Control+Space'], posts: 0, prevented: [false] },
  { name: 'with Alt', keys: ['Alt+Space'], posts: 0, prevented: [false] },
  { name: 'with Meta', keys: ['Meta+Space'], posts: 0, prevented: [false] },
  { name: 'held down', hold: 3, posts: 1, prevented: [true, true, true] }
];

test('Space goes to the host, except where it types, with a modifier, or held down', async () => {
  const shell = await openShell();
  const { page, errors } = shell;
  await page.evaluate(() => {
    window.__keys = [];
    window.__clicks = 0;
    window.addEventListener('keydown', (event) => {
      if (event.code === 'Space') window.__keys.push(event.defaultPrevented);
    });
    document.getElementById('tabs').addEventListener('click', () => { window.__clicks += 1; });
    const knob = document.createElement('div');
    knob.id = 'test-knob';
    knob.setAttribute('role', 'slider');
    knob.tabIndex = 0;
    document.getElementById('inspector-body').append(knob);
  });
  for (const tc of SPACE_CASES) {
    await page.evaluate(() => {
      window.__keys.length = 0;
      document.getElementById('search').value = '';
      if (document.activeElement) document.activeElement.blur();
    });
    await shell.clear();
    if (tc.focus) await page.focus(tc.focus);
    if (tc.hold) {
      for (let i = 0; i < tc.hold; i++) await page.keyboard.down('Space');
      await page.keyboard.up('Space');
    } else {
      for (const key of tc.keys) await page.keyboard.press(key);
    }
    const emits = await shell.emits();
    assert.equal(emits.filter((emit) => emit.name === 'hostSpace').length, tc.posts, tc.name);
    assert.deepEqual(emits.filter((emit) => emit.name !== 'hostSpace'), tc.others || [], tc.name);
    assert.deepEqual(await page.evaluate(() => window.__keys), tc.prevented, tc.name);
    if (tc.typed !== undefined) assert.equal(await page.$eval('#search', (field) => field.value), tc.typed, tc.name);
  }
  assert.equal(await page.evaluate(() => window.__clicks), 0, 'Space pressed a tab');
  assert.equal(await page.$eval('#bypass', (box) => box.checked), true, 'Space on the switch toggles it');
  assert.deepEqual(errors, []);
  await page.close();
});

test('a clicked button gives up focus, a slider keeps it', async () => {
  const shell = await openShell();
  const { page, errors } = shell;
  await shell.send('auth', SIGNED_OUT);
  await page.evaluate(() => {
    const knob = document.createElement('div');
    knob.id = 'test-knob';
    knob.setAttribute('role', 'slider');
    knob.tabIndex = 0;
    knob.textContent = 'knob';
    const handle = document.createElement('button');
    handle.id = 'test-handle';
    handle.type = 'button';
    handle.setAttribute('role', 'slider');
    handle.textContent = 'handle';
    const chip = document.createElement('div');
    chip.id = 'test-chip';
    chip.setAttribute('role', 'button');
    chip.tabIndex = 0;
    chip.innerHTML = '<span id="test-chip-label">chip</span>';
    document.getElementById('inspector-body').append(knob, handle, chip);
  });
  const cases = [
    ['[data-view="history"]', null],
    ['[data-view="trending"]', null],
    ['#auth-button', null],
    ['#test-chip-label', null],
    ['#test-knob', 'test-knob'],
    ['#test-handle', 'test-handle']
  ];
  for (const [selector, focused] of cases) {
    await page.click(selector);
    const active = await page.evaluate(() => (document.activeElement === document.body ? null : document.activeElement.id));
    assert.equal(active, focused, selector);
  }
  assert.deepEqual(errors, []);
  await page.close();
});

test('the first auth answer starts the browse once, and a tab the user picked stays', async () => {
  const shell = await openShell();
  const { page, errors } = shell;
  const browses = async () => (await shell.emits()).filter((emit) => emit.name === 'browse');
  const busy = () => page.$eval('#grid', (grid) => [grid.getAttribute('aria-busy'), getComputedStyle(grid).opacity]);
  await page.emulateMedia({ reducedMotion: 'reduce' });
  await shell.send('auth', SIGNED_OUT);
  assert.deepEqual(await browses(), [{ name: 'browse', payload: { paths: ['/tones/trending'], append: false } }]);
  assert.deepEqual(await busy(), ['true', '0.5']);
  await shell.send('browseResults', { tones: [], total: 0, page: 1, totalPages: 1, append: false, error: '' });
  assert.deepEqual(await busy(), ['false', '1']);
  await shell.send('auth', SIGNED_OUT);
  assert.equal((await browses()).length, 1, 'an unchanged sign-in browsed again');
  // Signing in moves to the whole catalogue; nothing was picked by hand.
  await shell.send('auth', SIGNED_IN);
  assert.deepEqual(await page.evaluate(() => [Vantoli.state.view, Vantoli.state.userPickedTab]), ['search', false]);
  assert.equal(await shell.text('#view-title'), 'The whole catalogue');
  assert.equal(await page.$eval('[data-view="search"]', (tab) => tab.getAttribute('aria-selected')), 'true');
  assert.equal((await browses()).length, 2, 'signing in did not browse the whole catalogue');
  assert.match((await browses())[1].payload.paths[0], /^\/tones\/search\?/);
  // A tab picked by hand is kept through a change of sign-in.
  await page.click('[data-view="history"]');
  assert.deepEqual([await shell.text('#view-title'), await shell.text('#view-note')], ['Already on disk', 'works offline']);
  await shell.send('auth', SIGNED_OUT);
  assert.deepEqual(await page.evaluate(() => [Vantoli.state.view, Vantoli.state.userPickedTab]), ['history', true]);
  await page.click('[data-view="trending"]');
  assert.equal((await browses()).length, 3);
  assert.deepEqual(await page.$$eval('#tabs [aria-selected="true"]', (tabs) => tabs.map((tab) => tab.dataset.view)), ['trending']);
  assert.deepEqual(errors, []);
  await page.close();
});

test('chain, status, favourites and history from the host land in the page state', async () => {
  const shell = await openShell();
  const { page, errors } = shell;
  const cases = [
    ['restore', { slots: [{ path: '/a.nam', name: 'A' }, null, { path: '' }, { path: '/b.wav' }, null], note: 'kept' },
      'chain', { slots: [{ path: '/a.nam', name: 'A' }, null, null, { path: '/b.wav' }], note: 'kept' }],
    ['restore', null, 'chain', { slots: [] }],
    ['chainStatus', { slots: [{ state: 'ready', name: 'A', message: '' }] },
      'slotStatus', [{ state: 'ready', name: 'A', message: '' }]],
    ['chainStatus', {}, 'slotStatus', []],
    ['favorites', { ids: [12, 'x7'] }, 'favorites', { 12: true, x7: true }],
    ['historyResult', { entries: [{ path: '/a.nam' }] }, 'history', [{ path: '/a.nam' }]]
  ];
  for (const [name, payload, field, expected] of cases) {
    await shell.send(name, payload);
    assert.deepEqual(await page.evaluate((key) => Vantoli.state[key], field), expected, `${name} ${JSON.stringify(payload)}`);
  }
  assert.equal(await page.evaluate(() => Vantoli.state.favoritesLoaded), true);
  assert.deepEqual(await shell.emits(), [{ name: 'ready', payload: {} }]);
  assert.deepEqual(errors, []);
  await page.close();
});

test('Escape, the close button and the backdrop close the detail sheet', async () => {
  const shell = await openShell();
  const { page, errors } = shell;
  const openSheet = () => page.evaluate(() => {
    document.getElementById('sheet').hidden = false;
    Vantoli.state.open = { id: 't1' };
  });
  const closed = () => page.evaluate(() => [document.getElementById('sheet').hidden, Vantoli.state.open]);
  await openSheet();
  await page.keyboard.press('Escape');
  assert.deepEqual(await closed(), [true, null]);
  await openSheet();
  await page.click('#sheet-close');
  assert.deepEqual(await closed(), [true, null]);
  assert.equal(await page.evaluate(() => document.activeElement === document.body), true);
  await openSheet();
  await page.mouse.click(5, 5);
  assert.deepEqual(await closed(), [true, null]);
  await page.keyboard.press('Escape');
  assert.deepEqual(await closed(), [true, null]);
  assert.deepEqual(errors, []);
  await page.close();
});

test('a page missing some regions loses only what needs them', async () => {
  const { page, errors } = await harness.openPage(browser, server.origin);
  await page.addInitScript(installFakeHost, {});
  // Runs before plugin.js looks the elements up, which it does once the document is parsed.
  await page.addInitScript(() => document.addEventListener('DOMContentLoaded', () => {
    for (const id of ['notice', 'bypass', 'status-text', 'tabs', 'grid', 'sheet', 'library-path', 'auth-button']) {
      document.getElementById(id).remove();
    }
  }));
  await page.goto(server.origin + '/index.html');
  const dispatch = (name, payload) => page.evaluate(([n, p]) => window.__fakeHost.dispatch(n, p), [name, payload]);
  await dispatch('auth', SIGNED_OUT);
  await dispatch('params', { bypass: true, output: 0, slots: [] });
  await dispatch('error', { message: 'Disk full' });
  await dispatch('browseResults', { tones: [] });
  await page.keyboard.press('Escape');
  await page.keyboard.press('Space');
  assert.deepEqual(await page.evaluate(() => window.__fakeHost.emits().map((emit) => emit.name)),
    ['ready', 'browse', 'hostSpace']);
  assert.equal(await page.evaluate(() => document.getElementById('view-title').textContent), 'Trending this week');
  assert.equal(await page.evaluate(() => Vantoli.state.auth.signedIn), false);
  assert.deepEqual(errors, []);
  await page.close();
});
