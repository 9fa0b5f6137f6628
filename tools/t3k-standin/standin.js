'use strict';
/*
 * A stand-in of the TONE3000 web service on loopback, for tests: the OAuth 2
 * sign-in (authorization code + PKCE S256), the catalogue, favourites, model
 * lists and downloads, with switches that make it misbehave on purpose.
 *
 *   node tools/t3k-standin/standin.js [--port N] [--host H] [--client-id ID]
 *        [--model-file PATH] [--ir-file PATH] [--parent-pid PID]
 *
 *   const { startStandIn } = require('./standin.js');
 *   const standIn = await startStandIn({ port: 0 });  // { origin, port, close(), state }
 *
 * Node 18, no packages. See README.md next to this file for the endpoints.
 */
const http = require('node:http');
const crypto = require('node:crypto');
const fs = require('node:fs');

const API = '/api/v1';
const DEFAULT_CLIENT_ID = 'test-client-id-0000000000000000000000000';
const TONE_COUNT = 60;
const DEFAULT_PAGE_SIZE = 24;
const MAX_SEARCH_PAGE_SIZE = 25;
const MAX_BODY_BYTES = 1024 * 1024;
const PARENT_POLL_MS = 500;
const SLOW_PIECE_BYTES = 64;
const SLOW_PIECE_MS = 20;

const DEFAULT_SETTINGS = Object.freeze({
    authorize: 'code',
    expiresIn: 3600,
    refresh: 'ok',
    fail401: false,
    fail500Architecture: null,
    favorites: Object.freeze(['t1', 't2', 't3']),
    download: 'length',
    imagesFail: false,
});

const SETTING_CHECKS = {
    authorize: (v) => typeof v === 'string'
        && (['code', 'error', 'canceled', 'bad-state', 'long-state', 'no-code'].includes(v) || /^error:.+$/.test(v)),
    expiresIn: (v) => v === 'omit' || (typeof v === 'number' && Number.isFinite(v)),
    refresh: (v) => ['ok', 'omit-refresh-token', '503', '400'].includes(v),
    fail401: (v) => typeof v === 'boolean',
    fail500Architecture: (v) => v === null || typeof v === 'string',
    favorites: (v) => Array.isArray(v) && v.every((id) => typeof id === 'string'),
    download: (v) => ['length', 'no-length', 'short', 'empty', 'slow'].includes(v),
    imagesFail: (v) => typeof v === 'boolean',
};

// A 1x1 grey-and-alpha PNG.
const TINY_PNG = Buffer.from(
    'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=', 'base64');

function defaultModelBody() {
    const body = Buffer.alloc(2048);
    for (let i = 0; i < body.length; ++i) body[i] = i % 251;
    return body;
}

// 1500 bytes: a 16-bit mono 48 kHz WAV whose 728 samples are a unit impulse.
function defaultIrBody() {
    const dataBytes = 1500 - 44;
    const body = Buffer.alloc(1500);
    body.write('RIFF', 0, 'ascii');
    body.writeUInt32LE(1500 - 8, 4);
    body.write('WAVEfmt ', 8, 'ascii');
    body.writeUInt32LE(16, 16);
    body.writeUInt16LE(1, 20);
    body.writeUInt16LE(1, 22);
    body.writeUInt32LE(48000, 24);
    body.writeUInt32LE(48000 * 2, 28);
    body.writeUInt16LE(2, 32);
    body.writeUInt16LE(16, 34);
    body.write('data', 36, 'ascii');
    body.writeUInt32LE(dataBytes, 40);
    body.writeInt16LE(32767, 44);
    return body;
}

