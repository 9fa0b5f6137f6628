'use strict';
// The page test harness itself: it serves only the page folder, and keeps the
// page away from every origin but its own.
const test = require('node:test');
const assert = require('node:assert/strict');
const http = require('node:http');
const harness = require('./browser-harness.js');

function get(origin, pathname) {
  return new Promise((resolve, reject) => {
    // A raw request path, so ".." reaches the server unnormalised.
    const request = http.request(origin + '/', { method: 'GET', path: pathname }, (response) => {
      let body = '';
      response.on('data', (chunk) => { body += chunk; });
      response.on('end', () => resolve({ status: response.statusCode, type: response.headers['content-type'], body }));
    });
    request.on('error', reject);
    request.end();
  });
}

const serveCases = [
  { path: '/js/chain-ops.js', status: 200, type: 'text/javascript; charset=utf-8' },
  { path: '/chain-ops.js', status: 200, type: 'text/javascript; charset=utf-8' },
  { path: '/index.html', status: 200, type: 'text/html; charset=utf-8' },
  { path: '/plugin.css', status: 200, type: 'text/css; charset=utf-8' },
  { path: '/missing.js', status: 404 },
  { path: '/%2e%2e/package.json', status: 404 },
  { path: '/inline.html', status: 200, type: 'text/html; charset=utf-8' },
  { path: '/js/missing.js', status: 404 },
  { path: '/../package.json', status: 404 },
  { path: '/js/%2e%2e/%2e%2e/package.json', status: 404 }
];

test('the server serves the page folder, page scripts by bare name, and nothing above it', async () => {
  const server = await harness.startServer({ files: { '/inline.html': '<p>x</p>' } });
  try {
    for (const tc of serveCases) {
      const answer = await get(server.origin, tc.path);
      assert.equal(answer.status, tc.status, tc.path);
      if (tc.type) assert.equal(answer.type, tc.type, tc.path);
    }
  } finally {
    await server.close();
  }
});

test('a page request to any other origin is blocked before it is sent', async () => {
  await harness.withPage({ files: { '/blank.html': '<!doctype html><title>x</title>' } }, async ({ page, origin }) => {
    await page.goto(origin + '/blank.html');
    const failures = [];
    page.on('requestfailed', (request) => failures.push([request.url(), request.failure().errorText]));
    const outcome = await page.evaluate(() => fetch('http://127.0.0.1:9/elsewhere').then(() => 'reached', () => 'failed'));
    assert.equal(outcome, 'failed');
    assert.equal(failures.length, 1);
    assert.equal(failures[0][0], 'http://127.0.0.1:9/elsewhere');
    assert.match(failures[0][1], /^net::ERR_BLOCKED_BY_CLIENT/);
    assert.equal(await page.evaluate(() => fetch('/blank.html').then((r) => r.status)), 200);
  });
});
