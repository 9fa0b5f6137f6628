'use strict';
// The history view in headless Chromium: the filters, the rows, and applying
// a file already on disk again, with the stand-in host (fake-host.js). The
// view is drawn through the history view the shell runs (view-hook.js).
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const harness = require('./browser-harness.js');
const { installFakeHost } = require('./fake-host.js');
const { captureViews } = require('./view-hook.js');

const AXE = require.resolve('axe-core/axe.min.js');
const SHOTS = path.resolve(__dirname, '..', '..', 'build', 'ui-screenshots');

const DAY = 24 * 60 * 60 * 1000;
const NOW = Date.now();

function entry(modelId, fields) {
  return Object.assign({ modelId, toneId: 't-' + modelId, title: 'Tone ' + modelId, modelName: 'Capture ' + modelId,
    path: '/lib/' + modelId + '.nam', gear: 'amp', format: 'nam', architecture: '2', imageKey: '', appliedAtMs: NOW - 60 * 60 * 1000 }, fields);
}

const ENTRIES = [
  entry('plexi', { title: 'Plexi', modelName: 'Plexi A2', appliedAtMs: NOW - 2 * 60 * 1000 }),
  entry('v30', { title: 'V30 cab', modelName: 'V30 4x12', format: 'ir', architecture: '', gear: 'cab', appliedAtMs: NOW - 3 * DAY }),
  entry('rat', { title: 'Rat', modelName: 'Rat', gear: 'pedal', architecture: '1', appliedAtMs: NOW - 8 * DAY }),
  entry('room', { title: 'Room', modelName: '', format: 'IR', architecture: '', gear: 'space', appliedAtMs: NOW - 70 * DAY }),
  entry('blank', { title: '', modelName: '', gear: 'combo', architecture: 'custom', appliedAtMs: 0 })
];

let server;
let browser;

harness.shareServerAndBrowser(test, (started, launched) => {
  server = started;
  browser = launched;
});

// Opens the page signed out (the history works without an account) on the History tab.
async function openHistory(entries, options) {
  const settings = options || {};
  const { page, errors } = await harness.openPage(settings.browser || browser, server.origin);
  if (settings.viewport) await page.setViewportSize(settings.viewport);
  if (settings.clock) await page.clock.install();
  await page.emulateMedia({ reducedMotion: 'reduce' });
  await page.addInitScript(installFakeHost, {});
  await page.addInitScript(captureViews);
  await page.goto(server.origin + '/index.html');
  const send = (name, payload) => page.evaluate(([n, p]) => window.__fakeHost.dispatch(n, p), [name, payload]);
  await send('auth', { configured: true, signedIn: false, libraryPath: '/x' });
  for (const [name, payload] of settings.messages || []) await send(name, payload);
  await page.click('#tabs [data-view="history"]');
  // The catalogue draws the history through render() when the tab opens; called here too,
  // so the view is tested on its own.
  await page.evaluate(() => window.__views.history.render());
  await send('historyResult', { entries });
  await page.evaluate(() => window.__fakeHost.clear());
  return {
    page,
    errors,
    send,
    emits: () => page.evaluate(() => window.__fakeHost.emits()),
    posted: async (name) => (await page.evaluate(() => window.__fakeHost.emits())).filter((e) => e.name === name).map((e) => e.payload),
    state: (pick) => page.evaluate((p) => JSON.parse(JSON.stringify(new Function('s', 'return ' + p)(window.Vantoli.state))), pick),
    rows: () => page.$$eval('#grid .history-row', (rows) => rows.map((row) => ({
      title: row.querySelector('.history-title').textContent,
      meta: (row.querySelector('.history-meta') || {}).textContent || '',
      time: (row.querySelector('.history-time') || {}).textContent || '',
      gear: row.querySelector('.history-plate').getAttribute('data-gear'),
      button: row.querySelector('button').textContent
    }))),
    chips: () => page.$$eval('#chip-bar button', (chips) => chips.map((c) => [c.textContent, c.getAttribute('aria-pressed')])),
    count: () => page.$eval('#chip-bar .history-count', (c) => c.textContent),
    empty: () => page.$eval('#empty', (e) => (e.hidden ? null : e.textContent))
  };
}

