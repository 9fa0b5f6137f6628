'use strict';
// The catalogue view in headless Chromium: ui/index.html as the plug-in
// serves it, with the stand-in host (fake-host.js) injected before the page's
// scripts, and artwork served as small PNG files under img/.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const zlib = require('node:zlib');
const harness = require('./browser-harness.js');
const { installFakeHost } = require('./fake-host.js');

const REPO = path.resolve(__dirname, '..', '..');
const SCREENSHOTS = path.resolve(REPO, process.env.VANTOLI_BUILD_DIR || 'build', 'ui-screenshots');
const AXE = require.resolve('axe-core/axe.min.js');
const WAIT = { timeout: 15000 }; // a wait that fails rather than hangs

const SIGNED_OUT = { configured: true, signedIn: false, libraryPath: '/Users/ana/Documents/Vantoli/Library' };
const SIGNED_IN = { configured: true, signedIn: true, libraryPath: '/Users/ana/Documents/Vantoli/Library' };
const AGREEMENT = 'Browsing the full catalogue needs a commercial TONE3000 agreement on this API key. ' +
  'Trending, My gear and History still work.';

// ---- A small PNG, so cards carry real artwork -------------------------------

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const byte of bytes) c = CRC_TABLE[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([length, body, crc]);
}

// A diagonal gradient from one colour to another, width × height pixels.
function png(width, height, from, to) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  const rows = [];
  for (let y = 0; y < height; y++) {
    const row = Buffer.alloc(1 + width * 3);
    for (let x = 0; x < width; x++) {
      const t = (x / width + y / height) / 2;
      for (let c = 0; c < 3; c++) row[1 + x * 3 + c] = Math.round(from[c] + (to[c] - from[c]) * t);
    }
    rows.push(row);
  }
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header), chunk('IDAT', zlib.deflateSync(Buffer.concat(rows))), chunk('IEND', Buffer.alloc(0))]);
}

const PALETTES = [[[120, 62, 40], [30, 18, 12]], [[48, 84, 120], [14, 22, 34]], [[70, 110, 60], [20, 34, 18]],
  [[140, 110, 60], [40, 30, 16]]];
const ART_KEYS = Array.from({ length: 24 }, (_, i) => `${(0xa1b2c3 + i).toString(16).padStart(24, '0')}.png`);
const FILES = {};
ART_KEYS.forEach((key, i) => {
  const [from, to] = PALETTES[i % PALETTES.length];
  FILES['/img/' + key] = png(64, 36, from, to);
});

// ---- Tone fixtures, as browseResults carries them ---------------------------

const GEARS = ['amp', 'amp-cab', 'cab', 'pedal', 'outboard', 'space', 'experimental', 'full-rig', 't3k-unset'];
const MAKES = [['Marshall JCM800'], ['Fender Bassman', 'Mesa Rectifier'], ['Orange PPC212'], ['Klon Centaur'],
  ['Neve 1073'], ['Lexicon 480L'], [], ['Orbit Plexi'], ['T3K-Null']];

// Tones that rank equal for every query, so the service's order stands.
function tone(n, extra) {
  return Object.assign({
    id: 't' + n,
    title: 'Capture ' + n,
    description: 'A short note.',
    gear: GEARS[n % GEARS.length],
    format: 'nam',
    license: 'T3K',
    url: 'https://www.tone3000.com/tones/t' + n,
    creator: 'ana',
    makes: MAKES[n % MAKES.length],
    tags: ['crunch', 'nam'],
    modelsCount: 3,
    a1Count: 1,
    a2Count: 0,
    irsCount: 0,
    downloads: 0,
    favorites: 0
  }, extra || {});
}

function tones(from, to, extra) {
  const list = [];
  for (let n = from; n <= to; n++) list.push(tone(n, extra));
  return list;
}

// Realistic cards for the look of the wall: varied titles, badges, counts, artwork.
const TITLES = ['Plexi 1987 Crunch', 'Bassman Clean Edge', 'Greenback 4x12 SM57', 'Klon Centaur (Gold, horsie)',
  'Neve Console Warmth', 'Hall of Fame Plate', 'Broken Fuzz Experiment', 'JCM800 2203 Full Rig, Modded High Gain Lead Channel',
  'Untitled rig', 'Recto Vintage Mode', 'Vox AC30 Top Boost', 'Soldano SLO-100 Crunch'];

function wallTone(n) {
  return tone(n, {
    title: TITLES[n % TITLES.length],
    a2Count: n % 3 === 0 ? 2 : 0,
    a1Count: n % 3 === 1 ? 1 : 0,
    irsCount: n % 3 === 2 ? 4 : 0,
    downloads: [6337, 15400, 999, 2000000, 12][n % 5],
    // Every fourth tone has no artwork: its plate shows the gear instead.
    imageKey: n % 4 === 3 ? undefined : ART_KEYS[n % ART_KEYS.length]
  });
}

// ---- Opening the page --------------------------------------------------------

let server;
let browser;
// Playwright's clock belongs to the whole browser context: the tests that
// run it get a browser of their own, so no other page finds its time paused.
let clockBrowser = null;

test.before(async () => {
  server = await harness.startServer({ files: FILES });
  browser = await harness.launchBrowser();
});

test.after(async () => {
  if (clockBrowser) await clockBrowser.close();
  if (browser) await browser.close();
  if (server) await server.close();
});

