'use strict';
// Applying captures in headless Chromium: card clicks, swaps, where a
// finished download lands, files opened from disk, and the detail sheet.
// The page is ui/index.html with the stand-in host (fake-host.js); the views
// the shell runs are reached through view-hook.js.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const harness = require('./browser-harness.js');
const { installFakeHost } = require('./fake-host.js');
const { captureViews } = require('./view-hook.js');

const AXE = require.resolve('axe-core/axe.min.js');
const SHOTS = path.resolve(__dirname, '..', '..', 'build', 'ui-screenshots');

const SIGNED_IN = { configured: true, signedIn: true, libraryPath: '/x' };
const SIGNED_OUT = { configured: true, signedIn: false, libraryPath: '/x' };
const FULL = 'All 8 slots are full. Remove one to make room.';

const DEFAULTS = { bypass: false, input: 0, trim: 0, link: false, quality: 1, bands: 7, xlow: 200, xhigh: 2000, slope: 2, autogain: false };

// A parameter snapshot: defaults everywhere but the slots given ({index: {key: value}}).
function params(changes) {
  const slots = [];
  for (let i = 0; i < 8; i++) slots.push(Object.assign({}, DEFAULTS, (changes || {})[i]));
  return { bypass: false, output: 0, slots };
}

function capture(name, extra) {
  return Object.assign({ name, path: '/lib/' + name + '.nam', gear: 'amp', format: 'nam', architecture: '2',
    imageKey: '', toneId: 't-' + name, toneTitle: name + ' tone', modelId: 'm-' + name }, extra);
}

const PLEXI = { id: 't1', title: 'Plexi', creator: 'ana', gear: 'amp', format: 'nam', imageKey: '', makes: ['Marshall'],
  tags: ['crunch', 'nam', 'marshall'], downloads: 6337, favorites: 40, modelsCount: 3, a1Count: 1, a2Count: 1, irsCount: 1,
  description: 'A bright plexi, captured at the edge of break-up.' };
const PLEXI_MODELS = [
  { id: 'm-a1', name: 'Plexi A1', size: 'standard', architecture: '1', isIr: false },
  { id: 'm-ir', name: 'Plexi room', size: '', architecture: '', isIr: true },
  { id: 'm-a2', name: 'Plexi A2', size: 'lite', architecture: '2', isIr: false }
];

function done(modelId, extra) {
  return Object.assign({ modelId, state: 'done', message: 'Applied', toneId: 't1', slot: 0, name: 'Plexi A2',
    path: '/lib/Plexi/Plexi A2.nam', gear: 'amp', format: 'nam', architecture: '2', imageKey: 'k.png' }, extra);
}

let server;
let browser;

harness.shareServerAndBrowser(test, (started, launched) => {
  server = started;
  browser = launched;
});

/*
 * Opens the page with the stand-in host, answers its `ready` with the given
 * messages ([name, payload] pairs) and forgets what it posted so far.
 */
async function openApp(messages, options) {
  const settings = options || {};
  const { page, errors } = await harness.openPage(browser, server.origin);
  if (settings.viewport) await page.setViewportSize(settings.viewport);
  await page.emulateMedia({ reducedMotion: 'reduce' });
  await page.addInitScript(installFakeHost, {});
  await page.addInitScript(captureViews);
  await page.goto(server.origin + '/index.html');
  const app = {
    page,
    errors,
    send: (name, payload) => page.evaluate(([n, p]) => window.__fakeHost.dispatch(n, p), [name, payload]),
    emits: () => page.evaluate(() => window.__fakeHost.emits()),
    posted: async (name) => (await app.emits()).filter((e) => e.name === name).map((e) => e.payload),
    clear: () => page.evaluate(() => window.__fakeHost.clear()),
    apply: (method, ...args) => page.evaluate(([m, a]) => window.__views.apply[m](...a), [method, args]),
    state: (pick) => page.evaluate((p) => JSON.parse(JSON.stringify(new Function('s', 'return ' + p)(window.Vantoli.state))), pick),
    notice: () => page.$eval('#notice', (n) => ({ text: n.textContent, hidden: n.hidden, error: n.classList.contains('is-error') })),
    close: () => page.close()
  };
  for (const [name, payload] of messages || []) await app.send(name, payload);
  await app.clear();
  return app;
}

// The param writes posted, as {slot: {key: value}}.
function writes(posted) {
  const out = {};
  for (const p of posted) {
    const match = /^slot(\d)_(\w+)$/.exec(p.id);
    if (!match) continue;
    (out[match[1]] = out[match[1]] || {})[match[2]] = p.value;
  }
  return out;
}

