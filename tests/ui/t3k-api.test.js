'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { UI_JS, loadModule } = require('./load-module.js');

// Under test the origin must be the real one, whatever the caller's environment says.
const saved = process.env.VANTOLI_T3K_ORIGIN;
delete process.env.VANTOLI_T3K_ORIGIN;
const t3k = loadModule('t3k-api.js');
if (saved !== undefined) process.env.VANTOLI_T3K_ORIGIN = saved;

const BASE = 'https://www.tone3000.com/api/v1';

test('the API base is the service origin plus /api/v1', () => {
  assert.equal(t3k.DEFAULT_ORIGIN, 'https://www.tone3000.com');
  assert.equal(t3k.ORIGIN, 'https://www.tone3000.com');
  assert.equal(t3k.BASE, BASE);
  assert.equal(t3k.tokenUrl(), BASE + '/oauth/token');
});

test('constants keep their values and order', () => {
  assert.equal(t3k.MAX_SEARCH_PAGE_SIZE, 25);
  assert.equal(t3k.MAX_MODELS_PAGE_SIZE, 300);
  assert.deepEqual([...t3k.ARCHITECTURES], ['1', '2', 'custom']);
  assert.deepEqual([...t3k.LOADABLE_FORMATS], ['nam', 'ir']);
  assert.equal(t3k.FORMAT_ANY, 'any');
  assert.deepEqual([...t3k.SORTS], ['best-match', 'newest', 'oldest', 'trending', 'downloads-all-time']);
  assert.deepEqual([...t3k.UNDERSCORE_FILTERS], ['gears', 'sizes', 'tags', 'makes']);
  assert.deepEqual([...t3k.COMMA_FILTERS], ['creators']);
});

const searchCases = [
  { name: 'defaults ask for a full page of nam', params: undefined,
    want: '/tones/search?page_size=25&format=nam' },
  { name: 'page size 50 is capped at 25', params: { pageSize: 50 }, want: '/tones/search?page_size=25&format=nam' },
  { name: 'page size 0 asks for 25', params: { pageSize: 0 }, want: '/tones/search?page_size=25&format=nam' },
  { name: 'a non-number page size asks for 25', params: { pageSize: 'many' }, want: '/tones/search?page_size=25&format=nam' },
  { name: 'page size 7.9 asks for 7', params: { pageSize: 7.9 }, want: '/tones/search?page_size=7&format=nam' },
  { name: 'a numeric text page size is read', params: { pageSize: '12' }, want: '/tones/search?page_size=12&format=nam' },
  { name: 'a sort outside the list is omitted', params: { sort: 'popular' }, want: '/tones/search?page_size=25&format=nam' },
  { name: 'a listed sort is kept', params: { sort: 'newest' }, want: '/tones/search?page_size=25&sort=newest&format=nam' },
  { name: 'gears are joined with an underscore', params: { gears: ['amp', 'pedal'] },
    want: '/tones/search?page_size=25&gears=amp_pedal&format=nam' },
  { name: 'creators are joined with an encoded comma', params: { creators: ['a_b', 'c'] },
    want: '/tones/search?page_size=25&creators=a_b%2Cc&format=nam' },
  { name: 'blank filter members are dropped and the rest trimmed', params: { tags: [' clean ', '', null, 'warm'] },
    want: '/tones/search?page_size=25&tags=clean_warm&format=nam' },
  { name: 'a filter with only blanks is omitted', params: { makes: ['', '  '] }, want: '/tones/search?page_size=25&format=nam' },
  { name: 'a single filter value needs no list', params: { sizes: 'nano' }, want: '/tones/search?page_size=25&sizes=nano&format=nam' },
  { name: 'the query is percent-encoded', params: { query: 'plexi & co/2' },
    want: '/tones/search?query=plexi%20%26%20co%2F2&page_size=25&format=nam' },
  { name: 'every parameter in order',
    params: { calibrated: true, architecture: '2', format: 'ir', creators: 'me', makes: ['Orbit'], tags: 'x', sizes: ['lite'],
      gears: 'cab', sort: 'trending', pageSize: 10, page: 3, query: 'q' },
    want: '/tones/search?query=q&page=3&page_size=10&sort=trending&gears=cab&sizes=lite&tags=x&makes=Orbit&creators=me&format=ir&architecture=2&calibrated=true' },
  { name: 'blank values are left out', params: { query: '  ', page: null, architecture: '', calibrated: undefined },
    want: '/tones/search?page_size=25&format=nam' }
];
for (const tc of searchCases) {
  test(`searchUrl: ${tc.name}`, () => {
    assert.equal(t3k.searchUrl(tc.params), BASE + tc.want);
  });
}

