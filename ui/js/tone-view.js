/*
 * Tone presentation: turns a catalogue entry into the strings of a card, a
 * detail sheet or a capture row, absorbing placeholder metadata, tags that
 * restate the make, and long web-formatted descriptions.
 */
(function (root, factory) {
  'use strict';
  if (typeof module === 'object' && module && module.exports) {
    module.exports = factory(require('./taxonomy.js'));
  } else {
    if (!root.VantoliTaxonomy) throw new Error('tone-view.js needs taxonomy.js loaded first');
    root.VantoliToneView = factory(root.VantoliTaxonomy);
  }
})(typeof globalThis !== 'undefined' ? globalThis : this, function (taxonomy) {
  'use strict';

  var toNumber = taxonomy.toNumber;
  var asList = taxonomy.asList;

  // Tags that restate what the window shows anyway.
  var NOISE_TAGS = Object.freeze(['nam', 'ir', 'a1', 'a2', 'tone3000', 't3k']);

  // In the order they are worth hearing: A2 is more accurate and cheaper to
  // run than A1, and impulse responses are not the amp at all.
  var GROUPS = Object.freeze([
    Object.freeze({ key: 'a2', label: 'NAM A2' }),
    Object.freeze({ key: 'a1', label: 'NAM A1' }),
    Object.freeze({ key: 'custom', label: 'NAM Custom' }),
    Object.freeze({ key: 'ir', label: 'Impulse responses' })
  ]);

  var DEFAULT_DESCRIPTION_LENGTH = 220;
  var DEFAULT_TAG_LIMIT = 5;
  var ELLIPSIS = '\u2026';

  function positiveLimit(value, fallback) {
    var number = toNumber(value);
    return Number.isFinite(number) && number >= 1 ? Math.trunc(number) : fallback;
  }

  function capitalise(text) {
    return text === '' ? '' : text.charAt(0).toUpperCase() + text.slice(1).toLowerCase();
  }

  function oneDecimal(value) {
    return String(Math.round(value * 10) / 10).replace(/\.0$/, '');
  }

  function formatCount(value) {
    var count = toNumber(value);
    if (!Number.isFinite(count) || count < 0) return '0';
    if (count < 1000) return String(Math.trunc(count));
    if (count < 1000000) {
      var thousands = count / 1000;
      var shown = thousands < 10 ? oneDecimal(thousands) : String(Math.round(thousands));
      // 999 950 and up round to a thousand thousands: that is a million.
      if (shown !== '1000') return shown + 'k';
    }
    return oneDecimal(count / 1000000) + 'M';
  }

  function shortDescription(text, maxLength) {
    var limit = positiveLimit(maxLength, DEFAULT_DESCRIPTION_LENGTH);
    var value = taxonomy.displayValue(text);
    if (value === null) return '';
    var plain = value
      .replace(/!\[[^\]]*\]\([^)]*\)/g, '')
      .replace(/\[([^\]]*)\]\([^)]*\)/g, '$1')
      .replace(/[#*_`>]/g, '')
      .replace(/\r/g, '')
      .replace(/[ \t]*\n[ \t]*/g, ' ')
      .replace(/[ \t]+/g, ' ')
      .trim();
    if (plain.length <= limit) return plain;
    var cut = plain.slice(0, limit);
    // Never leave half of a surrogate pair at the end.
    if (/[\uD800-\uDBFF]$/.test(cut)) cut = cut.slice(0, -1);
    var space = cut.lastIndexOf(' ');
    if (space > limit * 0.6) cut = cut.slice(0, space);
    return cut.replace(/[ ,.;:!-]+$/, '') + ELLIPSIS;
  }

  function usefulTags(tags, makes, limit) {
    var most = positiveLimit(limit, DEFAULT_TAG_LIMIT);
    var makeWords = [];
    asList(makes).forEach(function (make) {
      if (make === null || make === undefined) return;
      String(make).toLowerCase().split(' ').forEach(function (word) {
        if (word.length > 2) makeWords.push(word);
      });
    });
    var seen = [];
    var kept = [];
    var list = asList(tags);
    for (var i = 0; i < list.length && kept.length < most; i++) {
      var tag = taxonomy.displayValue(list[i]);
      if (tag === null) continue;
      var lower = tag.toLowerCase();
      if (seen.indexOf(lower) >= 0 || NOISE_TAGS.indexOf(lower) >= 0 || makeWords.indexOf(lower) >= 0) continue;
      seen.push(lower);
      kept.push(tag);
    }
    return kept;
  }

  function count(value) {
    var number = toNumber(value);
    return Number.isFinite(number) && number > 0 ? number : 0;
  }

  function plural(n) {
    return n === 1 ? '' : 's';
  }

  function badges(tone) {
    var t = tone !== null && typeof tone === 'object' ? tone : {};
    var list = [];
    var a2 = count(t.a2Count);
    var a1 = count(t.a1Count);
    var irs = count(t.irsCount);
    if (a2 > 0) list.push({ label: 'A2', kind: 'a2', description: a2 + ' Architecture 2 model' + plural(a2) });
    if (a1 > 0) list.push({ label: 'A1', kind: 'a1', description: a1 + ' Architecture 1 model' + plural(a1) });
    if (irs > 0) list.push({ label: irs + ' IR' + plural(irs), kind: 'ir', description: 'Includes impulse responses' });
    return list;
  }

  function architectureLabel(architecture) {
    var text = architecture === null || architecture === undefined ? '' : String(architecture).trim();
    if (text === '') return '';
    if (/^[0-9]+$/.test(text)) return 'A' + text;
    return capitalise(text);
  }

  function sizeLabel(size) {
    var value = taxonomy.displayValue(size);
    return value === null ? '' : capitalise(value);
  }

  function modelGroup(model) {
    var m = model !== null && typeof model === 'object' ? model : {};
    if (m.isIr === true) return 'ir';
    var architecture = m.architecture === null || m.architecture === undefined ? '' : String(m.architecture).trim();
    if (architecture === '2') return 'a2';
    if (architecture === '1') return 'a1';
    return 'custom';
  }

  function orderModels(models) {
    if (!Array.isArray(models)) return [];
    var ordered = [];
    GROUPS.forEach(function (group) {
      models.forEach(function (model) {
        if (modelGroup(model) === group.key) ordered.push(model);
      });
    });
    return ordered;
  }

  function needsCabinet(tone) {
    var t = tone !== null && typeof tone === 'object' ? tone : {};
    return taxonomy.normaliseGear(t.gear) === 'amp';
  }

  function givenOrNull(value) {
    return value === null || value === undefined || value === '' ? null : value;
  }

  function summarise(tone) {
    var t = tone !== null && typeof tone === 'object' ? tone : {};
    var gear = taxonomy.normaliseGear(t.gear);
    var makes = asList(t.makes).map(taxonomy.displayValue).filter(function (make) { return make !== null; });
    var format = taxonomy.displayValue(t.format);
    var modelsCount = toNumber(t.modelsCount);
    return {
      id: t.id === null || t.id === undefined ? '' : String(t.id),
      title: taxonomy.displayValue(t.title) || 'Untitled',
      creator: taxonomy.displayValue(t.creator) || '',
      gear: gear,
      gearLabel: taxonomy.gearLabel(gear),
      format: format === null ? '' : format.toUpperCase(),
      makes: makes,
      subtitle: makes.join(' \u00b7 '),
      description: shortDescription(t.description),
      tags: usefulTags(t.tags, makes, DEFAULT_TAG_LIMIT),
      badges: badges(t),
      downloads: formatCount(t.downloads),
      favorites: formatCount(t.favorites),
      modelsCount: Number.isFinite(modelsCount) ? modelsCount : 0,
      needsCabinet: gear === 'amp',
      imageKey: givenOrNull(t.imageKey),
      url: givenOrNull(t.url)
    };
  }

  return Object.freeze({
    NOISE_TAGS: NOISE_TAGS,
    GROUPS: GROUPS,
    summarise: summarise,
    formatCount: formatCount,
    shortDescription: shortDescription,
    usefulTags: usefulTags,
    badges: badges,
    architectureLabel: architectureLabel,
    sizeLabel: sizeLabel,
    modelGroup: modelGroup,
    orderModels: orderModels,
    needsCabinet: needsCabinet
  });
});