test('a card click applies the best capture of a known list, and waits for an unknown one', async (t) => {
  await t.test('a known list with A1, an IR and A2 applies the A2 one into the first free slot, and it lands there', async () => {
    const app = await openApp([['auth', SIGNED_IN], ['restore', { slots: [capture('a')] }], ['params', params()],
      ['modelsResult', { toneId: 't1', models: PLEXI_MODELS, error: '' }]]);
    await app.apply('applyTone', PLEXI);
    assert.deepEqual(await app.posted('apply'), [{ toneId: 't1', modelId: 'm-a2', title: 'Plexi', gear: 'amp', imageKey: '', slot: 1 }]);
    assert.deepEqual(await app.posted('models'), [], 'a known list is not asked for again');
    assert.deepEqual(await app.notice(), { text: 'Downloading Plexi A2\u2026', hidden: false, error: false });
    assert.deepEqual(await app.state('s.applyIntent["m-a2"]'), { slot: 1, replace: false, toneId: 't1', path: '', title: 'Plexi' });

    await app.clear();
    await app.send('applyState', { modelId: 'm-a2', state: 'start', message: 'Downloading\u2026' });
    assert.deepEqual(await app.posted('chain'), [], 'nothing lands before the file is there');
    await app.send('applyState', done('m-a2', { slot: 1 }));
    const [chain] = await app.posted('chain');
    assert.equal(chain.slots.length, 2);
    assert.deepEqual(chain.slots[1], { name: 'Plexi A2', path: '/lib/Plexi/Plexi A2.nam', gear: 'amp', format: 'nam',
      architecture: '2', imageKey: 'k.png', toneId: 't1', toneTitle: 'Plexi', modelId: 'm-a2' });
    assert.deepEqual(await app.posted('history'), [{}], 'the history list is asked for again');
    assert.equal(await app.state('s.openSlot'), 1, 'the module panel opens on the new capture');
    assert.equal((await app.notice()).hidden, true);
    assert.equal(await app.state('s.applyIntent["m-a2"] === undefined'), true, 'the intent is forgotten');
    assert.deepEqual(app.errors, []);
    await app.close();
  });

  await t.test('an unknown list: "Loading …", a forced request, and then a history re-apply into slot 0 pushes it to slot 1', async () => {
    const app = await openApp([['auth', SIGNED_IN], ['params', params()],
      ['historyResult', { entries: [{ modelId: 'h1', toneId: 't9', title: 'Old', modelName: 'Old A2', path: '/lib/Old.nam',
        gear: 'pedal', format: 'nam', architecture: '2', imageKey: '', appliedAtMs: Date.now() - 60000 }] }]]);
    await app.apply('applyTone', PLEXI);
    assert.deepEqual(await app.posted('models'), [{ toneId: 't1' }]);
    assert.deepEqual(await app.notice(), { text: 'Loading Plexi\u2026', hidden: false, error: false });
    assert.deepEqual(await app.state('s.pendingPick'), { toneId: 't1', slot: 0 });

    await app.page.click('#tabs [data-view="history"]');
    await app.page.evaluate(() => window.__views.history.render());
    await app.page.click('.history-apply');
    assert.equal(await app.state('s.chain.slots[0].path'), '/lib/Old.nam');
    await app.clear();
    await app.send('modelsResult', { toneId: 't1', models: [null, 'x', { name: 'no id', architecture: '2' }].concat(PLEXI_MODELS), error: '' });
    const [apply] = await app.posted('apply');
    assert.equal(apply.modelId, 'm-a2');
    assert.equal(apply.slot, 1);
    assert.equal(await app.state('s.pendingPick'), null);
    assert.deepEqual(await app.state('s.models.t1.models.map(m => m.id)'), ['m-a2', 'm-a1', 'm-ir'], 'stored best first');
    assert.deepEqual(app.errors, []);
    await app.close();
  });

  await t.test('waiting clicks that come to nothing', async () => {
    const cases = [
      { name: 'no captures and no error', answer: { toneId: 't1', models: [], error: '' }, notice: 'That tone has no captures to apply.' },
      { name: 'the service refused', answer: { toneId: 't1', models: [], error: 'Sign in to TONE3000 to see this.' }, notice: 'Sign in to TONE3000 to see this.' },
      { name: 'the chain filled up meanwhile', answer: { toneId: 't1', models: PLEXI_MODELS, error: '' }, fillFirst: true, notice: FULL }
    ];
    const app = await openApp([['auth', SIGNED_IN]]);
    for (const c of cases) {
      await app.send('restore', { slots: [] });
      await app.apply('applyTone', PLEXI);
      if (c.fillFirst) await app.send('restore', { slots: 'abcdefgh'.split('').map((n) => capture(n)) });
      await app.clear();
      await app.send('modelsResult', c.answer);
      assert.deepEqual(await app.notice(), { text: c.notice, hidden: false, error: true }, c.name);
      assert.deepEqual(await app.posted('apply'), [], c.name);
      await app.send('auth', SIGNED_OUT);
      await app.send('auth', SIGNED_IN);
    }
    assert.deepEqual(app.errors, []);
    await app.close();
  });

  await t.test('a second click abandons the first; a list that answers late applies nothing', async () => {
    const app = await openApp([['auth', SIGNED_IN]]);
    await app.apply('applyTone', PLEXI);
    await app.apply('applyTone', { id: 't2', title: 'Rat' });
    await app.send('modelsResult', { toneId: 't1', models: PLEXI_MODELS, error: '' });
    assert.deepEqual(await app.posted('apply'), []);
    assert.deepEqual(await app.state('s.pendingPick'), { toneId: 't2', slot: 0 });
    assert.equal(await app.state('s.models.t1.models.length'), 3, 'the late list is still stored');
    await app.close();
  });

  await t.test('a full chain says so; signed out the sheet explains instead', async () => {
    const app = await openApp([['auth', SIGNED_IN], ['restore', { slots: 'abcdefgh'.split('').map((n) => capture(n)) }]]);
    await app.apply('applyTone', PLEXI);
    assert.deepEqual(await app.notice(), { text: FULL, hidden: false, error: true });
    assert.deepEqual(await app.emits(), []);
    await app.send('auth', SIGNED_OUT);
    await app.clear();
    await app.apply('applyTone', PLEXI);
    assert.equal(await app.page.$eval('#sheet', (s) => s.hidden), false);
    assert.equal(await app.page.$eval('.sheet-captures', (s) => s.textContent), 'Sign in to see and apply the individual captures in this tone.');
    assert.deepEqual(await app.posted('models'), [], 'signed out, nothing is asked for');
    assert.deepEqual(await app.posted('apply'), []);
    await app.close();
  });
});