// Replaces the apply view with a spy, so a test can see whether a click
// would have applied a tone whatever the real view then posts.
function installApplySpy() {
  window.__applied = [];
  const factories = window.VantoliViews || (window.VantoliViews = {});
  const spy = () => ({ applyTone: (tone) => window.__applied.push(tone && tone.id) });
  Object.defineProperty(factories, 'apply', { enumerable: true, get: () => spy, set: () => {} });
}

/*
 * Opens the page with the stand-in host. `auth`: the auth payload sent
 * first (none for null). `clock`: install Playwright's clock, so the search
 * debounce runs only when a test says so.
 */
async function openCatalogue(options) {
  const settings = Object.assign({ auth: SIGNED_IN, viewport: { width: 1240, height: 820 } }, options);
  if (settings.clock && !clockBrowser) clockBrowser = await harness.launchBrowser();
  const { page, errors } = await harness.openPage(settings.clock ? clockBrowser : browser, server.origin);
  await page.setViewportSize(settings.viewport);
  await page.emulateMedia({ reducedMotion: 'reduce' });
  if (settings.clock) await page.clock.install();
  await page.addInitScript(installFakeHost, {});
  if (settings.applySpy) await page.addInitScript(installApplySpy);
  await page.goto(server.origin + '/index.html');
  // From here on the page's time moves only when a test runs the clock.
  if (settings.clock) await page.clock.pauseAt(Date.now() + 5000);
  const shell = {
    page,
    errors,
    emits: () => page.evaluate(() => window.__fakeHost.emits()),
    browses: async () => (await shell.emits()).filter((emit) => emit.name === 'browse').map((emit) => emit.payload),
    clear: () => page.evaluate(() => window.__fakeHost.clear()),
    send: (name, payload) => page.evaluate(([n, p]) => window.__fakeHost.dispatch(n, p), [name, payload]),
    text: (selector) => page.$eval(selector, (element) => element.textContent),
    hidden: (selector) => page.$eval(selector, (element) => element.hidden),
    cardIds: () => page.$$eval('#grid .card', (cards) => cards.map((card) => card.dataset.toneId)),
    notice: () => page.$eval('#notice', (notice) => [notice.hidden, notice.textContent, notice.classList.contains('is-error')]),
    state: (key) => page.evaluate((k) => Vantoli.state[k], key),
    // Paths as the page sends them: the request module's URLs without its base.
    pathsFor: (kind, params) => page.evaluate(([k, p]) => {
      const urls = k === 'search' ? VantoliT3K.searchUrls(p) : [k === 'trending' ? VantoliT3K.trendingUrl(p) : VantoliT3K.listUrl('favorited', p)];
      return urls.map((url) => url.slice(VantoliT3K.BASE.length));
    }, [kind, params])
  };
  if (settings.auth) await shell.send('auth', settings.auth);
  return shell;
}

function results(list, extra) {
  return Object.assign({ tones: list, page: 1, totalPages: 1, append: false, error: '' }, extra || {});
}

// ---- Search and requests ------------------------------------------------------

test('typing in Trending switches to All captures and searches once after 350 ms of quiet', async () => {
  const shell = await openCatalogue({ auth: SIGNED_OUT, clock: true });
  const { page, errors } = shell;
  await shell.send('auth', SIGNED_IN);
  await page.click('[data-view="trending"]');
  await shell.send('browseResults', results(tones(1, 10)));
  await shell.clear();
  await page.focus('#search');
  await page.keyboard.type('ple');
  // The tab changes at the first letter; the request waits for quiet.
  assert.deepEqual(await page.evaluate(() => [Vantoli.state.view, Vantoli.state.userPickedTab]), ['search', true]);
  assert.deepEqual(await page.$$eval('#tabs [aria-selected="true"]', (tabs) => tabs.map((tab) => tab.dataset.view)), ['search']);
  await page.clock.runFor(300);
  await page.keyboard.type('x');
  await page.clock.runFor(300);
  await page.keyboard.type('i');
  await page.clock.runFor(349);
  assert.deepEqual(await shell.browses(), [], 'a request before 350 ms of quiet');
  await page.clock.runFor(1);
  const expected = await shell.pathsFor('search', { query: 'plexi', gears: [], format: 'nam', sort: 'best-match', page: 1, pageSize: 24 });
  assert.equal(expected.length, 2);
  assert.deepEqual(await shell.browses(), [{ paths: expected, append: false }]);
  // Three more letters, typed quickly, give one more request.
  await page.keyboard.type(' 87');
  await page.clock.runFor(2000);
  const more = await shell.pathsFor('search', { query: 'plexi 87', gears: [], format: 'nam', sort: 'best-match', page: 1, pageSize: 24 });
  assert.deepEqual(await shell.browses(), [{ paths: expected, append: false }, { paths: more, append: false }]);
  assert.equal(await page.$eval('#search', (field) => field.value), 'plexi 87');
  // The trending cards stay in place no longer than the switch of view.
  assert.deepEqual(await shell.cardIds(), []);
  // An emptied field browses the catalogue by trend again.
  await shell.clear();
  await page.fill('#search', '');
  await page.clock.runFor(350);
  const everything = await shell.pathsFor('search', { query: '', gears: [], format: 'nam', sort: 'trending', page: 1, pageSize: 24 });
  assert.deepEqual(await shell.browses(), [{ paths: everything, append: false }]);
  // A tab clicked while a search waits takes over: the search is not sent after it.
  await shell.clear();
  await page.keyboard.type('vox');
  await page.click('[data-view="favorited"]');
  await page.clock.runFor(2000);
  assert.deepEqual(await shell.browses(), [{ paths: await shell.pathsFor('favorited', { page: 1, pageSize: 24 }), append: false }]);
  assert.deepEqual(errors, []);
  await page.close();
});

