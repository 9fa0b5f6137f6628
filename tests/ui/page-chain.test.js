'use strict';
// The signal flow strip and the module panel in headless Chromium, driven
// the way a person drives them: the mouse and the keyboard, while the stand-in
// host streams parameter snapshots and chain status as the plug-in does.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const harness = require('./browser-harness.js');
const { installFakeHost } = require('./fake-host.js');

const REPO = path.resolve(__dirname, '..', '..');
const SCREENSHOTS = path.resolve(REPO, process.env.VANTOLI_BUILD_DIR || 'build', 'ui-screenshots');
const AXE = require.resolve('axe-core/axe.min.js');
const MINUS = '\u2212';

// A small photo for the artwork, so the plates show a real image.
const PHOTO = '<svg xmlns="http://www.w3.org/2000/svg" width="400" height="300">' +
  '<rect width="400" height="300" fill="#7a4a2a"/><circle cx="200" cy="150" r="90" fill="#d8c6a0"/></svg>';

let server;
let browser;

harness.shareServerAndBrowser(test, (started, launched) => {
  server = started;
  browser = launched;
}, { files: { '/img/plexi.svg': PHOTO } });

const GEARS = ['amp', 'cab', 'pedal', 'amp-cab', 'outboard', 'space', 'experimental', 'amp'];

function entry(i, extra) {
  return Object.assign({
    name: `Capture ${i + 1}`, path: `/lib/c${i}.nam`, gear: GEARS[i % GEARS.length], format: 'nam',
    architecture: '2', imageKey: '', toneId: '', toneTitle: `Tone ${i + 1}`, modelId: `m${i}`
  }, extra);
}

function ready(extra) {
  return Object.assign({ state: 'ready', name: '', message: '', resampling: false, truncated: false,
    slimmable: true, autoGainSettled: false, autoGainDb: 0 }, extra);
}

const DEFAULTS = { bypass: false, input: 0, trim: 0, link: false, quality: 1, bands: 7, xlow: 200, xhigh: 2000, slope: 2, autogain: false };

function snapshot(perSlot, output) {
  const slots = [];
  for (let i = 0; i < 8; i++) slots.push(Object.assign({}, DEFAULTS, (perSlot || [])[i]));
  return { bypass: false, output: output || 0, slots };
}

/*
 * Records what the chain view asks of the apply view, then hands the call on
 * to the real method when there is one. Installed before the page's scripts.
 */
function spyOnApply() {
  window.__applyCalls = [];
  const factories = {};
  let applyFactory = null;
  Object.defineProperty(factories, 'apply', {
    enumerable: true,
    configurable: true,
    get() {
      return function (page) {
        const made = (applyFactory && applyFactory(page)) || {};
        const spied = Object.assign({}, made);
        for (const name of ['pickFile', 'applyModel', 'requestModels', 'openSheet']) {
          spied[name] = function (...args) {
            window.__applyCalls.push([name, ...JSON.parse(JSON.stringify(args))]);
            return typeof made[name] === 'function' ? made[name].apply(made, args) : undefined;
          };
        }
        return spied;
      };
    },
    set(factory) {
      applyFactory = factory;
    }
  });
  window.VantoliViews = factories;
}

/*
 * Opens the page with a chain: `slots` (entries or null), `status`, `params`
 * (per-slot overrides), `signedIn`, `models` (capture lists by tone id).
 */
async function openChain(options) {
  const settings = Object.assign({ viewport: { width: 1240, height: 820 }, slots: [], status: [], params: [],
    signedIn: false, models: null, output: 0 }, options);
  const { page, errors } = await harness.openPage(browser, server.origin);
  await page.setViewportSize(settings.viewport);
  await page.emulateMedia({ reducedMotion: 'reduce' });
  await page.addInitScript(installFakeHost, {});
  await page.addInitScript(spyOnApply);
  await page.goto(server.origin + '/index.html');
  await page.evaluate((s) => {
    const host = window.__fakeHost;
    host.dispatch('auth', { configured: true, signedIn: s.signedIn, libraryPath: '/Users/ana/Documents/Vantoli/Library' });
    if (s.models) Object.assign(Vantoli.state.models, s.models);
    host.dispatch('params', s.snapshot);
    host.dispatch('restore', { slots: s.slots });
    host.dispatch('chainStatus', { slots: s.status });
    host.clear();
  }, { signedIn: settings.signedIn, models: settings.models, snapshot: snapshot(settings.params, settings.output),
    slots: settings.slots, status: settings.status });
  const shell = {
    page,
    errors,
    send: (name, payload) => page.evaluate(([n, p]) => window.__fakeHost.dispatch(n, p), [name, payload]),
    emits: () => page.evaluate(() => window.__fakeHost.emits()),
    clear: () => page.evaluate(() => window.__fakeHost.clear()),
    applyCalls: () => page.evaluate(() => window.__applyCalls),
    // Every value posted for one parameter id, in order.
    posted: async (id) => (await shell.emits()).filter((e) => e.name === 'param' && e.payload.id === id).map((e) => e.payload.value),
    chains: async () => (await shell.emits()).filter((e) => e.name === 'chain').map((e) => e.payload.slots.map((s) => (s ? s.name : null))),
    text: (selector) => page.$eval(selector, (node) => node.textContent),
    texts: (selector) => page.$$eval(selector, (nodes) => nodes.map((node) => node.textContent)),
    dial: (name) => page.locator(`.knob-${name} .knob-dial`),
    value: (name) => page.$eval(`.knob-${name} .knob-dial`, (dial) => Number(dial.getAttribute('aria-valuenow'))),
    centre: async (locator) => {
      const box = await locator.boundingBox();
      return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
    }
  };
  return shell;
}

const THREE = [entry(0), entry(1), entry(2)];
const THREE_READY = [ready(), ready(), ready()];

// ---- The held control ------------------------------------------------------------

