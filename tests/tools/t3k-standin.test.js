'use strict';
// The TONE3000 stand-in's own contract: the client tests rely on every fault and
// every check here, so a stand-in that quietly accepts a bad verifier or forgets to
// rotate a refresh token would let client faults through.
const test = require('node:test');
const assert = require('node:assert/strict');
const http = require('node:http');
const path = require('node:path');
const crypto = require('node:crypto');
const { spawn } = require('node:child_process');

const SCRIPT = path.join(__dirname, '..', '..', 'tools', 't3k-standin', 'standin.js');
const { startStandIn, DEFAULT_CLIENT_ID } = require(SCRIPT);

const REDIRECT_URI = 'http://127.0.0.1:9/callback';

// One request, no redirect following. Resolves even when the server cuts the answer
// short: `complete` says whether the whole announced body arrived.
function request(origin, method, pathname, { token, body, form, headers = {} } = {}) {
  return new Promise((resolve, reject) => {
    const allHeaders = { ...headers };
    if (token) allHeaders.Authorization = 'Bearer ' + token;
    let payload = body;
    if (form) {
      payload = new URLSearchParams(form).toString();
      allHeaders['Content-Type'] = 'application/x-www-form-urlencoded';
    }
    const req = http.request(origin + pathname, { method, headers: allHeaders }, (res) => {
      const chunks = [];
      res.on('data', (chunk) => chunks.push(chunk));
      res.on('error', () => {});
      res.on('close', () => {
        const bytes = Buffer.concat(chunks);
        let json;
        try { json = JSON.parse(bytes.toString('utf8')); } catch (e) { json = undefined; }
        resolve({ status: res.statusCode, headers: res.headers, bytes, json, complete: res.complete, chunks: chunks.length });
      });
    });
    req.on('error', reject);
    req.end(payload);
  });
}

function challengeOf(verifier) {
  return crypto.createHash('sha256').update(verifier).digest('base64url');
}

async function withStandIn(fn, options) {
  const standIn = await startStandIn(options);
  try {
    await fn(standIn, (method, pathname, extra) => request(standIn.origin, method, pathname, extra));
  } finally {
    await standIn.close();
  }
}

// Walks authorize -> consent -> redirect_uri and returns the callback's query.
async function authorizeOnce(call, { verifier = 'v'.repeat(43), state = 'state-1234', params = {} } = {}) {
  const query = new URLSearchParams({
    client_id: DEFAULT_CLIENT_ID, redirect_uri: REDIRECT_URI, response_type: 'code',
    code_challenge: challengeOf(verifier), code_challenge_method: 'S256', state, ...params
  });
  const first = await call('GET', '/api/v1/oauth/authorize?' + query);
  assert.equal(first.status, 302, JSON.stringify(first.json));
  const consentUrl = new URL(first.headers.location);
  assert.equal(consentUrl.pathname, '/api/v1/oauth/consent');
  const second = await call('GET', consentUrl.pathname + consentUrl.search);
  assert.equal(second.status, 302);
  assert.ok(second.headers.location.startsWith(REDIRECT_URI + '?'), second.headers.location);
  return new URL(second.headers.location).searchParams;
}

async function signIn(call, verifier = 'w'.repeat(43)) {
  const code = (await authorizeOnce(call, { verifier })).get('code');
  const answer = await call('POST', '/api/v1/oauth/token', {
    form: { grant_type: 'authorization_code', code, code_verifier: verifier, redirect_uri: REDIRECT_URI, client_id: DEFAULT_CLIENT_ID }
  });
  assert.equal(answer.status, 200, JSON.stringify(answer.json));
  return answer.json;
}