test('chips set the facets, and each view sends its own request paths in one browse', async () => {
  const shell = await openCatalogue({ auth: SIGNED_IN });
  const { page, errors } = shell;
  const clickChip = (group, value) => page.click(`#chip-bar .chip[data-group="${group}"][data-value="${value}"]`);
  const cases = [
    { name: 'trending, all gear', act: () => page.click('[data-view="trending"]'), kind: 'trending', params: '' },
    { name: 'trending, pedals', act: () => clickChip('gear', 'pedal'), kind: 'trending', params: 'pedal' },
    { name: 'my gear keeps the gear', act: () => page.click('[data-view="favorited"]'), kind: 'favorited',
      params: { page: 1, pageSize: 24, gear: 'pedal' } },
    { name: 'search, no query', act: () => page.click('[data-view="search"]'), kind: 'search',
      params: { query: '', gears: ['pedal'], format: 'nam', sort: 'trending', page: 1, pageSize: 24 } },
    { name: 'search, every gear', act: () => clickChip('gear', ''), kind: 'search',
      params: { query: '', gears: [], format: 'nam', sort: 'trending', page: 1, pageSize: 24 } },
    { name: 'search, either format', act: () => clickChip('format', 'any'), kind: 'search',
      params: { query: '', gears: [], format: 'any', sort: 'trending', page: 1, pageSize: 24 }, count: 4 },
    { name: 'preset Architecture 2 narrows to A2', act: () => clickChip('preset', 'a2'), kind: 'search',
      params: { query: '', gears: [], format: 'any', sort: 'trending', page: 1, pageSize: 24, architecture: '2' }, count: 2 },
    { name: 'preset Most downloaded replaces the sort', act: () => clickChip('preset', 'popular'), kind: 'search',
      params: { query: '', gears: [], format: 'any', sort: 'downloads-all-time', page: 1, pageSize: 24 }, count: 4 },
    { name: 'preset Calibrated', act: () => clickChip('preset', 'calibrated'), kind: 'search',
      params: { query: '', gears: [], format: 'any', sort: 'trending', page: 1, pageSize: 24, calibrated: 'true' } }
  ];
  for (const tc of cases) {
    await shell.clear();
    await tc.act();
    const expected = await shell.pathsFor(tc.kind, tc.params);
    if (tc.count) assert.equal(expected.length, tc.count, tc.name);
    assert.ok(expected.every((p) => p.startsWith('/tones/')), tc.name);
    assert.deepEqual(await shell.browses(), [{ paths: expected, append: false }], tc.name);
  }
  // The chosen chip of each row is lit and pressed, the others not.
  const pressed = await page.$$eval('#chip-bar .chip', (chips) => chips.filter((chip) => chip.getAttribute('aria-pressed') === 'true')
    .map((chip) => [chip.dataset.group, chip.dataset.value, chip.classList.contains('is-on')]));
  assert.deepEqual(pressed, [['gear', '', true], ['format', 'any', true], ['preset', 'calibrated', true]]);
  assert.ok(await page.$$eval('#chip-bar .chip', (chips) => chips.every((chip) => chip.tagName === 'BUTTON')));
  assert.deepEqual(errors, []);
  await page.close();
});

test('the chip bar: gear everywhere, format and presets only in search, the favourites count in My gear', async () => {
  const shell = await openCatalogue({ auth: SIGNED_IN });
  const { page, errors } = shell;
  const bar = () => page.evaluate(() => {
    const rows = [...document.querySelectorAll('#chip-bar .chip-row')];
    const note = document.querySelector('#chip-bar .chip-note');
    return {
      rows: rows.map((row) => [row.getAttribute('aria-label'), [...row.querySelectorAll('.chip')].map((chip) => chip.textContent)]),
      note: note && !note.hidden ? note.textContent : null,
      noteFirst: note ? document.getElementById('chip-bar').firstElementChild === note : null
    };
  });
  const GEAR_ROW = ['Gear', ['Everything', 'Amp heads', 'Amp + cab', 'Cabinets', 'Pedals', 'Outboard', 'Spaces', 'Experimental']];
  assert.deepEqual(await bar(), { rows: [GEAR_ROW,
    ['Format', ['Either', 'NAM captures', 'Impulse responses']],
    ['Presets', ['Anything', 'Architecture 2', 'Calibrated', 'Most downloaded', 'Newest']]], note: null, noteFirst: null });
  await page.click('[data-view="trending"]');
  assert.deepEqual(await bar(), { rows: [GEAR_ROW], note: null, noteFirst: null });
  await page.click('[data-view="favorited"]');
  for (const [list, total, note] of [[tones(1, 1), 1, '1 capture'], [tones(1, 24), 60, '60 captures'], [[], 0, '0 captures']]) {
    await shell.send('browseResults', results(list, { total, totalPages: Math.ceil(total / 24) || 1 }));
    assert.deepEqual(await bar(), { rows: [GEAR_ROW], note: note + ' \u00b7 hearted on TONE3000, yours on every machine', noteFirst: true });
  }
  assert.deepEqual(errors, []);
  await page.close();
});