test('a drive drag survives status at 10 Hz and stale echoes at 30 Hz; the render it held back runs on release', async () => {
  const shell = await openChain({ slots: THREE, status: THREE_READY });
  const { page, errors } = shell;
  await page.evaluate(() => { window.__heldDial = document.querySelector('.knob-drive .knob-dial'); });
  const start = await shell.centre(shell.dial('drive'));
  await page.mouse.move(start.x, start.y);
  await page.mouse.down();
  // The host keeps saying the chain is as it was, and echoes the old drive.
  await page.evaluate((statuses) => {
    const host = window.__fakeHost;
    const stale = { bypass: false, output: 0, slots: Array.from({ length: 8 }, () => ({ bypass: false, input: 0, trim: 0, link: false,
      quality: 1, bands: 7, xlow: 200, xhigh: 2000, slope: 2, autogain: false })) };
    window.__status = statuses;
    window.__timers = [
      setInterval(() => host.dispatch('chainStatus', { slots: window.__status }), 100),
      setInterval(() => host.dispatch('params', stale), 33)
    ];
  }, THREE_READY);
  const steps = [[22, 4.8], [44, 9.6], [33, 7.2], [-55, -12]];
  for (const [up, drive] of steps) {
    await page.mouse.move(start.x, start.y - up, { steps: 4 });
    await page.waitForTimeout(140);
    assert.equal(await shell.value('drive'), drive, `${up} px up`);
    assert.equal(await shell.text('.knob-drive .knob-readout'), (drive > 0 ? '+' : MINUS) + Math.abs(drive).toFixed(1));
    assert.equal(await page.evaluate(() => window.__heldDial.isConnected &&
      window.__heldDial === document.querySelector('.knob-drive .knob-dial')), true, 'the knob under the pointer was replaced');
  }
  const sent = await shell.posted('slot0_input');
  assert.ok(sent.includes(4.8) && sent.includes(9.6) && sent.includes(-12), JSON.stringify(sent));
  // Slot 2 starts loading mid-drag: the strip is not rebuilt under the pointer.
  await page.evaluate(() => { window.__status = [window.__status[0], { state: 'loading' }, window.__status[2]]; });
  await page.waitForTimeout(250);
  assert.deepEqual(await shell.texts('.tile-loading'), []);
  await page.mouse.up();
  await page.evaluate(() => window.__timers.forEach(clearInterval));
  assert.deepEqual(await shell.texts('.tile-loading'), ['Loading\u2026']);
  assert.equal(await page.evaluate(() => window.__heldDial.isConnected), false, 'the held-back render did not run');
  assert.deepEqual(errors, []);
  await page.close();
});

test('a full drag spans the range in 220 px, with Shift in 1100 px; double-click resets', async () => {
  const shell = await openChain({ slots: THREE, status: THREE_READY });
  const { page, errors } = shell;
  const cases = [
    { shift: true, up: 220, drive: 9.6 },
    { shift: true, up: -110, drive: -4.8 },
    { shift: false, up: 110, drive: 24 },
    { shift: false, up: 220, drive: 24 },
    { shift: false, up: -220, drive: -24 },
    { shift: false, up: -55, drive: -12 }
  ];
  for (const tc of cases) {
    const dial = shell.dial('drive');
    await dial.dblclick();
    assert.equal(await shell.value('drive'), 0, 'double-click resets to 0');
    const start = await shell.centre(dial);
    await page.mouse.move(start.x, start.y);
    if (tc.shift) await page.keyboard.down('Shift');
    await page.mouse.down();
    await page.mouse.move(start.x, start.y - tc.up, { steps: 8 });
    await page.mouse.up();
    if (tc.shift) await page.keyboard.up('Shift');
    assert.equal(await shell.value('drive'), tc.drive, JSON.stringify(tc));
    assert.equal(await page.evaluate(() => Vantoli.state.params.slots[0].input), tc.drive);
  }
  assert.deepEqual(errors, []);
  await page.close();
});

test('keys step the knobs: arrows by a step, Page keys by a twentieth, Home and End to the ends', async () => {
  const shell = await openChain({ slots: THREE, status: THREE_READY, params: [{ quality: 0.5, input: 0 }] });
  const { page, errors } = shell;
  const cases = [
    ['quality', 'PageUp', 0.55, '55%'],
    ['quality', 'PageUp', 0.6, '60%'],
    ['quality', 'End', 1, 'Full'],
    ['quality', 'ArrowDown', 0.999, 'Full'],
    ['quality', 'Home', 0, 'Eco'],
    ['quality', 'ArrowUp', 0.001, 'Eco'],
    ['quality', 'ArrowLeft', 0, 'Eco'],
    ['quality', 'PageDown', 0, 'Eco'],
    ['drive', 'ArrowRight', 0.1, '+0.1'],
    ['drive', 'PageDown', -2.3, MINUS + '2.3'],
    ['drive', 'Home', -24, MINUS + '24.0'],
    ['output', 'End', 24, '+24.0']
  ];
  for (const [knob, key, value, shown] of cases) {
    await shell.dial(knob).focus();
    await page.keyboard.press(key);
    assert.equal(await shell.value(knob), value, `${knob} ${key}`);
    assert.equal(await page.$eval(`.knob-${knob} .knob-dial`, (dial) => dial.getAttribute('aria-valuetext')), shown);
  }
  assert.deepEqual(await shell.posted('slot0_quality'), [0.55, 0.6, 1, 0.999, 0, 0.001, 0, 0]);
  assert.deepEqual(await shell.posted('slot0_input'), [0.1, -2.3, -24]);
  assert.deepEqual(await shell.posted('slot0_trim'), [24]);
  assert.deepEqual(errors, []);
  await page.close();
});

test('the master knob is built once, follows the host and sends the output level', async () => {
  const shell = await openChain({ slots: THREE, status: THREE_READY, output: -3 });
  const { page, errors } = shell;
  await page.evaluate(() => { window.__master = document.querySelector('#flow-master .knob-dial'); });
  assert.equal(await shell.text('#flow-master .knob-label'), 'MASTER \u00b7 dB');
  assert.equal(await shell.text('#flow-master .knob-readout'), MINUS + '3.0');
  await shell.send('chainStatus', { slots: THREE_READY });
  await shell.send('restore', { slots: [entry(0)] });
  await shell.send('params', snapshot([], 4.5));
  assert.equal(await shell.text('#flow-master .knob-readout'), '+4.5');
  await page.focus('#flow-master .knob-dial');
  await page.keyboard.press('ArrowDown');
  assert.deepEqual(await shell.posted('output'), [4.4]);
  assert.equal(await page.evaluate(() => window.__master === document.querySelector('#flow-master .knob-dial') &&
    document.querySelectorAll('#flow-master .knob').length === 1), true);
  assert.deepEqual(errors, []);
  await page.close();
});

