'use strict';
// A stand-in of the TONE3000 web service on loopback, for tests: OAuth 2 with PKCE,
// the catalogue, favourites, models and file downloads, plus control endpoints that
// choose faults and show what the client sent. See README.md next to this file.
//
//   node tools/t3k-standin/standin.js [--port N] [--host H] [--client-id ID]
//        [--model-file PATH] [--ir-file PATH] [--parent-pid PID]
//        [--tls-cert PATH --tls-key PATH]
//
// or in-process: const { startStandIn } = require('.../standin.js');

const http = require('node:http');
const https = require('node:https');
const crypto = require('node:crypto');
const fs = require('node:fs');

const API = '/api/v1';
const DEFAULT_CLIENT_ID = 'test-client-id-0000000000000000000000000';
const TONE_COUNT = 60;
const MAX_BODY_BYTES = 1024 * 1024;

const DEFAULT_SETTINGS = Object.freeze({
  authorize: 'code',
  expiresIn: 3600,
  refresh: 'ok',
  fail401: false,
  fail500Architecture: null,
  favorites: Object.freeze(['t1', 't2', 't3']),
  download: 'length',
  downloadBytes: null,
  imagesFail: false,
  images: 'png'
});

// The two paced download modes send this much every PACE_MS, like a slow connection.
const PACE_CHUNK = 64 * 1024;
const PACE_MS = 50;
const MAX_DOWNLOAD_BYTES = 64 * 1024 * 1024;

// Checks of the values /__control accepts; each returns true when the value is usable.
const SETTING_CHECKS = {
  authorize: (v) => typeof v === 'string'
    && (['code', 'error', 'canceled', 'bad-state', 'long-state', 'no-code'].includes(v) || /^error:.+/.test(v)),
  expiresIn: (v) => v === 'omit' || Number.isFinite(v),
  refresh: (v) => ['ok', 'omit-refresh-token', '503', '400'].includes(v),
  fail401: (v) => typeof v === 'boolean',
  fail500Architecture: (v) => v === null || typeof v === 'string',
  favorites: (v) => Array.isArray(v) && v.every((id) => typeof id === 'string'),
  download: (v) => ['length', 'no-length', 'short', 'empty', 'slow', 'paced', 'paced-no-length', 'stall', 'endless']
    .includes(v),
  downloadBytes: (v) => v === null || (Number.isInteger(v) && v > 0 && v <= MAX_DOWNLOAD_BYTES),
  imagesFail: (v) => typeof v === 'boolean',
  images: (v) => typeof v === 'string' && Object.prototype.hasOwnProperty.call(IMAGE_KINDS, v)
};

// A 1x1 transparent PNG.
const TINY_PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==',
  'base64');

// What /images/* answers, by the `images` setting: a small real picture of each kind the
// client keeps, and kinds it must not keep, each with the type a server would give it
// ('html-as-png' claims to be a PNG).
const SCRIPT_PAGE = '<!doctype html><html><body><script>fetch("/api/v1/tones/favorited")</script></body></html>';
const IMAGE_KINDS = {
  png: ['image/png', TINY_PNG],
  jpeg: ['image/jpeg', Buffer.from(
    '/9j/4AAQSkZJRgABAQEASABIAAD/2wBDAP//////////////////////////////////////////////////////////////////'
    + '////////////////////wgALCAABAAEBAREA/8QAFBABAAAAAAAAAAAAAAAAAAAAAP/aAAgBAQABPxA=', 'base64')],
  gif: ['image/gif', Buffer.from('R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==', 'base64')],
  webp: ['image/webp', Buffer.from('UklGRhoAAABXRUJQVlA4TA0AAAAvAAAAEAcQERGIiP4HAA==', 'base64')],
  html: ['text/html', Buffer.from(SCRIPT_PAGE)],
  'html-as-png': ['image/png', Buffer.from(SCRIPT_PAGE)],
  svg: ['image/svg+xml', Buffer.from('<svg xmlns="http://www.w3.org/2000/svg"><script>alert(document.cookie)</script></svg>')],
  js: ['text/javascript', Buffer.from('alert(document.cookie);\n')]
};

