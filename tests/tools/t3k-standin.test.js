'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const http = require('node:http');
const crypto = require('node:crypto');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { startStandIn, DEFAULT_CLIENT_ID } = require('../../tools/t3k-standin/standin.js');

const SCRIPT = path.join(__dirname, '..', '..', 'tools', 't3k-standin', 'standin.js');
const REDIRECT_URI = 'http://127.0.0.1:9/callback';

function call(method, url, { headers = {}, body } = {}) {
    return new Promise((resolve, reject) => {
        const req = http.request(url, { method, headers, agent: false }, (res) => {
            const chunks = [];
            res.on('data', (chunk) => chunks.push(chunk));
            res.on('error', () => {});
            res.on('close', () => {
                const bytes = Buffer.concat(chunks);
                resolve({
                    status: res.statusCode, headers: res.headers, body: bytes, complete: res.complete,
                    json: () => JSON.parse(bytes.toString('utf8')),
                });
            });
        });
        req.on('error', reject);
        req.end(body);
    });
}

const bearer = (token) => ({ Authorization: 'Bearer ' + token });

function postForm(url, fields) {
    return call('POST', url, {
        headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
        body: new URLSearchParams(fields).toString(),
    });
}

function postJson(url, value) {
    return call('POST', url, { headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(value) });
}

function pkcePair() {
    const verifier = crypto.randomBytes(32).toString('base64url');
    const challenge = crypto.createHash('sha256').update(verifier).digest('base64url');
    return { verifier, challenge };
}

function authorizeUrl(origin, overrides = {}) {
    const params = {
        client_id: DEFAULT_CLIENT_ID, redirect_uri: REDIRECT_URI, response_type: 'code',
        code_challenge: pkcePair().challenge, code_challenge_method: 'S256', state: 'state-abc', ...overrides,
    };
    for (const key of Object.keys(params)) if (params[key] === undefined) delete params[key];
    return origin + '/api/v1/oauth/authorize?' + new URLSearchParams(params);
}

// Follows authorize -> consent -> redirect_uri by hand; returns the query the app receives.
async function authorizeRedirect(origin, overrides) {
    const first = await call('GET', authorizeUrl(origin, overrides));
    assert.equal(first.status, 302);
    assert.match(first.headers.location, /^\/api\/v1\/oauth\/consent\?ticket=/);
    const second = await call('GET', origin + first.headers.location);
    assert.equal(second.status, 302);
    assert.ok(second.headers.location.startsWith(REDIRECT_URI + '?'), second.headers.location);
    return new URL(second.headers.location).searchParams;
}

async function signIn(origin) {
    const { verifier, challenge } = pkcePair();
    const code = (await authorizeRedirect(origin, { code_challenge: challenge })).get('code');
    const answer = await postForm(origin + '/api/v1/oauth/token', {
        grant_type: 'authorization_code', code, code_verifier: verifier, redirect_uri: REDIRECT_URI,
        client_id: DEFAULT_CLIENT_ID,
    });
    assert.equal(answer.status, 200);
    return answer.json();
}

function refresh(origin, refreshToken) {
    return postForm(origin + '/api/v1/oauth/token',
        { grant_type: 'refresh_token', refresh_token: refreshToken, client_id: DEFAULT_CLIENT_ID });
}

