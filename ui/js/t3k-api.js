/*
 * TONE3000 request construction: every URL, query and form body the
 * program sends to the service, built by pure functions.
 *
 * The service does the wrong thing silently, rather than failing, on several
 * kinds of malformed request (plural `gear` on trending, oversize search
 * pages, a missing `architecture`); each such rule lives here once.
 */
(function (root, factory) {
  'use strict';
  if (typeof module === 'object' && module && module.exports) {
    var env = typeof process === 'object' && process && process.env ? process.env : {};
    module.exports = factory(env.VANTOLI_T3K_ORIGIN);
  } else {
    root.VantoliT3K = factory(root.VANTOLI_T3K_ORIGIN);
  }
})(typeof globalThis !== 'undefined' ? globalThis : this, function (originOverride) {
  'use strict';

  // The service's public origin: the one place it is written. A test build
  // points at a local stand-in through VANTOLI_T3K_ORIGIN, taken from the
  // environment under Node and from a global defined before this script in
  // a page; the native client reads the same name.
  var DEFAULT_ORIGIN = 'https://www.tone3000.com';
  var API_PATH = '/api/v1';

  var MAX_SEARCH_PAGE_SIZE = 25;
  var MAX_MODELS_PAGE_SIZE = 300;
  var ARCHITECTURES = Object.freeze(['1', '2', 'custom']);
  var LOADABLE_FORMATS = Object.freeze(['nam', 'ir']);
  var FORMAT_ANY = 'any';
  var SORTS = Object.freeze(['best-match', 'newest', 'oldest', 'trending', 'downloads-all-time']);
  var UNDERSCORE_FILTERS = Object.freeze(['gears', 'sizes', 'tags', 'makes']);
  var COMMA_FILTERS = Object.freeze(['creators']);

  var MAX_FILE_STEM = 96;

  /*
   * An override must be a bare origin: https to any host, or plain http to
   * the loopback host only, so that a stray setting cannot send a signed-in
   * user's requests unencrypted across a network. Anything else is ignored.
   */
  function resolveOrigin(value) {
    if (isBlank(value)) return DEFAULT_ORIGIN;
    var text = String(value).trim().replace(/\/+$/, '');
    var match = /^(https?):\/\/([A-Za-z0-9.-]+|\[[0-9A-Fa-f:.]+\])(:[0-9]{1,5})?$/i.exec(text);
    if (!match) return DEFAULT_ORIGIN;
    var scheme = match[1].toLowerCase();
    var host = match[2].toLowerCase();
    var loopback = host === 'localhost' || host === '[::1]' || /^127(\.[0-9]{1,3}){3}$/.test(host);
    if (scheme === 'http' && !loopback) return DEFAULT_ORIGIN;
    return scheme + '://' + host + (match[3] || '');
  }

  var ORIGIN = resolveOrigin(originOverride);
  var BASE = ORIGIN + API_PATH;

  function isBlank(value) {
    return value === undefined || value === null || String(value).trim() === '';
  }

  function text(value) {
    return isBlank(value) ? '' : String(value).trim();
  }

  function joinFilter(value, separator) {
    var members = Array.isArray(value) ? value : [value];
    var kept = [];
    for (var i = 0; i < members.length; i++) {
      if (!isBlank(members[i])) kept.push(String(members[i]).trim());
    }
    return kept.join(separator);
  }

  function clampPageSize(value, maximum) {
    var number = typeof value === 'number' ? value
      : (typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN);
    if (Number.isNaN(number) || number < 1) return maximum;
    return Math.min(Math.trunc(number), maximum);
  }

  // pairs: [[key, value], ...] in query order; blank values are left out.
  function query(pairs) {
    var parts = [];
    for (var i = 0; i < pairs.length; i++) {
      if (isBlank(pairs[i][1])) continue;
      parts.push(encodeURIComponent(pairs[i][0]) + '=' + encodeURIComponent(String(pairs[i][1])));
    }
    return parts.join('&');
  }

  function url(path, pairs) {
    var q = pairs ? query(pairs) : '';
    return BASE + path + (q === '' ? '' : '?' + q);
  }

  function encodedId(id) {
    return encodeURIComponent(id === undefined || id === null ? '' : String(id));
  }

  function orEmpty(params) {
    return params !== null && typeof params === 'object' ? params : {};
  }

  // ---- Catalogue ----

  function searchUrl(params) {
    var p = orEmpty(params);
    var sort = text(p.sort);
    var pairs = [
      ['query', p.query],
      ['page', p.page],
      ['page_size', clampPageSize(p.pageSize, MAX_SEARCH_PAGE_SIZE)],
      ['sort', SORTS.indexOf(sort) >= 0 ? sort : '']
    ];
    for (var i = 0; i < UNDERSCORE_FILTERS.length; i++) {
      pairs.push([UNDERSCORE_FILTERS[i], joinFilter(p[UNDERSCORE_FILTERS[i]], '_')]);
    }
    for (var j = 0; j < COMMA_FILTERS.length; j++) {
      pairs.push([COMMA_FILTERS[j], joinFilter(p[COMMA_FILTERS[j]], ',')]);
    }
    pairs.push(['format', isBlank(p.format) ? 'nam' : text(p.format)]);
    pairs.push(['architecture', p.architecture]);
    pairs.push(['calibrated', p.calibrated]);
    return url('/tones/search', pairs);
  }

  function searchUrls(params) {
    var p = orEmpty(params);
    var formats = text(p.format).toLowerCase() === FORMAT_ANY ? LOADABLE_FORMATS.slice() : [p.format];
    // Without an architecture the service answers only tones with A1 or
    // Custom captures; A2-only tones need a request of their own.
    var architectures = isBlank(p.architecture) ? ['', '2'] : [p.architecture];
    var urls = [];
    for (var f = 0; f < formats.length; f++) {
      for (var a = 0; a < architectures.length; a++) {
        var copy = {};
        for (var key in p) {
          if (Object.prototype.hasOwnProperty.call(p, key)) copy[key] = p[key];
        }
        copy.format = formats[f];
        copy.architecture = architectures[a];
        urls.push(searchUrl(copy));
      }
    }
    return urls;
  }

  function trendingUrl(gear) {
    return url('/tones/trending', [['gear', text(gear)]]);
  }

  function listUrl(which, params) {
    var p = orEmpty(params);
    return url('/tones/' + encodedId(which), [['page', p.page], ['page_size', p.pageSize], ['gear', p.gear]]);
  }

  function toneUrl(id) {
    return url('/tones/' + encodedId(id));
  }

  function modelUrl(id) {
    return url('/models/' + encodedId(id));
  }

  function buildModelsQueries(toneId, options) {
    var o = orEmpty(options);
    var wanted = [];
    var given = Array.isArray(o.architectures) ? o.architectures
      : (isBlank(o.architectures) ? [] : [o.architectures]);
    for (var i = 0; i < given.length; i++) {
      if (!isBlank(given[i])) wanted.push(text(given[i]));
    }
    if (wanted.length === 0) wanted = ARCHITECTURES.slice();
    var pageSize = clampPageSize(o.pageSize, MAX_MODELS_PAGE_SIZE);
    return wanted.map(function (architecture) {
      return url('/models', [
        ['tone_id', toneId],
        ['page', o.page],
        ['page_size', pageSize],
        ['architecture', architecture]
      ]);
    });
  }

  function favoriteUrl(toneId) {
    return url('/tones/' + encodedId(toneId) + '/favorite');
  }

  function tagsUrl(params) {
    var p = orEmpty(params);
    return url('/tags', [['query', p.query], ['sort', p.sort], ['page', p.page], ['page_size', p.pageSize]]);
  }

  function makesUrl(params) {
    var p = orEmpty(params);
    return url('/makes', [['query', p.query], ['sort', p.sort], ['page', p.page], ['page_size', p.pageSize]]);
  }

  // ---- Sign-in ----

  function authorizeUrl(options) {
    var o = orEmpty(options);
    var required = [['clientId', o.clientId], ['redirectUri', o.redirectUri],
      ['codeChallenge', o.codeChallenge], ['state', o.state]];
    for (var i = 0; i < required.length; i++) {
      if (isBlank(required[i][1])) throw new Error('authorizeUrl requires a ' + required[i][0]);
    }
    return url('/oauth/authorize', [
      ['client_id', o.clientId],
      ['redirect_uri', o.redirectUri],
      ['response_type', 'code'],
      ['code_challenge', o.codeChallenge],
      ['code_challenge_method', 'S256'],
      ['state', o.state],
      ['prompt', o.prompt],
      ['tone_id', o.toneId],
      ['model_id', o.modelId],
      ['gears', joinFilter(o.gears, '_')],
      ['format', o.format],
      ['architecture', o.architecture],
      ['login_hint', o.loginHint]
    ]);
  }

  function tokenUrl() {
    return BASE + '/oauth/token';
  }

  function tokenExchangeBody(options) {
    var o = orEmpty(options);
    return query([
      ['grant_type', 'authorization_code'],
      ['code', o.code],
      ['code_verifier', o.codeVerifier],
      ['redirect_uri', o.redirectUri],
      ['client_id', o.clientId]
    ]);
  }

  function tokenRefreshBody(options) {
    var o = orEmpty(options);
    return query([
      ['grant_type', 'refresh_token'],
      ['refresh_token', o.refreshToken],
      ['client_id', o.clientId]
    ]);
  }

  // A fragment is never part of the query or the path.
  function withoutFragment(value) {
    var hash = value.indexOf('#');
    return hash < 0 ? value : value.slice(0, hash);
  }

  // Malformed percent escapes are kept as written rather than thrown.
  function decode(value) {
    try {
      return decodeURIComponent(value);
    } catch (e) {
      return value;
    }
  }

  function parseRedirect(redirect) {
    var result = { code: null, state: null, error: null, canceled: false, toneId: null, modelId: null };
    if (isBlank(redirect)) return result;
    var full = withoutFragment(String(redirect));
    var mark = full.indexOf('?');
    if (mark < 0) return result;
    var pairs = full.slice(mark + 1).split('&');
    var fields = { code: 'code', state: 'state', error: 'error', tone_id: 'toneId', model_id: 'modelId' };
    for (var i = 0; i < pairs.length; i++) {
      if (pairs[i] === '') continue;
      var eq = pairs[i].indexOf('=');
      var key = decode(eq < 0 ? pairs[i] : pairs[i].slice(0, eq));
      var value = decode((eq < 0 ? '' : pairs[i].slice(eq + 1)).replace(/\+/g, ' '));
      if (key === 'canceled') result.canceled = value === 'true';
      else if (Object.prototype.hasOwnProperty.call(fields, key)) result[fields[key]] = value;
    }
    return result;
  }

  function redirectBase(value) {
    var full = withoutFragment(String(value).trim());
    var mark = full.indexOf('?');
    return (mark < 0 ? full : full.slice(0, mark)).replace(/\/+$/, '');
  }

  function isRedirectUrl(navigation, redirectUri) {
    if (isBlank(navigation) || isBlank(redirectUri)) return false;
    return redirectBase(navigation) === redirectBase(redirectUri);
  }

  // ---- Downloads ----

  function extensionFromModelUrl(modelUrl) {
    if (isBlank(modelUrl)) return null;
    var path = withoutFragment(String(modelUrl).trim());
    var mark = path.indexOf('?');
    if (mark >= 0) path = path.slice(0, mark);
    var name = path.slice(path.lastIndexOf('/') + 1);
    var dot = name.lastIndexOf('.');
    if (dot <= 0 || dot === name.length - 1) return null;
    return name.slice(dot + 1).toLowerCase();
  }

  function downloadFileName(modelName, modelUrl) {
    var stem = (modelName === undefined || modelName === null ? '' : String(modelName)).trim()
      .replace(/[^A-Za-z0-9]+/g, '-')
      .replace(/^-+|-+$/g, '')
      .toLowerCase();
    if (stem === '') stem = 'model';
    if (stem.length > MAX_FILE_STEM) stem = stem.slice(0, MAX_FILE_STEM).replace(/-+$/, '');
    var extension = extensionFromModelUrl(modelUrl);
    // The name lands on disk: an extension with anything but letters and
    // digits (an escape, a separator) is not trusted.
    if (extension === null || !/^[a-z0-9]+$/.test(extension)) return stem;
    return stem + '.' + extension;
  }

  /*
   * The native side puts the API base in front of every catalogue path
   * itself, so only path and query cross the bridge. A URL that does not
   * start with the base becomes nothing: an absolute URL must never be
   * requested with the user's token attached.
   */
  function catalogPath(url, base) {
    if (typeof url !== 'string' || typeof base !== 'string' || base === '') return '';
    if (url.indexOf(base) !== 0) return '';
    var rest = url.slice(base.length);
    return rest.charAt(0) === '/' ? rest : '';
  }

  return Object.freeze({
    DEFAULT_ORIGIN: DEFAULT_ORIGIN,
    ORIGIN: ORIGIN,
    BASE: BASE,
    MAX_SEARCH_PAGE_SIZE: MAX_SEARCH_PAGE_SIZE,
    MAX_MODELS_PAGE_SIZE: MAX_MODELS_PAGE_SIZE,
    ARCHITECTURES: ARCHITECTURES,
    LOADABLE_FORMATS: LOADABLE_FORMATS,
    FORMAT_ANY: FORMAT_ANY,
    SORTS: SORTS,
    UNDERSCORE_FILTERS: UNDERSCORE_FILTERS,
    COMMA_FILTERS: COMMA_FILTERS,
    resolveOrigin: resolveOrigin,
    searchUrl: searchUrl,
    searchUrls: searchUrls,
    trendingUrl: trendingUrl,
    listUrl: listUrl,
    toneUrl: toneUrl,
    modelUrl: modelUrl,
    buildModelsQueries: buildModelsQueries,
    favoriteUrl: favoriteUrl,
    tagsUrl: tagsUrl,
    makesUrl: makesUrl,
    authorizeUrl: authorizeUrl,
    tokenUrl: tokenUrl,
    tokenExchangeBody: tokenExchangeBody,
    tokenRefreshBody: tokenRefreshBody,
    parseRedirect: parseRedirect,
    isRedirectUrl: isRedirectUrl,
    extensionFromModelUrl: extensionFromModelUrl,
    downloadFileName: downloadFileName,
    catalogPath: catalogPath
  });
});