test('signed out, the catalogue views explain themselves and request nothing', async () => {
  const shell = await openCatalogue({ auth: SIGNED_OUT });
  const { page, errors } = shell;
  assert.deepEqual(await shell.browses(), [{ paths: ['/tones/trending'], append: false }]);
  await shell.send('browseResults', results(tones(1, 10)));
  for (const view of ['search', 'favorited']) {
    await shell.clear();
    await page.click(`[data-view="${view}"]`);
    assert.deepEqual(await shell.browses(), [], view);
    assert.equal(await shell.hidden('#empty'), false, view);
    assert.equal(await shell.text('#empty'),
      'Sign in to TONE3000 to browse the full catalogue. Trending works without signing in.', view);
    assert.deepEqual(await shell.cardIds(), [], view);
    assert.deepEqual([await shell.hidden('#load-more'), await shell.text('#result-count')], [true, ''], view);
    assert.equal(await page.$eval('#grid', (grid) => grid.getAttribute('aria-busy')), 'false', view);
  }
  // Trending still works, and its cards carry no hearts.
  await page.click('[data-view="trending"]');
  await shell.send('browseResults', results(tones(1, 10)));
  assert.equal((await shell.cardIds()).length, 10);
  assert.equal(await page.$$eval('#grid .heart', (hearts) => hearts.length), 0);
  assert.equal(await shell.hidden('#empty'), true);
  assert.deepEqual(errors, []);
  await page.close();
});

// ---- Results --------------------------------------------------------------------

test('the paging line: trending\'s ten, a page of many, a count of results', async () => {
  const shell = await openCatalogue({ auth: SIGNED_IN });
  const { page, errors } = shell;
  const paging = () => page.evaluate(() => {
    const more = document.getElementById('load-more');
    return [document.getElementById('result-count').textContent, more.hidden ? null : more.textContent];
  });
  const cases = [
    { view: 'trending', payload: results(tones(1, 10)), line: 'TONE3000\u2019s ten trending captures', more: null },
    { view: 'search', payload: results(tones(1, 24), { total: 130, totalPages: 6 }), line: 'Showing 24 of 130', more: 'Load more' },
    { view: 'search', payload: results(tones(1, 5), { total: 5 }), line: '5 results', more: null },
    { view: 'search', payload: results(tones(1, 1), { total: 1 }), line: '1 result', more: null },
    { view: 'search', payload: results(tones(1, 3), { total: 0, page: 0, totalPages: 0 }), line: '3 results', more: null },
    { view: 'favorited', payload: results(tones(1, 24), { total: 30, page: 1, totalPages: 2 }), line: 'Showing 24 of 30', more: 'Load more' },
    { view: 'favorited', payload: results([], { total: 0 }), line: '', more: null }
  ];
  for (const tc of cases) {
    await page.click(`[data-view="${tc.view}"]`);
    await shell.send('browseResults', tc.payload);
    assert.deepEqual(await paging(), [tc.line, tc.more], `${tc.view} ${tc.line}`);
  }
  assert.deepEqual(errors, []);
  await page.close();
});

test('"Load more" asks for the next page, and a tone already shown is added once', async () => {
  const shell = await openCatalogue({ auth: SIGNED_IN });
  const { page, errors } = shell;
  await page.click('[data-view="favorited"]');
  await shell.send('browseResults', results(tones(1, 24), { total: 30, totalPages: 2 }));
  await shell.clear();
  await page.click('#load-more');
  const expected = await shell.pathsFor('favorited', { page: 2, pageSize: 24, gear: '' });
  assert.deepEqual(await shell.browses(), [{ paths: expected, append: true }]);
  assert.deepEqual(await page.$eval('#load-more', (more) => [more.hidden, more.disabled, more.textContent]), [false, true, 'Loading\u2026']);
  // A tone carrying both architectures can come back on another page.
  await shell.send('browseResults', results([tone(24), tone(3), ...tones(25, 30)], { total: 30, page: 2, totalPages: 2, append: true }));
  const ids = await shell.cardIds();
  assert.deepEqual(ids, tones(1, 30).map((t) => t.id));
  assert.equal((await shell.state('tones')).length, 30);
  assert.deepEqual(await page.$eval('#load-more', (more) => more.hidden), true);
  assert.equal(await shell.text('#result-count'), '30 results');
  // The appended cards work like the others.
  assert.equal(await page.evaluate(() => Boolean(Vantoli.state.toneById.t30)), true);
  assert.deepEqual(errors, []);
  await page.close();
});

test('search results are ranked for the query; the fixed lists keep the service\'s order', async () => {
  const shell = await openCatalogue({ auth: SIGNED_IN, clock: true });
  const { page, errors } = shell;
  const list = [tone(1, { title: 'Clean Thing' }), tone(2, { title: 'Another' }), tone(3, { title: 'Plexi', makes: ['Orbit Plexi'] })];
  await page.fill('#search', 'plexi');
  await page.clock.runFor(400);
  await shell.send('browseResults', results(list));
  assert.deepEqual(await shell.cardIds(), ['t3', 't1', 't2']);
  await page.click('[data-view="favorited"]');
  await shell.send('browseResults', results(list));
  assert.deepEqual(await shell.cardIds(), ['t1', 't2', 't3']);
  assert.deepEqual(errors, []);
  await page.close();
});