test('a finished download lands where the chain has room for it', async (t) => {
  const A = capture('a');
  const B = capture('b');
  const C = capture('c');

  await t.test('a swap whose target moved follows it and keeps its drive and level', async () => {
    const app = await openApp([['auth', SIGNED_IN], ['restore', { slots: [A, B, C] }],
      ['params', params({ 0: { trim: -2 }, 2: { input: 6, trim: -3 } })]]);
    await app.apply('applyModel', C, { id: 'm-new', name: 'C lite' }, 2, true);
    assert.deepEqual(await app.posted('apply'), [{ toneId: 't-c', modelId: 'm-new', title: 'c tone', gear: 'amp', imageKey: '', slot: 2 }]);
    assert.deepEqual(await app.notice(), { text: 'Downloading C lite\u2026', hidden: false, error: false });
    // Slot 0 removed while the file downloads: C is now slot 1 and its parameters moved with it.
    await app.send('restore', { slots: [B, C] });
    await app.send('params', params({ 1: { input: 6, trim: -3 } }));
    await app.clear();
    await app.send('applyState', done('m-new', { slot: 2, toneId: 't-c', name: 'C lite', path: '/lib/c/C lite.nam' }));
    const [chain] = await app.posted('chain');
    assert.deepEqual(chain.slots.map((s) => s.path), ['/lib/b.nam', '/lib/c/C lite.nam']);
    assert.equal(chain.slots[1].toneTitle, 'c tone');
    assert.deepEqual(writes(await app.posted('param')), {}, 'a swap writes no parameters');
    assert.deepEqual(await app.state('[s.params.slots[1].input, s.params.slots[1].trim, s.openSlot]'), [6, -3, 1]);
    assert.deepEqual(app.errors, []);
    await app.close();
  });

  await t.test('a swap whose target was removed becomes an add at defaults in the first free slot', async () => {
    const app = await openApp([['auth', SIGNED_IN], ['restore', { slots: [A, B, C] }], ['params', params({ 1: { input: 6 } })]]);
    await app.apply('applyModel', B, { id: 'm-new', name: 'B lite' }, 1, true);
    // B removed: C slides to 1, and slot 2 still holds something left over.
    await app.send('restore', { slots: [A, C] });
    await app.send('params', params({ 2: { input: 5, bypass: true } }));
    await app.clear();
    await app.send('applyState', done('m-new', { slot: 1, toneId: 't-b', name: 'B lite', path: '/lib/b/B lite.nam' }));
    const [chain] = await app.posted('chain');
    assert.deepEqual(chain.slots.map((s) => s.path), ['/lib/a.nam', '/lib/c.nam', '/lib/b/B lite.nam']);
    const written = writes(await app.posted('param'));
    assert.deepEqual(Object.keys(written), ['2']);
    assert.deepEqual(written[2], { bypass: 0, input: 0, trim: 0, link: 0, quality: 1, bands: 7, xlow: 200, xhigh: 2000, slope: 2, autogain: 0 });
    assert.equal(await app.state('s.openSlot'), 2);
    await app.close();
  });

  await t.test('an add goes to its slot when that is empty, else to the first free one', async () => {
    const cases = [
      { name: 'asked-for slot filled', slots: [A, B], asked: 0, lands: 2 },
      { name: 'asked-for slot empty, beyond a hole', slots: [A, null, C], asked: 4, lands: 4 },
      { name: 'asked-for slot is no slot', slots: [A, null, C], asked: 9, lands: 1 },
      { name: 'asked-for slot is not a number', slots: [A], asked: '0', lands: 1 }
    ];
    const app = await openApp([['auth', SIGNED_IN], ['params', params()]]);
    for (const c of cases) {
      await app.send('restore', { slots: c.slots });
      await app.clear();
      await app.send('applyState', done('m-x', { slot: c.asked, path: '/lib/x.nam', name: 'X' }));
      const [chain] = await app.posted('chain');
      assert.equal(chain.slots[c.lands].path, '/lib/x.nam', c.name);
      assert.equal(await app.state('s.openSlot'), c.lands, c.name);
    }
    await app.close();
  });

  await t.test('with the chain full it stays in the history and says so', async () => {
    const app = await openApp([['auth', SIGNED_IN], ['restore', { slots: 'abcdefgh'.split('').map((n) => capture(n)) }]]);
    await app.apply('applyModel', PLEXI, PLEXI_MODELS[2], 0, false);
    await app.clear();
    await app.send('applyState', done('m-a2', { slot: 0 }));
    assert.deepEqual(await app.notice(), { text: 'Downloaded, but all 8 slots are full. It is in History.', hidden: false, error: true });
    assert.deepEqual(await app.posted('chain'), []);
    assert.deepEqual(await app.posted('param'), []);
    assert.deepEqual(await app.posted('history'), [{}]);
    await app.close();
  });

  await t.test('a failed download says why and forgets its intent', async () => {
    const app = await openApp([['auth', SIGNED_IN]]);
    for (const [message, shown] of [['That model has no download link.', 'That model has no download link.'],
      ['', 'That capture could not be downloaded.']]) {
      await app.apply('applyModel', PLEXI, PLEXI_MODELS[2], 0, false);
      await app.clear();
      await app.send('applyState', { modelId: 'm-a2', state: 'error', message });
      assert.deepEqual(await app.notice(), { text: shown, hidden: false, error: true });
      assert.equal(await app.state('s.applyIntent["m-a2"] === undefined'), true);
      assert.equal(await app.state('s.applying["m-a2"].state'), 'error');
      assert.deepEqual(await app.posted('chain'), []);
    }
    await app.send('applyState', { state: 'done', path: '/lib/x.nam' });
    assert.deepEqual(await app.posted('chain'), [], 'a report without a model id is ignored');
    await app.close();
  });
});

