'use strict';
// The style rules the page's behaviour depends on, checked on the rendered
// page in headless Chromium, and the page's promise to load nothing but its
// own files. Screenshots of the shell at the editor's default and smallest
// sizes go to <build>/ui-screenshots/ for a person to look at.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const harness = require('./browser-harness.js');
const pageFiles = require('./page-files.js');
const { installFakeHost } = require('./fake-host.js');

const REPO = path.resolve(__dirname, '..', '..');
const SCREENSHOTS = path.resolve(REPO, process.env.VANTOLI_BUILD_DIR || 'build', 'ui-screenshots');
const PAGE_FILES = pageFiles.names;

let server;
let browser;

harness.shareServerAndBrowser(test, (started, launched) => {
  server = started;
  browser = launched;
});

async function openShell(options) {
  const settings = Object.assign({ host: true, viewport: { width: 1240, height: 820 } }, options);
  const { page, errors } = await harness.openPage(browser, server.origin);
  const requests = [];
  page.on('request', (request) => requests.push(request.url()));
  await page.setViewportSize(settings.viewport);
  if (settings.reducedMotion) await page.emulateMedia({ reducedMotion: settings.reducedMotion });
  if (settings.host) await page.addInitScript(installFakeHost, {});
  await page.goto(server.origin + '/index.html');
  return { page, errors, requests };
}

const near = (actual, expected, label) => assert.ok(Math.abs(actual - expected) < 0.5, `${label}: ${actual} is not ${expected}`);

test('a fixed 16 px root; only the module panel column follows the width, within its clamp', async () => {
  const cases = [
    // 36 % of the width, clamped to 21 rem … 33.75 rem.
    { viewport: { width: 900, height: 600 }, panel: 336 },
    { viewport: { width: 1240, height: 820 }, panel: 446.4 },
    { viewport: { width: 3000, height: 1400 }, panel: 540 }
  ];
  for (const tc of cases) {
    const { page, errors } = await openShell({ viewport: tc.viewport });
    const found = await page.evaluate(() => {
      const grid = document.getElementById('grid');
      for (let i = 0; i < 16; i++) grid.append(document.createElement('div'));
      const cells = [...grid.children].map((cell) => cell.getBoundingClientRect());
      return {
        root: getComputedStyle(document.documentElement).fontSize,
        panel: document.querySelector('.inspector').getBoundingClientRect().width,
        gridWidth: grid.getBoundingClientRect().width,
        gap: parseFloat(getComputedStyle(grid).columnGap),
        cellWidths: cells.map((cell) => cell.width),
        columns: new Set(cells.map((cell) => Math.round(cell.left))).size
      };
    });
    const label = `${tc.viewport.width} px`;
    assert.equal(found.root, '16px', label);
    near(found.panel, tc.panel, label);
    assert.ok(found.cellWidths.every((width) => width >= 200), `${label}: a grid column under 12.5 rem`);
    assert.equal(found.columns, Math.min(16, Math.floor((found.gridWidth + found.gap) / (200 + found.gap))), label);
    assert.deepEqual(errors, []);
    await page.close();
  }
});

test('the artwork band follows the window height within its clamp', async () => {
  const cases = [[600, 136], [820, 180.4], [1200, 228]];
  for (const [height, band] of cases) {
    const { page, errors } = await openShell({ viewport: { width: 1240, height } });
    const found = await page.evaluate(() => {
      const element = document.createElement('div');
      element.className = 'artwork-band';
      document.getElementById('inspector-body').append(element);
      return element.getBoundingClientRect().height;
    });
    near(found, band, `${height} px high`);
    assert.deepEqual(errors, []);
    await page.close();
  }
});