test('authorize checks its parameters before it redirects', async () => {
  await withStandIn(async (standIn, call) => {
    const good = { client_id: DEFAULT_CLIENT_ID, redirect_uri: REDIRECT_URI, response_type: 'code',
      code_challenge: challengeOf('x'.repeat(43)), code_challenge_method: 'S256', state: 's' };
    const cases = [
      { change: { client_id: 'someone-else' }, error: 'invalid_client' },
      { change: { client_id: undefined }, error: 'invalid_request' },
      { change: { redirect_uri: undefined }, error: 'invalid_request' },
      { change: { response_type: 'token' }, error: 'unsupported_response_type' },
      { change: { code_challenge_method: 'plain' }, error: 'invalid_request' },
      { change: { code_challenge: 'short' }, error: 'invalid_request' },
      { change: { state: undefined }, error: 'invalid_request' }
    ];
    for (const c of cases) {
      const params = { ...good, ...c.change };
      for (const key of Object.keys(params)) if (params[key] === undefined) delete params[key];
      const answer = await call('GET', '/api/v1/oauth/authorize?' + new URLSearchParams(params));
      assert.equal(answer.status, 400, JSON.stringify(c.change));
      assert.equal(answer.headers['content-type'], 'application/json');
      assert.equal(answer.json.error, c.error, JSON.stringify(c.change));
    }
  });
});

test('the authorize setting chooses what reaches the redirect URI', async () => {
  await withStandIn(async (standIn, call) => {
    const cases = [
      { authorize: 'code', want: (q) => q.get('code') && q.get('state') === 'abcd' },
      { authorize: 'error', want: (q) => q.get('error') === 'access_denied' && !q.has('code') },
      { authorize: 'error:server_error', want: (q) => q.get('error') === 'server_error' && !q.has('code') },
      { authorize: 'canceled', want: (q) => q.get('canceled') === 'true' && q.get('error') === 'access_denied' },
      { authorize: 'bad-state', want: (q) => q.get('code') && q.get('state').length === 4 && q.get('state') !== 'abcd' },
      { authorize: 'long-state', want: (q) => q.get('code') && q.get('state') === 'abcdx' },
      { authorize: 'no-code', want: (q) => [...q.keys()].join() === 'state' && q.get('state') === 'abcd' }
    ];
    for (const c of cases) {
      assert.equal((await call('POST', '/__control', { body: JSON.stringify({ authorize: c.authorize }) })).status, 200);
      const query = await authorizeOnce(call, { state: 'abcd' });
      assert.ok(c.want(query), c.authorize + ' gave ' + query);
    }
  });
});

test('the code exchange verifies the PKCE verifier, the redirect URI and the client, once per code', async () => {
  await withStandIn(async (standIn, call) => {
    const verifier = 'dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk';
    const exchange = async (change) => {
      const code = (await authorizeOnce(call, { verifier })).get('code');
      const form = { grant_type: 'authorization_code', code, code_verifier: verifier, redirect_uri: REDIRECT_URI,
        client_id: DEFAULT_CLIENT_ID, ...change };
      return { code, answer: await call('POST', '/api/v1/oauth/token', { form }) };
    };
    const failures = [
      { change: { code_verifier: verifier.slice(0, -1) + 'j' }, status: 400, error: 'invalid_grant' },
      { change: { code_verifier: challengeOf(verifier) }, status: 400, error: 'invalid_grant' },
      { change: { redirect_uri: REDIRECT_URI + '/other' }, status: 400, error: 'invalid_grant' },
      { change: { code: 'not-a-code' }, status: 400, error: 'invalid_grant' },
      { change: { client_id: 'someone-else' }, status: 400, error: 'invalid_client' },
      { change: { grant_type: 'password' }, status: 400, error: 'unsupported_grant_type' }
    ];
    for (const f of failures) {
      const { answer } = await exchange(f.change);
      assert.equal(answer.status, f.status, JSON.stringify(f.change));
      assert.equal(answer.json.error, f.error, JSON.stringify(f.change));
    }

    const { code, answer } = await exchange({});
    assert.equal(answer.status, 200);
    assert.equal(answer.headers['content-type'], 'application/json');
    assert.match(answer.json.access_token, /^[0-9a-f]{16,}$/);
    assert.match(answer.json.refresh_token, /^[0-9a-f]{16,}$/);
    assert.deepEqual([answer.json.token_type, answer.json.scope, answer.json.expires_in], ['Bearer', 'read write', 3600]);
    const again = await call('POST', '/api/v1/oauth/token', { form: { grant_type: 'authorization_code', code,
      code_verifier: verifier, redirect_uri: REDIRECT_URI, client_id: DEFAULT_CLIENT_ID } });
    assert.equal(again.json.error, 'invalid_grant', 'a code works once');
    assert.equal(standIn.state.grants, 1);
  });
});