test('the module panel is redrawn when it shows a slot of the tone a list or a download is about', async () => {
  const app = await openApp([['auth', SIGNED_IN], ['restore', { slots: [capture('a', { toneId: 't1' }), capture('b')] }]]);
  // Counts the shell's calls into the chain view from here on.
  await app.page.evaluate(() => {
    window.__renders = 0;
    window.__views.chain.renderChain = () => { window.__renders += 1; };
  });
  const renders = async (step) => {
    await app.page.evaluate(() => { window.__renders = 0; });
    await step();
    return app.page.evaluate(() => window.__renders);
  };
  const cases = [
    { name: 'a list of the open slot\'s tone', open: 0, step: () => app.send('modelsResult', { toneId: 't1', models: [], error: '' }), redrawn: true },
    { name: 'a list of another tone', open: 0, step: () => app.send('modelsResult', { toneId: 't-b', models: [], error: '' }), redrawn: false },
    { name: 'no slot open', open: null, step: () => app.send('modelsResult', { toneId: 't1', models: [], error: '' }), redrawn: false },
    { name: 'a failed swap of the open slot\'s tone', open: 0,
      step: async () => {
        await app.apply('applyModel', { toneId: 't1', title: 'Plexi', path: '/lib/a.nam' }, { id: 'm9' }, 0, true);
        await app.send('applyState', { modelId: 'm9', state: 'error', message: 'Gone.' });
      }, redrawn: true },
    { name: 'a download report naming the tone itself', open: 0, step: () => app.send('applyState', { modelId: 'm8', state: 'start', message: '', toneId: 't1' }), redrawn: true }
  ];
  for (const c of cases) {
    await app.page.evaluate((open) => { window.Vantoli.state.openSlot = open; }, c.open);
    assert.equal((await renders(c.step)) > 0, c.redrawn, c.name);
  }
  await app.close();
});

