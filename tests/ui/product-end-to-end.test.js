'use strict';
/*
 * The whole product as a player meets it: the real page in headless Chromium,
 * served by vantoli-ui-harness (the real processor, its audio running at
 * real-time pace) talking to our stand-in of TONE3000. Everything is done
 * through the page's own controls; what the processor holds is read from the
 * native side's event stream (`params`, `chainStatus`), not from the page.
 */
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const harness = require('./browser-harness.js');
const native = require('./native-harness.js');
const { startStandIn, DEFAULT_CLIENT_ID } = require('../../tools/t3k-standin/standin.js');

const skip = native.unavailable() || false;

const near = (a, b) => typeof a === 'number' && Math.abs(a - b) < 1e-3;

/* The processor's latest parameter snapshot, as the native side last sent it. */
function latest(events, name) {
  for (let i = events.received.length - 1; i >= 0; i -= 1) {
    if (events.received[i].name === name) return events.received[i].payload;
  }
  return null;
}

/* Waits until the processor's own snapshot satisfies `accept`. */
async function processorParams(events, accept, what) {
  const now = latest(events, 'params');
  if (now && accept(now)) return now;
  return events.next('params', accept, 20000).catch((error) => {
    throw new Error(`${what}: ${error.message}; last params ${JSON.stringify(latest(events, 'params'))}`);
  });
}

/* Every state a slot went through, in order, from the chain status the native side sent. */
function slotStates(events, slot) {
  const states = [];
  for (const event of events.received) {
    if (event.name !== 'chainStatus') continue;
    const status = event.payload.slots[slot];
    const word = status ? status.state : 'none';
    if (states[states.length - 1] !== word) states.push(word);
  }
  return states;
}

async function waitForSlot(events, slot, accept, what) {
  const now = latest(events, 'chainStatus');
  if (now && now.slots[slot] && accept(now.slots[slot])) return now.slots[slot];
  const status = await events.next('chainStatus', (p) => p.slots[slot] && accept(p.slots[slot]), 30000).catch((error) => {
    throw new Error(`${what}: ${error.message}; states ${slotStates(events, slot).join(' → ')}`);
  });
  return status.slots[slot];
}

function chainOf(page) {
  return page.evaluate(() => Vantoli.state.chain.slots.map((entry) => (entry ? { path: entry.path, modelId: entry.modelId, name: entry.name } : null)));
}

