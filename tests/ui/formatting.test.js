'use strict';
// The page's number formats (formatting.js) and the catalogue path rule
// (t3k-api.js), loaded from the very files the page runs.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadModule } = require('./load-module.js');

const format = loadModule('formatting.js');
const { catalogPath } = loadModule('t3k-api.js');

const MINUS = '\u2212';
const DASH = '\u2014';

function checkTable(fn, cases) {
  for (const [input, expected] of cases) {
    assert.equal(fn(input), expected, `${fn.name}(${JSON.stringify(input)})`);
  }
}

test('formatting.js under Node exports the formats and nothing else', () => {
  assert.deepEqual(Object.keys(format).sort(),
    ['countOf', 'formatDb', 'formatDbUnit', 'formatFrequency', 'formatQuality', 'formatRelativeTime']);
  assert.ok(Object.isFrozen(format));
  assert.equal(typeof globalThis.Vantoli, 'undefined');
});

test('dB readouts use the true minus sign, one decimal and no sign at zero', () => {
  checkTable(format.formatDb, [
    [-3, `${MINUS}3.0`],
    [0, '0.0'],
    [-0, '0.0'],
    [6, '+6.0'],
    [2.25, '+2.3'],
    [-24, `${MINUS}24.0`],
    [0.04, '0.0'],
    [-0.04, '0.0'],
    [-0.05, `${MINUS}0.1`],
    [NaN, '0.0'],
    [Infinity, '0.0'],
    ['6', '0.0'],
    [null, '0.0'],
    [undefined, '0.0']
  ]);
  checkTable(format.formatDbUnit, [
    [-3, `${MINUS}3.0 dB`],
    [0, '0.0 dB'],
    [12.34, '+12.3 dB'],
    ['x', '0.0 dB']
  ]);
  assert.ok(!format.formatDb(-3).includes('-'), 'a hyphen stands in for the minus sign');
});

test('quality reads Full, Eco or a percentage', () => {
  checkTable(format.formatQuality, [
    [0.9995, 'Full'],
    [1, 'Full'],
    [0.999, 'Full'],
    [0.5, 'Eco'],
    [0, 'Eco'],
    [0.73, '73%'],
    [0.501, '50%'],
    [0.9985, '100%'],
    [NaN, DASH],
    [Infinity, DASH],
    [undefined, DASH],
    ['0.7', DASH]
  ]);
});

test('frequencies read in Hz below 1000 and in kHz above', () => {
  checkTable(format.formatFrequency, [
    [2000, '2.0 kHz'],
    [12000, '12 kHz'],
    [199.6, '200 Hz'],
    [20, '20 Hz'],
    [1000, '1.0 kHz'],
    [999.6, '1.0 kHz'],
    [9949, '9.9 kHz'],
    [9960, '10 kHz'],
    [10000, '10 kHz'],
    [20000, '20 kHz'],
    [NaN, DASH]
  ]);
});

test('relative times round step by step', () => {
  const now = Date.UTC(2026, 11, 12, 12, 0, 0);
  const MINUTE = 60000;
  const HOUR = 60 * MINUTE;
  const DAY = 24 * HOUR;
  const cases = [
    [now - 90 * MINUTE, '2 hours ago'],
    [now - 36 * HOUR, '2 days ago'],
    [now - 10 * DAY, 'last week'],
    [now - 20 * 1000, 'just now'],
    [now + 5 * MINUTE, 'just now'],
    [now - 5 * MINUTE, '5 min ago'],
    [now - 59 * MINUTE, '59 min ago'],
    [now - 60 * MINUTE, 'an hour ago'],
    [now - 89 * MINUTE, 'an hour ago'],
    [now - 23 * HOUR, '23 hours ago'],
    [now - 24 * HOUR, 'yesterday'],
    [now - 6 * DAY, '6 days ago'],
    [now - 7 * DAY, 'last week'],
    [now - 14 * DAY, '2 weeks ago'],
    [now - 59 * DAY, '8 weeks ago'],
    [now - 60 * DAY, '2 months ago'],
    [now - 400 * DAY, '13 months ago'],
    [String(now - 5 * MINUTE), '5 min ago'],
    [0, ''],
    [-1, ''],
    [NaN, ''],
    [null, ''],
    ['', ''],
    ['soon', '']
  ];
  for (const [stamp, expected] of cases) {
    assert.equal(format.formatRelativeTime(stamp, now), expected, `${(now - stamp) / MINUTE} minutes`);
  }
  assert.equal(format.formatRelativeTime(Date.now() - 3 * 60000), '3 min ago', 'the clock is the default');
});

test('counts pick the singular for one and the plural otherwise', () => {
  const cases = [
    [[1, 'capture', 'captures'], '1 capture'],
    [[0, 'capture', 'captures'], '0 captures'],
    [[24, 'result', 'results'], '24 results'],
    [[1, 'slot free', 'slots free'], '1 slot free'],
    [[3, 'module'], '3 modules']
  ];
  for (const [args, expected] of cases) assert.equal(format.countOf(...args), expected);
});

test('only URLs under the API base become catalogue paths', () => {
  const BASE = 'https://www.tone3000.com/api/v1';
  const cases = [
    [`${BASE}/tones/trending`, '/tones/trending'],
    [`${BASE}/tones/trending?gear=amp`, '/tones/trending?gear=amp'],
    [`${BASE}/tones/search?query=plexi%20crunch&page=2`, '/tones/search?query=plexi%20crunch&page=2'],
    ['https://elsewhere.example/api/v1/tones/trending', ''],
    [`https://www.tone3000.com/api/v1evil/tones`, ''],
    [`http://www.tone3000.com/api/v1/tones/trending`, ''],
    [BASE, ''],
    ['/tones/trending', ''],
    ['', ''],
    [null, ''],
    [42, '']
  ];
  for (const [url, expected] of cases) assert.equal(catalogPath(url, BASE), expected, String(url));
  assert.equal(catalogPath(`${BASE}/tones/trending`, ''), '', 'an empty base lets nothing through');
});