test('the history view lists what is on disk and filters it locally', async (t) => {
  await t.test('rows: title, meta, plate, relative time; chips with the count', async () => {
    const view = await openHistory(ENTRIES);
    assert.deepEqual(await view.rows(), [
      { title: 'Plexi A2', meta: 'Plexi \u00b7 NAM \u00b7 A2', time: '2 min ago', gear: 'amp', button: 'Apply' },
      { title: 'V30 4x12', meta: 'V30 cab \u00b7 IR', time: '3 days ago', gear: 'cab', button: 'Apply' },
      { title: 'Rat', meta: 'NAM \u00b7 A1', time: 'last week', gear: 'pedal', button: 'Apply' },
      { title: 'Room', meta: 'IR', time: '2 months ago', gear: 'space', button: 'Apply' },
      { title: 'Capture', meta: 'NAM \u00b7 Custom', time: '', gear: 'none', button: 'Apply' }
    ]);
    assert.equal(await view.count(), '5 captures \u00b7 already on disk, across every project');
    assert.deepEqual(await view.chips(), [['Everything', 'true'], ['NAM captures', 'false'], ['Impulse responses', 'false'], ['Past 7 days', 'false']]);
    assert.equal(await view.page.$eval('#view-title', (e) => e.textContent), 'Already on disk');
    assert.deepEqual(await view.page.$eval('#load-more', (e) => e.hidden), true);
    assert.equal(await view.page.$eval('#result-count', (e) => e.textContent), '');
    assert.equal(await view.empty(), null);
    assert.deepEqual(view.errors, []);
    await view.page.close();
  });

  await t.test('each filter keeps its entries and asks nothing of the host', async () => {
    const cases = [
      { chip: 'Past 7 days', titles: ['Plexi A2', 'V30 4x12'], count: '2 captures' },
      { chip: 'Impulse responses', titles: ['V30 4x12', 'Room'], count: '2 captures' },
      { chip: 'NAM captures', titles: ['Plexi A2', 'Rat', 'Capture'], count: '3 captures' },
      { chip: 'Everything', titles: ['Plexi A2', 'V30 4x12', 'Rat', 'Room', 'Capture'], count: '5 captures' }
    ];
    const view = await openHistory(ENTRIES);
    for (const c of cases) {
      await view.page.click(`#chip-bar button:text-is("${c.chip}")`);
      assert.deepEqual((await view.rows()).map((r) => r.title), c.titles, c.chip);
      assert.equal(await view.count(), c.count + ' \u00b7 already on disk, across every project', c.chip);
      const pressed = (await view.chips()).filter(([, on]) => on === 'true').map(([label]) => label);
      assert.deepEqual(pressed, [c.chip]);
      assert.equal(await view.state('s.histFilter'), { 'Past 7 days': 'week', 'Impulse responses': 'ir', 'NAM captures': 'nam', Everything: 'all' }[c.chip]);
    }
    assert.deepEqual(await view.emits(), [], 'filters never ask the host');
    await view.page.close();
  });

  await t.test('the two empty texts', async () => {
    const view = await openHistory([]);
    assert.equal(await view.empty(), 'Nothing applied yet. Captures you apply show up here, across every project.');
    assert.equal(await view.count(), '0 captures \u00b7 already on disk, across every project');
    await view.send('historyResult', { entries: [ENTRIES[2]] });
    assert.equal(await view.empty(), null);
    assert.equal(await view.count(), '1 capture \u00b7 already on disk, across every project');
    await view.page.click('#chip-bar button:text-is("Past 7 days")');
    assert.equal(await view.empty(), 'Nothing on disk matches that filter.');
    assert.deepEqual(await view.rows(), []);
    await view.send('historyResult', { entries: 'not a list' });
    assert.equal(await view.empty(), 'Nothing applied yet. Captures you apply show up here, across every project.');
    await view.page.close();
  });

  await t.test('a list arriving outside the history view is stored and draws nothing', async () => {
    const view = await openHistory([]);
    await view.page.click('#tabs [data-view="trending"]');
    await view.page.evaluate(() => { document.getElementById('grid').textContent = ''; });
    await view.send('historyResult', { entries: ENTRIES });
    assert.equal(await view.page.$$eval('#grid .history-row', (rows) => rows.length), 0);
    assert.equal(await view.state('s.history.length'), 5);
    await view.page.close();
  });
});