test('the connected lamp breathes from 0.55 to 1 over 2.6 s three times, then rests; reduced motion stops everything', async () => {
  const lamp = (page) => page.$eval('#status-dot', (dot) => {
    const style = getComputedStyle(dot);
    return [style.animationName, style.animationDuration, style.animationIterationCount];
  });
  const connected = await openShell();
  assert.deepEqual(await lamp(connected.page), ['lamp-breathe', '2.6s', '3']);
  const frames = await connected.page.evaluate(() => {
    for (const sheet of document.styleSheets) {
      for (const rule of sheet.cssRules) {
        if (rule.type === CSSRule.KEYFRAMES_RULE && rule.name === 'lamp-breathe') {
          return [...rule.cssRules].map((frame) => [frame.keyText, frame.style.opacity]);
        }
      }
    }
    return null;
  });
  assert.deepEqual(frames, [['0%, 100%', '0.55'], ['50%', '1']]);
  const moving = await connected.page.evaluate(() => document.getAnimations().map((animation) => animation.animationName));
  assert.deepEqual(moving, ['lamp-breathe'], 'something else moves on its own');
  // A window left open draws nothing once the lamp has settled: no endless animation.
  const ends = await connected.page.evaluate(() => document.getAnimations().map((animation) => Math.round(animation.effect.getComputedTiming().endTime)));
  assert.deepEqual(ends, [7800]);
  await connected.page.close();

  const preview = await openShell({ host: false });
  assert.equal((await lamp(preview.page))[0], 'none');
  await preview.page.close();

  const still = await openShell({ reducedMotion: 'reduce' });
  assert.equal((await lamp(still.page))[0], 'none');
  const quiet = await still.page.evaluate(() => {
    const bar = document.createElement('div');
    bar.className = 'loading-bar';
    document.getElementById('flow-rail').append(bar);
    const crawl = getComputedStyle(bar, '::after');
    return {
      crawl: crawl.animationName,
      fullWidth: Math.abs(parseFloat(crawl.width) - bar.getBoundingClientRect().width) < 0.5,
      tab: getComputedStyle(document.querySelector('.tab')).transitionDuration,
      grid: getComputedStyle(document.getElementById('grid')).transitionDuration,
      running: document.getAnimations().length
    };
  });
  assert.deepEqual(quiet, { crawl: 'none', fullWidth: true, tab: '0s', grid: '0s', running: 0 });
  assert.deepEqual([...connected.errors, ...preview.errors, ...still.errors], []);
  await still.page.close();
});

test('keyboard focus draws a 2 px outline', async () => {
  const { page, errors } = await openShell();
  await page.keyboard.press('Tab');
  const focus = await page.evaluate(() => {
    const style = getComputedStyle(document.activeElement);
    return [document.activeElement.textContent, style.outlineStyle, style.outlineWidth];
  });
  // The auth button waits for the host's answer, so the first stop is the first tab.
  assert.deepEqual(focus, ['Trending', 'solid', '2px']);
  assert.deepEqual(errors, []);
  await page.close();
});

test('the character figure is one line drawing in the text colour: 30 px in the top bar, 52 on the empty panel, 26 on an empty slot', async () => {
  const { page, errors } = await openShell();
  const figure = await page.evaluate(() => {
    const symbol = document.querySelector('symbol#figure');
    const shapes = [...symbol.querySelectorAll('path, line, polyline, polygon, circle, ellipse, rect')];
    const mark = document.querySelector('.topbar svg use[href="#figure"]').closest('svg');
    const box = mark.getBoundingClientRect();
    return {
      namespace: symbol.namespaceURI,
      shapes: shapes.length,
      fills: [...new Set(shapes.map((shape) => getComputedStyle(shape).fill))],
      inTextColour: shapes.every((shape) => getComputedStyle(shape).stroke === getComputedStyle(shape).color),
      caps: [...new Set(shapes.map((shape) => getComputedStyle(shape).strokeLinecap))],
      widths: [...new Set(shapes.map((shape) => getComputedStyle(shape).strokeWidth))],
      strokeAttribute: symbol.querySelector('[stroke]').getAttribute('stroke'),
      size: [box.width, box.height],
      uses: [...document.querySelectorAll('use')].map((use) => {
        const drawn = use.closest('svg').getBoundingClientRect();
        return [use.getAttribute('href'), drawn.width, drawn.height];
      })
    };
  });
  assert.equal(figure.namespace, 'http://www.w3.org/2000/svg');
  assert.ok(figure.shapes >= 1);
  assert.deepEqual(figure.fills, ['none']);
  assert.equal(figure.inTextColour, true);
  assert.equal(figure.strokeAttribute, 'currentColor');
  assert.deepEqual(figure.caps, ['round']);
  assert.equal(figure.widths.length, 1);
  assert.deepEqual(figure.size, [30, 30]);
  assert.deepEqual(figure.uses, [['#figure', 30, 30], ['#figure', 52, 52], ['#figure', 26, 26]]);
  assert.deepEqual(errors, []);
  await page.close();
});