test('refresh rotates the refresh token unless told otherwise, and access tokens expire', async () => {
  await withStandIn(async (standIn, call) => {
    const refresh = (refreshToken) => call('POST', '/api/v1/oauth/token',
      { form: { grant_type: 'refresh_token', refresh_token: refreshToken, client_id: DEFAULT_CLIENT_ID } });
    const favourites = (token) => call('GET', '/api/v1/tones/favorited', { token });
    const expiredAnswer = { error: 'invalid_token', error_description: 'The access token expired' };

    const first = await signIn(call);
    const rotated = await refresh(first.refresh_token);
    assert.equal(rotated.status, 200);
    assert.notEqual(rotated.json.refresh_token, first.refresh_token);
    assert.notEqual(rotated.json.access_token, first.access_token);
    assert.equal((await refresh(first.refresh_token)).json.error, 'invalid_grant', 'the old refresh token is spent');
    assert.equal((await favourites(rotated.json.access_token)).status, 200);

    await call('POST', '/__control', { body: JSON.stringify({ refresh: 'omit-refresh-token' }) });
    const kept = await refresh(rotated.json.refresh_token);
    assert.equal(kept.status, 200);
    assert.ok(!('refresh_token' in kept.json));
    assert.equal((await refresh(rotated.json.refresh_token)).status, 200, 'the old refresh token still works');

    for (const [setting, status, error] of [['503', 503, 'temporarily_unavailable'], ['400', 400, 'invalid_grant']]) {
      await call('POST', '/__control', { body: JSON.stringify({ refresh: setting }) });
      const answer = await refresh(rotated.json.refresh_token);
      assert.deepEqual([answer.status, answer.json.error], [status, error]);
    }
    await call('POST', '/__control', { body: JSON.stringify({ refresh: 'ok' }) });
    assert.equal((await refresh('unknown')).json.error, 'invalid_grant');

    const expireAll = await call('POST', '/__control/expire-tokens');
    assert.equal(expireAll.status, 200);
    const afterExpiry = await favourites(kept.json.access_token);
    assert.equal(afterExpiry.status, 401);
    assert.deepEqual(afterExpiry.json, expiredAnswer);

    for (const [expiresIn, wantKey, wantValid] of [[0, 0, false], [-5, -5, false], ['omit', undefined, true], [60, 60, true]]) {
      await call('POST', '/__control', { body: JSON.stringify({ expiresIn }) });
      const tokens = await signIn(call);
      assert.equal(tokens.expires_in, wantKey, 'expiresIn ' + expiresIn);
      assert.equal('expires_in' in tokens, wantKey !== undefined);
      assert.equal((await favourites(tokens.access_token)).status, wantValid ? 200 : 401, 'expiresIn ' + expiresIn);
    }
  });
});

test('lists page with their own caps and orders', async () => {
  await withStandIn(async (standIn, call) => {
    const token = (await signIn(call)).access_token;
    const cases = [
      { path: '/api/v1/tones/search', total: 60, page_size: 24, total_pages: 3, ids: ['t1', 't24'] },
      { path: '/api/v1/tones/search?page=3', total: 60, page_size: 24, total_pages: 3, ids: ['t49', 't60'] },
      { path: '/api/v1/tones/search?page_size=50&format=ir&sort=newest', total: 60, page_size: 25, total_pages: 3, ids: ['t1', 't25'] },
      { path: '/api/v1/tones/search?page=9&page_size=25', total: 60, page_size: 25, total_pages: 3, ids: [] },
      { path: '/api/v1/tones/search?query=PLEXI', total: 1, page_size: 24, total_pages: 1, ids: ['t1', 't1'] },
      { path: '/api/v1/tones/search?query=ONE%204', total: 10, page_size: 24, total_pages: 1, ids: ['t40', 't49'] },
      { path: '/api/v1/tones/search?query=nothing-like-it', total: 0, page_size: 24, total_pages: 0, ids: [] },
      { path: '/api/v1/tones/trending?page_size=50', total: 60, page_size: 50, total_pages: 2, ids: ['t60', 't11'] },
      { path: '/api/v1/tones/staff-picks?page=2&page_size=7', total: 60, page_size: 7, total_pages: 9, ids: ['t53', 't47'] },
      { path: '/api/v1/tones/favorited?page_size=2', total: 3, page_size: 2, total_pages: 2, ids: ['t1', 't2'] }
    ];
    for (const c of cases) {
      const answer = await call('GET', c.path, { token });
      assert.equal(answer.status, 200, c.path);
      const { data, page, ...counts } = answer.json;
      assert.deepEqual(counts, { page_size: c.page_size, total: c.total, total_pages: c.total_pages }, c.path);
      const ends = data.length ? [data[0].id, data[data.length - 1].id] : [];
      assert.deepEqual(ends, c.ids, c.path);
    }
  });
});