test('service errors: a refused search gets the agreement text, others show as they are; the cards stay', async () => {
  const shell = await openCatalogue({ auth: SIGNED_IN });
  const { page, errors } = shell;
  await shell.send('browseResults', results(tones(1, 6), { total: 6 }));
  const cases = [
    ['HTTP 403', AGREEMENT],
    ['Forbidden', AGREEMENT],
    ['This key is NOT AUTHORISED for search', AGREEMENT],
    ['not authorized', AGREEMENT],
    ['timeout', 'timeout'],
    ['Could not reach TONE3000.', 'Could not reach TONE3000.']
  ];
  for (const [error, shown] of cases) {
    await page.click('[data-view="search"]');
    await shell.send('browseResults', results([], { error }));
    assert.deepEqual(await shell.notice(), [false, shown, true], error);
    assert.deepEqual(await shell.cardIds(), tones(1, 6).map((t) => t.id), error);
    assert.equal(await shell.hidden('#empty'), true, error);
    assert.equal(await shell.text('#result-count'), '6 results', error);
    assert.equal(await page.$eval('#grid', (grid) => grid.getAttribute('aria-busy')), 'false', error);
  }
  // The next good answer replaces the cards and hides the notice at its request.
  await page.click('[data-view="search"]');
  assert.deepEqual(await shell.notice(), [true, '', false]);
  await shell.send('browseResults', results(tones(7, 8)));
  assert.deepEqual(await shell.cardIds(), ['t7', 't8']);
  assert.deepEqual(errors, []);
  await page.close();
});

test('no matches: a one-format search offers "Try either format", which widens and searches again', async () => {
  const shell = await openCatalogue({ auth: SIGNED_IN });
  const { page, errors } = shell;
  const empty = () => page.$eval('#empty', (element) => [element.hidden, element.textContent,
    [...element.querySelectorAll('button')].map((button) => button.textContent)]);
  const cases = [
    ['ir', 'Nothing matched. This search only looks at impulse responses. Try either format', ['Try either format']],
    ['nam', 'Nothing matched. This search only looks at NAM captures. Try either format', ['Try either format']],
    ['any', 'Nothing matched. Try a different search or gear type.', []]
  ];
  for (const [format, text, buttons] of cases) {
    await page.click(`#chip-bar .chip[data-group="format"][data-value="${format}"]`);
    await shell.send('browseResults', results([]));
    assert.deepEqual(await empty(), [false, text, buttons], format);
  }
  await page.click('#chip-bar .chip[data-group="format"][data-value="ir"]');
  await shell.send('browseResults', results([]));
  await shell.clear();
  await page.click('#empty button');
  assert.equal(await shell.state('format'), 'any');
  const expected = await shell.pathsFor('search', { query: '', gears: [], format: 'any', sort: 'trending', page: 1, pageSize: 24 });
  assert.deepEqual(await shell.browses(), [{ paths: expected, append: false }]);
  assert.equal(await shell.hidden('#empty'), true);
  assert.equal(await page.$eval('#chip-bar .chip[data-group="format"][data-value="any"]', (chip) => chip.getAttribute('aria-pressed')), 'true');
  // Outside search, no format applies.
  await page.click('[data-view="trending"]');
  await shell.send('browseResults', results([]));
  assert.deepEqual(await empty(), [false, 'Nothing matched. Try a different search or gear type.', []]);
  assert.deepEqual(errors, []);
  await page.close();
});

test('a change of view empties the grid at once; a new search in the same view keeps the old cards, dimmed', async () => {
  const shell = await openCatalogue({ auth: SIGNED_IN, clock: true });
  const { page, errors } = shell;
  const look = () => page.evaluate(() => [document.querySelectorAll('#grid .card').length,
    document.getElementById('grid').getAttribute('aria-busy'), getComputedStyle(document.getElementById('grid')).opacity]);
  await shell.send('browseResults', results(tones(1, 5)));
  await page.fill('#search', 'fuzz');
  await page.clock.runFor(400);
  assert.deepEqual(await look(), [5, 'true', '0.5']);
  await shell.send('browseResults', results(tones(6, 7)));
  assert.deepEqual(await look(), [2, 'false', '1']);
  await shell.clear();
  await page.click('[data-view="history"]');
  assert.deepEqual(await shell.emits(), [{ name: 'history', payload: {} }]);
  assert.deepEqual((await look()).slice(1), ['false', '1']);
  // A late answer for the view the user left is not drawn into History.
  await shell.send('browseResults', results(tones(8, 9)));
  assert.equal(await page.$$eval('#grid .card', (cards) => cards.length), 0);
  await page.click('[data-view="trending"]');
  assert.deepEqual(await look(), [0, 'true', '0.5']);
  await shell.send('browseResults', results(tones(1, 10)));
  await page.click('[data-view="favorited"]');
  assert.deepEqual(await look(), [0, 'true', '0.5']);
  assert.equal(await shell.text('#result-count'), '');
  assert.deepEqual(errors, []);
  await page.close();
});

// ---- Cards ------------------------------------------------------------------------

