'use strict';
// The pure modules run unchanged in a real page: loaded by script tags in the
// page's order, each installs its one global and agrees with its Node self.
const test = require('node:test');
const assert = require('node:assert/strict');
const harness = require('./browser-harness.js');
const { loadModule } = require('./load-module.js');

const GLOBALS = {
  'formatting.js': 'VantoliFormatting',
  'taxonomy.js': 'VantoliTaxonomy',
  't3k-api.js': 'VantoliT3K',
  'tone-view.js': 'VantoliToneView',
  'search-rank.js': 'VantoliSearchRank',
  'chain-ops.js': 'VantoliChainOps'
};

// Calls made in Node and in the page; their JSON must match exactly.
const PROBES = [
  ['VantoliTaxonomy', 'normaliseGear', ['Full-Rig']],
  ['VantoliTaxonomy', 'toNumber', [' 2.5 ']],
  ['VantoliTaxonomy', 'asList', ['Orbit']],
  ['VantoliT3K', 'searchUrls', [{ query: 'plexi', format: 'any', gears: ['amp', 'pedal'], pageSize: 99 }]],
  ['VantoliT3K', 'parseRedirect', ['http://127.0.0.1:3001/callback?code=a%2Bb&state=x+y&canceled=true']],
  ['VantoliToneView', 'summarise', [{ id: 7, title: 'T3K-Null', gear: 'amp_cab', makes: ['Orbit Plexi'],
    tags: ['nam', 'plexi', 'crunch'], a2Count: 1, irsCount: 3, downloads: 6337 }]],
  ['VantoliToneView', 'orderModels', [[{ id: 'x', architecture: '1' }, { id: 'y', isIr: true }, { id: 'z', architecture: '2' }]]],
  ['VantoliSearchRank', 'rank', [[{ id: 1, title: 'Tweed' }, { id: 2, title: 'Plexi', makes: ['Orbit Plexi'], a2Count: 1 }], 'plexi']],
  ['VantoliChainOps', 'move', [[{ path: '/a' }, { path: '/b' }, { path: '/c' }, { path: '/d' }], 0, 9]],
  ['VantoliFormatting', 'formatFrequency', [999.6]],
  ['VantoliChainOps', 'paramWrites', [[{ trim: -6 }, { trim: 0 }], [1, 0, 2, 3, 4, 5, 6, 7]]]
];

// Modules that take taxonomy.js from the page; each must be loaded after it.
const NEEDS_TAXONOMY = ['tone-view.js', 'search-rank.js', 'chain-ops.js'];
const outOfOrderPath = (file) => `/before-taxonomy/${file}.html`;

const NODE_MODULES = {};
for (const [file, name] of Object.entries(GLOBALS)) NODE_MODULES[name] = loadModule(file);

let server;
let browser;

test.before(async () => {
  server = await harness.startServer({
    files: {
      '/modules.html': harness.modulesPage(),
      '/stand-in.html': harness.modulesPage({
        before: '<script>window.VANTOLI_T3K_ORIGIN = "http://127.0.0.1:8931";</script>'
      }),
      ...Object.fromEntries(NEEDS_TAXONOMY.map((file) =>
        [outOfOrderPath(file), harness.modulesPage({ modules: [file, 'taxonomy.js'] })]))
    }
  });
  browser = await harness.launchBrowser();
});

test.after(async () => {
  if (browser) await browser.close();
  if (server) await server.close();
});

async function open(pathname) {
  const { page, errors } = await harness.openPage(browser, server.origin);
  await page.goto(server.origin + pathname);
  return { page, errors };
}

test('the pure modules load in page order and install their globals', async () => {
  const { page, errors } = await open('/modules.html');
  const found = await page.evaluate((names) => names.map((name) => ({
    name,
    type: typeof window[name],
    frozen: Object.isFrozen(window[name]),
    keys: window[name] ? Object.keys(window[name]).sort() : []
  })), Object.values(GLOBALS));
  for (const entry of found) {
    assert.equal(entry.type, 'object', `${entry.name} is missing`);
    assert.ok(entry.frozen, `${entry.name} can be changed by the page`);
    assert.deepEqual(entry.keys, Object.keys(NODE_MODULES[entry.name]).sort(), `${entry.name} differs from its Node export`);
  }
  assert.deepEqual(await page.evaluate(() => [typeof module, typeof exports, typeof require]), ['undefined', 'undefined', 'undefined']);
  assert.equal(await page.evaluate(() => document.body.children.length), harness.PAGE_MODULES.length);
  assert.deepEqual(errors, []);
  await page.close();
});

test('the modules answer in the page exactly as under Node', async () => {
  const { page, errors } = await open('/modules.html');
  const inPage = await page.evaluate((probes) => probes.map(([name, fn, args]) =>
    JSON.stringify(window[name][fn].apply(null, args))), PROBES);
  const inNode = PROBES.map(([name, fn, args]) => JSON.stringify(NODE_MODULES[name][fn].apply(null, args)));
  assert.deepEqual(inPage, inNode);
  assert.equal(await page.evaluate(() => VantoliT3K.BASE), 'https://www.tone3000.com/api/v1');
  assert.deepEqual(errors, []);
  await page.close();
});

test('a global set before the scripts points the page at a local stand-in', async () => {
  const { page, errors } = await open('/stand-in.html');
  assert.deepEqual(await page.evaluate(() => [VantoliT3K.BASE, VantoliT3K.trendingUrl('amp')]),
    ['http://127.0.0.1:8931/api/v1', 'http://127.0.0.1:8931/api/v1/tones/trending?gear=amp']);
  assert.deepEqual(errors, []);
  await page.close();
});

for (const file of NEEDS_TAXONOMY) {
  test(`${file} loaded before taxonomy says what is missing`, async () => {
    const { page, errors } = await open(outOfOrderPath(file));
    assert.equal(await page.evaluate((name) => typeof window[name], GLOBALS[file]), 'undefined');
    assert.equal(await page.evaluate(() => typeof window.VantoliTaxonomy), 'object');
    assert.ok(errors.some((message) => message.includes(`${file} needs taxonomy.js loaded first`)), errors.join('\n'));
    await page.close();
  });
}