test('the fixture has its awkward tones and models', async () => {
  await withStandIn(async (standIn, call) => {
    const tones = (await call('GET', '/api/v1/tones/search?page_size=25')).json.data;
    assert.deepEqual(tones.slice(0, 6).map((t) => t.title), ['Plexi Crunch', 'Clean Twin', 'Bass DI', 'CON', '../escape', '']);
    const t1 = tones[0];
    assert.equal(t1.url, standIn.origin + '/tones/t1');
    assert.deepEqual(t1.user, { username: 'user1', avatar_url: standIn.origin + '/images/avatar1.png' });
    assert.deepEqual(tones[6].images, []);
    assert.deepEqual(tones[7].images, [standIn.origin + '/images/tone8.jpeg']);
    assert.deepEqual(tones[8].images, [standIn.origin + '/images/art9']);

    const models = async (toneId, architecture) =>
      (await call('GET', '/api/v1/models?tone_id=' + toneId + (architecture ? '&architecture=' + architecture : ''))).json.data;
    assert.deepEqual((await models('t1')).map((m) => [m.id, m.architecture_version, m.size]),
      [['t1-a1', '1', 'standard'], ['t1-a2', '2', 'lite'], ['t1-c', 'custom', 'custom']]);
    assert.deepEqual((await models('t1', 'custom')).map((m) => m.model_url), [standIn.origin + '/files/t1-c.nam']);
    assert.equal((await models('t2', '1'))[0].name, '');
    const irTone = tones.find((t) => t.format === 'ir');
    assert.deepEqual((await models(irTone.id)).map((m) => m.model_url),
      [standIn.origin + '/files/' + irTone.id + '-ir/cab.WAV?sig=x']);

    assert.equal((await call('GET', '/api/v1/models/t3-a2')).json.name, 'Bass DI A2');
    assert.equal((await call('GET', '/api/v1/models/t3-zz')).status, 404);
  });
});