// ---- Crossovers and bands --------------------------------------------------------

test('the low crossover handle stops at the high one; a stale echo does not move it; keys step a sixtieth', async () => {
  const shell = await openChain({ slots: THREE, status: THREE_READY, params: [{ bands: 5 }] });
  const { page, errors } = shell;
  const handle = page.locator('.xover-xlow');
  const start = await shell.centre(handle);
  const strip = await page.locator('.band-strip').boundingBox();
  await page.mouse.move(start.x, start.y);
  await page.mouse.down();
  await page.mouse.move(strip.x + strip.width * 0.5, start.y, { steps: 5 });
  const half = Math.round(20 * 1000 ** 0.5);
  const at = () => page.$eval('.xover-xlow', (node) => Number(node.getAttribute('aria-valuenow')));
  assert.ok(Math.abs(await at() - half) <= 15, `half way is about ${half} Hz: ${await at()}`);
  // The host echoes the old crossover mid-drag.
  await shell.send('params', snapshot([{ bands: 5 }]));
  assert.ok(Math.abs(await at() - half) <= 15, 'a stale echo moved the held handle');
  await page.mouse.move(strip.x + strip.width + 40, start.y, { steps: 5 });
  await page.mouse.up();
  assert.equal(await at(), 2000);
  assert.equal(await shell.text('.xover-readouts .xover-readout'), '2.0 kHz');
  const low = await shell.posted('slot0_xlow');
  assert.equal(low[low.length - 1], 2000);
  assert.ok(low.every((hz) => hz <= 2000), JSON.stringify(low));
  assert.deepEqual(await shell.posted('slot0_xhigh'), []);

  // From the keyboard: one sixtieth of the strip each way.
  await shell.send('params', snapshot([{ bands: 5, xlow: 200, xhigh: 2000 }]));
  await page.focus('.xover-xlow');
  await page.keyboard.press('ArrowRight');
  const up = Math.round(20 * 1000 ** (1 / 3 + 1 / 60));
  assert.equal(await at(), up);
  await page.keyboard.press('ArrowLeft');
  assert.equal(await at(), Math.round(20 * 1000 ** (Math.log(up / 20) / Math.log(1000) - 1 / 60)));
  assert.deepEqual(errors, []);
  await page.close();
});

test('the band strip: whole spectrum is inert, a band off makes the handles live', async () => {
  const shell = await openChain({ slots: THREE, status: THREE_READY });
  const { page, errors } = shell;
  const look = () => page.evaluate(() => {
    const handles = [...document.querySelectorAll('.xover-handle')];
    return {
      sentence: document.querySelector('.spectrum-sentence').textContent,
      tooltip: document.querySelector('.spectrum-sentence').title,
      hint: document.querySelector('.spectrum-hint').textContent,
      inert: document.querySelector('.band-strip').classList.contains('is-inert'),
      handles: handles.map((handle) => [handle.getAttribute('aria-disabled'), handle.tabIndex]),
      off: [...document.querySelectorAll('.band-button')].filter((band) => band.classList.contains('is-off')).map((band) => band.textContent)
    };
  });
  const INERT_HINT = 'on every band \u2014 tap a band to take this module off it';
  const LIVE_HINT = 'drag a handle to move the crossover \u00b7 tap a band to take the module off it';
  assert.deepEqual(await look(), { sentence: 'Whole spectrum', tooltip: 'Runs on the whole spectrum', hint: INERT_HINT,
    inert: true, handles: [['true', -1], ['true', -1]], off: [] });
  // An inert handle does not move under the mouse.
  const handle = await shell.centre(page.locator('.xover-xlow'));
  await page.mouse.move(handle.x, handle.y);
  await page.mouse.down();
  await page.mouse.move(handle.x + 80, handle.y, { steps: 3 });
  await page.mouse.up();
  assert.deepEqual(await shell.emits(), []);

  const cases = [
    ['MID', 5, 'Low + High only', 'Runs on the low + high bands only', ['MID']],
    ['LOW', 4, 'High only', 'Runs on the high band only', ['LOW', 'MID']],
    ['HIGH', 0, 'No bands \u2014 out of the path', 'No bands \u2014 this module is out of the path', ['LOW', 'MID', 'HIGH']],
    ['MID', 2, 'Mid only', 'Runs on the mid band only', ['LOW', 'HIGH']]
  ];
  for (const [band, mask, sentence, tooltip, off] of cases) {
    await page.click(`.band-button:text-is("${band}")`);
    assert.deepEqual(await look(), { sentence, tooltip, hint: LIVE_HINT, inert: false, handles: [['false', 0], ['false', 0]], off }, band);
  }
  assert.deepEqual(await shell.posted('slot0_bands'), [5, 4, 0, 2]);
  assert.equal(await shell.text('.flow-slot.is-open .tile-band'), 'MID');
  // Slope chips: one lit, a click sends its choice.
  await page.click('.slope-chip:text-is("6 dB")');
  assert.deepEqual(await shell.posted('slot0_slope'), [0]);
  assert.deepEqual(await page.$$eval('.slope-chip', (chips) => chips.map((chip) => [chip.title, chip.getAttribute('aria-pressed')])),
    [['6 dB per octave', 'true'], ['12 dB per octave', 'false'], ['24 dB per octave', 'false']]);
  assert.deepEqual(errors, []);
  await page.close();
});

// ---- Toggles ------------------------------------------------------------------------