function formatAndArchitecture(url) {
  const query = new URL(url).searchParams;
  return `${query.get('format')}/${query.get('architecture') || ''}`;
}

const searchUrlsCases = [
  { name: 'an explicit format and A2 give one request', params: { format: 'nam', architecture: '2' }, want: ['nam/2'] },
  { name: 'any format and no architecture give four', params: { format: 'any' }, want: ['nam/', 'nam/2', 'ir/', 'ir/2'] },
  { name: 'any is read trimmed and in any case', params: { format: ' ANY ', architecture: '1' }, want: ['nam/1', 'ir/1'] },
  { name: 'a blank format widens the architecture only', params: {}, want: ['nam/', 'nam/2'] },
  { name: 'an explicit format with no architecture', params: { format: 'ir' }, want: ['ir/', 'ir/2'] },
  { name: 'custom is never widened', params: { format: 'nam', architecture: 'custom' }, want: ['nam/custom'] }
];
for (const tc of searchUrlsCases) {
  test(`searchUrls: ${tc.name}`, () => {
    assert.deepEqual(t3k.searchUrls(tc.params).map(formatAndArchitecture), tc.want);
  });
}

test('searchUrls keeps the other parameters and leaves its argument alone', () => {
  const params = { query: 'tweed', gears: ['amp'], pageSize: 99, format: 'any' };
  const urls = t3k.searchUrls(params);
  assert.equal(urls[1], BASE + '/tones/search?query=tweed&page_size=25&gears=amp&format=nam&architecture=2');
  assert.deepEqual(params, { query: 'tweed', gears: ['amp'], pageSize: 99, format: 'any' });
});

const otherUrlCases = [
  { name: 'trending takes a singular gear', run: () => t3k.trendingUrl('amp'), want: '/tones/trending?gear=amp' },
  { name: 'trending without a gear has no query', run: () => t3k.trendingUrl(), want: '/tones/trending' },
  { name: 'trending with a blank gear has no query', run: () => t3k.trendingUrl('  '), want: '/tones/trending' },
  { name: 'a list keeps its page size unclamped', run: () => t3k.listUrl('favorited', { page: 2, pageSize: 100, gear: 'cab' }),
    want: '/tones/favorited?page=2&page_size=100&gear=cab' },
  { name: 'a list without parameters', run: () => t3k.listUrl('favorited'), want: '/tones/favorited' },
  { name: 'a tone id is percent-encoded', run: () => t3k.toneUrl('a/b?c'), want: '/tones/a%2Fb%3Fc' },
  { name: 'a model id is percent-encoded', run: () => t3k.modelUrl(17), want: '/models/17' },
  { name: 'a favourite path', run: () => t3k.favoriteUrl('42 x'), want: '/tones/42%20x/favorite' },
  { name: 'tags in order', run: () => t3k.tagsUrl({ page_size: 1, pageSize: 40, page: 1, sort: 'name', query: 'fu' }),
    want: '/tags?query=fu&sort=name&page=1&page_size=40' },
  { name: 'makes without parameters', run: () => t3k.makesUrl(), want: '/makes' }
];
for (const tc of otherUrlCases) {
  test(`url: ${tc.name}`, () => {
    assert.equal(tc.run(), BASE + tc.want);
  });
}

const modelsCases = [
  { name: 'no options ask for all three architectures at 300', toneId: 42, options: undefined,
    want: ['/models?tone_id=42&page_size=300&architecture=1', '/models?tone_id=42&page_size=300&architecture=2',
      '/models?tone_id=42&page_size=300&architecture=custom'] },
  { name: 'an empty list means all', toneId: '7', options: { architectures: [] },
    want: ['/models?tone_id=7&page_size=300&architecture=1', '/models?tone_id=7&page_size=300&architecture=2',
      '/models?tone_id=7&page_size=300&architecture=custom'] },
  { name: 'given architectures in the given order, page size capped', toneId: 'a b',
    options: { architectures: ['2', ''], page: 2, pageSize: 1000 },
    want: ['/models?tone_id=a%20b&page=2&page_size=300&architecture=2'] },
  { name: 'a small page size is kept', toneId: 1, options: { architectures: ['custom'], pageSize: 50 },
    want: ['/models?tone_id=1&page_size=50&architecture=custom'] }
];
for (const tc of modelsCases) {
  test(`buildModelsQueries: ${tc.name}`, () => {
    assert.deepEqual(t3k.buildModelsQueries(tc.toneId, tc.options), tc.want.map((p) => BASE + p));
  });
}

const signIn = { clientId: 'key 1', redirectUri: 'http://127.0.0.1:3001/callback', codeChallenge: 'abc-_', state: 's/t' };