/* The catalogue: 60 tones and their models, the same on every start but for the origin. */
function buildCatalogue(origin) {
    const gears = ['amp', 'pedal', 'full-rig', 'ir', 'outboard'];
    const specialTitles = { 1: 'Plexi Crunch', 2: 'Clean Twin', 3: 'Bass DI', 4: 'CON', 5: '../escape', 6: '' };
    const tones = [];
    const models = new Map();
    const modelsByTone = new Map();

    for (let n = 1; n <= TONE_COUNT; ++n) {
        const id = 't' + n;
        const title = n in specialTitles ? specialTitles[n] : 'Tone ' + n;
        const gear = gears[(n - 1) % gears.length];
        const format = gear === 'ir' ? 'ir' : 'nam';

        let images = [origin + '/images/tone' + n + '.png'];
        if (n === 8) images = [origin + '/images/tone8.jpeg'];
        if (n === 9) images = [origin + '/images/art9'];
        if (n % 7 === 0) images = [];

        const toneModels = format === 'ir'
            ? [{ id: id + '-ir', name: title + ' IR', architecture_version: '1', size: 'standard',
                 model_url: origin + '/files/' + id + '-ir/cab.WAV?sig=x' }]
            : [{ id: id + '-a1', name: title + ' A1', architecture_version: '1', size: 'standard' },
               { id: id + '-a2', name: title + ' A2', architecture_version: '2', size: 'lite' },
               { id: id + '-c', name: title + ' Custom', architecture_version: 'custom', size: 'custom' }]
                .map((m) => ({ ...m, model_url: origin + '/files/' + m.id + '.nam' }));
        for (const model of toneModels) {
            model.tone_id = id;
            if (model.id === 't2-a1') model.name = '';
            models.set(model.id, model);
        }
        modelsByTone.set(id, toneModels);

        const countOf = (architecture) => toneModels.filter((m) => m.architecture_version === architecture).length;
        tones.push({
            id,
            title,
            description: 'Fixture tone number ' + n + '.',
            gear,
            format,
            license: 't3k',
            url: origin + '/tones/' + id,
            user: { username: 'user' + n, avatar_url: origin + '/images/avatar' + n + '.png' },
            images,
            makes: [{ name: 'Marshall' }],
            tags: [{ name: 'crunch' }, { name: 'rock' }],
            models_count: toneModels.length,
            a1_models_count: format === 'ir' ? 0 : countOf('1'),
            a2_models_count: countOf('2'),
            irs_count: format === 'ir' ? toneModels.length : 0,
            downloads_count: n * 10,
            favorites_count: n % 13,
        });
    }
    return { tones, toneById: new Map(tones.map((t) => [t.id, t])), models, modelsByTone };
}

function freshState() {
    return {
        settings: { ...DEFAULT_SETTINGS, favorites: [...DEFAULT_SETTINGS.favorites] },
        favorites: [...DEFAULT_SETTINGS.favorites],
        accessTokens: new Map(),  // token -> expiry time in ms
        refreshTokens: new Set(),
        tickets: new Map(),       // consent ticket -> the authorize request
        codes: new Map(),         // code -> { challenge, redirectUri, clientId }
        requests: [],
        grants: 0,
    };
}

function resetState(state) {
    Object.assign(state, freshState());
}

// ---------------------------------------------------------------------------
// Answers

function sendJson(res, status, value, headers = {}) {
    const body = Buffer.from(JSON.stringify(value));
    res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': body.length, ...headers });
    res.end(body);
}

function sendError(res, status, error, description) {
    sendJson(res, status, description === undefined ? { error } : { error, error_description: description });
}

function redirect(res, location) {
    res.writeHead(302, { Location: location, 'Content-Length': 0 });
    res.end();
}

function randomHex(bytes) {
    return crypto.randomBytes(bytes).toString('hex');
}