test('Link out sets the output from the drive at once, and keeps following it', async () => {
  const cases = [
    { drive: 6, trim: -6, shown: MINUS + '6.0' },
    { drive: 0, trim: 0, shown: '0.0' },
    { drive: -4.5, trim: 4.5, shown: '+4.5' }
  ];
  for (const tc of cases) {
    const shell = await openChain({ slots: THREE, status: THREE_READY, params: [{ input: tc.drive, trim: 3 }] });
    const { page, errors } = shell;
    await page.click('.toggle-chip:text-is("Link out")');
    assert.deepEqual(await shell.posted('slot0_link'), [1]);
    assert.deepEqual(await shell.posted('slot0_trim'), [tc.trim], JSON.stringify(tc));
    assert.equal(await page.evaluate(() => Object.is(Vantoli.state.params.slots[0].trim, 0) ? 'zero' : Vantoli.state.params.slots[0].trim),
      tc.trim === 0 ? 'zero' : tc.trim, 'a linked 0 is positive zero');
    assert.equal(await shell.text('.knob-output .knob-readout'), tc.shown);
    assert.equal(await page.$eval('.toggle-chip:text-is("Link out")', (chip) => chip.getAttribute('aria-pressed')), 'true');
    await shell.dial('drive').focus();
    await page.keyboard.press('ArrowUp');
    assert.equal(await shell.value('output'), Math.round(-(tc.drive + 0.1) * 10) / 10);
    assert.deepEqual(errors, []);
    await page.close();
  }
});

test('Auto level, Re-measure, Bypass and Remove in the panel', async () => {
  const shell = await openChain({ slots: THREE, status: [ready({ autoGainSettled: true, autoGainDb: -2.5 }), ready(), ready()] });
  const { page, errors } = shell;
  const chip = (label) => `.panel-toggles .chip:text-is("${label}")`;
  const look = () => page.evaluate(() => ({
    remeasure: [document.querySelector('.remeasure-chip').disabled, document.querySelector('.remeasure-chip').title],
    readout: document.querySelector('.auto-readout').textContent,
    flags: [document.querySelector('.knob-output .knob-flag').hidden, document.querySelector('.flow-slot .tile-auto').hidden]
  }));
  assert.deepEqual(await look(), { remeasure: [true, 'Turn Auto level on first \u2014 with it off there is nothing to measure'],
    readout: '', flags: [true, true] });
  await page.click(chip('Auto level'));
  const ON = 'Throw away the level this module measured and measure it again from the next audio';
  assert.deepEqual(await look(), { remeasure: [false, ON], readout: MINUS + '2.5 dB', flags: [false, false] });
  await page.click(chip('Re-measure'));
  assert.deepEqual((await look()).readout, 'measuring\u2026');
  assert.deepEqual((await shell.emits()).filter((e) => e.name === 'remeasure'), [{ name: 'remeasure', payload: { slot: 0 } }]);
  // The engine's next status says what it measured.
  await shell.send('chainStatus', { slots: [ready({ autoGainSettled: true, autoGainDb: 1.2 }), ready(), ready()] });
  assert.equal((await look()).readout, '+1.2 dB');
  await page.click(chip('Bypass'));
  assert.deepEqual(await shell.texts('.tile-word'), ['EDITING', '', '']);
  await tile(page, 2).click();
  await page.click(chip('Bypass'));
  assert.deepEqual(await shell.texts('.tile-word'), ['BYPASSED', 'EDITING', '']);
  assert.deepEqual([await shell.posted('slot0_autogain'), await shell.posted('slot0_bypass'), await shell.posted('slot1_bypass')], [[1], [1], [1]]);
  await shell.clear();
  await page.click(chip('Remove'));
  assert.deepEqual(await shell.chains(), [['Capture 1', 'Capture 3']]);
  assert.equal(await shell.text('#inspector-pos'), 'module 1 of 2');
  assert.deepEqual(errors, []);
  await page.close();
});

test('removing module 1 while editing module 3 keeps the panel on the same capture', async () => {
  const shell = await openChain({ slots: THREE, status: THREE_READY, params: [{ trim: -1 }, { trim: -2 }, { trim: -3 }] });
  const { page, errors } = shell;
  await tile(page, 3).click();
  assert.equal(await shell.text('#inspector-pos'), 'module 3 of 3');
  assert.equal(await shell.text('.knob-output .knob-readout'), MINUS + '3.0');
  await page.click('[aria-label="Remove module 1"]');
  assert.deepEqual(await shell.chains(), [['Capture 2', 'Capture 3']]);
  assert.equal(await shell.text('#inspector-pos'), 'module 2 of 2');
  assert.equal(await shell.text('.flow-slot.is-open .tile-name'), 'Capture 3');
  assert.equal(await shell.text('.knob-output .knob-readout'), MINUS + '3.0');
  assert.equal(await shell.text('.band-position'), 'MODULE 02');
  // The parameters moved with their captures; the vacated slot went back to defaults.
  assert.deepEqual([await shell.posted('slot0_trim'), await shell.posted('slot1_trim'), await shell.posted('slot2_trim')], [[-2], [-3], [0]]);
  // Removing the module being edited closes the panel onto the first module.
  await page.click('[aria-label="Remove module 2"]');
  assert.equal(await shell.text('#inspector-pos'), 'module 1 of 1');
  assert.deepEqual(errors, []);
  await page.close();
});

test('quality is dead only on a ready capture that cannot be slimmed', async () => {
  const LIVE = 'Which network size runs, for a capture that ships more than one.';
  const DEAD = 'This capture ships a single network size, so Quality would do nothing.';
  const cases = [
    { status: ready({ slimmable: false }), dead: true },
    { status: ready({ slimmable: true }), dead: false },
    { status: { state: 'loading' }, dead: false },
    { status: { state: 'failed', message: 'Bad file' }, dead: false },
    { status: null, dead: false }
  ];
  const shell = await openChain({ slots: THREE, status: THREE_READY, params: [{ quality: 0.7 }] });
  const { page, errors } = shell;
  for (const tc of cases) {
    await shell.send('chainStatus', { slots: [tc.status, ready(), ready()] });
    await shell.clear();
    const found = await page.$eval('.knob-quality .knob-dial', (dial) => [dial.getAttribute('aria-disabled'), dial.title, dial.tabIndex]);
    assert.deepEqual(found, tc.dead ? ['true', DEAD, -1] : ['false', LIVE, 0], JSON.stringify(tc.status));
    // A dead knob takes no input from keys, the mouse or a double-click.
    await shell.dial('quality').focus();
    await page.keyboard.press('End');
    const dial = await shell.centre(shell.dial('quality'));
    await page.mouse.move(dial.x, dial.y);
    await page.mouse.down();
    await page.mouse.move(dial.x, dial.y - 60, { steps: 3 });
    await page.mouse.up();
    await page.mouse.dblclick(dial.x, dial.y);
    const sent = await shell.posted('slot0_quality');
    assert.equal(sent.length === 0, tc.dead, JSON.stringify(sent));
    await shell.send('params', snapshot([{ quality: 0.7 }]));
  }
  assert.deepEqual(errors, []);
  await page.close();
});