test('a card shows artwork over a plate that names the gear, title, makes, the cab hint and one meta line', async () => {
  const shell = await openCatalogue({ auth: SIGNED_IN, applySpy: true });
  const { page, errors } = shell;
  const list = [
    tone(1, { title: 'Plexi 1987', gear: 'amp', makes: ['Marshall', 'Orbit Plexi'], a2Count: 1, a1Count: 2, irsCount: 1,
      downloads: 6337, imageKey: ART_KEYS[0] }),
    tone(2, { title: 'T3K-Null', gear: 't3k-unset', makes: ['n/a'], a1Count: 0, irsCount: 3, downloads: 15400 }),
    tone(3, { title: 'Cab', gear: 'Amp_Cab', makes: [], a1Count: 0, downloads: 2, imageKey: 'missing.png' })
  ];
  await page.click('[data-view="trending"]');
  await shell.send('browseResults', results(list));
  // Loaded artwork covers the tag; the missing one is hidden.
  await page.waitForFunction(() => {
    const tags = document.querySelectorAll('#grid .card-tag');
    const images = document.querySelectorAll('#grid img');
    return images.length === 2 && tags[0].hidden && images[1].hidden;
  }, null, WAIT);
  const cards = await page.$$eval('#grid .card-cell', (cells) => cells.map((cell) => {
    const card = cell.querySelector('.card');
    const text = (selector) => { const found = card.querySelector(selector); return found ? found.textContent : null; };
    const image = card.querySelector('img');
    const tag = card.querySelector('.card-tag');
    const badge = card.querySelector('.badge');
    return {
      plate: card.querySelector('.card-art').dataset.gear,
      tag: [tag.textContent, getComputedStyle(tag).textTransform, tag.hidden],
      image: image ? [new URL(image.src).pathname, image.loading, image.hidden, image.alt] : null,
      title: text('.card-title'),
      sub: text('.card-sub'),
      cab: text('.card-cab'),
      badge: badge ? [badge.textContent, badge.title] : null,
      meta: [...card.querySelector('.card-meta').children].map((part) => part.textContent),
      buttons: card.querySelectorAll('button').length
    };
  }));
  assert.deepEqual(cards, [
    { plate: 'amp', tag: ['Amp Head', 'uppercase', true], image: ['/img/' + ART_KEYS[0], 'lazy', false, ''],
      title: 'Plexi 1987', sub: 'Marshall \u00b7 Orbit Plexi', cab: 'Needs a cabinet IR', badge: ['A2', '1 Architecture 2 model'],
      meta: ['A2', '\u2193 6.3k', '+ Add'], buttons: 0 },
    { plate: 'none', tag: ['capture', 'uppercase', false], image: null, title: 'Untitled', sub: null, cab: null,
      badge: ['3 IRs', 'Includes impulse responses'], meta: ['3 IRs', '\u2193 15k', '+ Add'], buttons: 0 },
    // Artwork that fails hides, and the plate speaks again.
    { plate: 'amp-cab', tag: ['Amp + Cab', 'uppercase', false], image: ['/img/missing.png', 'lazy', true, ''],
      title: 'Cab', sub: null, cab: null, badge: null, meta: ['\u2193 2', '+ Add'], buttons: 0 }
  ]);
  // A click on the card applies its tone, as the service sent it.
  await page.click('#grid .card[data-tone-id="t2"]');
  assert.deepEqual(await page.evaluate(() => window.__applied), ['t2']);
  assert.equal(await page.evaluate(() => Vantoli.state.toneById.t2.title), 'T3K-Null');
  assert.deepEqual(errors.filter((message) => !/404/.test(message)), []);
  await page.close();
});

test('a heart flips the favourite at once and posts it, without applying; a refusal puts it back', async () => {
  const shell = await openCatalogue({ auth: SIGNED_IN, applySpy: true });
  const { page, errors } = shell;
  await shell.send('favorites', { ids: ['t2'] });
  await shell.send('browseResults', results(tones(1, 3)));
  const heart = (id) => page.$eval(`#grid .heart[data-tone-id="${id}"]`, (button) => ({
    glyph: button.textContent,
    title: button.title,
    pressed: button.getAttribute('aria-pressed'),
    lit: button.classList.contains('is-on'),
    busy: button.classList.contains('is-busy'),
    insideCard: Boolean(button.closest('.card'))
  }));
  const OFF = { glyph: '\u2661', title: 'Add to favourites', pressed: 'false', lit: false, busy: false, insideCard: false };
  const ON = { glyph: '\u2665', title: 'Remove from favourites', pressed: 'true', lit: true, busy: false, insideCard: false };
  assert.deepEqual(await heart('t1'), OFF);
  assert.deepEqual(await heart('t2'), ON);
  await shell.clear();
  await page.click('#grid .heart[data-tone-id="t1"]');
  assert.deepEqual(await heart('t1'), Object.assign({}, ON, { busy: true }));
  // A second click while the host has not answered changes nothing.
  await page.click('#grid .heart[data-tone-id="t1"]');
  await page.click('#grid .heart[data-tone-id="t2"]');
  assert.deepEqual(await shell.emits(), [
    { name: 'favorite', payload: { toneId: 't1', favorite: true } },
    { name: 'favorite', payload: { toneId: 't2', favorite: false } }
  ]);
  assert.deepEqual(await page.evaluate(() => window.__applied), []);
  // The favourites list arriving meanwhile redraws the wall; the wait stays.
  await shell.send('favorites', { ids: ['t1'] });
  assert.equal((await heart('t1')).busy, true);
  await shell.send('favoriteState', { toneId: 't1', favorite: false, reverted: true, error: 'Could not update your favourites.' });
  assert.deepEqual(await heart('t1'), OFF);
  assert.deepEqual(await shell.notice(), [false, 'Could not update your favourites.', true]);
  await shell.send('favoriteState', { toneId: 't2', favorite: false, reverted: false, error: '' });
  assert.deepEqual(await heart('t2'), OFF);
  assert.deepEqual(await page.evaluate(() => Object.keys(Vantoli.state.favorites)), []);
  // Signed out, the host reverts without an error of its own (it sent one as `error`).
  await page.click('#grid .heart[data-tone-id="t3"]');
  await shell.send('error', { message: 'Sign in to TONE3000 to save favourites.' });
  await shell.send('favoriteState', { toneId: 't3', favorite: false, reverted: true });
  assert.deepEqual(await heart('t3'), OFF);
  assert.deepEqual(await shell.notice(), [false, 'Sign in to TONE3000 to save favourites.', true]);
  assert.deepEqual(errors, []);
  await page.close();
});

