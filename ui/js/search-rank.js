/*
 * Search ranking: re-orders catalogue search results so that good captures
 * come first, blending where the query matched with quality signals every
 * result carries. Ranking only reorders; it never drops a result.
 */
(function (root, factory) {
  'use strict';
  if (typeof module === 'object' && module && module.exports) {
    module.exports = factory(require('./taxonomy.js'));
  } else {
    if (!root.VantoliTaxonomy) throw new Error('search-rank.js needs taxonomy.js loaded first');
    root.VantoliSearchRank = factory(root.VantoliTaxonomy);
  }
})(typeof globalThis !== 'undefined' ? globalThis : this, function (taxonomy) {
  'use strict';

  var toNumber = taxonomy.toNumber;
  var asList = taxonomy.asList;

  var WEIGHTS = Object.freeze({
    titleExact: 60,
    titlePrefix: 30,
    titleWord: 18,
    makeMatch: 40,
    tagMatch: 8,
    creatorMatch: 10,
    architecture2: 12,
    hasImage: 6,
    hasDescription: 5,
    popularity: 10
  });

  var PRESETS = Object.freeze([
    Object.freeze({ id: 'any', label: 'Anything', params: Object.freeze({}) }),
    Object.freeze({ id: 'a2', label: 'Architecture 2', params: Object.freeze({ architecture: '2' }) }),
    Object.freeze({ id: 'calibrated', label: 'Calibrated', params: Object.freeze({ calibrated: 'true' }) }),
    Object.freeze({ id: 'popular', label: 'Most downloaded', params: Object.freeze({ sort: 'downloads-all-time' }) }),
    Object.freeze({ id: 'newest', label: 'Newest', params: Object.freeze({ sort: 'newest' }) })
  ]);

  var DESCRIPTION_MIN_LENGTH = 40;

  function normalise(value) {
    return value === null || value === undefined ? '' : String(value).trim().toLowerCase();
  }

  function words(value) {
    return normalise(value).split(/[^a-z0-9]+/).filter(function (word) { return word.length > 1; });
  }

  function popularityScore(downloads) {
    var count = toNumber(downloads);
    if (!Number.isFinite(count) || count <= 0) return 0;
    return Math.min(1, Math.log10(count + 1) / 5);
  }

  function matchScore(tone, query) {
    var queryWords = words(query);
    if (queryWords.length === 0) return 0;
    var total = 0;
    var title = normalise(tone.title);
    var whole = normalise(query);
    if (title === whole) total += WEIGHTS.titleExact;
    else if (title.indexOf(whole) === 0) total += WEIGHTS.titlePrefix;

    var titleWords = words(tone.title);
    var makeWords = asList(tone.makes).map(words);
    var tags = asList(tone.tags).map(normalise);
    var creatorWords = words(tone.creator);
    queryWords.forEach(function (word) {
      if (titleWords.indexOf(word) >= 0) total += WEIGHTS.titleWord;
      makeWords.forEach(function (make) {
        if (make.indexOf(word) >= 0) total += WEIGHTS.makeMatch;
      });
      tags.forEach(function (tag) {
        if (tag === word) total += WEIGHTS.tagMatch;
      });
      if (creatorWords.indexOf(word) >= 0) total += WEIGHTS.creatorMatch;
    });
    return total;
  }

  function qualityScore(tone) {
    var total = 0;
    if (toNumber(tone.a2Count) > 0) total += WEIGHTS.architecture2;
    var hasImageKey = normalise(tone.imageKey) !== '';
    var hasImages = Array.isArray(tone.images) && tone.images.length > 0;
    if (hasImageKey || hasImages) total += WEIGHTS.hasImage;
    var description = tone.description === null || tone.description === undefined ? '' : String(tone.description).trim();
    if (description.length > DESCRIPTION_MIN_LENGTH) total += WEIGHTS.hasDescription;
    return total + WEIGHTS.popularity * popularityScore(tone.downloads);
  }

  function score(tone, query) {
    var t = tone !== null && typeof tone === 'object' ? tone : {};
    return matchScore(t, query) + qualityScore(t);
  }

  function rank(tones, query) {
    if (!Array.isArray(tones)) return [];
    return tones
      .map(function (tone, position) { return { tone: tone, score: score(tone, query), position: position }; })
      .sort(function (a, b) { return b.score - a.score || a.position - b.position; })
      .map(function (entry) { return entry.tone; });
  }

  function presetParams(id) {
    for (var i = 0; i < PRESETS.length; i++) {
      if (PRESETS[i].id === id) return Object.assign({}, PRESETS[i].params);
    }
    return {};
  }

  return Object.freeze({
    WEIGHTS: WEIGHTS,
    PRESETS: PRESETS,
    rank: rank,
    score: score,
    popularityScore: popularityScore,
    presetParams: presetParams
  });
});