// ---- The strip -------------------------------------------------------------------

test('the strip draws tiles, holes and the empty tile, with words, flags and the count line', async () => {
  const slots = [entry(0, { imageKey: 'plexi.svg' }), null, entry(2, { format: 'ir' }), entry(3), entry(4), entry(5)];
  const status = [ready(), null, { state: 'failed', message: 'Unsupported file' }, { state: 'loading' }, ready(), { state: 'empty' }];
  const params = [{}, {}, {}, {}, { bypass: true, bands: 3, autogain: true }, {}];
  const shell = await openChain({ slots, status, params });
  const { page, errors } = shell;
  await page.waitForFunction(() => document.querySelector('.tile-plate.has-photo') !== null);
  const strip = await page.evaluate(() => [...document.querySelectorAll('#flow-rail > *')].map((node) => {
    if (node.classList.contains('flow-plug')) return node.textContent;
    if (node.classList.contains('flow-wire')) return node.classList.contains('is-dashed') ? '- -' : '---';
    if (node.classList.contains('flow-empty')) {
      return [node.classList.contains('is-hole') ? 'hole' : 'empty', node.querySelector('.tile').textContent,
        (node.querySelector('.tile-free') || {}).textContent || '', node.querySelector('.tile-open').textContent];
    }
    const tile = node.querySelector('.tile');
    const shown = (selector) => { const part = node.querySelector(selector); return part && !part.hidden ? part.textContent : null; };
    return [tile.title, shown('.tile-pos'), shown('.tile-format'), shown('.tile-word'), shown('.tile-band'), shown('.tile-auto'),
      shown('.tile-loading'), node.classList.contains('is-quiet'), node.querySelectorAll('.tile-action').length,
      node.querySelector('.tile-name').textContent];
  }));
  assert.deepEqual(strip, [
    'IN', '---',
    ['Capture 1', '01', 'NAM', 'EDITING', null, null, null, false, 2, 'Capture 1'], '---',
    ['hole', 'Drop a capture', '', 'Open file\u2026'], '- -',
    ['Capture 3', '03', 'IR', 'FAILED', null, null, null, true, 2, 'Capture 3'], '- -',
    ['Capture 4', null, null, null, null, null, 'Loading\u2026', true, 0, 'Capture 4'], '- -',
    ['Capture 5', '05', 'NAM', 'BYPASSED', 'LOW + MID', 'AUTO', null, false, 2, 'Capture 5'], '---',
    ['Capture 6', '06', 'NAM', 'NOT LOADED', null, null, null, true, 2, 'Capture 6'], '- -',
    ['empty', 'Drop a capture', '3 slots free', 'Open file\u2026'], '- -',
    'OUT'
  ]);
  assert.equal(await shell.text('#flow-count'), '5 modules of 8 \u00b7 drag a picture to reorder');
  assert.deepEqual(await page.$$eval('.tile-action', (buttons) => buttons.slice(0, 2).map((b) => [b.getAttribute('aria-label'), b.title])),
    [['Bypass module 1', 'Bypass this module \u2014 audio passes through it untouched'], ['Remove module 1', 'Take this module out of the chain']]);
  assert.equal(await page.$eval('.tile-empty', (tile) => tile.title), 'Add a capture from the catalogue to fill this slot');
  // No button inside a button.
  assert.equal(await page.$$eval('button button', (nested) => nested.length), 0);
  // Open file: the hole's slot, the slot after the chain, and a replace from the panel.
  await page.click('.flow-empty.is-hole .tile-open');
  await page.click('.flow-empty:not(.is-hole) .tile-open');
  await page.click('.open-chip');
  assert.deepEqual((await shell.applyCalls()).filter((call) => call[0] === 'pickFile'),
    [['pickFile', 1, false], ['pickFile', 6, false], ['pickFile', 0, true]]);
  assert.deepEqual(await page.$$eval('.tile-open', (buttons) => buttons.map((b) => b.title)), [
    'Load a .nam capture or an impulse response from disk into this slot',
    'Load a .nam capture or an impulse response from disk into this slot']);
  assert.equal(await page.$eval('.open-chip', (chip) => chip.title),
    'Replace this module with a capture or impulse response from disk, keeping its drive and level');
  // An empty chain.
  await shell.send('restore', { slots: [] });
  assert.equal(await shell.text('#flow-count'), 'nothing in the chain yet');
  assert.deepEqual(await shell.texts('.tile-free'), ['8 slots free']);
  assert.deepEqual(errors, []);
  await page.close();
});

test('tile bypass flips on two quick clicks, mirrored at once', async () => {
  const shell = await openChain({ slots: THREE, status: THREE_READY });
  const { page, errors } = shell;
  const button = page.locator('[aria-label="Bypass module 2"]');
  await button.click();
  await button.click();
  await button.click();
  assert.deepEqual(await shell.posted('slot1_bypass'), [1, 0, 1]);
  assert.deepEqual(await page.$eval('[aria-label="Bypass module 2"]', (b) => [b.getAttribute('aria-pressed'), b.classList.contains('is-on')]), ['true', true]);
  assert.deepEqual(await shell.texts('.tile-word'), ['EDITING', 'BYPASSED', '']);
  // The host's own snapshot (automation) sets it back.
  await shell.send('params', snapshot([]));
  assert.deepEqual(await shell.texts('.tile-word'), ['EDITING', '', '']);
  assert.deepEqual(errors, []);
  await page.close();
});