test('files opened from disk', async (t) => {
  const A = capture('a');
  const B = capture('b');

  await t.test('pickFile asks the host; a cancelled pick changes nothing', async () => {
    const app = await openApp([['auth', SIGNED_OUT], ['restore', { slots: [A, B] }], ['params', params({ 1: { input: 4 } })]]);
    await app.apply('pickFile', 1, true);
    await app.apply('pickFile', null, false);
    assert.deepEqual(await app.emits(), [{ name: 'pickFile', payload: { slot: 1, replace: true } },
      { name: 'pickFile', payload: { slot: -1, replace: false } }]);
    assert.deepEqual(await app.state('s.chain.slots.map(x => x.path)'), ['/lib/a.nam', '/lib/b.nam']);
    await app.close();
  });

  await t.test('what a pick lands on', async () => {
    const cases = [
      { name: 'a replace keeps drive and level', slots: [A, B], pick: { slot: 1, replace: true, path: '/music/Rigs/Plexi Crunch.nam', format: 'nam' },
        lands: 1, entryName: 'Plexi Crunch', writes: {}, length: 2 },
      { name: 'a replace on an empty slot adds there', slots: [A], pick: { slot: 3, replace: true, path: 'C:\\IRs\\V30.wav', name: 'V30 4x12', format: 'ir' },
        lands: 3, entryName: 'V30 4x12', writes: { 3: 'defaults' }, length: 4 },
      { name: 'an add into the slot asked for', slots: [A, B], pick: { slot: 4, replace: false, path: '/x/y.nam', format: 'NAM' },
        lands: 4, entryName: 'y', writes: { 4: 'defaults' }, length: 5 },
      { name: 'an add onto a filled slot goes to the first free one', slots: [A, null, B], pick: { slot: 0, replace: false, path: '/x/y.nam', format: 'nam' },
        lands: 1, entryName: 'y', writes: { 1: 'defaults' }, length: 3 }
    ];
    const app = await openApp([['auth', SIGNED_OUT]]);
    for (const c of cases) {
      await app.send('restore', { slots: c.slots });
      const changes = {};
      changes[c.lands] = { input: 4, trim: -2 };
      await app.send('params', params(changes));
      await app.clear();
      await app.send('filePicked', c.pick);
      const [chain] = await app.posted('chain');
      assert.equal(chain.slots.length, c.length, c.name);
      assert.deepEqual(chain.slots[c.lands], { name: c.entryName, path: c.pick.path, gear: '', format: c.pick.format.toLowerCase(),
        architecture: '', imageKey: '', toneId: '', toneTitle: '', modelId: '' }, c.name);
      const written = writes(await app.posted('param'));
      if (c.writes[c.lands] === 'defaults') assert.deepEqual([written[c.lands].input, written[c.lands].trim], [0, 0], c.name);
      else assert.deepEqual(written, {}, c.name);
      assert.equal(await app.state('s.openSlot'), c.lands, c.name);
    }
    await app.close();
  });

  await t.test('a pick without a path or with a format the chain cannot load is ignored; a full chain says so', async () => {
    const eight = 'abcdefgh'.split('').map((n) => capture(n));
    const app = await openApp([['auth', SIGNED_OUT], ['restore', { slots: [A] }]]);
    for (const pick of [{ slot: 1, replace: false, path: '', format: 'nam' }, { slot: 1, replace: false, path: '/x.wav', format: 'wav' },
      { slot: 1, replace: false, path: '/x.nam' }, null, 'nam']) {
      await app.send('filePicked', pick);
    }
    assert.deepEqual(await app.emits(), []);
    await app.send('restore', { slots: eight });
    await app.send('filePicked', { slot: 2, replace: false, path: '/x.nam', format: 'nam' });
    assert.deepEqual(await app.notice(), { text: FULL, hidden: false, error: true });
    assert.deepEqual(await app.posted('chain'), []);
    assert.deepEqual(app.errors, []);
    await app.close();
  });
});