test('authorizeUrl lists its parameters in order, encoded', () => {
  assert.equal(t3k.authorizeUrl(signIn), BASE + '/oauth/authorize?client_id=key%201' +
    '&redirect_uri=http%3A%2F%2F127.0.0.1%3A3001%2Fcallback&response_type=code&code_challenge=abc-_' +
    '&code_challenge_method=S256&state=s%2Ft');
  const full = t3k.authorizeUrl(Object.assign({ loginHint: 'me@x', architecture: '2', format: 'nam', gears: ['amp', 'cab'],
    modelId: 9, toneId: 8, prompt: 'login' }, signIn));
  assert.ok(full.endsWith('&state=s%2Ft&prompt=login&tone_id=8&model_id=9&gears=amp_cab&format=nam&architecture=2&login_hint=me%40x'), full);
});

const authorizeErrors = [
  { options: {}, message: 'authorizeUrl requires a clientId' },
  { options: { clientId: 'k', codeChallenge: 'c', state: 's' }, message: 'authorizeUrl requires a redirectUri' },
  { options: { clientId: 'k', redirectUri: 'r', codeChallenge: ' ', state: 's' }, message: 'authorizeUrl requires a codeChallenge' },
  { options: { clientId: 'k', redirectUri: 'r', codeChallenge: 'c' }, message: 'authorizeUrl requires a state' }
];
for (const tc of authorizeErrors) {
  test(`authorizeUrl refuses: ${tc.message}`, () => {
    assert.throws(() => t3k.authorizeUrl(tc.options), { message: tc.message });
  });
}

test('token bodies are form-encoded in order', () => {
  assert.equal(t3k.tokenExchangeBody({ clientId: 'k', redirectUri: 'http://127.0.0.1:3001/callback', codeVerifier: 'v~', code: 'a+b' }),
    'grant_type=authorization_code&code=a%2Bb&code_verifier=v~&redirect_uri=http%3A%2F%2F127.0.0.1%3A3001%2Fcallback&client_id=k');
  assert.equal(t3k.tokenRefreshBody({ clientId: 'k', refreshToken: 'r=1' }), 'grant_type=refresh_token&refresh_token=r%3D1&client_id=k');
  assert.equal(t3k.tokenRefreshBody(), 'grant_type=refresh_token');
});

const CALLBACK = 'http://127.0.0.1:3001/callback';
const EMPTY_REDIRECT = { code: null, state: null, error: null, canceled: false, toneId: null, modelId: null };
const redirectCases = [
  { name: 'plus is a space and escapes are decoded', url: CALLBACK + '?code=a%2Bb&state=x+y&canceled=true',
    want: { code: 'a+b', state: 'x y', canceled: true } },
  { name: 'no query gives empty fields', url: CALLBACK, want: {} },
  { name: 'blank gives empty fields', url: undefined, want: {} },
  { name: 'canceled is true only for true', url: CALLBACK + '?canceled=yes&error=access_denied',
    want: { error: 'access_denied' } },
  { name: 'ids, empty pairs, bare keys and unknown keys', url: CALLBACK + '?&tone_id=12&&model_id=&code&x=1',
    want: { toneId: '12', modelId: '', code: '' } },
  { name: 'a value keeps everything after its first =', url: CALLBACK + '?state=a=b', want: { state: 'a=b' } },
  { name: 'a malformed escape is kept as written', url: CALLBACK + '?code=%E0%A4%A&state=ok', want: { code: '%E0%A4%A', state: 'ok' } },
  { name: 'a fragment is not part of the query', url: CALLBACK + '?code=abc#state=forged', want: { code: 'abc' } },
  { name: 'the last of repeated keys wins', url: CALLBACK + '?code=1&code=2', want: { code: '2' } }
];
for (const tc of redirectCases) {
  test(`parseRedirect: ${tc.name}`, () => {
    assert.deepEqual(t3k.parseRedirect(tc.url), Object.assign({}, EMPTY_REDIRECT, tc.want));
  });
}

const isRedirectCases = [
  { url: CALLBACK, uri: CALLBACK, want: true },
  { url: CALLBACK + '/', uri: CALLBACK, want: true },
  { url: CALLBACK + '?code=1', uri: CALLBACK + '/', want: true },
  { url: CALLBACK + '/?code=1&state=2', uri: CALLBACK, want: true },
  { url: CALLBACK + '#done', uri: CALLBACK, want: true },
  { url: 'http://127.0.0.1:3002/callback', uri: CALLBACK, want: false },
  { url: 'http://127.0.0.1:3001/callbacks', uri: CALLBACK, want: false },
  { url: 'https://www.tone3000.com/login', uri: CALLBACK, want: false },
  { url: '', uri: CALLBACK, want: false },
  { url: CALLBACK, uri: undefined, want: false }
];
for (const tc of isRedirectCases) {
  test(`isRedirectUrl(${JSON.stringify(tc.url)}, ${JSON.stringify(tc.uri)}) is ${tc.want}`, () => {
    assert.equal(t3k.isRedirectUrl(tc.url, tc.uri), tc.want);
  });
}

