'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadModule } = require('./load-module.js');

const taxonomy = loadModule('taxonomy.js');

test('gear is listed in display order with its labels', () => {
  assert.deepEqual(taxonomy.GEAR.map((g) => [g.id, g.label]), [
    ['amp', 'Amp Head'], ['amp-cab', 'Amp + Cab'], ['cab', 'Cabinet'], ['pedal', 'Pedal'],
    ['outboard', 'Outboard'], ['space', 'Space'], ['experimental', 'Experimental']
  ]);
  assert.deepEqual([...taxonomy.GEAR_IDS], ['amp', 'amp-cab', 'cab', 'pedal', 'outboard', 'space', 'experimental']);
  assert.deepEqual([...taxonomy.FORMATS], ['nam', 'ir', 'aida-x', 'aa-snapshot', 'proteus']);
  assert.deepEqual([...taxonomy.LOADABLE_FORMATS], ['nam', 'ir']);
});

const gearCases = [
  { value: 'Amp_Cab', want: 'amp-cab' },
  { value: 'amp cab', want: 'amp-cab' },
  { value: 'AMP-CAB', want: 'amp-cab' },
  { value: 'Full-Rig', want: 'amp-cab' },
  { value: 'full_rig', want: 'amp-cab' },
  { value: ' amp ', want: 'amp' },
  { value: 'IR', want: 'cab' },
  { value: 'cab', want: 'cab' },
  { value: 'Pedal', want: 'pedal' },
  { value: 'studio', want: 'outboard' },
  { value: 'outboard', want: 'outboard' },
  { value: 'reverb', want: 'space' },
  { value: 'Space', want: 'space' },
  { value: 'other', want: 'experimental' },
  { value: 'experimental', want: 'experimental' },
  { value: 't3k-unset', want: null },
  { value: 'T3K-Null', want: null },
  { value: 'combo', want: null },
  { value: 'constructor', want: null },
  { value: '__proto__', want: null },
  { value: '', want: null },
  { value: undefined, want: null }
];
for (const tc of gearCases) {
  test(`normaliseGear(${JSON.stringify(tc.value)}) is ${tc.want}`, () => {
    assert.equal(taxonomy.normaliseGear(tc.value), tc.want);
  });
}

const gearLabelCases = [
  { id: 'amp', want: 'Amp Head' },
  { id: 'amp-cab', want: 'Amp + Cab' },
  { id: 'experimental', want: 'Experimental' },
  { id: null, want: 'Uncategorised' },
  { id: 'combo', want: 'Uncategorised' },
  { id: taxonomy.normaliseGear('combo'), want: 'Uncategorised' }
];
for (const tc of gearLabelCases) {
  test(`gearLabel(${JSON.stringify(tc.id)}) is ${tc.want}`, () => {
    assert.equal(taxonomy.gearLabel(tc.id), tc.want);
  });
}

const placeholderCases = [
  { value: 'T3K-Null', placeholder: true, display: null },
  { value: ' t3k-unset ', placeholder: true, display: null },
  { value: 'NULL', placeholder: true, display: null },
  { value: 'None', placeholder: true, display: null },
  { value: 'N/A', placeholder: true, display: null },
  { value: 'unknown', placeholder: true, display: null },
  { value: '   ', placeholder: true, display: null },
  { value: null, placeholder: true, display: null },
  { value: undefined, placeholder: true, display: null },
  { value: '  Marshall ', placeholder: false, display: 'Marshall' },
  { value: 'Nonesuch', placeholder: false, display: 'Nonesuch' },
  { value: 0, placeholder: false, display: '0' }
];
for (const tc of placeholderCases) {
  test(`placeholder ${JSON.stringify(tc.value)}: ${tc.placeholder}, shown as ${JSON.stringify(tc.display)}`, () => {
    assert.equal(taxonomy.isPlaceholderValue(tc.value), tc.placeholder);
    assert.equal(taxonomy.displayValue(tc.value), tc.display);
  });
}

const loadableCases = [
  { format: 'nam', want: true },
  { format: ' IR ', want: true },
  { format: 'aida-x', want: false },
  { format: 'proteus', want: false },
  { format: 'aa-snapshot', want: false },
  { format: null, want: false },
  { format: '', want: false }
];
for (const tc of loadableCases) {
  test(`isLoadableFormat(${JSON.stringify(tc.format)}) is ${tc.want}`, () => {
    assert.equal(taxonomy.isLoadableFormat(tc.format), tc.want);
  });
}

// Shared by every page module that reads numbers from the catalogue or the host.
const toNumberCases = [
  { value: 3, want: 3 },
  { value: -0.5, want: -0.5 },
  { value: Infinity, want: Infinity },
  { value: NaN, want: NaN },
  { value: '12', want: 12 },
  { value: ' 2.5 ', want: 2.5 },
  { value: '1e3', want: 1000 },
  { value: '0x10', want: 16 },
  { value: '', want: NaN },
  { value: '   ', want: NaN },
  { value: '12 dB', want: NaN },
  { value: null, want: NaN },
  { value: undefined, want: NaN },
  { value: true, want: NaN },
  { value: [], want: NaN },
  { value: [7], want: NaN },
  { value: {}, want: NaN }
];
const shown = (value) => (typeof value === 'string' || (value !== null && typeof value === 'object') ? JSON.stringify(value) : String(value));
for (const tc of toNumberCases) {
  test(`toNumber(${shown(tc.value)}) is ${tc.want}`, () => {
    assert.equal(taxonomy.toNumber(tc.value), tc.want);
  });
}

const list = ['a', 'b'];
const item = { id: 1 };
const asListCases = [
  { value: list, want: list, same: true },
  { value: [], want: [] },
  { value: null, want: [] },
  { value: undefined, want: [] },
  { value: 'Orbit', want: ['Orbit'] },
  { value: '', want: [''] },
  { value: 0, want: [0] },
  { value: false, want: [false] },
  { value: item, want: [item] }
];
for (const tc of asListCases) {
  test(`asList(${JSON.stringify(tc.value)}) is ${JSON.stringify(tc.want)}`, () => {
    const got = taxonomy.asList(tc.value);
    assert.deepEqual(got, tc.want);
    if (tc.same) assert.equal(got, tc.value, 'an array is returned as it is, not copied');
    if (!Array.isArray(tc.value) && tc.want.length === 1) assert.equal(got[0], tc.value);
  });
}