test('the detail sheet', async (t) => {
  const ATTACK_IMG = '<img src=x onerror="window.__pwned=1">';
  const ATTACK_SCRIPT = '<script>window.__pwned=1</script>';

  await t.test('shows the tone, moves focus to its close button and asks for the captures every time it opens', async () => {
    const app = await openApp([['auth', SIGNED_IN]]);
    await app.apply('openSheet', PLEXI);
    const sheet = await app.page.$eval('#sheet', (s) => ({
      hidden: s.hidden,
      title: s.querySelector('.sheet-title').textContent,
      creator: s.querySelector('.sheet-creator').textContent,
      description: s.querySelector('.sheet-description').textContent,
      facts: [...s.querySelectorAll('.sheet-fact')].map((f) => [f.querySelector('dt').textContent, f.querySelector('dd').textContent]),
      tags: [...s.querySelectorAll('.sheet-tag')].map((tag) => tag.textContent),
      note: (s.querySelector('.sheet-note') || {}).textContent,
      section: s.querySelector('.sheet-section').textContent,
      list: s.querySelector('.sheet-captures').textContent,
      art: s.querySelectorAll('img').length,
      focused: document.activeElement && document.activeElement.id
    }));
    assert.deepEqual(sheet, {
      hidden: false, title: 'Plexi', creator: 'by ana', description: 'A bright plexi, captured at the edge of break-up.',
      facts: [['Gear', 'Amp Head'], ['Format', 'NAM'], ['Captures', '3'], ['Downloads', '6.3k'], ['Favourites', '40'], ['Gear make', 'Marshall']],
      tags: ['crunch'],
      note: 'This is an amp head captured without a cabinet \u2014 pair it with a cab IR.',
      section: 'Captures in this tone', list: 'Loading captures\u2026', art: 0, focused: 'sheet-close'
    });
    assert.equal(await app.state('s.open.id'), 't1');
    await app.page.keyboard.press('Escape');
    await app.apply('openSheet', PLEXI);
    assert.deepEqual(await app.posted('models'), [{ toneId: 't1' }, { toneId: 't1' }]);
    assert.deepEqual(app.errors, []);
    await app.close();
  });

  await t.test('markup in the tone is written as text and runs nothing; a stub shows no counts', async () => {
    const app = await openApp([['auth', SIGNED_IN]]);
    await app.apply('openSheet', { id: 'evil', title: ATTACK_IMG, creator: ATTACK_SCRIPT, description: ATTACK_SCRIPT + ' ' + ATTACK_IMG,
      tags: [ATTACK_IMG, ATTACK_SCRIPT], gear: 'pedal', format: 'nam', imageKey: '', makes: ['Boss'] });
    await app.send('modelsResult', { toneId: 'evil', models: [{ id: 'm1', name: ATTACK_IMG, size: ATTACK_SCRIPT, architecture: '2', isIr: false }], error: '' });
    await app.page.waitForTimeout(100);
    const seen = await app.page.$eval('#sheet-body', (b) => ({
      pwned: window.__pwned === undefined ? 'no' : 'yes',
      elements: [...b.querySelectorAll('img, script')].length,
      title: b.querySelector('.sheet-title').textContent,
      creator: b.querySelector('.sheet-creator').textContent,
      tags: [...b.querySelectorAll('.sheet-tag')].map((x) => x.textContent),
      capture: b.querySelector('.capture-name').textContent,
      facts: [...b.querySelectorAll('.sheet-fact dt')].map((x) => x.textContent)
    }));
    assert.equal(seen.pwned, 'no');
    assert.equal(seen.elements, 0);
    assert.equal(seen.title, ATTACK_IMG);
    assert.equal(seen.creator, 'by ' + ATTACK_SCRIPT);
    assert.deepEqual(seen.tags, [ATTACK_IMG, ATTACK_SCRIPT]);
    assert.equal(seen.capture, ATTACK_IMG);
    assert.deepEqual(seen.facts, ['Gear', 'Format', 'Gear make'], 'a tone rebuilt from a slot has no counts to show');
    assert.deepEqual(app.errors, []);
    await app.close();
  });

  await t.test('the captures list in each of its states', async () => {
    const app = await openApp([['auth', SIGNED_IN], ['restore', { slots: [capture('a')] }]]);
    await app.apply('openSheet', PLEXI);
    const list = () => app.page.$eval('.sheet-captures', (l) => l.textContent);
    const rows = () => app.page.$$eval('.capture-row', (rs) => rs.map((r) => ({
      id: r.getAttribute('data-model-id'),
      name: r.querySelector('.capture-name').textContent,
      meta: r.querySelector('.capture-meta').textContent,
      status: r.querySelector('.capture-status').textContent,
      statusClass: r.querySelector('.capture-status').className,
      button: r.querySelector('button').textContent,
      disabled: r.querySelector('button').disabled
    })));
    await app.send('modelsResult', { toneId: 't1', models: [], error: 'The service is down.' });
    assert.equal(await list(), 'The service is down.');
    await app.send('modelsResult', { toneId: 't1', models: [], error: '' });
    assert.equal(await list(), 'This tone has no downloadable captures.');
    await app.send('modelsResult', { toneId: 'other', models: PLEXI_MODELS, error: '' });
    assert.equal(await list(), 'This tone has no downloadable captures.', 'another tone\u2019s list does not touch it');
    await app.send('modelsResult', { toneId: 't1', models: PLEXI_MODELS.concat([{ id: 'm-c', name: '', size: 'nano', architecture: 'custom', isIr: false }]), error: '' });
    assert.deepEqual(await rows(), [
      { id: 'm-a2', name: 'Plexi A2', meta: 'A2 \u00b7 Lite \u00b7 NAM capture', status: '', statusClass: 'capture-status', button: 'Apply', disabled: false },
      { id: 'm-a1', name: 'Plexi A1', meta: 'A1 \u00b7 Standard \u00b7 NAM capture', status: '', statusClass: 'capture-status', button: 'Apply', disabled: false },
      { id: 'm-c', name: 'Untitled capture', meta: 'Custom \u00b7 Nano \u00b7 NAM capture', status: '', statusClass: 'capture-status', button: 'Apply', disabled: false },
      { id: 'm-ir', name: 'Plexi room', meta: 'Impulse response', status: '', statusClass: 'capture-status', button: 'Apply', disabled: false }
    ]);

    // Apply from the sheet: first free slot, no intent, the row follows the download.
    await app.clear();
    await app.page.click('.capture-row[data-model-id="m-a1"] button');
    assert.deepEqual(await app.posted('apply'), [{ toneId: 't1', modelId: 'm-a1', title: 'Plexi', gear: 'amp', imageKey: '', slot: 1 }]);
    assert.equal(await app.state('s.applyIntent["m-a1"] === undefined'), true);
    let [row] = (await rows()).filter((r) => r.id === 'm-a1');
    assert.deepEqual([row.status, row.disabled], ['Downloading\u2026', true]);
    await app.send('applyState', { modelId: 'm-a1', state: 'start', message: 'Downloading\u2026' });
    await app.send('modelsResult', { toneId: 't1', models: PLEXI_MODELS, error: '' });
    [row] = (await rows()).filter((r) => r.id === 'm-a1');
    assert.deepEqual([row.status, row.disabled], ['Downloading\u2026', true], 'a redraw keeps it in flight');
    await app.send('applyState', { modelId: 'm-a1', state: 'progress', message: 'Downloading\u2026 42 %' });
    [row] = (await rows()).filter((r) => r.id === 'm-a1');
    assert.deepEqual([row.status, row.disabled], ['Downloading\u2026 42 %', true], 'the row follows the progress');
    assert.deepEqual(await app.notice(), { text: 'Downloading\u2026 42 %', hidden: false, error: false });
    await app.send('modelsResult', { toneId: 't1', models: PLEXI_MODELS, error: '' });
    [row] = (await rows()).filter((r) => r.id === 'm-a1');
    assert.deepEqual([row.status, row.disabled], ['Downloading\u2026 42 %', true], 'a redraw keeps the last progress');
    await app.send('applyState', done('m-a1', { slot: 1, name: 'Plexi A1', path: '/lib/Plexi/Plexi A1.nam', architecture: '1' }));
    [row] = (await rows()).filter((r) => r.id === 'm-a1');
    assert.deepEqual([row.status, row.statusClass, row.button, row.disabled], ['In slot 2', 'capture-status is-done', 'Apply again', false]);
    assert.equal(await app.state('s.chain.slots[1].path'), '/lib/Plexi/Plexi A1.nam');
    assert.equal(await app.state('s.chain.slots[1].toneTitle'), 'Plexi', 'the title of the remembered tone');
    await app.send('modelsResult', { toneId: 't1', models: PLEXI_MODELS, error: '' });
    [row] = (await rows()).filter((r) => r.id === 'm-a1');
    assert.deepEqual([row.status, row.button], ['On disk', 'Apply again']);

    await app.page.click('.capture-row[data-model-id="m-a2"] button');
    await app.send('applyState', { modelId: 'm-a2', state: 'error', message: '' });
    [row] = (await rows()).filter((r) => r.id === 'm-a2');
    assert.deepEqual([row.status, row.statusClass, row.disabled], ['Failed', 'capture-status is-error', false]);

    await app.send('restore', { slots: 'abcdefgh'.split('').map((n) => capture(n)) });
    await app.clear();
    await app.page.click('.capture-row[data-model-id="m-ir"] button');
    assert.deepEqual(await app.notice(), { text: FULL, hidden: false, error: true });
    assert.deepEqual(await app.posted('apply'), []);
    assert.deepEqual(app.errors, []);
    await app.close();
  });

  await t.test('signed out it says how to see the captures', async () => {
    const app = await openApp([['auth', SIGNED_OUT]]);
    await app.apply('openSheet', PLEXI);
    assert.equal(await app.page.$eval('.sheet-captures', (l) => l.textContent), 'Sign in to see and apply the individual captures in this tone.');
    await app.close();
  });

  await t.test('passes axe-core open, at both window sizes, with screenshots', async () => {
    fs.mkdirSync(SHOTS, { recursive: true });
    for (const viewport of [{ width: 1240, height: 820 }, { width: 900, height: 600 }]) {
      const app = await openApp([['auth', SIGNED_IN], ['restore', { slots: [capture('a')] }]], { viewport });
      await app.page.route('**/img/**', (route) => route.fulfill({ contentType: 'image/svg+xml',
        body: '<svg xmlns="http://www.w3.org/2000/svg" width="640" height="160"><rect width="640" height="160" fill="#5a3f22"/>'
          + '<circle cx="560" cy="40" r="70" fill="#e9a94f"/></svg>' }));
      await app.apply('openSheet', Object.assign({}, PLEXI, { imageKey: 'art.svg', description: 'A bright plexi, captured at the edge of break-up with a '
        + 'Les Paul into the high input, bright and normal channels jumpered, presence at two o\u2019clock. '.repeat(3) }));
      await app.send('modelsResult', { toneId: 't1', models: PLEXI_MODELS, error: '' });
      await app.page.click('.capture-row[data-model-id="m-a1"] button');
      await app.send('applyState', done('m-a1', { slot: 1 }));
      await app.page.click('.capture-row[data-model-id="m-ir"] button');
      await app.send('applyState', { modelId: 'm-a2', state: 'error', message: 'That model has no download link.' });
      await app.page.focus('#sheet-close');
      await app.page.waitForFunction(() => document.querySelector('.sheet-art').complete);
      await app.page.evaluate(fs.readFileSync(AXE, 'utf8'));
      const violations = await app.page.evaluate(async () => {
        const result = await window.axe.run(document, { runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'] } });
        return result.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
          .map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
      });
      assert.deepEqual(violations, [], `${viewport.width}x${viewport.height}`);
      // Every control of the sheet is inside the window and can be reached.
      const outside = await app.page.$$eval('#sheet button', (buttons) => buttons.filter((b) => {
        const r = b.getBoundingClientRect();
        const panel = document.querySelector('.sheet-panel').getBoundingClientRect();
        return r.left < panel.left || r.right > panel.right || r.left < 0 || r.right > window.innerWidth;
      }).map((b) => b.textContent));
      assert.deepEqual(outside, []);
      await app.page.evaluate(() => { document.getElementById('sheet-body').scrollTop = 0; });
      await app.page.screenshot({ path: path.join(SHOTS, `sheet-${viewport.width}x${viewport.height}.png`) });
      assert.deepEqual(app.errors, []);
      await app.close();
    }
  });
});