test('faults and token rules answer as set', async () => {
  await withStandIn(async (standIn, call) => {
    const token = (await signIn(call)).access_token;
    const set = (settings) => call('POST', '/__control', { body: JSON.stringify(settings) });

    assert.equal((await call('GET', '/api/v1/tones/trending', { token: 'made-up' })).status, 401);
    for (const p of ['/api/v1/tones/favorited', '/files/t1-a1.nam'])
      assert.equal((await call('GET', p)).status, 401, p + ' needs a token');
    assert.equal((await call('PUT', '/api/v1/tones/t9/favorite')).status, 401);

    assert.deepEqual((await call('PUT', '/api/v1/tones/t9/favorite', { token })).json, { favorited: true });
    assert.equal((await call('DELETE', '/api/v1/tones/t1/favorite', { token })).status, 200);
    assert.equal((await call('DELETE', '/api/v1/tones/t1/favorite', { token })).status, 404, 'already gone');
    assert.equal((await call('PUT', '/api/v1/tones/t999/favorite', { token })).status, 404);
    const favourites = (await call('GET', '/api/v1/tones/favorited', { token })).json.data.map((t) => t.id);
    assert.deepEqual(favourites, ['t2', 't3', 't9']);

    await set({ fail500Architecture: '2' });
    assert.deepEqual((await call('GET', '/api/v1/models?tone_id=t1&architecture=2')).json, { error: 'server_error' });
    assert.equal((await call('GET', '/api/v1/models?tone_id=t1&architecture=1')).status, 200);

    await set({ imagesFail: true });
    assert.equal((await call('GET', '/images/tone1.png')).status, 404);
    await set({ imagesFail: false });
    const png = await call('GET', '/images/art9');
    assert.equal(png.headers['content-type'], 'image/png');
    assert.deepEqual(png.bytes.subarray(0, 8), Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]));

    await set({ fail401: true });
    assert.equal((await call('GET', '/api/v1/tones/search')).status, 401);
    assert.equal((await call('GET', '/api/v1/models/t1-a1', { token })).json.error, 'invalid_token');
    await signIn(call); // OAuth stays up

    const bad = [{ download: 'sideways' }, { nope: 1 }, [1], { favorites: 't1' }];
    for (const settings of bad) assert.equal((await set(settings)).status, 400, JSON.stringify(settings));
    assert.equal((await call('POST', '/__control', { body: '{not json' })).status, 400);

    assert.equal((await call('GET', '/redirect/2')).headers.location, '/redirect/1');
    assert.deepEqual((await call('GET', '/redirect/0')).json, { ok: true });
    const unknown = await call('GET', '/api/v2/tones');
    assert.deepEqual([unknown.status, unknown.json], [404, { error: 'not_found' }]);
  });
});

test('downloads follow the download setting', async () => {
  await withStandIn(async (standIn, call) => {
    const token = (await signIn(call)).access_token;
    const modelBytes = (await call('GET', '/files/t1-a1.nam', { token })).bytes;
    assert.equal(modelBytes.length, 2048);
    const ir = await call('GET', '/files/t4-ir/cab.WAV?sig=x', { token });
    assert.equal(ir.bytes.length, 1500);
    assert.equal(ir.bytes.toString('ascii', 0, 4), 'RIFF');
    assert.equal((await call('GET', '/files/t99-a1.nam', { token })).status, 404);

    const cases = [
      { download: 'length', length: '2048', bytes: 2048, complete: true },
      { download: 'no-length', length: undefined, chunked: true, bytes: 2048, complete: true },
      { download: 'short', length: '1000', bytes: 600, complete: false },
      { download: 'empty', length: '0', bytes: 0, complete: true },
      { download: 'slow', length: '2048', bytes: 2048, complete: true }
    ];
    for (const c of cases) {
      await call('POST', '/__control', { body: JSON.stringify({ download: c.download }) });
      const answer = await call('GET', '/files/t1-c.nam', { token });
      assert.equal(answer.status, 200, c.download);
      assert.equal(answer.headers['content-length'], c.length, c.download);
      assert.equal(answer.headers['transfer-encoding'] === 'chunked', Boolean(c.chunked), c.download);
      assert.equal(answer.bytes.length, c.bytes, c.download);
      assert.equal(answer.complete, c.complete, c.download);
      assert.deepEqual(answer.bytes, modelBytes.subarray(0, c.bytes), c.download);
      if (c.download === 'slow') assert.ok(answer.chunks >= 8, 'arrives in pieces');
    }
  });
});

test('downloads serve the files the stand-in was started with', async (t) => {
  const os = require('node:os');
  const fs = require('node:fs');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 't3k-standin-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const files = { modelFile: path.join(dir, 'capture.nam'), irFile: path.join(dir, 'cab.wav') };
  fs.writeFileSync(files.modelFile, '{"version":"0.5.0"}');
  fs.writeFileSync(files.irFile, 'RIFF-not-really');
  await withStandIn(async (standIn, call) => {
    const token = (await signIn(call)).access_token;
    assert.equal((await call('GET', '/files/t2-a2.nam', { token })).bytes.toString(), '{"version":"0.5.0"}');
    assert.equal((await call('GET', '/files/t9-ir/cab.WAV?sig=x', { token })).bytes.toString(), 'RIFF-not-really');
    await call('POST', '/__control/reset');
    const fresh = (await signIn(call)).access_token;
    assert.equal((await call('GET', '/files/t2-c.nam', { token: fresh })).bytes.toString(), '{"version":"0.5.0"}', 'kept after a reset');
  }, files);
  await assert.rejects(startStandIn({ modelFile: path.join(dir, 'missing.nam') }), /cannot read the model file/);
});