test('applying a history entry', async (t) => {
  await t.test('twice puts the same file in two slots, each opened at defaults, without any download', async () => {
    const view = await openHistory(ENTRIES, { messages: [
      ['restore', { slots: [{ name: 'A', path: '/lib/a.nam' }] }],
      ['params', { bypass: false, output: 0, slots: [{}, { trim: -4 }, {}, {}, {}, {}, {}, {}] }]] });
    const apply = view.page.locator('.history-row').nth(0).locator('button');
    await apply.click();
    await apply.click();
    const chains = await view.posted('chain');
    assert.equal(chains.length, 2);
    const expected = { name: 'Plexi A2', path: '/lib/plexi.nam', gear: 'amp', format: 'nam', architecture: '2', imageKey: '',
      toneId: 't-plexi', toneTitle: 'Plexi', modelId: 'plexi' };
    assert.deepEqual(chains[1].slots, [{ name: 'A', path: '/lib/a.nam' }, expected, expected]);
    assert.equal(await view.state('s.openSlot'), 2);
    const trims = (await view.posted('param')).filter((p) => /^slot\d_trim$/.test(p.id));
    assert.deepEqual(trims, [{ id: 'slot1_trim', value: 0 }], 'the leftover level of slot 2 is reset');
    assert.deepEqual((await view.emits()).map((e) => e.name).filter((n) => n !== 'param' && n !== 'chain'), [], 'no download');
    assert.equal(await apply.textContent(), 'In slot 3');
    assert.equal(await apply.isEnabled(), true);
    await view.page.close();
  });

  await t.test('an entry without a title keeps empty strings, never undefined', async () => {
    const view = await openHistory([{ modelId: 7, path: '/lib/x.wav', format: 'ir', appliedAtMs: NOW }]);
    await view.page.click('.history-apply');
    const [chain] = await view.posted('chain');
    assert.deepEqual(chain.slots[0], { name: '', path: '/lib/x.wav', gear: '', format: 'ir', architecture: '', imageKey: '',
      toneId: '', toneTitle: '', modelId: '7' });
    await view.page.close();
  });

  await t.test('the button says where it went for 1600 ms, then reads Apply again', { timeout: 60000 }, async (t) => {
    // A fake clock belongs to the whole browser context: this one gets its own.
    const own = await harness.launchBrowser();
    t.after(() => own.close());
    const view = await openHistory(ENTRIES, { clock: true, browser: own });
    // The page's clock stands still from here and only runFor moves it; with
    // no frames drawn, the button is pressed and read from inside the page.
    await view.page.clock.pauseAt(await view.page.evaluate(() => Date.now()) + 1000);
    const button = (script) => view.page.evaluate((s) => {
      const apply = document.querySelectorAll('.history-apply')[1];
      if (s === 'click') apply.click();
      return [apply.textContent, apply.getAttribute('aria-label')];
    }, script);
    assert.deepEqual(await button('click'), ['In slot 1', 'In slot 1 V30 4x12']);
    await view.page.clock.runFor(1500);
    assert.deepEqual(await button('read'), ['In slot 1', 'In slot 1 V30 4x12']);
    await view.page.clock.runFor(200);
    assert.deepEqual(await button('read'), ['Apply', 'Apply V30 4x12']);
    await view.page.close();
  });

  await t.test('a full chain says so and changes nothing', async () => {
    const slots = 'abcdefgh'.split('').map((n) => ({ name: n, path: '/lib/' + n + '.nam' }));
    const view = await openHistory(ENTRIES, { messages: [['restore', { slots }]] });
    await view.page.click('.history-apply');
    assert.deepEqual(await view.page.$eval('#notice', (n) => [n.textContent, n.hidden, n.classList.contains('is-error')]),
      ['All 8 slots are full. Remove one to make room.', false, true]);
    assert.deepEqual(await view.emits(), []);
    assert.equal(await view.page.textContent('.history-apply'), 'Apply');
    await view.page.close();
  });
});

test('the history view passes axe-core at both window sizes, with screenshots', async () => {
  fs.mkdirSync(SHOTS, { recursive: true });
  const many = ENTRIES.concat([
    entry('long', { title: 'A tone with a very long title that goes on and on past the row', modelName: 'An even longer capture name, trained at 48 kHz with the standard settings', imageKey: 'art.svg' }),
    entry('fuzz', { title: 'Fuzz', modelName: 'Big Muff', gear: 'pedal', imageKey: 'missing.png' })
  ]);
  for (const viewport of [{ width: 1240, height: 820 }, { width: 900, height: 600 }]) {
    const view = await openHistory(many, { viewport });
    await view.page.route('**/img/**', (route) => {
      if (!route.request().url().includes('art.svg')) return route.fulfill({ status: 404, body: '' });
      return route.fulfill({ contentType: 'image/svg+xml', body: '<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64">'
        + '<rect width="64" height="64" fill="#7a5a32"/><circle cx="32" cy="32" r="18" fill="#e9a94f"/></svg>' });
    });
    await view.page.evaluate(() => window.__views.history.render());
    await view.page.locator('.history-row').nth(1).locator('button').click();
    await view.page.waitForFunction(() => [...document.querySelectorAll('.history-art')].every((img) => img.complete));
    await view.page.evaluate(fs.readFileSync(AXE, 'utf8'));
    const violations = await view.page.evaluate(async () => {
      const result = await window.axe.run(document, { runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'] } });
      return result.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
        .map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
    });
    assert.deepEqual(violations, [], `${viewport.width}x${viewport.height}`);
    // Every row's button sits inside the list, and the list inside the browse column.
    const outside = await view.page.$$eval('.history-row', (rows) => rows.filter((row) => {
      const button = row.querySelector('button').getBoundingClientRect();
      const box = row.getBoundingClientRect();
      const column = document.querySelector('.browse').getBoundingClientRect();
      return button.right > box.right || box.right > column.right + 0.5;
    }).length);
    assert.equal(outside, 0);
    await view.page.screenshot({ path: path.join(SHOTS, `history-${viewport.width}x${viewport.height}.png`) });
    assert.deepEqual(view.errors.filter((e) => !/404/.test(e)), []);
    await view.page.close();
  }
});
