'use strict';
/*
 * Headless Chromium for the page tests: Debian's chromium driven through
 * playwright-core, with the page files served from a loopback HTTP server.
 * Every request the page makes to anywhere else is aborted, so a test can
 * never reach the network.
 *
 *   const { withPage } = require('./browser-harness.js');
 *   await withPage({ files: { '/t.html': html } }, async ({ page, origin, errors }) => {
 *     await page.goto(origin + '/t.html');
 *   });
 */
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const http = require('node:http');

const UI_ROOT = path.resolve(__dirname, '..', '..', 'ui');
const CHROMIUM = process.env.VANTOLI_CHROMIUM || '/usr/bin/chromium';
const CHROMIUM_FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync'
];

// The page's pure modules, in the order the page loads them: taxonomy.js before
// the three that need it, since tone-view, search-rank and chain-ops take it from its global.
const PAGE_MODULES = ['formatting.js', 'taxonomy.js', 't3k-api.js', 'tone-view.js', 'search-rank.js', 'chain-ops.js'];

const CONTENT_TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.jpg': 'image/jpeg',
  '.json': 'application/json; charset=utf-8'
};

function contentType(file) {
  return CONTENT_TYPES[path.extname(file).toLowerCase()] || 'application/octet-stream';
}

/*
 * The file a path names under root, or null outside it. A bare file name
 * that is not in root itself is looked up in root/js/ too: the plug-in
 * serves every page file by its bare name, so the page asks for
 * "plugin.js", not "js/plugin.js".
 */
function pageFile(root, pathname) {
  const inside = (file) => file !== root && file.startsWith(root + path.sep);
  const file = path.resolve(root, '.' + pathname);
  if (!inside(file)) return null;
  const bare = pathname.lastIndexOf('/') === 0 ? pathname.slice(1) : '';
  if (bare !== '' && !fs.existsSync(file)) {
    const script = path.resolve(root, 'js', bare);
    if (inside(script) && fs.existsSync(script)) return script;
  }
  return file;
}

// What the page gets for img/KEY, as the plug-in serves cached catalogue
// artwork; a key starting "missing" answers 404, for the pages' fallbacks.
const ARTWORK = path.join(__dirname, 'fixtures', 'artwork.png');

/*
 * Serves `root` (the page folder by default) plus in-memory `files`
 * ({'/path': text}) on 127.0.0.1 at a free port, and artwork under /img/.
 * Paths outside root are 404.
 */
function startServer(options) {
  const root = path.resolve((options && options.root) || UI_ROOT);
  const files = (options && options.files) || {};
  const server = http.createServer((request, response) => {
    const pathname = decodeURIComponent(new URL(request.url, 'http://127.0.0.1').pathname);
    if (Object.prototype.hasOwnProperty.call(files, pathname)) {
      response.writeHead(200, { 'Content-Type': contentType(pathname), 'Cache-Control': 'no-store' });
      response.end(files[pathname]);
      return;
    }
    if (pathname.startsWith('/img/')) {
      if (pathname.startsWith('/img/missing')) {
        response.writeHead(404).end();
        return;
      }
      response.writeHead(200, { 'Content-Type': 'image/png', 'Cache-Control': 'no-store' });
      response.end(fs.readFileSync(ARTWORK));
      return;
    }
    const file = pageFile(root, pathname);
    if (!file) {
      response.writeHead(404).end();
      return;
    }
    fs.readFile(file, (error, data) => {
      if (error) {
        response.writeHead(404).end();
        return;
      }
      response.writeHead(200, { 'Content-Type': contentType(file), 'Cache-Control': 'no-store' });
      response.end(data);
    });
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const origin = `http://127.0.0.1:${server.address().port}`;
      resolve({
        origin,
        close() {
          if (typeof server.closeAllConnections === 'function') server.closeAllConnections();
          return new Promise((done) => server.close(() => done()));
        }
      });
    });
  });
}

function loadPlaywright() {
  try {
    return require('playwright-core');
  } catch (error) {
    throw new Error('The browser tests need playwright-core: run scripts/setup.sh (npm ci) first. ' + error.message);
  }
}

/* Launches headless Chromium with a fresh, temporary profile. */
async function launchBrowser() {
  if (!fs.existsSync(CHROMIUM)) {
    throw new Error(`No Chromium at ${CHROMIUM}: install Debian's chromium (scripts/setup.sh) or set VANTOLI_CHROMIUM`);
  }
  const { chromium } = loadPlaywright();
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'vantoli-chromium-'));
  // launchPersistentContext rather than launch, so the profile folder is ours to name and remove.
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_FLAGS,
    viewport: { width: 1280, height: 800 }
  });
  return {
    context,
    async close() {
      try {
        await context.close();
      } finally {
        fs.rmSync(profile, { recursive: true, force: true });
      }
    }
  };
}

/*
 * Opens a page that may only talk to `origin`. `errors` collects uncaught
 * page exceptions and console errors, so a test can assert there were none.
 */
async function openPage(browser, origin) {
  const page = await browser.context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  page.on('console', (message) => {
    if (message.type() === 'error') errors.push(message.text());
  });
  await page.route('**/*', (route) => {
    const url = route.request().url();
    if (url.startsWith(origin + '/') || url.startsWith('data:') || url.startsWith('blob:')) return route.continue();
    return route.abort('blockedbyclient');
  });
  return { page, errors };
}

/* Starts a server and a browser, runs fn({page, origin, errors}), and always cleans up. */
async function withPage(options, fn) {
  const server = await startServer(options);
  let browser = null;
  try {
    browser = await launchBrowser();
    const { page, errors } = await openPage(browser, server.origin);
    return await fn({ page, origin: server.origin, errors, browser });
  } finally {
    if (browser) await browser.close();
    await server.close();
  }
}

/*
 * One page server (with startServer's options) and one browser for a whole
 * test file: started before its first test (handed to `use`), closed after
 * its last.
 */
function shareServerAndBrowser(test, use, serverOptions) {
  let server = null;
  let browser = null;
  test.before(async () => {
    server = await startServer(serverOptions);
    browser = await launchBrowser();
    use(server, browser);
  });
  test.after(async () => {
    if (browser) await browser.close();
    if (server) await server.close();
  });
}

/* A minimal document loading the page modules in order from /js/. */
function modulesPage(options) {
  const before = (options && options.before) || '';
  const modules = (options && options.modules) || PAGE_MODULES;
  const scripts = modules.map((name) => `<script src="/js/${name}"></script>`).join('\n');
  return `<!doctype html>\n<html><head><meta charset="utf-8"><title>modules</title></head>\n` +
    `<body>\n${before}\n${scripts}\n</body></html>\n`;
}

module.exports = {
  UI_ROOT,
  CHROMIUM,
  CHROMIUM_FLAGS,
  PAGE_MODULES,
  startServer,
  launchBrowser,
  openPage,
  withPage,
  shareServerAndBrowser,
  modulesPage
};