test('the stand-in service', async (t) => {
    const standIn = await startStandIn();
    const { origin } = standIn;
    const api = origin + '/api/v1';
    t.after(() => standIn.close());
    t.beforeEach(async () => assert.equal((await call('POST', origin + '/__control/reset')).status, 200));

    await t.test('a code is exchanged once, only with the verifier of its challenge', async () => {
        const { verifier, challenge } = pkcePair();
        const exchange = (code, fields = {}) => postForm(api + '/oauth/token', {
            grant_type: 'authorization_code', code, code_verifier: verifier, redirect_uri: REDIRECT_URI,
            client_id: DEFAULT_CLIENT_ID, ...fields,
        });
        const freshCode = async () => (await authorizeRedirect(origin, { code_challenge: challenge })).get('code');

        const refusals = [
            { name: 'another verifier', fields: { code_verifier: pkcePair().verifier }, error: 'invalid_grant' },
            { name: 'the challenge as verifier', fields: { code_verifier: challenge }, error: 'invalid_grant' },
            { name: 'no verifier', fields: { code_verifier: '' }, error: 'invalid_grant' },
            { name: 'another redirect_uri', fields: { redirect_uri: REDIRECT_URI + 'x' }, error: 'invalid_grant' },
            { name: 'another client', fields: { client_id: 'someone-else' }, error: 'invalid_client' },
        ];
        for (const refusal of refusals) {
            const answer = await exchange(await freshCode(), refusal.fields);
            assert.equal(answer.status, 400, refusal.name);
            assert.equal(answer.json().error, refusal.error, refusal.name);
        }

        const code = await freshCode();
        const granted = await exchange(code);
        assert.equal(granted.status, 200);
        assert.match(granted.headers['content-type'], /^application\/json/);
        const tokens = granted.json();
        assert.match(tokens.access_token, /^[0-9a-f]+$/);
        assert.match(tokens.refresh_token, /^[0-9a-f]+$/);
        assert.deepEqual([tokens.token_type, tokens.scope, tokens.expires_in], ['Bearer', 'read write', 3600]);
        assert.equal((await call('GET', api + '/tones/favorited', { headers: bearer(tokens.access_token) })).status, 200);

        const again = await exchange(code);
        assert.deepEqual([again.status, again.json().error], [400, 'invalid_grant']);
    });

    await t.test('authorize rejects bad requests and returns the chosen outcome', async () => {
        const badRequests = [
            { client_id: 'someone-else', error: 'invalid_client' },
            { client_id: undefined, error: 'invalid_client' },
            { redirect_uri: 'not a url', error: 'invalid_request' },
            { response_type: 'token', error: 'invalid_request' },
            { code_challenge: undefined, error: 'invalid_request' },
            { code_challenge_method: 'plain', error: 'invalid_request' },
            { state: undefined, error: 'invalid_request' },
        ];
        for (const { error, ...overrides } of badRequests) {
            const answer = await call('GET', authorizeUrl(origin, overrides));
            assert.deepEqual([answer.status, answer.json().error], [400, error], JSON.stringify(overrides));
        }

        const outcomes = [
            { authorize: 'code', want: { code: true, state: 'state-abc' } },
            { authorize: 'error', want: { error: 'access_denied', state: 'state-abc' } },
            { authorize: 'error:server_error', want: { error: 'server_error', state: 'state-abc' } },
            { authorize: 'canceled', want: { canceled: 'true', error: 'access_denied', state: 'state-abc' } },
            { authorize: 'bad-state', want: { code: true, state: 'state-abx' } },
            { authorize: 'long-state', want: { code: true, state: 'state-abcx' } },
            { authorize: 'no-code', want: { state: 'state-abc' } },
        ];
        for (const { authorize, want } of outcomes) {
            assert.equal((await postJson(origin + '/__control', { authorize })).status, 200);
            const query = Object.fromEntries(await authorizeRedirect(origin));
            if (want.code) {
                assert.match(query.code, /^[0-9a-f]+$/, authorize);
                delete query.code;
            }
            const { code, ...rest } = want;
            assert.deepEqual(query, rest, authorize);
        }
    });

    await t.test('refresh rotates its token unless told otherwise', async () => {
        const first = await signIn(origin);
        const rotated = await refresh(origin, first.refresh_token);
        assert.equal(rotated.status, 200);
        const second = rotated.json();
        assert.notEqual(second.refresh_token, first.refresh_token);
        assert.notEqual(second.access_token, first.access_token);
        assert.equal((await refresh(origin, first.refresh_token)).json().error, 'invalid_grant');
        assert.equal((await call('GET', api + '/tones/favorited', { headers: bearer(second.access_token) })).status, 200);

        await postJson(origin + '/__control', { refresh: 'omit-refresh-token' });
        const kept = (await refresh(origin, second.refresh_token)).json();
        assert.ok(kept.access_token && !('refresh_token' in kept));
        assert.equal((await refresh(origin, second.refresh_token)).status, 200);

        for (const [mode, status, error] of [['503', 503, 'temporarily_unavailable'], ['400', 400, 'invalid_grant']]) {
            await postJson(origin + '/__control', { refresh: mode });
            const answer = await refresh(origin, second.refresh_token);
            assert.deepEqual([answer.status, answer.json().error], [status, error], mode);
        }

        const grants = (await (await call('GET', origin + '/__control/requests')).json())
            .filter((r) => r.path === '/api/v1/oauth/token');
        assert.equal(grants.length, 7);
        assert.match(grants[1].body, /grant_type=refresh_token/);
    });

    await t.test('access tokens expire as configured; fail401 refuses everything but oauth', async () => {
        const expired = (token) => call('GET', api + '/tones/trending', { headers: bearer(token) })
            .then((a) => a.status === 401 && a.json().error === 'invalid_token');

        await postJson(origin + '/__control', { expiresIn: 0 });
        const zero = await signIn(origin);
        assert.equal(zero.expires_in, 0);
        assert.ok(await expired(zero.access_token));

        await postJson(origin + '/__control', { expiresIn: 'omit' });
        const omitted = await signIn(origin);
        assert.ok(!('expires_in' in omitted));
        assert.ok(!(await expired(omitted.access_token)));
        assert.ok(await expired('not-a-token'));
        assert.equal((await call('POST', origin + '/__control/expire-tokens')).status, 200);
        assert.ok(await expired(omitted.access_token));

        await postJson(origin + '/__control', { fail401: true });
        assert.equal((await call('GET', api + '/tones/trending')).status, 401);
        assert.equal((await call('GET', api + '/models/t1-a1')).status, 401);
        assert.equal((await call('GET', authorizeUrl(origin))).status, 302);
    });

    await t.test('lists page, cap their page size and filter', async () => {
        const page = async (url) => (await call('GET', url)).json();
        const ids = (answer) => answer.data.map((tone) => tone.id);

        const second = await page(api + '/tones/trending?page=2&page_size=24');
        assert.deepEqual([second.page, second.page_size, second.total, second.total_pages], [2, 24, 60, 3]);
        assert.equal(ids(second)[0], 't36');
        assert.deepEqual(ids(await page(api + '/tones/trending?page=3')).slice(-1), ['t1']);
        assert.deepEqual(ids(await page(api + '/tones/trending?page=4')), []);
        assert.deepEqual(ids(await page(api + '/tones/staff-picks?page_size=2')), ['t60', 't59']);

        const capped = await page(api + '/tones/search?page_size=100&page=3&format=nam');
        assert.deepEqual([capped.page_size, capped.total_pages, capped.data.length], [25, 3, 10]);
        assert.deepEqual(ids(capped).slice(0, 2), ['t51', 't52']);
        assert.deepEqual(ids(await page(api + '/tones/search?query=tWIN')), ['t2']);
        const numbered = await page(api + '/tones/search?query=Tone%205');
        assert.deepEqual(ids(numbered), ['t50', 't51', 't52', 't53', 't54', 't55', 't56', 't57', 't58', 't59']);

        const arch = await page(api + '/models?tone_id=t1&architecture=2');
        assert.deepEqual(arch.data.map((m) => m.id), ['t1-a2']);
        assert.equal(arch.data[0].model_url, origin + '/files/t1-a2.nam');
        await postJson(origin + '/__control', { fail500Architecture: '2' });
        assert.equal((await call('GET', api + '/models?tone_id=t1&architecture=2')).status, 500);
        assert.equal((await call('GET', api + '/models?tone_id=t1&architecture=1')).status, 200);
        assert.equal((await call('GET', api + '/models/nope')).status, 404);
        assert.equal((await call('GET', origin + '/nowhere')).json().error, 'not_found');
    });

    await t.test('favourites need a token and change with PUT and DELETE', async () => {
        assert.equal((await call('GET', api + '/tones/favorited')).status, 401);
        assert.equal((await call('PUT', api + '/tones/t9/favorite')).status, 401);
        const auth = { headers: bearer((await signIn(origin)).access_token) };
        const favourites = async () => (await call('GET', api + '/tones/favorited', auth)).json().data.map((t) => t.id);

        assert.deepEqual(await favourites(), ['t1', 't2', 't3']);
        assert.deepEqual((await call('PUT', api + '/tones/t9/favorite', auth)).json(), { favorited: true });
        assert.equal((await call('DELETE', api + '/tones/t1/favorite', auth)).status, 200);
        assert.equal((await call('DELETE', api + '/tones/t1/favorite', auth)).status, 404);
        assert.deepEqual(await favourites(), ['t2', 't3', 't9']);

        await postJson(origin + '/__control', { favorites: ['t40'] });
        assert.deepEqual(await favourites(), ['t40']);
    });

    await t.test('downloads follow the download setting', async () => {
        const auth = { headers: bearer((await signIn(origin)).access_token) };
        const nam = origin + '/files/t1-a1.nam';
        assert.deepEqual([(await call('GET', nam)).status, (await call('GET', nam)).json().error], [401, 'unauthorized']);

        const full = await call('GET', nam, auth);
        assert.deepEqual([full.status, full.headers['content-length'], full.body.length], [200, '2048', 2048]);
        const ir = await call('GET', origin + '/files/t4-ir/cab.WAV?sig=x', auth);
        assert.deepEqual([ir.body.length, ir.body.subarray(0, 4).toString()], [1500, 'RIFF']);

        const modes = [
            { download: 'no-length', length: undefined, chunked: true, bytes: 2048, complete: true },
            { download: 'empty', length: '0', bytes: 0, complete: true },
            { download: 'slow', length: '2048', bytes: 2048, complete: true },
            { download: 'short', length: '1000', bytes: 600, complete: false },
        ];
        for (const mode of modes) {
            await postJson(origin + '/__control', { download: mode.download });
            const answer = await call('GET', nam, auth);
            assert.equal(answer.headers['content-length'], mode.length, mode.download);
            assert.equal(answer.headers['transfer-encoding'] === 'chunked', Boolean(mode.chunked), mode.download);
            assert.equal(answer.body.length, mode.bytes, mode.download);
            assert.equal(answer.complete, mode.complete, mode.download);
            if (mode.bytes) assert.ok(answer.body.equals(full.body.subarray(0, mode.bytes)), mode.download);
        }

        const png = await call('GET', origin + '/images/art9');
        assert.deepEqual([png.headers['content-type'], png.body.subarray(1, 4).toString()], ['image/png', 'PNG']);
        await postJson(origin + '/__control', { imagesFail: true });
        assert.equal((await call('GET', origin + '/images/art9')).status, 404);
    });

    await t.test('the request log keeps what the client sent, and control refuses unknown settings', async () => {
        await call('GET', api + '/tones/trending?page=2', { headers: { Authorization: 'Bearer abc' } });
        await postForm(api + '/oauth/token', { grant_type: 'refresh_token', refresh_token: 'r', client_id: 'c' });
        await call('GET', origin + '/redirect/1');
        const log = (await call('GET', origin + '/__control/requests')).json();
        assert.deepEqual(log, [
            { method: 'GET', path: '/api/v1/tones/trending?page=2', authorization: 'Bearer abc', body: '' },
            { method: 'POST', path: '/api/v1/oauth/token', authorization: '',
              body: 'grant_type=refresh_token&refresh_token=r&client_id=c' },
            { method: 'GET', path: '/redirect/1', authorization: '', body: '' },
        ]);

        for (const body of ['{"downlaod":"short"}', '{"download":"sometimes"}', '[1]', 'not json']) {
            const answer = await call('POST', origin + '/__control', { body });
            assert.deepEqual([answer.status, answer.json().error], [400, 'invalid_request'], body);
        }
    });
});