const AWKWARD_TITLES = { 1: 'Plexi Crunch', 2: 'Clean Twin', 3: 'Bass DI', 4: 'CON', 5: '../escape', 6: '' };
const GEARS = ['amp', 'pedal', 'full-rig', 'ir', 'outboard'];

function defaultModelBytes() {
  const bytes = Buffer.alloc(2048);
  for (let i = 0; i < bytes.length; ++i) bytes[i] = (i * 31 + 7) & 0xff;
  return bytes;
}

// A real 16-bit mono WAV of exactly 1500 bytes: a decaying impulse.
function defaultIrBytes() {
  const dataBytes = 1500 - 44;
  const wav = Buffer.alloc(1500);
  wav.write('RIFF', 0, 'ascii');
  wav.writeUInt32LE(wav.length - 8, 4);
  wav.write('WAVEfmt ', 8, 'ascii');
  wav.writeUInt32LE(16, 16);
  wav.writeUInt16LE(1, 20);
  wav.writeUInt16LE(1, 22);
  wav.writeUInt32LE(48000, 24);
  wav.writeUInt32LE(48000 * 2, 28);
  wav.writeUInt16LE(2, 32);
  wav.writeUInt16LE(16, 34);
  wav.write('data', 36, 'ascii');
  wav.writeUInt32LE(dataBytes, 40);
  for (let i = 0; i < dataBytes / 2; ++i)
    wav.writeInt16LE(Math.round(32767 * Math.pow(0.9, i)), 44 + i * 2);
  return wav;
}

// The whole deterministic catalogue for one origin.
function buildCatalogue(origin) {
  const tones = [];
  const models = new Map();
  const modelsByTone = new Map();
  const files = new Map(); // path of a model_url -> 'model' | 'ir'

  for (let n = 1; n <= TONE_COUNT; ++n) {
    const id = 't' + n;
    const title = n in AWKWARD_TITLES ? AWKWARD_TITLES[n] : 'Tone ' + n;
    const gear = GEARS[(n - 1) % GEARS.length];
    const format = gear === 'ir' ? 'ir' : 'nam';

    let images = [origin + '/images/tone' + n + '.png'];
    if (n % 7 === 0) images = [];
    else if (n === 8) images = [origin + '/images/tone8.jpeg'];
    else if (n === 9) images = [origin + '/images/art9'];

    const variants = format === 'ir'
      ? [{ suffix: 'ir', architecture: '1', label: 'IR', size: 'standard', file: '/cab.WAV', query: '?sig=x' }]
      : [{ suffix: 'a1', architecture: '1', label: 'A1', size: 'standard', file: '.nam', query: '' },
         { suffix: 'a2', architecture: '2', label: 'A2', size: 'lite', file: '.nam', query: '' },
         { suffix: 'c', architecture: 'custom', label: 'Custom', size: 'custom', file: '.nam', query: '' }];
    const toneModels = variants.map((v) => {
      const modelId = id + '-' + v.suffix;
      const filePath = '/files/' + modelId + v.file;
      files.set(filePath, format === 'ir' ? 'ir' : 'model');
      return {
        id: modelId,
        tone_id: id,
        name: modelId === 't2-a1' ? '' : title + ' ' + v.label,
        architecture_version: v.architecture,
        size: v.size,
        model_url: origin + filePath + v.query
      };
    });
    for (const model of toneModels) models.set(model.id, model);
    modelsByTone.set(id, toneModels);

    const countOf = (architecture) => toneModels.filter((m) => m.architecture_version === architecture).length;
    tones.push({
      id,
      title,
      description: 'Fixture tone number ' + n + ', a ' + gear + ' capture.',
      gear,
      format,
      license: 't3k',
      url: origin + '/tones/' + id,
      user: { username: 'user' + n, avatar_url: origin + '/images/avatar' + n + '.png' },
      images,
      makes: [{ name: 'Marshall' }],
      tags: [{ name: 'crunch' }, { name: 'rock' }],
      models_count: format === 'ir' ? 0 : toneModels.length,
      a1_models_count: format === 'ir' ? 0 : countOf('1'),
      a2_models_count: countOf('2'),
      irs_count: format === 'ir' ? toneModels.length : 0,
      downloads_count: n * 10,
      favorites_count: n
    });
  }
  return { tones, toneById: new Map(tones.map((t) => [t.id, t])), models, modelsByTone, files };
}