const extensionCases = [
  { url: 'https://cdn.example/tones/12/file.WAV?sig=a.b/c', want: 'wav' },
  { url: 'https://cdn.example/x/model.nam', want: 'nam' },
  { url: 'https://cdn.example/x/archive.tar.gz', want: 'gz' },
  { url: 'https://cdn.example/x/noext', want: null },
  { url: 'https://cdn.example/x/.hidden', want: null },
  { url: 'https://cdn.example/x/trailing.', want: null },
  { url: 'https://cdn.example/dir.v2/file', want: null },
  { url: 'https://cdn.example/x/take.nam#part', want: 'nam' },
  { url: '  ', want: null },
  { url: null, want: null }
];
for (const tc of extensionCases) {
  test(`extensionFromModelUrl(${JSON.stringify(tc.url)}) is ${tc.want}`, () => {
    assert.equal(t3k.extensionFromModelUrl(tc.url), tc.want);
  });
}

const fileNameCases = [
  { name: 'Blue Amp  (Clean) #2', url: 'https://cdn.example/a/file.WAV?token=1', want: 'blue-amp-clean-2.wav' },
  { name: '!!! ###', url: 'https://cdn.example/a/file', want: 'model' },
  { name: null, url: 'https://cdn.example/a/f.nam', want: 'model.nam' },
  { name: '  Jazz Chorus 120 ', url: undefined, want: 'jazz-chorus-120' },
  { name: 'Ünïcode Fuzz', url: 'x.nam', want: 'n-code-fuzz.nam' },
  { name: 'a'.repeat(95) + ' b c', url: 'x.nam', want: 'a'.repeat(95) + '.nam' },
  { name: 'x'.repeat(200), url: 'x.nam', want: 'x'.repeat(96) + '.nam' },
  { name: 'Evil', url: 'https://cdn.example/a/f.na%2Fm', want: 'evil' },
  { name: 'Evil', url: 'https://cdn.example/a/f.na\\m', want: 'evil' }
];
for (const tc of fileNameCases) {
  test(`downloadFileName(${JSON.stringify(tc.name && tc.name.slice(0, 24))}, ${JSON.stringify(tc.url)}) is ${tc.want.slice(0, 24)}…`, () => {
    assert.equal(t3k.downloadFileName(tc.name, tc.url), tc.want);
  });
}

const originCases = [
  { given: undefined, want: 'https://www.tone3000.com' },
  { given: 'http://127.0.0.1:8931', want: 'http://127.0.0.1:8931' },
  { given: 'http://localhost:9000/', want: 'http://localhost:9000' },
  { given: 'http://[::1]:9000', want: 'http://[::1]:9000' },
  { given: 'https://staging.example.org', want: 'https://staging.example.org' },
  { given: 'HTTPS://Staging.Example.org:8443', want: 'https://staging.example.org:8443' },
  { given: 'http://staging.example.org', want: 'https://www.tone3000.com' },
  { given: 'https://staging.example.org/api/v1', want: 'https://www.tone3000.com' },
  { given: 'https://user@staging.example.org', want: 'https://www.tone3000.com' },
  { given: 'javascript:alert(1)', want: 'https://www.tone3000.com' },
  { given: '  ', want: 'https://www.tone3000.com' }
];
for (const tc of originCases) {
  test(`resolveOrigin(${JSON.stringify(tc.given)}) is ${tc.want}`, () => {
    assert.equal(t3k.resolveOrigin(tc.given), tc.want);
  });
}

test('a test build points every URL at a local stand-in through VANTOLI_T3K_ORIGIN', () => {
  const script = `const t = require(${JSON.stringify(path.join(UI_JS, 't3k-api.js'))});` +
    'process.stdout.write(JSON.stringify([t.BASE, t.trendingUrl("amp"), t.tokenUrl()]));';
  const run = spawnSync(process.execPath, ['-e', script], {
    env: Object.assign({}, process.env, { VANTOLI_T3K_ORIGIN: 'http://127.0.0.1:8931' }),
    encoding: 'utf8'
  });
  assert.equal(run.status, 0, run.stderr);
  assert.deepEqual(JSON.parse(run.stdout), ['http://127.0.0.1:8931/api/v1',
    'http://127.0.0.1:8931/api/v1/tones/trending?gear=amp', 'http://127.0.0.1:8931/api/v1/oauth/token']);
});
