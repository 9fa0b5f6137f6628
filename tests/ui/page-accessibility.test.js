'use strict';
// axe-core's WCAG 2 A and AA rules over the page shell in headless Chromium,
// in the states the shell itself can show.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const harness = require('./browser-harness.js');
const { installFakeHost } = require('./fake-host.js');

const AXE = require.resolve('axe-core/axe.min.js');

const STATES = [
  { name: 'a browser preview', host: false, messages: [] },
  { name: 'waiting for the host', host: true, messages: [] },
  { name: 'signed out, with an error notice', host: true, messages: [
    ['auth', { configured: true, signedIn: false, libraryPath: '/Users/ana/Documents/Vantoli/Library' }],
    ['error', { message: 'Sign in to TONE3000 to apply captures.' }]] },
  { name: 'signed in, everything bypassed', host: true, messages: [
    ['auth', { configured: true, signedIn: true, libraryPath: '/Users/ana/Documents/Vantoli/Library' }],
    ['params', { bypass: true, output: 0, slots: [] }]] },
  { name: 'with no API key', host: true, messages: [['auth', { configured: false, signedIn: false, libraryPath: '' }]] }
];

test('the shell passes axe-core\'s WCAG 2 A and AA rules in every state it shows', async () => {
  await harness.withPage({}, async ({ page, origin, errors }) => {
    await page.emulateMedia({ reducedMotion: 'reduce' });
    for (const state of STATES) {
      if (state.host) await page.addInitScript(installFakeHost, {});
      await page.goto(origin + '/index.html');
      await page.evaluate((messages) => {
        for (const [name, payload] of messages) window.__fakeHost.dispatch(name, payload);
      }, state.messages);
      await page.evaluate(fs.readFileSync(AXE, 'utf8'));
      const violations = await page.evaluate(async () => {
        const result = await window.axe.run(document, { runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'] } });
        return result.violations.map((violation) => `${violation.id}: ${violation.nodes.map((node) => node.target.join(' ')).join(', ')}`);
      });
      assert.deepEqual(violations, [], state.name);
    }
    assert.deepEqual(errors, []);
  });
});