function freshState(catalogue) {
  return {
    catalogue,
    settings: { ...DEFAULT_SETTINGS, favorites: [...DEFAULT_SETTINGS.favorites] },
    accessTokens: new Map(), // token -> expiry time in ms since the epoch
    refreshTokens: new Set(),
    tickets: new Map(), // consent ticket -> the authorize request
    codes: new Map(), // code -> { challenge, redirectUri, clientId }
    grants: 0,
    requests: []
  };
}

// Back to the defaults; what the stand-in was started with (origin, client id, file bytes) stays.
function resetState(state) {
  const fresh = freshState(state.catalogue);
  for (const key of Object.keys(fresh)) state[key] = fresh[key];
}

// ---- answers -------------------------------------------------------------------

function sendJson(res, status, value, extraHeaders = {}) {
  const body = Buffer.from(JSON.stringify(value));
  res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': body.length, ...extraHeaders });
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

function base64Url(buffer) {
  return buffer.toString('base64').replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

function bearerOf(req) {
  const match = /^Bearer (\S+)$/.exec(req.headers.authorization || '');
  return match ? match[1] : null;
}

function tokenIsValid(state, token) {
  const expiry = state.accessTokens.get(token);
  return expiry !== undefined && Date.now() < expiry;
}

function positiveInt(text, fallback) {
  const value = Number(text);
  return Number.isInteger(value) && value >= 1 ? value : fallback;
}

function sendPage(res, items, query, maxPageSize) {
  const page = positiveInt(query.get('page'), 1);
  const pageSize = Math.min(positiveInt(query.get('page_size'), 24), maxPageSize);
  const start = (page - 1) * pageSize;
  sendJson(res, 200, {
    data: items.slice(start, start + pageSize),
    page,
    page_size: pageSize,
    total: items.length,
    total_pages: Math.ceil(items.length / pageSize)
  });
}

// ---- OAuth ---------------------------------------------------------------------

function authorize(state, req, res, { query }) {
  const clientId = query.get('client_id');
  const redirectUri = query.get('redirect_uri');
  const challenge = query.get('code_challenge');
  const st = query.get('state');
  if (!clientId) return sendError(res, 400, 'invalid_request', 'client_id is missing');
  if (clientId !== state.clientId) return sendError(res, 400, 'invalid_client', 'unknown client_id');
  if (!redirectUri || !/^[a-z][a-z0-9+.-]*:/i.test(redirectUri))
    return sendError(res, 400, 'invalid_request', 'redirect_uri is missing or not absolute');
  if (query.get('response_type') !== 'code')
    return sendError(res, 400, 'unsupported_response_type', 'response_type must be code');
  if (!challenge || !/^[A-Za-z0-9_-]{43}$/.test(challenge))
    return sendError(res, 400, 'invalid_request', 'code_challenge must be 43 base64url characters');
  if (query.get('code_challenge_method') !== 'S256')
    return sendError(res, 400, 'invalid_request', 'code_challenge_method must be S256');
  if (!st) return sendError(res, 400, 'invalid_request', 'state is missing');

  const ticket = randomHex(12);
  state.tickets.set(ticket, { clientId, redirectUri, challenge, state: st });
  redirect(res, state.origin + API + '/oauth/consent?ticket=' + ticket);
}

function consent(state, req, res, { query }) {
  const ticket = state.tickets.get(query.get('ticket'));
  if (!ticket) return sendError(res, 400, 'invalid_request', 'unknown or used ticket');
  state.tickets.delete(query.get('ticket'));

  const newCode = () => {
    const code = randomHex(16);
    state.codes.set(code, { challenge: ticket.challenge, redirectUri: ticket.redirectUri, clientId: ticket.clientId });
    return code;
  };
  const outcome = state.settings.authorize;
  const st = ticket.state;
  let params;
  if (outcome === 'error') params = [['error', 'access_denied'], ['state', st]];
  else if (outcome.startsWith('error:')) params = [['error', outcome.slice(6)], ['state', st]];
  else if (outcome === 'canceled') params = [['canceled', 'true'], ['error', 'access_denied'], ['state', st]];
  else if (outcome === 'no-code') params = [['state', st]];
  else if (outcome === 'bad-state')
    params = [['code', newCode()], ['state', st.slice(0, -1) + (st.endsWith('A') ? 'B' : 'A')]];
  else if (outcome === 'long-state') params = [['code', newCode()], ['state', st + 'x']];
  else params = [['code', newCode()], ['state', st]];

  const queryText = params.map(([k, v]) => k + '=' + encodeURIComponent(v)).join('&');
  redirect(res, ticket.redirectUri + (ticket.redirectUri.includes('?') ? '&' : '?') + queryText);
}

function answerWithTokens(state, res, { withRefresh }) {
  const expiresIn = state.settings.expiresIn;
  const lifetime = expiresIn === 'omit' ? 3600 : Math.max(Number(expiresIn), 0);
  const accessToken = randomHex(20);
  state.accessTokens.set(accessToken, Date.now() + lifetime * 1000);
  const answer = { access_token: accessToken, token_type: 'Bearer', scope: 'read write' };
  if (withRefresh) {
    answer.refresh_token = randomHex(20);
    state.refreshTokens.add(answer.refresh_token);
  }
  if (expiresIn !== 'omit') answer.expires_in = expiresIn;
  sendJson(res, 200, answer, { 'Cache-Control': 'no-store' });
}

function token(state, req, res, { body }) {
  const form = new URLSearchParams(body.toString('utf8'));
  if (form.get('client_id') !== state.clientId) return sendError(res, 400, 'invalid_client', 'unknown client_id');
  const grantType = form.get('grant_type');

  if (grantType === 'authorization_code') {
    const code = form.get('code') || '';
    const stored = state.codes.get(code);
    state.codes.delete(code);
    if (!stored) return sendError(res, 400, 'invalid_grant', 'unknown or used code');
    const verifier = form.get('code_verifier') || '';
    const challenge = base64Url(crypto.createHash('sha256').update(verifier, 'ascii').digest());
    if (challenge !== stored.challenge) return sendError(res, 400, 'invalid_grant', 'code_verifier does not match');
    if (form.get('redirect_uri') !== stored.redirectUri || form.get('client_id') !== stored.clientId)
      return sendError(res, 400, 'invalid_grant', 'redirect_uri or client_id differ from the authorize request');
    state.grants += 1;
    return answerWithTokens(state, res, { withRefresh: true });
  }

  if (grantType === 'refresh_token') {
    const refresh = state.settings.refresh;
    if (refresh === '503') return sendError(res, 503, 'temporarily_unavailable');
    if (refresh === '400') return sendError(res, 400, 'invalid_grant');
    const old = form.get('refresh_token') || '';
    if (!state.refreshTokens.has(old)) return sendError(res, 400, 'invalid_grant', 'unknown refresh token');
    state.grants += 1;
    if (refresh === 'omit-refresh-token') return answerWithTokens(state, res, { withRefresh: false });
    state.refreshTokens.delete(old);
    return answerWithTokens(state, res, { withRefresh: true });
  }

  sendError(res, 400, 'unsupported_grant_type', 'grant_type must be authorization_code or refresh_token');
}

// ---- catalogue -----------------------------------------------------------------

// Applies the bearer rules of the API: every non-OAuth request fails under fail401, a
// bad token always fails, and a missing one fails only where `needsToken`. Returns
// true when the request may go on.
function apiAuthorised(state, req, res, needsToken) {
  const bearer = bearerOf(req);
  const sent = req.headers.authorization !== undefined;
  if (state.settings.fail401 || (sent && !(bearer && tokenIsValid(state, bearer)))) {
    sendError(res, 401, 'invalid_token', 'The access token expired');
    return false;
  }
  if (needsToken && !sent) {
    sendError(res, 401, 'invalid_token', 'Sign in first');
    return false;
  }
  return true;
}

function searchTones(state, req, res, { query }) {
  if (!apiAuthorised(state, req, res, false)) return;
  const text = (query.get('query') || '').toLowerCase();
  const tones = state.catalogue.tones.filter((t) => t.title.toLowerCase().includes(text));
  sendPage(res, tones, query, 25);
}

function listTones(state, req, res, { query }) {
  if (!apiAuthorised(state, req, res, false)) return;
  sendPage(res, [...state.catalogue.tones].reverse(), query, Infinity);
}

function favoritedTones(state, req, res, { query }) {
  if (!apiAuthorised(state, req, res, true)) return;
  const tones = state.settings.favorites.map((id) => state.catalogue.toneById.get(id)).filter(Boolean);
  sendPage(res, tones, query, 25);
}

function setFavorite(state, req, res, { match }) {
  if (!apiAuthorised(state, req, res, true)) return;
  const id = match[1];
  if (!state.catalogue.toneById.has(id)) return sendError(res, 404, 'not_found');
  if (!state.settings.favorites.includes(id)) state.settings.favorites.push(id);
  sendJson(res, 200, { favorited: true });
}

function clearFavorite(state, req, res, { match }) {
  if (!apiAuthorised(state, req, res, true)) return;
  const index = state.settings.favorites.indexOf(match[1]);
  if (index < 0) return sendError(res, 404, 'not_found');
  state.settings.favorites.splice(index, 1);
  sendJson(res, 200, { favorited: false });
}

function listModels(state, req, res, { query }) {
  if (!apiAuthorised(state, req, res, false)) return;
  const toneId = query.get('tone_id');
  if (!toneId) return sendError(res, 400, 'invalid_request', 'tone_id is missing');
  const architecture = query.get('architecture');
  if (architecture !== null && architecture === state.settings.fail500Architecture)
    return sendError(res, 500, 'server_error');
  const models = (state.catalogue.modelsByTone.get(toneId) || [])
    .filter((m) => architecture === null || m.architecture_version === architecture);
  sendJson(res, 200, {
    data: models,
    page: 1,
    page_size: positiveInt(query.get('page_size'), 100),
    total: models.length,
    total_pages: 1
  });
}

function oneModel(state, req, res, { match }) {
  if (!apiAuthorised(state, req, res, false)) return;
  const model = state.catalogue.models.get(match[1]);
  if (!model) return sendError(res, 404, 'not_found');
  sendJson(res, 200, model);
}

// ---- files, images, redirects ----------------------------------------------------

function download(state, req, res, { pathname }) {
  const bearer = bearerOf(req);
  if (!bearer || !tokenIsValid(state, bearer)) return sendError(res, 401, 'unauthorized');
  const kind = state.catalogue.files.get(pathname);
  if (!kind) return sendError(res, 404, 'not_found');
  const bytes = state.settings.downloadBytes !== null ? patternBytes(state.settings.downloadBytes)
    : kind === 'ir' ? state.irBytes : state.modelBytes;
  const headers = { 'Content-Type': kind === 'ir' ? 'audio/wav' : 'application/octet-stream' };

  switch (state.settings.download) {
    case 'no-length': {
      res.writeHead(200, headers);
      const half = bytes.length >> 1;
      res.write(bytes.subarray(0, half));
      return res.end(bytes.subarray(half));
    }
    case 'short':
      res.writeHead(200, { ...headers, 'Content-Length': 1000 });
      return res.write(bytes.subarray(0, 600), () => setImmediate(() => res.socket && res.socket.destroy()));
    case 'empty':
      res.writeHead(200, { ...headers, 'Content-Length': 0 });
      return res.end();
    case 'slow': {
      res.writeHead(200, { ...headers, 'Content-Length': bytes.length });
      let offset = 0;
      const timer = setInterval(() => {
        res.write(bytes.subarray(offset, offset + 64));
        offset += 64;
        if (offset >= bytes.length) {
          clearInterval(timer);
          res.end();
        }
      }, 20);
      return res.on('close', () => clearInterval(timer));
    }
    case 'stall':
      // The answer begins and then nothing more ever comes.
      res.writeHead(200, { ...headers, 'Content-Length': bytes.length });
      return res.flushHeaders();
    case 'endless': {
      // Chunked and never ending, as fast as the client reads.
      res.writeHead(200, headers);
      const chunk = patternBytes(PACE_CHUNK);
      const pump = () => {
        while (!res.destroyed && res.write(chunk));
      };
      res.on('drain', pump);
      return pump();
    }
    case 'paced':
    case 'paced-no-length': {
      res.writeHead(200, state.settings.download === 'paced' ? { ...headers, 'Content-Length': bytes.length } : headers);
      let offset = 0;
      const timer = setInterval(() => {
        res.write(bytes.subarray(offset, offset + PACE_CHUNK));
        offset += PACE_CHUNK;
        if (offset >= bytes.length) {
          clearInterval(timer);
          res.end();
        }
      }, PACE_MS);
      return res.on('close', () => clearInterval(timer));
    }
    default:
      res.writeHead(200, { ...headers, 'Content-Length': bytes.length });
      return res.end(bytes);
  }
}

function patternBytes(size) {
  const bytes = Buffer.alloc(size);
  for (let i = 0; i < size; ++i) bytes[i] = (i * 31 + 7) & 0xff;
  return bytes;
}

function image(state, req, res) {
  if (state.settings.imagesFail) return sendError(res, 404, 'not_found');
  const [type, bytes] = IMAGE_KINDS[state.settings.images];
  res.writeHead(200, { 'Content-Type': type, 'Content-Length': bytes.length });
  res.end(bytes);
}

function redirectChain(state, req, res, { match }) {
  const n = Number(match[1]);
  if (n === 0) return sendJson(res, 200, { ok: true });
  redirect(res, '/redirect/' + (n - 1));
}

// Sends the client wherever `location` says, with `status` (302 unless 301, 303, 307 or 308).
function redirectTo(state, req, res, { query }) {
  const location = query.get('location');
  if (!location) return sendError(res, 400, 'invalid_request', 'location is missing');
  const status = [301, 303, 307, 308].includes(Number(query.get('status'))) ? Number(query.get('status')) : 302;
  res.writeHead(status, { Location: location, 'Content-Length': 0 });
  res.end();
}

// ---- control -------------------------------------------------------------------

function control(state, req, res, { body }) {
  let settings;
  try {
    settings = JSON.parse(body.toString('utf8'));
  } catch (e) {
    return sendError(res, 400, 'invalid_request', 'the body is not JSON');
  }
  if (settings === null || typeof settings !== 'object' || Array.isArray(settings))
    return sendError(res, 400, 'invalid_request', 'the body must be a JSON object');
  for (const [key, value] of Object.entries(settings)) {
    if (!(key in SETTING_CHECKS)) return sendError(res, 400, 'invalid_request', 'unknown setting ' + key);
    if (!SETTING_CHECKS[key](value))
      return sendError(res, 400, 'invalid_request', 'bad value for ' + key + ': ' + JSON.stringify(value));
  }
  for (const [key, value] of Object.entries(settings))
    state.settings[key] = Array.isArray(value) ? [...value] : value;
  sendJson(res, 200, state.settings);
}

function controlReset(state, req, res) {
  state.reset();
  sendJson(res, 200, state.settings);
}

function controlExpireTokens(state, req, res) {
  for (const token of state.accessTokens.keys()) state.accessTokens.set(token, 0);
  sendJson(res, 200, { expired: state.accessTokens.size });
}

function controlRequests(state, req, res) {
  sendJson(res, 200, state.requests);
}

// Method, path pattern (matched against the path without its query), handler.
const ROUTES = [
  ['POST', /^\/__control$/, control],
  ['POST', /^\/__control\/reset$/, controlReset],
  ['POST', /^\/__control\/expire-tokens$/, controlExpireTokens],
  ['GET', /^\/__control\/requests$/, controlRequests],
  ['GET', /^\/api\/v1\/oauth\/authorize$/, authorize],
  ['GET', /^\/api\/v1\/oauth\/consent$/, consent],
  ['POST', /^\/api\/v1\/oauth\/token$/, token],
  ['GET', /^\/api\/v1\/tones\/search$/, searchTones],
  ['GET', /^\/api\/v1\/tones\/favorited$/, favoritedTones],
  ['PUT', /^\/api\/v1\/tones\/([^/]+)\/favorite$/, setFavorite],
  ['DELETE', /^\/api\/v1\/tones\/([^/]+)\/favorite$/, clearFavorite],
  ['GET', /^\/api\/v1\/tones\/[^/]+$/, listTones],
  ['GET', /^\/api\/v1\/models$/, listModels],
  ['GET', /^\/api\/v1\/models\/([^/]+)$/, oneModel],
  ['GET', /^\/files\//, download],
  ['GET', /^\/images\/[^/]+$/, image],
  ['GET', /^\/redirect\/(\d{1,4})$/, redirectChain],
  [null, /^\/redirect-to$/, redirectTo]
];

function handle(state, req, res, body) {
  const url = req.url || '/';
  const queryAt = url.indexOf('?');
  const pathname = queryAt < 0 ? url : url.slice(0, queryAt);
  const query = new URLSearchParams(queryAt < 0 ? '' : url.slice(queryAt + 1));

  if (!pathname.startsWith('/__control')) {
    state.requests.push({
      method: req.method,
      path: url,
      authorization: req.headers.authorization || '',
      body: pathname === API + '/oauth/token' ? body.toString('utf8') : ''
    });
  }

  for (const [method, pattern, handler] of ROUTES) {
    const match = pattern.exec(pathname);
    if (match && (method === null || method === req.method))
      return handler(state, req, res, { pathname, query, match, body });
  }
  sendError(res, 404, 'not_found');
}

function readFileOrThrow(path, what) {
  try {
    return fs.readFileSync(path);
  } catch (e) {
    throw new Error('cannot read the ' + what + ' ' + path + ': ' + e.message);
  }
}

function listen(server, port, host) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, () => {
      server.off('error', reject);
      resolve(server.address().port);
    });
  });
}