test('artwork that arrives late is loaded again with a time query', async () => {
  const files = {};
  const late = await harness.startServer({ files });
  const { page, errors } = await harness.openPage(browser, late.origin);
  await page.addInitScript(installFakeHost, {});
  await page.goto(late.origin + '/index.html');
  const send = (name, payload) => page.evaluate(([n, p]) => window.__fakeHost.dispatch(n, p), [name, payload]);
  await send('auth', SIGNED_OUT);
  // Keys starting "missing" are not served until the test puts a file there.
  await send('browseResults', results([tone(1, { imageKey: 'missing-late.png' }), tone(2, { imageKey: 'missing-other.png' })]));
  const look = () => page.$$eval('#grid .card', (cards) => cards.map((card) => {
    const image = card.querySelector('img');
    return [image.hidden, card.querySelector('.card-tag').hidden, new URL(image.src).search];
  }));
  await page.waitForFunction(() => [...document.querySelectorAll('#grid img')].every((image) => image.hidden), null, WAIT);
  assert.deepEqual(await look(), [[true, false, ''], [true, false, '']]);
  files['/img/missing-late.png'] = FILES['/img/' + ART_KEYS[0]];
  const before = await page.evaluate(() => Date.now());
  await send('imageReady', { key: 'missing-late.png' });
  await page.waitForFunction(() => document.querySelector('#grid .card-tag').hidden, null, WAIT);
  const [first, second] = await look();
  assert.deepEqual([first[0], first[1]], [false, true]);
  const stamp = Number(new URLSearchParams(first[2]).get('t'));
  assert.ok(stamp >= before && stamp <= before + 60000, first[2]);
  assert.deepEqual(second, [true, false, ''], 'an image of another key was reloaded');
  assert.deepEqual(errors.filter((message) => !/404/.test(message)), []);
  await page.close();
  await late.close();
});

test('what other users wrote is shown as text and runs nothing', async () => {
  const shell = await openCatalogue({ auth: SIGNED_IN });
  const { page, errors } = shell;
  const IMG = '<img src=x onerror="window.__pwned=1">';
  const SCRIPT = '<script>window.__pwned=1</script>';
  const hostile = tone(1, {
    id: '"><img src=x onerror="window.__pwned=1">',
    title: IMG,
    description: SCRIPT + ' ' + IMG,
    makes: [SCRIPT, '<b onmouseover="window.__pwned=1">Amp</b>'],
    tags: [IMG, SCRIPT],
    creator: IMG,
    gear: '<i>amp</i>',
    imageKey: '"><svg onload="window.__pwned=1">'
  });
  await page.click('[data-view="trending"]');
  await shell.send('browseResults', results([hostile]));
  await page.hover('#grid .card');
  await page.waitForTimeout(100);
  const found = await page.evaluate(() => ({
    pwned: window.__pwned,
    title: document.querySelector('#grid .card-title').textContent,
    sub: document.querySelector('#grid .card-sub').textContent,
    elements: [...document.querySelectorAll('#grid *')].map((element) => element.tagName.toLowerCase())
      .filter((tag) => !['div', 'button', 'span', 'img'].includes(tag)),
    images: document.querySelectorAll('#grid img').length,
    heartId: document.querySelector('#grid .heart').dataset.toneId
  }));
  assert.deepEqual(found, {
    pwned: undefined,
    title: IMG,
    sub: SCRIPT + ' \u00b7 <b onmouseover="window.__pwned=1">Amp</b>',
    elements: [],
    images: 1,
    heartId: hostile.id
  });
  // The one image is the artwork, asked for under img/ and nowhere else.
  assert.match(await page.$eval('#grid img', (image) => new URL(image.src).pathname), /^\/img\/[^/]+$/);
  await shell.clear();
  await page.click('#grid .heart');
  assert.deepEqual(await shell.emits(), [{ name: 'favorite', payload: { toneId: hostile.id, favorite: true } }]);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.deepEqual(errors.filter((message) => !/404/.test(message)), []);
  await page.close();
});

// ---- Keyboard, accessibility and layout --------------------------------------------

test('tabs, chips, cards and hearts are reached by Tab and show a 2 px focus outline', async () => {
  const shell = await openCatalogue({ auth: SIGNED_IN });
  const { page, errors } = shell;
  await shell.send('browseResults', results(tones(1, 2, { imageKey: ART_KEYS[1] })));
  const stops = [];
  for (let i = 0; i < 40; i++) {
    await page.keyboard.press('Tab');
    const stop = await page.evaluate(() => {
      const active = document.activeElement;
      const style = getComputedStyle(active);
      const kind = active.classList.contains('tab') ? 'tab' : active.classList.contains('chip') ? 'chip'
        : active.classList.contains('card') ? 'card' : active.classList.contains('heart') ? 'heart' : active.id || active.tagName;
      return { kind, outline: `${style.outlineStyle} ${style.outlineWidth}`, visible: active.matches(':focus-visible') };
    });
    stops.push(stop);
  }
  const kinds = new Set(stops.map((stop) => stop.kind));
  for (const kind of ['tab', 'chip', 'card', 'heart', 'search']) assert.ok(kinds.has(kind), `Tab never reached a ${kind}`);
  for (const stop of stops.filter((s) => ['tab', 'chip', 'card', 'heart'].includes(s.kind))) {
    assert.deepEqual([stop.outline, stop.visible], ['solid 2px', true], stop.kind);
  }
  // Card, then its own heart: the order follows the wall.
  const order = stops.map((stop) => stop.kind).filter((kind) => kind === 'card' || kind === 'heart');
  assert.deepEqual(order.slice(0, 4), ['card', 'heart', 'card', 'heart']);
  // Enter on a chip works like a click.
  await page.focus('#chip-bar .chip[data-group="gear"][data-value="cab"]');
  await page.keyboard.press('Enter');
  assert.equal(await shell.state('gear'), 'cab');
  assert.deepEqual(errors, []);
  await page.close();
});

