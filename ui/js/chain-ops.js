/*
 * Chain operations: pure edits of the slot array.
 *
 * Slot contents move but host parameters stay bound to their slot index, so
 * every edit returns the new slots together with `paramOrder`: entry i names
 * the old slot whose parameter values slot i takes, or null for defaults.
 * The page replays that order onto the host parameters.
 */
(function (root, factory) {
  'use strict';
  if (typeof module === 'object' && module && module.exports) {
    module.exports = factory(require('./taxonomy.js'));
  } else {
    if (!root.VantoliTaxonomy) throw new Error('chain-ops.js needs taxonomy.js loaded first');
    root.VantoliChainOps = factory(root.VantoliTaxonomy);
  }
})(typeof globalThis !== 'undefined' ? globalThis : this, function (taxonomy) {
  'use strict';

  var toNumber = taxonomy.toNumber;

  var MAX_SLOTS = 8;
  var BAND_LOW = 1;
  var BAND_MID = 2;
  var BAND_HIGH = 4;
  var ALL_BANDS = 7;

  // Equal to the processor's parameter defaults; any difference would be
  // reported as a change, and written to the host, on every reorder.
  var SLOT_DEFAULTS = Object.freeze({
    bypass: false,
    input: 0,
    trim: 0,
    link: false,
    quality: 1,
    bands: 7,
    xlow: 200,
    xhigh: 2000,
    slope: 2,
    autogain: false
  });

  var PARAM_KEYS = Object.freeze(Object.keys(SLOT_DEFAULTS));
  var BOOLEAN_KEYS = Object.freeze(['bypass', 'link', 'autogain']);

  var BAND_NAMES = [[BAND_LOW, 'Low'], [BAND_MID, 'Mid'], [BAND_HIGH, 'High']];

  function isFilled(entry) {
    return entry !== null && typeof entry === 'object' &&
      typeof entry.path === 'string' && entry.path !== '';
  }

  function isSlotIndex(index) {
    return Number.isInteger(index) && index >= 0 && index < MAX_SLOTS;
  }

  function identityOrder() {
    var order = [];
    for (var i = 0; i < MAX_SLOTS; i++) order.push(i);
    return order;
  }

  function normalise(slots) {
    var out = [];
    if (!Array.isArray(slots)) return out;
    var count = Math.min(slots.length, MAX_SLOTS);
    for (var i = 0; i < count; i++) out.push(isFilled(slots[i]) ? slots[i] : null);
    while (out.length > 0 && out[out.length - 1] === null) out.pop();
    return out;
  }

  function firstFree(slots) {
    var normalised = normalise(slots);
    var hole = normalised.indexOf(null);
    if (hole >= 0) return hole;
    return normalised.length < MAX_SLOTS ? normalised.length : null;
  }

  function unchanged(slots) {
    return { slots: normalise(slots), paramOrder: identityOrder() };
  }

  function putAt(slots, index, entry) {
    var next = normalise(slots);
    while (next.length <= index) next.push(null);
    next[index] = entry === undefined ? null : entry;
    return normalise(next);
  }

  function place(slots, index, entry) {
    if (!isSlotIndex(index)) return unchanged(slots);
    var order = identityOrder();
    order[index] = null;
    return { slots: putAt(slots, index, entry), paramOrder: order };
  }

  function replace(slots, index, entry) {
    if (!isSlotIndex(index) || !isFilled(entry)) return unchanged(slots);
    return { slots: putAt(slots, index, entry), paramOrder: identityOrder() };
  }

  function remove(slots, index) {
    var next = normalise(slots);
    if (!Number.isInteger(index) || index < 0 || index >= next.length) return unchanged(slots);
    next.splice(index, 1);
    var order = [];
    for (var i = 0; i < MAX_SLOTS; i++) {
      if (i < index) order.push(i);
      else if (i < MAX_SLOTS - 1) order.push(i + 1);
      else order.push(null);
    }
    return { slots: normalise(next), paramOrder: order };
  }

  function move(slots, from, to) {
    var next = normalise(slots);
    var target = toNumber(to);
    if (!Number.isInteger(from) || from < 0 || from >= next.length || Number.isNaN(target)) {
      return unchanged(slots);
    }
    target = Math.min(Math.max(Math.trunc(target), 0), next.length - 1);
    var order = identityOrder();
    order.splice(target, 0, order.splice(from, 1)[0]);
    next.splice(target, 0, next.splice(from, 1)[0]);
    return { slots: normalise(next), paramOrder: order };
  }

  function isIdentity(paramOrder) {
    if (!Array.isArray(paramOrder)) return true;
    for (var i = 0; i < paramOrder.length; i++) {
      if (paramOrder[i] !== i) return false;
    }
    return true;
  }

  function slotParams(source) {
    var params = {};
    for (var k = 0; k < PARAM_KEYS.length; k++) params[PARAM_KEYS[k]] = SLOT_DEFAULTS[PARAM_KEYS[k]];
    if (source === null || typeof source !== 'object') return params;
    for (var i = 0; i < PARAM_KEYS.length; i++) {
      var key = PARAM_KEYS[i];
      var value = source[key];
      if (value === null || value === undefined) continue;
      if (BOOLEAN_KEYS.indexOf(key) >= 0) {
        params[key] = Boolean(value);
      } else {
        var number = toNumber(value);
        if (Number.isFinite(number)) params[key] = number;
      }
    }
    return params;
  }

  function paramWrites(current, paramOrder) {
    var table = Array.isArray(current) ? current : [];
    var order = Array.isArray(paramOrder) ? paramOrder : identityOrder();
    var writes = [];
    for (var target = 0; target < MAX_SLOTS; target++) {
      var source = order[target];
      var wanted = source === null || source === undefined ? slotParams(null) : slotParams(table[source]);
      var now = slotParams(table[target]);
      var differs = PARAM_KEYS.some(function (key) { return wanted[key] !== now[key]; });
      if (!differs) continue;
      var write = { index: target };
      for (var i = 0; i < PARAM_KEYS.length; i++) write[PARAM_KEYS[i]] = wanted[PARAM_KEYS[i]];
      writes.push(write);
    }
    return writes;
  }

  // A mask is read as the engine reads it: integer part, low three bits.
  function toMask(mask) {
    var number = toNumber(mask);
    if (!Number.isFinite(number)) return ALL_BANDS;
    return Math.trunc(number) & ALL_BANDS;
  }

  function bandLabel(mask) {
    var bits = toMask(mask);
    if (bits === ALL_BANDS) return 'All bands';
    if (bits === 0) return 'No bands';
    var names = [];
    for (var i = 0; i < BAND_NAMES.length; i++) {
      if (bits & BAND_NAMES[i][0]) names.push(BAND_NAMES[i][1]);
    }
    return names.join(' + ');
  }

  function toggleBand(mask, band) {
    var bits = toMask(mask);
    var flip = toNumber(band);
    if (!Number.isFinite(flip)) return bits;
    return (bits ^ (Math.trunc(flip) & ALL_BANDS)) & ALL_BANDS;
  }

  function linkedOutput(inputDb, limit) {
    var range = Math.abs(toNumber(limit));
    if (!(range > 0)) range = 24;
    var drive = toNumber(inputDb);
    if (Number.isNaN(drive)) return 0;
    var level = Math.min(Math.max(-drive, -range), range);
    return level === 0 ? 0 : level;
  }

  return Object.freeze({
    MAX_SLOTS: MAX_SLOTS,
    BAND_LOW: BAND_LOW,
    BAND_MID: BAND_MID,
    BAND_HIGH: BAND_HIGH,
    ALL_BANDS: ALL_BANDS,
    SLOT_DEFAULTS: SLOT_DEFAULTS,
    normalise: normalise,
    firstFree: firstFree,
    place: place,
    replace: replace,
    remove: remove,
    move: move,
    isIdentity: isIdentity,
    paramWrites: paramWrites,
    slotParams: slotParams,
    bandLabel: bandLabel,
    toggleBand: toggleBand,
    linkedOutput: linkedOutput
  });
});