test('the program prints its origin, and stops on SIGTERM or when its parent is gone', async () => {
    const run = (args) => {
        const child = spawn(process.execPath, [SCRIPT, ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
        let output = '';
        child.stdout.on('data', (chunk) => { output += chunk; });
        child.stderr.on('data', (chunk) => { output += chunk; });
        const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal, output })));
        const listening = new Promise((resolve) => child.stdout.on('data', () => {
            const match = /^t3k-standin listening on (http:\/\/127\.0\.0\.1:\d+)\n$/.exec(output);
            if (match) resolve(match[1]);
        }));
        return { child, exited, listening };
    };

    const server = run([]);
    const origin = await server.listening;
    assert.equal((await call('GET', origin + '/redirect/0')).status, 200);
    server.child.kill('SIGTERM');
    assert.deepEqual((await server.exited).code, 0);

    const goneParent = spawn(process.execPath, ['-e', '']);
    await new Promise((resolve) => goneParent.on('exit', resolve));
    const orphan = run(['--parent-pid', String(goneParent.pid)]);
    assert.equal((await orphan.exited).code, 0);

    const wrong = await run(['--model-file', '/nonexistent/model.nam']).exited;
    assert.equal(wrong.code, 2);
    assert.match(wrong.output, /model-file: cannot read/);
    assert.equal((await run(['--colour', 'blue']).exited).code, 2);
});
