/*
 * Taxonomy: maps the vocabulary that .nam files actually contain onto the
 * TONE3000 catalogue's own. Files write "amp_cab" where the service says
 * "amp-cab", still write the retired "full-rig", and write "studio" and
 * "other", which the service does not know; metadata is often a placeholder.
 *
 * It also holds the two readers of loosely typed values that the other page
 * modules share; it loads first, and they take it the way tone-view does.
 */
(function (root, factory) {
  'use strict';
  var api = factory();
  if (typeof module === 'object' && module && module.exports) {
    module.exports = api;
  } else {
    root.VantoliTaxonomy = api;
  }
})(typeof globalThis !== 'undefined' ? globalThis : this, function () {
  'use strict';

  var GEAR = Object.freeze([
    Object.freeze({ id: 'amp', label: 'Amp Head' }),
    Object.freeze({ id: 'amp-cab', label: 'Amp + Cab' }),
    Object.freeze({ id: 'cab', label: 'Cabinet' }),
    Object.freeze({ id: 'pedal', label: 'Pedal' }),
    Object.freeze({ id: 'outboard', label: 'Outboard' }),
    Object.freeze({ id: 'space', label: 'Space' }),
    Object.freeze({ id: 'experimental', label: 'Experimental' })
  ]);

  var GEAR_IDS = Object.freeze(GEAR.map(function (gear) { return gear.id; }));

  // Keys are lower case with every space, underscore and hyphen removed.
  var GEAR_ALIASES = Object.freeze({
    amp: 'amp',
    ampcab: 'amp-cab',
    fullrig: 'amp-cab',
    cab: 'cab',
    ir: 'cab',
    pedal: 'pedal',
    outboard: 'outboard',
    studio: 'outboard',
    space: 'space',
    reverb: 'space',
    experimental: 'experimental',
    other: 'experimental'
  });

  var FORMATS = Object.freeze(['nam', 'ir', 'aida-x', 'aa-snapshot', 'proteus']);
  var LOADABLE_FORMATS = Object.freeze(['nam', 'ir']);

  var PLACEHOLDERS = Object.freeze(['t3k-null', 't3k-unset', 'null', 'none', 'n/a', 'unknown', '']);

  var UNCATEGORISED = 'Uncategorised';

  // Numbers and numeric text convert; blank text and every other type do not.
  function toNumber(value) {
    if (typeof value === 'number') return value;
    if (typeof value === 'string' && value.trim() !== '') return Number(value);
    return NaN;
  }

  // An array as it is, a missing value as no items, anything else as one item.
  function asList(value) {
    if (Array.isArray(value)) return value;
    return value === null || value === undefined ? [] : [value];
  }

  function isPlaceholderValue(value) {
    if (value === null || value === undefined) return true;
    return PLACEHOLDERS.indexOf(String(value).trim().toLowerCase()) >= 0;
  }

  function displayValue(value) {
    return isPlaceholderValue(value) ? null : String(value).trim();
  }

  function normaliseGear(value) {
    if (isPlaceholderValue(value)) return null;
    var key = String(value).trim().toLowerCase().replace(/[\s_-]+/g, '');
    return Object.prototype.hasOwnProperty.call(GEAR_ALIASES, key) ? GEAR_ALIASES[key] : null;
  }

  function gearLabel(gearId) {
    for (var i = 0; i < GEAR.length; i++) {
      if (GEAR[i].id === gearId) return GEAR[i].label;
    }
    return UNCATEGORISED;
  }

  function isLoadableFormat(format) {
    if (format === null || format === undefined) return false;
    return LOADABLE_FORMATS.indexOf(String(format).trim().toLowerCase()) >= 0;
  }

  return Object.freeze({
    GEAR: GEAR,
    GEAR_IDS: GEAR_IDS,
    FORMATS: FORMATS,
    LOADABLE_FORMATS: LOADABLE_FORMATS,
    normaliseGear: normaliseGear,
    gearLabel: gearLabel,
    isPlaceholderValue: isPlaceholderValue,
    isLoadableFormat: isLoadableFormat,
    displayValue: displayValue,
    toNumber: toNumber,
    asList: asList
  });
});