test('the page loads its own eight files and nothing else: no fonts, no remote URLs', async () => {
  const { page, errors, requests } = await openShell();
  await page.evaluate(() => window.__fakeHost.dispatch('auth',
    { configured: true, signedIn: false, libraryPath: '/Users/ana/Documents/Vantoli/Library' }));
  await page.waitForLoadState('networkidle');
  const origin = server.origin + '/';
  assert.deepEqual(requests.filter((url) => !url.startsWith(origin)), []);
  const names = requests.map((url) => new URL(url).pathname.slice(1)).sort();
  assert.deepEqual(names, PAGE_FILES.slice().sort());
  const fonts = await page.evaluate(() => {
    let faces = 0;
    for (const sheet of document.styleSheets) {
      for (const rule of sheet.cssRules) if (rule.type === CSSRule.FONT_FACE_RULE) faces += 1;
    }
    return [document.fonts.size, faces];
  });
  assert.deepEqual(fonts, [0, 0]);
  for (const entry of pageFiles.entries) {
    const file = path.basename(entry);
    const text = fs.readFileSync(path.join(harness.UI_ROOT, entry), 'utf8');
    if (file === 'plugin.css') assert.ok(!/url\(|@import/.test(text), 'the style sheet refers to another file');
    if (file === 'plugin.js' || file.startsWith('page-')) {
      assert.ok(!/\b(fetch|XMLHttpRequest|WebSocket|EventSource|sendBeacon)\b/.test(text), file + ' reaches for the network');
      assert.ok(!/innerHTML|outerHTML|insertAdjacentHTML|document\.write/.test(text), file + ' writes markup');
    }
  }
  // And the page forbids itself any connection but to the server that served it (the
  // loopback transport's bridge talks to it), whatever a later script tries.
  const attempt = await page.evaluate(() => fetch('http://127.0.0.1:9/elsewhere').then(() => 'reached', () => 'refused'));
  assert.equal(attempt, 'refused');
  assert.ok(errors.length > 0 && errors.every((message) => /Content Security Policy/.test(message)), errors.join('\n'));
  await page.close();
});

test('the shell lays out at the default and the smallest editor size (screenshots)', async () => {
  fs.mkdirSync(SCREENSHOTS, { recursive: true });
  for (const viewport of [{ width: 1240, height: 820 }, { width: 900, height: 600 }]) {
    const { page, errors } = await openShell({ viewport, reducedMotion: 'reduce' });
    await page.evaluate(() => {
      window.__fakeHost.dispatch('auth', { configured: true, signedIn: true, libraryPath: '/Users/ana/Documents/Vantoli/Library' });
      window.__fakeHost.dispatch('params', { bypass: true, output: 0, slots: [] });
      window.__fakeHost.dispatch('error', { message: 'The TONE3000 service did not answer. Check the connection and try again.' });
    });
    const label = `${viewport.width}x${viewport.height}`;
    await page.screenshot({ path: path.join(SCREENSHOTS, `shell-${label}.png`) });
    const layout = await page.evaluate(() => {
      const box = (selector) => document.querySelector(selector).getBoundingClientRect();
      const inside = (selector) => {
        const rect = box(selector);
        return rect.left >= 0 && rect.top >= 0 && rect.right <= innerWidth + 0.5 && rect.bottom <= innerHeight + 0.5;
      };
      return {
        overflow: [document.documentElement.scrollWidth > innerWidth, document.documentElement.scrollHeight > innerHeight],
        inside: ['.topbar', '.browse', '.inspector', '.flow', '#auth-button', '#status', '#search', '#bypass',
          '#notice', '#flow-master'].filter((selector) => !inside(selector)),
        stacked: box('.topbar').bottom <= box('.workspace').top + 0.5 && box('.workspace').bottom <= box('.flow').top + 0.5,
        beside: box('.browse').right <= box('.inspector').left + 0.5,
        tabsOneLine: new Set([...document.querySelectorAll('.tab')].map((tab) => Math.round(tab.getBoundingClientRect().top))).size,
        statusClipped: (() => {
          const text = document.getElementById('status-text');
          return text.scrollWidth > text.clientWidth;
        })(),
        results: box('.results').height
      };
    });
    assert.deepEqual(layout.overflow, [false, false], label);
    assert.deepEqual(layout.inside, [], label);
    assert.ok(layout.stacked && layout.beside, label);
    assert.equal(layout.tabsOneLine, 1, label);
    assert.equal(layout.statusClipped, false, label);
    assert.ok(layout.results >= 150, `${label}: the results area is ${layout.results} px high`);
    assert.deepEqual(errors, []);
    await page.close();
  }
});