// The tile of a module, found by its accessible name.
function tile(page, position) {
  return page.getByRole('button', { name: new RegExp(`^Module ${position}:`) });
}

// Drags one element onto another with the mouse, as a person would.
async function dragTo(page, from, to) {
  const a = await from.boundingBox();
  const b = await to.boundingBox();
  await page.mouse.move(a.x + a.width / 2, a.y + a.height / 2);
  await page.mouse.down();
  await page.mouse.move(a.x + a.width / 2 + 8, a.y + a.height / 2, { steps: 2 });
  await page.mouse.move(b.x + b.width / 2, b.y + b.height / 2, { steps: 6 });
  await page.mouse.up();
}

test('dragging tiles reorders the chain and carries the slot parameters with their captures', async () => {
  const params = [{ trim: -1 }, { trim: -2 }, { trim: -3, bypass: true }];
  const cases = [
    { name: 'first onto last', from: 1, to: 3, chain: ['Capture 2', 'Capture 3', 'Capture 1'],
      trims: [[-2], [-3], [-1]], open: 'module 3 of 3' },
    { name: 'last onto first', from: 3, to: 1, chain: ['Capture 3', 'Capture 1', 'Capture 2'],
      trims: [[-3], [-1], [-2]], open: 'module 1 of 3' },
    { name: 'onto the empty tile', from: 1, to: '.flow-empty .tile', chain: ['Capture 2', 'Capture 3', 'Capture 1'],
      trims: [[-2], [-3], [-1]], open: 'module 3 of 3' },
    { name: 'onto itself', from: 2, to: 2, chain: null, trims: [[], [], []], open: 'module 1 of 3' }
  ];
  for (const tc of cases) {
    const shell = await openChain({ slots: THREE, status: THREE_READY, params });
    const { page, errors } = shell;
    await dragTo(page, tile(page, tc.from), typeof tc.to === 'number' ? tile(page, tc.to) : page.locator(tc.to));
    assert.deepEqual(await shell.chains(), tc.chain ? [tc.chain] : [], tc.name);
    assert.deepEqual([await shell.posted('slot0_trim'), await shell.posted('slot1_trim'), await shell.posted('slot2_trim')], tc.trims, tc.name);
    assert.equal(await shell.text('#inspector-pos'), tc.open, tc.name);
    if (tc.chain) {
      // The bypass and the load status travelled with Capture 3.
      const third = tc.chain.indexOf('Capture 3');
      assert.equal((await shell.texts('.tile-word'))[third], tc.open === `module ${third + 1} of 3` ? 'EDITING' : 'BYPASSED', tc.name);
    }
    assert.deepEqual(errors, []);
    await page.close();
  }
});

test('a tile dropped on a hole moves there; a drop without an index does nothing', async () => {
  const slots = [entry(0), null, entry(2), entry(3)];
  const shell = await openChain({ slots, status: [ready(), null, ready(), ready()], params: [{}, {}, {}, { trim: -4 }] });
  const { page, errors } = shell;
  await dragTo(page, tile(page, 4), page.locator('.flow-empty.is-hole .tile'));
  assert.deepEqual(await shell.chains(), [['Capture 1', 'Capture 4', null, 'Capture 3']]);
  assert.deepEqual([await shell.posted('slot1_trim'), await shell.posted('slot3_trim')], [[-4], [0]]);
  assert.equal(await shell.text('#inspector-pos'), 'module 2 of 4');
  await shell.clear();
  // Text that is not a slot index, dropped on a tile.
  await page.evaluate(() => {
    const data = new DataTransfer();
    data.setData('text/plain', 'Capture 1');
    document.querySelector('.tile').dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));
  });
  assert.deepEqual(await shell.emits(), []);
  assert.deepEqual(errors, []);
  await page.close();
});

test('the move arrows move the module and the panel follows it', async () => {
  const shell = await openChain({ slots: THREE, status: THREE_READY, params: [{ trim: -1 }] });
  const { page, errors } = shell;
  const arrows = () => page.$$eval('.move-button', (buttons) => buttons.map((b) => b.disabled));
  assert.deepEqual(await arrows(), [true, false]);
  assert.equal(await shell.text('.move-position'), 'Position 1 of 3');
  await page.click('.move-button[aria-label="Move this module later in the chain"]');
  await page.click('.move-button[aria-label="Move this module later in the chain"]');
  assert.deepEqual(await shell.chains(), [['Capture 2', 'Capture 1', 'Capture 3'], ['Capture 2', 'Capture 3', 'Capture 1']]);
  assert.deepEqual(await arrows(), [false, true]);
  assert.equal(await shell.text('.move-position'), 'Position 3 of 3');
  assert.equal(await shell.text('.knob-output .knob-readout'), MINUS + '1.0');
  assert.deepEqual(errors, []);
  await page.close();
});

// ---- The module panel ------------------------------------------------------------

test('the artwork band says where the module stands', async () => {
  const cases = [
    [null, 'NOT IN THE AUDIO PATH', null],
    [{ state: 'empty' }, 'NOT IN THE AUDIO PATH', null],
    [{ state: 'loading' }, 'LOADING\u2026', null],
    [{ state: 'failed', message: 'The file is not a capture.' }, 'COULD NOT LOAD', 'The file is not a capture.'],
    [{ state: 'failed', message: '' }, 'COULD NOT LOAD', 'This capture could not be loaded.'],
    [ready(), 'IN THE AUDIO PATH', null],
    [ready({ resampling: true, truncated: true }), 'IN THE AUDIO PATH', 'resampled to the session rate \u00b7 impulse shortened to 20 s']
  ];
  const shell = await openChain({ slots: [entry(0, { format: 'ir', architecture: '', gear: 'cab' }), entry(1)], status: [ready()] });
  const { page, errors } = shell;
  for (const [status, pill, note] of cases) {
    await shell.send('chainStatus', { slots: [status] });
    const found = await page.evaluate(() => {
      const part = (selector) => { const node = document.querySelector(selector); return node ? node.textContent : null; };
      return [part('.state-pill'), part('.band-note'), part('.band-position'), part('.band-badge'), part('.band-gear')];
    });
    assert.deepEqual(found, [pill, note, 'MODULE 01', 'IR', 'Cabinet'], JSON.stringify(status));
  }
  await tile(page, 2).click();
  assert.equal(await shell.text('.band-badge'), 'NAM \u00b7 A2');
  // Nothing to show.
  await shell.send('restore', { slots: [] });
  assert.deepEqual(await page.evaluate(() => [document.querySelector('.panel-nothing-title').textContent,
    document.querySelector('.panel-nothing-text').textContent, document.querySelectorAll('#inspector-body .figure').length,
    document.getElementById('inspector-pos').textContent]),
  ['The chain is empty', 'Find a capture on the left and add it. It lands in the signal flow along the bottom, and whatever you click there is what you edit here.', 1, '']);
  assert.deepEqual(errors, []);
  await page.close();
});