function base64UrlSha256(text) {
    return crypto.createHash('sha256').update(text, 'ascii').digest('base64')
        .replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

function pageOf(items, query, maxPageSize) {
    const asPositive = (text, fallback) => {
        const value = Number.parseInt(text, 10);
        return Number.isFinite(value) && value >= 1 ? value : fallback;
    };
    let pageSize = asPositive(query.get('page_size'), DEFAULT_PAGE_SIZE);
    if (maxPageSize !== undefined) pageSize = Math.min(pageSize, maxPageSize);
    const page = asPositive(query.get('page'), 1);
    const start = (page - 1) * pageSize;
    return {
        data: items.slice(start, start + pageSize),
        page,
        page_size: pageSize,
        total: items.length,
        total_pages: Math.ceil(items.length / pageSize),
    };
}

// ---------------------------------------------------------------------------
// Tokens

function bearerOf(req) {
    const match = /^Bearer\s+(\S+)\s*$/i.exec(req.headers.authorization || '');
    return match ? match[1] : null;
}

function tokenIsValid(state, token) {
    const expiry = state.accessTokens.get(token);
    return expiry !== undefined && Date.now() < expiry;
}

// 'none' without an Authorization header, 'valid', or 'invalid'.
function tokenStatus(state, req) {
    if (req.headers.authorization === undefined) return 'none';
    const token = bearerOf(req);
    return token !== null && tokenIsValid(state, token) ? 'valid' : 'invalid';
}

function rejectToken(res) {
    sendError(res, 401, 'invalid_token', 'The access token expired');
}

function issueTokens(state, withRefreshToken) {
    const expiresIn = state.settings.expiresIn;
    const lifetime = expiresIn === 'omit' ? DEFAULT_SETTINGS.expiresIn : Math.max(expiresIn, 0);
    const answer = { access_token: randomHex(20) };
    state.accessTokens.set(answer.access_token, Date.now() + lifetime * 1000);
    if (withRefreshToken) {
        answer.refresh_token = randomHex(20);
        state.refreshTokens.add(answer.refresh_token);
    }
    answer.token_type = 'Bearer';
    answer.scope = 'read write';
    if (expiresIn !== 'omit') answer.expires_in = expiresIn;
    return answer;
}

// ---------------------------------------------------------------------------
// OAuth

function authorize(ctx) {
    const { state, query, res, clientId } = ctx;
    if (query.get('client_id') !== clientId) return sendError(res, 400, 'invalid_client', 'Unknown client_id');
    const redirectUri = query.get('redirect_uri');
    let target = null;
    try { target = new URL(redirectUri); } catch { /* reported below */ }
    const problem = !target ? 'redirect_uri must be an absolute URL'
        : query.get('response_type') !== 'code' ? 'response_type must be code'
        : !query.get('code_challenge') ? 'code_challenge is missing'
        : query.get('code_challenge_method') !== 'S256' ? 'code_challenge_method must be S256'
        : !query.get('state') ? 'state is missing'
        : null;
    if (problem) return sendError(res, 400, 'invalid_request', problem);

    const ticket = randomHex(12);
    state.tickets.set(ticket, {
        redirectUri, clientId: query.get('client_id'), challenge: query.get('code_challenge'), state: query.get('state'),
    });
    redirect(res, API + '/oauth/consent?ticket=' + ticket);
}

function consent(ctx) {
    const { state, query, res } = ctx;
    const request = state.tickets.get(query.get('ticket'));
    if (!request) return sendError(res, 400, 'invalid_request', 'Unknown or used ticket');
    state.tickets.delete(query.get('ticket'));

    const target = new URL(request.redirectUri);
    const add = (key, value) => target.searchParams.append(key, value);
    const outcome = state.settings.authorize;
    const giveCode = () => {
        const code = randomHex(16);
        state.codes.set(code, { challenge: request.challenge, redirectUri: request.redirectUri, clientId: request.clientId });
        add('code', code);
    };

    if (outcome === 'code' || outcome === 'bad-state' || outcome === 'long-state') {
        giveCode();
        let returned = request.state;
        if (outcome === 'bad-state') returned = returned.slice(0, -1) + (returned.endsWith('x') ? 'y' : 'x');
        if (outcome === 'long-state') returned += 'x';
        add('state', returned);
    } else if (outcome === 'no-code') {
        add('state', request.state);
    } else if (outcome === 'canceled') {
        add('canceled', 'true');
        add('error', 'access_denied');
        add('state', request.state);
    } else {
        add('error', outcome === 'error' ? 'access_denied' : outcome.slice('error:'.length));
        add('state', request.state);
    }
    redirect(res, target.toString());
}

function token(ctx) {
    const { state, res, body, clientId } = ctx;
    const form = new URLSearchParams(body.toString('utf8'));
    if (form.get('client_id') !== clientId) return sendError(res, 400, 'invalid_client', 'Unknown client_id');
    const grantType = form.get('grant_type');
    ++state.grants;

    if (grantType === 'authorization_code') {
        const code = form.get('code');
        const grant = state.codes.get(code);
        state.codes.delete(code);
        const verifier = form.get('code_verifier');
        if (!grant || !verifier || base64UrlSha256(verifier) !== grant.challenge
            || form.get('redirect_uri') !== grant.redirectUri || grant.clientId !== clientId)
            return sendError(res, 400, 'invalid_grant');
        return sendJson(res, 200, issueTokens(state, true));
    }

    if (grantType === 'refresh_token') {
        const mode = state.settings.refresh;
        if (mode === '503') return sendError(res, 503, 'temporarily_unavailable');
        if (mode === '400') return sendError(res, 400, 'invalid_grant');
        const oldToken = form.get('refresh_token');
        if (!state.refreshTokens.has(oldToken)) return sendError(res, 400, 'invalid_grant');
        if (mode === 'omit-refresh-token') return sendJson(res, 200, issueTokens(state, false));
        state.refreshTokens.delete(oldToken);
        return sendJson(res, 200, issueTokens(state, true));
    }

    --state.grants;
    sendError(res, 400, 'unsupported_grant_type');
}

// ---------------------------------------------------------------------------
// Catalogue

function listTones(ctx, name) {
    const { state, query, res, catalogue } = ctx;
    if (name === 'search') {
        const needle = (query.get('query') || '').toLowerCase();
        const found = catalogue.tones.filter((t) => t.title.toLowerCase().includes(needle));
        return sendJson(res, 200, pageOf(found, query, MAX_SEARCH_PAGE_SIZE));
    }
    if (name === 'favorited') {
        if (ctx.token !== 'valid') return sendError(res, 401, 'unauthorized', 'Sign in to see favourites');
        const favourites = state.favorites.map((id) => catalogue.toneById.get(id)).filter(Boolean);
        return sendJson(res, 200, pageOf(favourites, query, MAX_SEARCH_PAGE_SIZE));
    }
    sendJson(res, 200, pageOf([...catalogue.tones].reverse(), query));
}

function setFavourite(ctx, toneId) {
    const { state, req, res, catalogue } = ctx;
    if (ctx.token !== 'valid') return sendError(res, 401, 'unauthorized', 'Sign in to change favourites');
    if (!catalogue.toneById.has(toneId)) return sendError(res, 404, 'not_found');
    const index = state.favorites.indexOf(toneId);
    if (req.method === 'PUT') {
        if (index < 0) state.favorites.push(toneId);
        return sendJson(res, 200, { favorited: true });
    }
    if (index < 0) return sendError(res, 404, 'not_found');
    state.favorites.splice(index, 1);
    sendJson(res, 200, { favorited: false });
}

function listModels(ctx) {
    const { state, query, res, catalogue } = ctx;
    const toneId = query.get('tone_id');
    if (!toneId) return sendError(res, 400, 'invalid_request', 'tone_id is missing');
    const architecture = query.get('architecture');
    if (architecture !== null && architecture === state.settings.fail500Architecture)
        return sendError(res, 500, 'server_error');
    const models = (catalogue.modelsByTone.get(toneId) || [])
        .filter((m) => architecture === null || m.architecture_version === architecture);
    const requestedSize = Number.parseInt(query.get('page_size'), 10);
    const pageSize = Number.isFinite(requestedSize) && requestedSize >= 1 ? requestedSize : DEFAULT_PAGE_SIZE;
    sendJson(res, 200, { data: models, page: 1, page_size: pageSize, total: models.length, total_pages: 1 });
}

function getModel(ctx, modelId) {
    const model = ctx.catalogue.models.get(modelId);
    if (!model) return sendError(ctx.res, 404, 'not_found');
    sendJson(ctx.res, 200, model);
}

// ---------------------------------------------------------------------------
// Files and images

function download(ctx, filePath) {
    const { state, req, res, bodies } = ctx;
    if (ctx.token !== 'valid') return sendError(res, 401, 'unauthorized');
    const lower = filePath.toLowerCase();
    const content = lower.endsWith('.nam') ? bodies.model : lower.endsWith('.wav') ? bodies.ir : null;
    if (!content) return sendError(res, 404, 'not_found');

    const headers = { 'Content-Type': 'application/octet-stream' };
    switch (state.settings.download) {
        case 'no-length':
            res.writeHead(200, { ...headers, 'Transfer-Encoding': 'chunked' });
            res.write(content.subarray(0, content.length >> 1));
            res.end(content.subarray(content.length >> 1));
            return;
        case 'short': {
            const part = Buffer.alloc(600);
            for (let i = 0; i < part.length; ++i) part[i] = content.length ? content[i % content.length] : 0;
            res.writeHead(200, { ...headers, 'Content-Length': 1000 });
            res.write(part, () => req.socket.destroy());
            return;
        }
        case 'empty':
            res.writeHead(200, { ...headers, 'Content-Length': 0 });
            res.end();
            return;
        case 'slow': {
            res.writeHead(200, { ...headers, 'Content-Length': content.length });
            let offset = 0;
            const timer = setInterval(() => {
                if (offset >= content.length) {
                    clearInterval(timer);
                    res.end();
                    return;
                }
                res.write(content.subarray(offset, offset + SLOW_PIECE_BYTES));
                offset += SLOW_PIECE_BYTES;
            }, SLOW_PIECE_MS);
            res.on('close', () => clearInterval(timer));
            return;
        }
        default:
            res.writeHead(200, { ...headers, 'Content-Length': content.length });
            res.end(content);
    }
}

function image(ctx) {
    if (ctx.state.settings.imagesFail) return sendError(ctx.res, 404, 'not_found');
    ctx.res.writeHead(200, { 'Content-Type': 'image/png', 'Content-Length': TINY_PNG.length });
    ctx.res.end(TINY_PNG);
}

function redirectChain(ctx, count) {
    const n = Number(count);
    if (n === 0) return sendJson(ctx.res, 200, { ok: true });
    redirect(ctx.res, '/redirect/' + (n - 1));
}

// ---------------------------------------------------------------------------
// Control

function control(ctx) {
    const { state, res, body } = ctx;
    let changes;
    try { changes = JSON.parse(body.toString('utf8') || '{}'); } catch {
        return sendError(res, 400, 'invalid_request', 'The body is not JSON');
    }
    if (changes === null || typeof changes !== 'object' || Array.isArray(changes))
        return sendError(res, 400, 'invalid_request', 'The body must be a JSON object');
    for (const [key, value] of Object.entries(changes)) {
        if (!(key in SETTING_CHECKS)) return sendError(res, 400, 'invalid_request', 'Unknown setting ' + key);
        if (!SETTING_CHECKS[key](value))
            return sendError(res, 400, 'invalid_request', 'Bad value for ' + key + ': ' + JSON.stringify(value));
    }
    Object.assign(state.settings, changes);
    if ('favorites' in changes) state.favorites = [...changes.favorites];
    sendJson(res, 200, state.settings);
}

function controlReset(ctx) {
    resetState(ctx.state);
    sendJson(ctx.res, 200, ctx.state.settings);
}

function expireTokens(ctx) {
    for (const token of ctx.state.accessTokens.keys()) ctx.state.accessTokens.set(token, 0);
    sendJson(ctx.res, 200, { expired: ctx.state.accessTokens.size });
}

// ---------------------------------------------------------------------------
// Routing: the first row whose method and path match answers. `api` rows are
// refused with 401 when fail401 is set or when a Bearer token is unknown or expired.

const ROUTES = [
    { method: 'POST', path: /^\/__control$/, handle: control },
    { method: 'POST', path: /^\/__control\/reset$/, handle: controlReset },
    { method: 'GET', path: /^\/__control\/requests$/, handle: (ctx) => sendJson(ctx.res, 200, ctx.state.requests) },
    { method: 'POST', path: /^\/__control\/expire-tokens$/, handle: expireTokens },

    { method: 'GET', path: /^\/api\/v1\/oauth\/authorize$/, handle: authorize },
    { method: 'GET', path: /^\/api\/v1\/oauth\/consent$/, handle: consent },
    { method: 'POST', path: /^\/api\/v1\/oauth\/token$/, handle: token },

    { method: 'GET', path: /^\/api\/v1\/tones\/([^/]+)$/, api: true, handle: listTones },
    { method: 'PUT', path: /^\/api\/v1\/tones\/([^/]+)\/favorite$/, api: true, handle: setFavourite },
    { method: 'DELETE', path: /^\/api\/v1\/tones\/([^/]+)\/favorite$/, api: true, handle: setFavourite },
    { method: 'GET', path: /^\/api\/v1\/models$/, api: true, handle: listModels },
    { method: 'GET', path: /^\/api\/v1\/models\/([^/]+)$/, api: true, handle: getModel },
    { method: 'ANY', path: /^\/api\/v1\//, api: true, handle: (ctx) => sendError(ctx.res, 404, 'not_found') },

    { method: 'GET', path: /^\/files\/(.+)$/, handle: download },
    { method: 'GET', path: /^\/images\/[^/]+$/, handle: image },
    { method: 'GET', path: /^\/redirect\/(\d{1,4})$/, handle: redirectChain },
];

function route(ctx) {
    for (const row of ROUTES) {
        if (row.method !== 'ANY' && row.method !== ctx.req.method) continue;
        const match = row.path.exec(ctx.url.pathname);
        if (!match) continue;
        if (row.api && (ctx.state.settings.fail401 || ctx.token === 'invalid')) return rejectToken(ctx.res);
        const params = match.slice(1).map((p) => { try { return decodeURIComponent(p); } catch { return p; } });
        return row.handle(ctx, ...params);
    }
    sendError(ctx.res, 404, 'not_found');
}

function readBody(req, limit) {
    return new Promise((resolve, reject) => {
        const chunks = [];
        let size = 0;
        req.on('data', (chunk) => {
            size += chunk.length;
            if (size > limit) {
                reject(new Error('body too large'));
                req.destroy();
                return;
            }
            chunks.push(chunk);
        });
        req.on('end', () => resolve(Buffer.concat(chunks)));
        req.on('error', reject);
    });
}

async function handleRequest(shared, req, res) {
    const { state } = shared;
    let body;
    try {
        body = await readBody(req, MAX_BODY_BYTES);
    } catch {
        if (!res.headersSent && !req.destroyed) sendError(res, 413, 'invalid_request', 'The body is too large');
        return;
    }
    const url = new URL(req.url, 'http://standin.invalid');
    if (!url.pathname.startsWith('/__control')) {
        state.requests.push({
            method: req.method,
            path: url.pathname + url.search,
            authorization: req.headers.authorization || '',
            body: url.pathname === API + '/oauth/token' ? body.toString('utf8') : '',
        });
    }
    const ctx = { ...shared, req, res, url, query: url.searchParams, body, token: tokenStatus(state, req) };
    try {
        route(ctx);
    } catch (error) {
        if (!res.headersSent) sendError(res, 500, 'server_error', String(error && error.message));
        else res.destroy();
    }
}

// ---------------------------------------------------------------------------

function readFileOption(filePath, fallback, name) {
    if (filePath === undefined || filePath === null) return fallback;
    try {
        return fs.readFileSync(filePath);
    } catch (error) {
        throw new Error(name + ': cannot read ' + filePath + ' (' + error.code + ')');
    }
}

function watchParent(pid, onGone) {
    const timer = setInterval(() => {
        try {
            process.kill(pid, 0);
        } catch (error) {
            if (error.code === 'ESRCH') {
                clearInterval(timer);
                onGone();
            }
        }
    }, PARENT_POLL_MS);
    return timer;
}

/*
 * Starts the stand-in. Options: port (0), host ('127.0.0.1'), clientId,
 * modelFile, irFile, parentPid. Resolves to { origin, port, close(), state };
 * rejects when a file cannot be read or the port cannot be bound.
 */
async function startStandIn(options = {}) {
    const host = options.host || '127.0.0.1';
    const bodies = {
        model: readFileOption(options.modelFile, defaultModelBody(), 'model-file'),
        ir: readFileOption(options.irFile, defaultIrBody(), 'ir-file'),
    };
    const state = freshState();
    const shared = { state, bodies, clientId: options.clientId || DEFAULT_CLIENT_ID, catalogue: null };
    const server = http.createServer((req, res) => { handleRequest(shared, req, res); });

    await new Promise((resolve, reject) => {
        server.once('error', reject);
        server.listen(options.port || 0, host, () => {
            server.off('error', reject);
            resolve();
        });
    });
    const port = server.address().port;
    const origin = 'http://' + (host.includes(':') ? '[' + host + ']' : host) + ':' + port;
    shared.catalogue = buildCatalogue(origin);

    let parentTimer = null;
    const close = () => new Promise((resolve) => {
        if (parentTimer) clearInterval(parentTimer);
        server.close(() => resolve());
        server.closeAllConnections();
    });
    if (options.parentPid) parentTimer = watchParent(options.parentPid, () => { close().then(() => process.exit(0)); });

    return { origin, port, close, state };
}

function parseArguments(argv) {
    const names = {
        '--port': 'port', '--host': 'host', '--client-id': 'clientId',
        '--model-file': 'modelFile', '--ir-file': 'irFile', '--parent-pid': 'parentPid',
    };
    const options = {};
    for (let i = 0; i < argv.length; i += 2) {
        const name = names[argv[i]];
        if (!name) throw new Error('unknown option ' + argv[i]);
        if (i + 1 >= argv.length) throw new Error(argv[i] + ' needs a value');
        options[name] = argv[i + 1];
    }
    for (const key of ['port', 'parentPid']) {
        if (key in options) {
            const value = Number(options[key]);
            if (!Number.isInteger(value) || value < 0 || value > 4194304) throw new Error('bad number for ' + key);
            options[key] = value;
        }
    }
    return options;
}

async function main() {
    let standIn;
    try {
        standIn = await startStandIn(parseArguments(process.argv.slice(2)));
    } catch (error) {
        process.stderr.write('t3k-standin: ' + error.message + '\n');
        process.exit(2);
    }
    const stop = () => { standIn.close().then(() => process.exit(0)); };
    process.on('SIGTERM', stop);
    process.on('SIGINT', stop);
    process.stdout.write('t3k-standin listening on ' + standIn.origin + '\n');
}

module.exports = { startStandIn, DEFAULT_CLIENT_ID, buildCatalogue };

if (require.main === module) main();