test('the request log shows what clients sent, and reset forgets everything', async () => {
  await withStandIn(async (standIn, call) => {
    const tokens = await signIn(call);
    await call('GET', '/api/v1/tones/favorited', { token: tokens.access_token });
    await call('POST', '/__control', { body: JSON.stringify({ favorites: [] }) });
    const log = (await call('GET', '/__control/requests')).json;
    assert.deepEqual(log.map((r) => r.method + ' ' + r.path.split('?')[0]), [
      'GET /api/v1/oauth/authorize', 'GET /api/v1/oauth/consent', 'POST /api/v1/oauth/token', 'GET /api/v1/tones/favorited'
    ]);
    assert.match(log[0].path, /[?&]code_challenge_method=S256(&|$)/);
    assert.match(log[2].body, /^grant_type=authorization_code&code=[0-9a-f]+&code_verifier=w{43}&/);
    assert.equal(log[3].authorization, 'Bearer ' + tokens.access_token);
    assert.deepEqual([log[0].body, log[0].authorization], ['', '']);
    assert.deepEqual((await call('GET', '/api/v1/tones/favorited', { token: tokens.access_token })).json.data, []);

    assert.equal((await call('POST', '/__control/reset')).status, 200);
    assert.deepEqual((await call('GET', '/__control/requests')).json, []);
    assert.equal((await call('GET', '/api/v1/tones/trending', { token: tokens.access_token })).status, 401);
    const fresh = await signIn(call);
    const favourites = await call('GET', '/api/v1/tones/favorited', { token: fresh.access_token });
    assert.deepEqual(favourites.json.data.map((t) => t.id), ['t1', 't2', 't3']);
  });
});

test('the program announces its origin and stops on SIGTERM or when its parent is gone', async (t) => {
  const run = (args) => {
    const child = spawn(process.execPath, [SCRIPT, ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
    let output = '';
    child.stdout.on('data', (d) => { output += d; });
    child.stderr.on('data', (d) => { output += d; });
    const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal, output })));
    const listening = new Promise((resolve, reject) => {
      child.stdout.on('data', () => {
        const match = /^t3k-standin listening on (http:\/\/127\.0\.0\.1:(\d+))\n/.exec(output);
        if (match) resolve(match[1]);
      });
      exited.then((e) => reject(new Error('exited before listening: ' + JSON.stringify(e))));
    });
    listening.catch(() => {}); // the failure cases never listen, and never await this
    return { child, exited, listening };
  };

  const parent = spawn('sleep', ['600']);
  t.after(() => parent.kill('SIGKILL'));
  const main = run(['--client-id', 'other-client', '--parent-pid', String(parent.pid)]);
  const origin = await main.listening;
  const refused = await request(origin, 'POST', '/api/v1/oauth/token',
    { form: { grant_type: 'refresh_token', refresh_token: 'x', client_id: DEFAULT_CLIENT_ID } });
  assert.equal(refused.json.error, 'invalid_client');
  main.child.kill('SIGTERM');
  assert.deepEqual(await main.exited, { code: 0, signal: null, output: 't3k-standin listening on ' + origin + '\n' });

  const orphan = run(['--parent-pid', String(parent.pid)]);
  await orphan.listening;
  parent.kill('SIGKILL');
  assert.equal((await orphan.exited).code, 0);

  for (const args of [['--port', 'eighty'], ['--verbose'], ['--port'], ['--ir-file', '/nonexistent/cab.wav']]) {
    const failed = await run(args).exited;
    assert.notEqual(failed.code, 0, args.join(' '));
    assert.match(failed.output, /^t3k-standin: /, args.join(' '));
  }
});