test('the catalogue passes axe-core\'s WCAG 2 A and AA rules with artwork, hearts, chips and the empty offer', async () => {
  const shell = await openCatalogue({ auth: SIGNED_IN });
  const { page, errors } = shell;
  await page.evaluate(fs.readFileSync(AXE, 'utf8'));
  const audit = () => page.evaluate(async () => {
    const result = await window.axe.run(document, { runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'] } });
    return result.violations.map((violation) => `${violation.id} (${violation.impact}): ${violation.nodes.map((node) => node.target.join(' ')).join(', ')}`);
  });
  await shell.send('favorites', { ids: ['t2', 't5'] });
  await shell.send('browseResults', results(tones(0, 23).map((t, i) => wallTone(i)), { total: 130, totalPages: 6 }));
  await page.waitForFunction(() => [...document.querySelectorAll('#grid img')].slice(0, 6).every((image) => image.complete), null, WAIT);
  assert.deepEqual(await audit(), [], 'search with artwork');
  await page.click('#grid .heart[data-tone-id="t1"]');
  await page.click('#chip-bar .chip[data-group="format"][data-value="ir"]');
  await shell.send('browseResults', results([]));
  assert.deepEqual(await audit(), [], 'no matches');
  await page.click('[data-view="favorited"]');
  await shell.send('browseResults', results(tones(0, 3).map((t, i) => wallTone(i)), { total: 4 }));
  await shell.send('browseResults', results([], { error: 'HTTP 403' }));
  assert.deepEqual(await audit(), [], 'my gear with an error');
  assert.deepEqual(errors, []);
  await page.close();
});

test('a wall of 24 cards lays out at the default and the smallest editor size (screenshots)', async () => {
  fs.mkdirSync(SCREENSHOTS, { recursive: true });
  for (const viewport of [{ width: 1240, height: 820 }, { width: 900, height: 600 }]) {
    const shell = await openCatalogue({ auth: SIGNED_IN, viewport });
    const { page, errors } = shell;
    await shell.send('favorites', { ids: ['t0', 't5', 't9'] });
    await shell.send('browseResults', results(tones(0, 23).map((t, i) => wallTone(i)), { total: 130, totalPages: 6 }));
    await page.waitForFunction(() => [...document.querySelectorAll('#grid img')].slice(0, 6).every((image) => image.complete && image.naturalWidth > 0), null, WAIT);
    const label = `${viewport.width}x${viewport.height}`;
    await page.screenshot({ path: path.join(SCREENSHOTS, `catalogue-${label}.png`) });
    const layout = await page.evaluate(() => {
      const box = (element) => element.getBoundingClientRect();
      const cells = [...document.querySelectorAll('#grid .card-cell')];
      const clipped = [];
      for (const cell of cells) {
        for (const part of cell.querySelectorAll('.card-meta, .card-body, .card')) {
          if (part.scrollWidth > part.clientWidth + 1) clipped.push(cell.querySelector('.card').dataset.toneId + ' ' + part.className);
        }
        const heart = box(cell.querySelector('.heart'));
        const art = box(cell.querySelector('.card-art'));
        if (heart.left < art.left || heart.right > art.right || heart.top < art.top || heart.bottom > art.bottom) clipped.push('heart off the art');
      }
      const rects = cells.map(box);
      let overlaps = 0;
      for (let i = 0; i < rects.length; i++) {
        for (let j = i + 1; j < rects.length; j++) {
          const a = rects[i];
          const b = rects[j];
          if (a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5) overlaps += 1;
        }
      }
      const rows = new Map();
      for (const cell of cells) {
        const top = Math.round(box(cell).top);
        rows.set(top, (rows.get(top) || []).concat(Math.round(box(cell).height)));
      }
      return {
        overflow: [document.documentElement.scrollWidth > innerWidth, document.documentElement.scrollHeight > innerHeight],
        clipped,
        overlaps,
        widths: rects.every((rect) => rect.width >= 200),
        evenRows: [...rows.values()].every((heights) => new Set(heights).size === 1),
        results: box(document.querySelector('.results')).height,
        chipBar: box(document.getElementById('chip-bar')).height
      };
    });
    assert.deepEqual(layout.overflow, [false, false], label);
    assert.deepEqual(layout.clipped, [], label);
    assert.equal(layout.overlaps, 0, label);
    assert.ok(layout.widths, `${label}: a card under 12.5 rem`);
    assert.ok(layout.evenRows, `${label}: cards of one row differ in height`);
    assert.ok(layout.results >= 150, `${label}: the results area is ${layout.results} px high (chip bar ${layout.chipBar} px)`);
    assert.deepEqual(errors, []);
    await page.close();
  }
});