test('the captures of this tone: texts, groups, the playing row in view, and a swap on click', async () => {
  const toned = [entry(0, { toneId: 't1', modelId: 'a2-6', toneTitle: 'Plexi', gear: 'amp', imageKey: 'plexi.svg' }), entry(1)];
  const models = [];
  for (let i = 0; i < 7; i++) models.push({ id: `a2-${i}`, name: `Plexi A2 take ${i}`, size: 'standard', architecture: '2', isIr: false });
  models.push({ id: 'a1-0', name: '', size: 'feather', architecture: '1', isIr: false });
  models.push({ id: 'ir-0', name: 'Cab IR', size: '', architecture: '', isIr: true });

  // Signed out, then signed in without a list: ask once, not forced.
  const out = await openChain({ slots: toned, status: [ready(), ready()] });
  assert.equal(await out.text('.swap-message'), 'Sign in to switch between this tone\u2019s captures.');
  await out.page.close();
  const asking = await openChain({ slots: toned, status: [ready(), ready()], signedIn: true });
  assert.equal(await asking.text('.swap-message'), 'Loading captures\u2026');
  assert.deepEqual((await asking.applyCalls()).filter((call) => call[0] === 'requestModels')[0], ['requestModels', 't1', false]);
  await asking.page.close();
  for (const [known, message] of [[{ models: [], error: '' }, 'This tone has only the capture you are playing.'],
    [{ models: [], error: 'The service did not answer.' }, 'The service did not answer.']]) {
    const shell = await openChain({ slots: toned, status: [ready(), ready()], signedIn: true, models: { t1: known } });
    assert.equal(await shell.text('.swap-message'), message);
    await shell.page.close();
  }

  const shell = await openChain({ slots: toned, status: [ready(), ready()], signedIn: true, models: { t1: { models, error: '' } } });
  const { page, errors } = shell;
  await page.evaluate(() => { Vantoli.state.applying['a2-2'] = { modelId: 'a2-2', state: 'start' }; });
  await shell.send('chainStatus', { slots: [ready(), ready()] });
  const rows = await page.$$eval('.swap-list > *', (items) => items.map((item) => (item.classList.contains('swap-group') ? item.textContent
    : [item.querySelector('.swap-name').textContent, item.querySelector('.swap-size').textContent, item.querySelector('.swap-note').textContent,
      item.querySelector('.swap-row').disabled])));
  assert.deepEqual(rows, [
    'NAM A2',
    ['Plexi A2 take 0', 'Standard', '', false], ['Plexi A2 take 1', 'Standard', '', false], ['Plexi A2 take 2', 'Standard', 'loading\u2026', true],
    ['Plexi A2 take 3', 'Standard', '', false], ['Plexi A2 take 4', 'Standard', '', false], ['Plexi A2 take 5', 'Standard', '', false],
    ['Plexi A2 take 6', 'Standard', 'playing', true],
    'NAM A1', ['Untitled capture', 'Feather', '', false],
    'Impulse responses', ['Cab IR', '', '', false]
  ]);
  assert.equal(await shell.text('.swap-count'), '9 captures');
  const visible = await page.evaluate(() => {
    const list = document.querySelector('.swap-list');
    const row = list.querySelector('.swap-row.is-playing').getBoundingClientRect();
    const box = list.getBoundingClientRect();
    return [list.scrollTop > 0, row.top >= box.top - 0.5 && row.bottom <= box.bottom + 0.5, list.scrollHeight > list.clientHeight];
  });
  assert.deepEqual(visible, [true, true, true]);
  assert.equal(await page.evaluate(() => document.querySelector('.inspector').scrollTop), 0, 'the panel itself scrolled');
  await page.click('.swap-row:has-text("Cab IR")');
  const swap = (await shell.applyCalls()).filter((call) => call[0] === 'applyModel');
  assert.deepEqual(swap, [['applyModel', toned[0], models[8], 0, true]]);
  // Details: the remembered catalogue entry, else a stub made from the slot.
  await page.click('.swap-details');
  assert.equal(await page.evaluate(() => document.getElementById('sheet').hidden), false, 'the sheet opened');
  await page.keyboard.press('Escape');
  await page.evaluate(() => { Vantoli.state.toneById.t1 = { id: 't1', title: 'Plexi from the catalogue' }; });
  await page.click('.swap-details');
  const sheets = (await shell.applyCalls()).filter((call) => call[0] === 'openSheet').map((call) => call[1]);
  assert.deepEqual(sheets, [{ id: 't1', title: 'Plexi', gear: 'amp', format: 'nam', imageKey: 'plexi.svg', stub: true },
    { id: 't1', title: 'Plexi from the catalogue' }]);
  assert.deepEqual(errors, []);
  await page.close();
});

// ---- Keyboard, accessibility and layout ------------------------------------------------