function originOf(scheme, host, port) {
  return scheme + '://' + (host.includes(':') ? '[' + host + ']' : host) + ':' + port;
}

// Starts the stand-in. Options: port (0), host ('127.0.0.1'), clientId, modelFile,
// irFile, and tlsCert with tlsKey (PEM files) for a second listener on https, on a port
// of its own, answering the same way from the same state. Resolves to { origin, port,
// secureOrigin (when TLS), close(), state }; rejects when it cannot listen or read a file.
async function startStandIn(options = {}) {
  const host = options.host || '127.0.0.1';
  const modelBytes = options.modelFile ? readFileOrThrow(options.modelFile, 'model file') : defaultModelBytes();
  const irBytes = options.irFile ? readFileOrThrow(options.irFile, 'IR file') : defaultIrBytes();
  if (!options.tlsCert !== !options.tlsKey) throw new Error('--tls-cert and --tls-key go together');
  const tls = options.tlsCert
    ? { cert: readFileOrThrow(options.tlsCert, 'TLS certificate'), key: readFileOrThrow(options.tlsKey, 'TLS key') }
    : null;

  let state = null;
  const answer = (req, res) => {
    const chunks = [];
    let size = 0;
    req.on('data', (chunk) => {
      size += chunk.length;
      if (size <= MAX_BODY_BYTES) chunks.push(chunk);
    });
    req.on('end', () => {
      if (size > MAX_BODY_BYTES) return sendError(res, 413, 'invalid_request', 'the body is too large');
      try {
        handle(state, req, res, Buffer.concat(chunks));
      } catch (e) {
        if (!res.headersSent) sendError(res, 500, 'server_error', String(e && e.message));
        else res.destroy();
      }
    });
    req.on('error', () => res.destroy());
  };
  const servers = [http.createServer(answer)];
  if (tls) servers.push(https.createServer(tls, answer));

  const port = await listen(servers[0], options.port || 0, host);
  const origin = originOf('http', host, port);
  const secureOrigin = tls ? originOf('https', host, await listen(servers[1], 0, host)) : undefined;
  state = freshState(buildCatalogue(origin));
  state.origin = origin;
  state.clientId = options.clientId || DEFAULT_CLIENT_ID;
  state.modelBytes = modelBytes;
  state.irBytes = irBytes;
  state.reset = () => resetState(state);

  const close = () => Promise.all(servers.map((server) => new Promise((resolve) => {
    server.close(() => resolve());
    server.closeAllConnections();
  })));
  return { origin, port, secureOrigin, close, state };
}