test('a player signs in, browses, applies, swaps, re-applies offline, reorders, reloads and opens a file', { skip, timeout: 240000 }, async () => {
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'vantoli-product-'));
  const served = native.makeCapture(path.join(scratch, 'served.nam'), 'standard', 7);
  const local = native.makeCapture(path.join(scratch, 'My Own Amp.nam'), 'standard', 11);
  let service = await startStandIn({ modelFile: served });
  const run = await native.startHarness({
    args: ['--audio', '--t3k-origin', service.origin, '--t3k-client-id', DEFAULT_CLIENT_ID, '--sign-in', 'headless',
      '--pick-file', local]
  });
  const events = native.openEventStream(run);
  const browser = await harness.launchBrowser();
  try {
    await events.opened;
    const { page, errors } = await harness.openPage(browser, run.origin);
    await page.setViewportSize({ width: 1240, height: 820 });
    // Artwork is asked for before it is cached (404), and again once imageReady says it is;
    // any other refused request is a fault.
    const refused = [];
    page.on('response', (response) => {
      if (response.status() >= 400 && !new URL(response.url()).pathname.startsWith('/img/')) refused.push(response.url());
    });
    const statusIs = (text) => page.waitForFunction((t) => document.getElementById('status-text').textContent === t, text);
    await page.goto(run.url);
    await statusIs('Not signed in');

    // Sign in from the page's own button.
    await page.click('#auth-button');
    await statusIs('Signed in to TONE3000');
    const libraryPath = await page.evaluate(() => Vantoli.state.auth.libraryPath);
    assert.ok(libraryPath.startsWith(run.home), libraryPath);

    // Trending, then a search.
    await page.getByRole('tab', { name: 'Trending' }).click();
    await page.waitForFunction(() => Vantoli.state.view === 'trending' && document.querySelectorAll('#grid .card').length > 0 &&
      document.getElementById('grid').getAttribute('aria-busy') === 'false');
    await page.fill('#search', 'plexi');
    const plexi = page.locator('#grid .card[data-tone-id="t1"]');
    await plexi.waitFor();
    assert.equal(await page.evaluate(() => Vantoli.state.view), 'search');

    // Heart a tone: t1 is a favourite, so the heart takes it out, on the service too.
    const heart = page.locator('.heart[data-tone-id="t1"]');
    assert.equal(await heart.getAttribute('aria-pressed'), 'true');
    await heart.click();
    await page.waitForFunction(() => {
      const h = document.querySelector('.heart[data-tone-id="t1"]');
      return h && h.getAttribute('aria-pressed') === 'false' && !h.classList.contains('is-busy');
    });
    const requests = await (await fetch(`${service.origin}/__control/requests`)).json();
    assert.ok(requests.some((r) => r.method === 'DELETE' && r.path === '/api/v1/tones/t1/favorite'), 'the favourite reached the service');

    // A card click downloads the tone's best capture into the library and lands it in slot 1.
    await plexi.click();
    await page.waitForFunction(() => {
      const first = Vantoli.state.chain.slots[0];
      return first && first.modelId === 't1-a2';
    });
    let chain = await chainOf(page);
    assert.equal(chain[0].path, path.join(libraryPath, 'Plexi Crunch', 'Plexi Crunch A2.nam'));
    assert.deepEqual(fs.readFileSync(chain[0].path), fs.readFileSync(served));
    await waitForSlot(events, 0, (s) => s.state === 'ready', 'the downloaded capture loads');
    // Nothing but loading and then ready once the slot has a file; a load quicker than one
    // status tick goes straight to ready.
    const states = slotStates(events, 0);
    const filled = states.slice(states.findIndex((state) => state !== 'empty' && state !== 'none'));
    assert.ok(['loading,ready', 'ready'].includes(filled.join()), states.join(' → '));
    const tile = page.getByRole('button', { name: /^Module 1:/ });
    await page.waitForFunction(() => !/Loading/.test(document.getElementById('flow-rail').textContent));
    assert.ok(await tile.isVisible());

    // Drive up by one page (a twentieth of 48 dB), then swap for the tone's A1 capture: the drive stays.
    await page.getByRole('slider', { name: /DRIVE/ }).focus();
    await page.keyboard.press('PageUp');
    await processorParams(events, (p) => near(p.slots[0].input, 2.4), 'the drive reached the processor');
    await page.locator('.swap-row', { hasText: 'Plexi Crunch A1' }).click();
    await page.waitForFunction(() => Vantoli.state.chain.slots[0] && Vantoli.state.chain.slots[0].modelId === 't1-a1');
    await waitForSlot(events, 0, (s) => s.state === 'ready' && /A1/.test(s.name), 'the swapped capture loads');
    assert.ok(near(latest(events, 'params').slots[0].input, 2.4), 'a swap keeps the drive');

    // With the service gone, History still applies what is on disk.
    await service.close();
    service = null;
    await page.getByRole('tab', { name: 'History' }).click();
    await page.waitForFunction(() => Vantoli.state.history.length === 2 && document.querySelectorAll('#grid .history-apply').length === 2);
    // Newest first: the A1 swap, then the A2 the card click brought.
    await page.locator('#grid .history-apply').nth(1).click();
    await page.waitForFunction(() => Vantoli.state.chain.slots.length === 2);
    chain = await chainOf(page);
    assert.deepEqual([chain[1].modelId, chain[1].path], ['t1-a2', path.join(libraryPath, 'Plexi Crunch', 'Plexi Crunch A2.nam')]);
    await waitForSlot(events, 1, (s) => s.state === 'ready', 'the history entry loads without the network');

    // Reorder by dragging module 1 onto module 2: its drive goes with it, in the processor.
    await page.getByRole('button', { name: /^Module 1:/ }).dragTo(page.getByRole('button', { name: /^Module 2:/ }));
    await page.waitForFunction(() => Vantoli.state.chain.slots[1] && Vantoli.state.chain.slots[1].modelId === 't1-a1');
    await processorParams(events, (p) => near(p.slots[1].input, 2.4) && near(p.slots[0].input, 0), 'the drive followed its capture');

    // Remove module 1 (the history one): the A1 capture moves back to slot 1 with its drive.
    await page.getByRole('button', { name: 'Remove module 1' }).click();
    await page.waitForFunction(() => Vantoli.state.chain.slots.length === 1);
    await processorParams(events, (p) => near(p.slots[0].input, 2.4) && near(p.slots[1].input, 0), 'the drive followed on removal');

    await waitForSlot(events, 1, (s) => s.state === 'empty', 'the processor has the shorter chain');

    // A reload of the page shows the same chain.
    const before = await chainOf(page);
    await page.reload();
    await page.waitForFunction(() => Vantoli.state.chain.slots.length === 1 && document.querySelectorAll('#flow-rail .tile:not(.tile-empty)').length === 1)
      .catch(async (error) => {
        throw new Error(error.message + ' ' + JSON.stringify(await page.evaluate(() => [Vantoli.state.chain, document.getElementById('flow-rail').textContent])));
      });
    assert.deepEqual(await chainOf(page), before);

    // Open a capture of the player's own from disk into the empty slot, and hear it run:
    // automatic level only settles on audio that went through the slot.
    await page.locator('.tile-open').first().click();
    await page.waitForFunction(() => Vantoli.state.chain.slots[1] && /My Own Amp/.test(Vantoli.state.chain.slots[1].path));
    chain = await chainOf(page);
    assert.deepEqual([chain[1].path, chain[1].name], [local, 'My Own Amp']);
    await waitForSlot(events, 1, (s) => s.state === 'ready', 'the local capture loads');
    await page.getByRole('button', { name: /^Module 2:/ }).click();
    await page.getByRole('button', { name: 'Auto level' }).click();
    await processorParams(events, (p) => p.slots[1].autogain === true, 'auto level reached the processor');
    const settled = await waitForSlot(events, 1, (s) => s.autoGainSettled === true, 'the local capture plays');
    assert.ok(Number.isFinite(settled.autoGainDb));

    assert.deepEqual(refused, []);
    assert.deepEqual(errors.filter((message) => !/status of 404/.test(message)), []);
    await page.close();
  } finally {
    events.close();
    await browser.close();
    assert.deepEqual(await run.stop(), { code: 0, signal: null });
    if (service) await service.close();
    fs.rmSync(scratch, { recursive: true, force: true });
  }
});