test('every knob and handle is reachable by Tab, a slider with a value text and a visible outline', async () => {
  const shell = await openChain({ slots: THREE, status: THREE_READY, params: [{ bands: 6 }] });
  const { page, errors } = shell;
  await page.evaluate(() => document.activeElement && document.activeElement.blur());
  const seen = [];
  for (let i = 0; i < 80; i++) {
    await page.keyboard.press('Tab');
    const focus = await page.evaluate(() => {
      const node = document.activeElement;
      if (!node || node.getAttribute('role') !== 'slider') return null;
      const style = getComputedStyle(node);
      const label = node.getAttribute('aria-label') ||
        document.getElementById(node.getAttribute('aria-labelledby') || '').textContent;
      return [label, node.getAttribute('aria-valuetext'), style.outlineStyle, style.outlineWidth];
    });
    if (focus && !seen.some((entry) => entry[0] === focus[0])) seen.push(focus);
  }
  assert.deepEqual(seen.map((entry) => entry[0]).sort(), ['DRIVE \u00b7 dB', 'High crossover frequency', 'Low crossover frequency',
    'MASTER \u00b7 dB', 'OUTPUT \u00b7 dB', 'QUALITY'].sort());
  for (const entry of seen) {
    assert.ok(entry[1] !== null && entry[1] !== '', `${entry[0]} has no value text`);
    assert.deepEqual(entry.slice(2), ['solid', '2px'], entry[0]);
  }
  assert.deepEqual(errors, []);
  await page.close();
});

async function axeViolations(page) {
  await page.evaluate(fs.readFileSync(AXE, 'utf8'));
  return page.evaluate(async () => {
    const result = await window.axe.run(document, { runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'] } });
    return result.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => `${v.id}: ${v.nodes.map((node) => node.target.join(' ')).join(', ')}`);
  });
}

const FULL = GEARS.map((gear, i) => entry(i, { name: `Capture number ${i + 1} with a long name`, imageKey: i === 0 ? 'plexi.svg' : '',
  toneId: i === 0 ? 't1' : '', modelId: i === 0 ? 'a2' : `m${i}`, format: i === 1 ? 'ir' : 'nam' }));
const FULL_STATUS = FULL.map((capture, i) => (i === 2 ? { state: 'loading' } : i === 3 ? { state: 'failed', message: 'Unsupported file' }
  : ready({ resampling: i === 0, autoGainSettled: true, autoGainDb: -1.5 })));
const FULL_PARAMS = FULL.map((capture, i) => ({ input: 3, trim: -1.5, bypass: i === 4, bands: i === 0 ? 5 : i === 5 ? 3 : 7, autogain: i < 2, quality: 0.8 }));
const FULL_MODELS = { t1: { models: [{ id: 'a2', name: 'Plexi A2', size: 'standard', architecture: '2' },
  { id: 'a1', name: 'Plexi A1', size: 'feather', architecture: '1' }, { id: 'ir', name: 'Plexi cab', isIr: true }], error: '' } };

test('axe-core finds nothing serious on the empty chain or on a full chain with the panel open', async () => {
  for (const chain of [{ slots: [] }, { slots: FULL, status: FULL_STATUS, params: FULL_PARAMS, signedIn: true, models: FULL_MODELS }]) {
    const shell = await openChain(chain);
    const { page, errors } = shell;
    await page.waitForLoadState('networkidle');
    assert.deepEqual(await axeViolations(page), [], `${chain.slots.length} modules`);
    assert.deepEqual(errors, []);
    await page.close();
  }
});

test('the chain lays out at the default and the smallest editor size (screenshots)', async () => {
  fs.mkdirSync(SCREENSHOTS, { recursive: true });
  for (const viewport of [{ width: 1240, height: 820 }, { width: 900, height: 600 }]) {
    for (const [name, chain] of [['empty', { slots: [] }],
      ['full', { slots: FULL, status: FULL_STATUS, params: FULL_PARAMS, signedIn: true, models: FULL_MODELS }]]) {
      const shell = await openChain(Object.assign({ viewport }, chain));
      const { page, errors } = shell;
      await page.waitForLoadState('networkidle');
      const label = `${viewport.width}x${viewport.height}`;
      await page.screenshot({ path: path.join(SCREENSHOTS, `chain-${name}-${label}.png`) });
      const layout = await page.evaluate(() => {
        const box = (node) => node.getBoundingClientRect();
        const rail = document.getElementById('flow-rail');
        const inspector = document.querySelector('.inspector');
        const within = (inner, outer) => inner.left >= outer.left - 0.5 && inner.right <= outer.right + 0.5 &&
          inner.top >= outer.top - 0.5 && inner.bottom <= outer.bottom + 0.5;
        const screen = { left: 0, top: 0, right: innerWidth, bottom: innerHeight };
        return {
          overflow: [document.documentElement.scrollWidth > innerWidth, document.documentElement.scrollHeight > innerHeight],
          master: within(box(document.querySelector('#flow-master .knob')), screen),
          railScrolls: rail.scrollWidth > rail.clientWidth,
          // Nothing in the rail is cut off at the top or the bottom.
          tilesFit: [...rail.querySelectorAll('.flow-slot')].every((slot) => box(slot).top >= box(rail).top && box(slot).bottom <= box(rail).bottom),
          panelWide: inspector.scrollWidth <= inspector.clientWidth,
          // Controls of the panel stay within its width.
          panelParts: [...inspector.querySelectorAll('.knob, .move-cell, .chip, .band-strip, .spectrum-scale, .swap-head')]
            .filter((node) => box(node).right > box(inspector).right + 0.5 || box(node).left < box(inspector).left - 0.5)
            .map((node) => node.className),
          labelsApart: (() => {
            const labels = [...inspector.querySelectorAll('.panel-knobs .knob-label')].map(box);
            return labels.every((a, i) => labels.every((b, j) => i === j || a.right <= b.left + 0.5 || b.right <= a.left + 0.5 || a.bottom <= b.top || b.bottom <= a.top));
          })()
        };
      });
      assert.deepEqual(layout.overflow, [false, false], label);
      assert.equal(layout.master, true, label);
      assert.equal(layout.tilesFit, true, label);
      assert.equal(layout.panelWide, true, label);
      assert.deepEqual(layout.panelParts, [], label);
      assert.equal(layout.labelsApart, true, label);
      if (name === 'full') assert.equal(layout.railScrolls, viewport.width < 1400, `${label}: eight tiles and the rail`);
      assert.deepEqual(errors, []);
      await page.close();
    }
  }
});