// ---- command line --------------------------------------------------------------

function parseArguments(argv) {
  const names = { '--port': 'port', '--host': 'host', '--client-id': 'clientId',
    '--model-file': 'modelFile', '--ir-file': 'irFile', '--parent-pid': 'parentPid',
    '--tls-cert': 'tlsCert', '--tls-key': 'tlsKey' };
  const options = {};
  for (let i = 0; i < argv.length; i += 2) {
    const name = names[argv[i]];
    if (!name) throw new Error('unknown option ' + argv[i]);
    if (i + 1 >= argv.length) throw new Error(argv[i] + ' needs a value');
    options[name] = argv[i + 1];
  }
  for (const key of ['port', 'parentPid']) {
    if (options[key] === undefined) continue;
    const value = Number(options[key]);
    if (!Number.isInteger(value) || value < 0 || value > (key === 'port' ? 65535 : 2 ** 31))
      throw new Error('bad --' + (key === 'port' ? 'port' : 'parent-pid') + ' ' + options[key]);
    options[key] = value;
  }
  return options;
}

function processIsAlive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch (e) {
    return e.code === 'EPERM';
  }
}

async function main() {
  let options;
  try {
    options = parseArguments(process.argv.slice(2));
  } catch (e) {
    process.stderr.write('t3k-standin: ' + e.message + '\n'
      + 'usage: standin.js [--port N] [--host H] [--client-id ID] [--model-file PATH] [--ir-file PATH] [--parent-pid PID]'
      + ' [--tls-cert PATH --tls-key PATH]\n');
    process.exit(2);
  }

  let standIn;
  try {
    standIn = await startStandIn(options);
  } catch (e) {
    process.stderr.write('t3k-standin: ' + e.message + '\n');
    process.exit(1);
  }

  const stop = () => standIn.close().then(() => process.exit(0));
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
  if (options.parentPid) {
    setInterval(() => {
      if (!processIsAlive(options.parentPid)) stop();
    }, 500);
  }
  // The https line first: a reader that waits for the "listening" line then has both.
  if (standIn.secureOrigin) process.stdout.write('t3k-standin tls on ' + standIn.secureOrigin + '\n');
  process.stdout.write('t3k-standin listening on ' + standIn.origin + '\n');
}

if (require.main === module) main();

module.exports = { startStandIn, DEFAULT_CLIENT_ID };
