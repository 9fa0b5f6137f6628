'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { loadModule } = require('./load-module.js');

const ops = loadModule('chain-ops.js');

const a = { name: 'A', path: '/lib/a.nam' };
const b = { name: 'B', path: '/lib/b.nam' };
const c = { name: 'C', path: '/lib/c.nam' };
const d = { name: 'D', path: '/lib/d.nam' };
const e = { name: 'E', path: '/lib/e.wav', format: 'ir' };
const nameOnly = { name: 'no file' };
const IDENTITY = [0, 1, 2, 3, 4, 5, 6, 7];

function defaults() {
  return Object.assign({}, ops.SLOT_DEFAULTS);
}

function withParams(overrides) {
  return Object.assign(defaults(), overrides);
}

// The plug-in's parameters as the host sees them, shared with the native tests.
const GOLDEN = JSON.parse(fs.readFileSync(path.resolve(__dirname, '..', 'golden', 'parameters.json'), 'utf8')).parameters;

// Slot index -> that slot's golden entries in host order, keyed by id suffix.
function goldenSlots() {
  const slots = new Map();
  for (const parameter of GOLDEN) {
    const match = /^slot([0-9]+)_(.+)$/.exec(parameter.id);
    if (!match) continue;
    const index = Number(match[1]);
    if (!slots.has(index)) slots.set(index, []);
    slots.get(index).push({ key: match[2], parameter });
  }
  return slots;
}

test('the golden parameters are 82 unique ids, one block per slot the page knows', () => {
  const ids = GOLDEN.map((parameter) => parameter.id);
  assert.equal(ids.length, 82);
  assert.equal(new Set(ids).size, ids.length, 'an id is listed twice');
  assert.deepEqual(ids.slice(0, 2), ['bypass', 'output']);
  const slots = goldenSlots();
  assert.equal(slots.size, ops.MAX_SLOTS);
  assert.deepEqual([...slots.keys()], Array.from({ length: ops.MAX_SLOTS }, (_, i) => i));
  assert.deepEqual(ids.slice(2), [...slots.values()].flat().map((entry) => entry.parameter.id), 'slots are not in host order');
});

test('slot defaults equal the plug-in parameter defaults, key for key in host order', () => {
  for (const [index, entries] of goldenSlots()) {
    assert.deepEqual(Object.keys(ops.SLOT_DEFAULTS), entries.map((entry) => entry.key), `slot ${index} parameter order`);
    for (const { key, parameter } of entries) {
      const want = parameter.default;
      const where = `${parameter.id} (${parameter.type})`;
      if (parameter.type === 'bool') {
        assert.equal(typeof want, 'boolean', where);
      } else if (parameter.type === 'choice') {
        assert.ok(Number.isInteger(want) && want >= 0 && want < parameter.choices.length, where);
      } else {
        assert.equal(parameter.type, 'float', where);
        assert.ok(typeof want === 'number' && want >= parameter.min && want <= parameter.max, where);
      }
      // Strict: a boolean default never equals a number, nor a choice index its label.
      assert.equal(ops.SLOT_DEFAULTS[key], want, where);
    }
  }
  assert.ok(Object.isFrozen(ops.SLOT_DEFAULTS));
  assert.deepEqual([ops.MAX_SLOTS, ops.BAND_LOW, ops.BAND_MID, ops.BAND_HIGH, ops.ALL_BANDS], [8, 1, 2, 4, 7]);
});

const normaliseCases = [
  { name: 'drops trailing holes', slots: [a, null, b, null, null], want: [a, null, b] },
  { name: 'an entry with a name but no path becomes a hole', slots: [a, nameOnly, b], want: [a, null, b] },
  { name: 'an empty path counts as empty', slots: [{ path: '' }, a], want: [null, a] },
  { name: 'a non-text path counts as empty', slots: [{ path: 5 }, a], want: [null, a] },
  { name: 'a ninth entry is dropped', slots: [a, b, c, d, a, b, c, d, e], want: [a, b, c, d, a, b, c, d] },
  { name: 'non-objects become holes', slots: ['x', 3, a, undefined], want: [null, null, a] },
  { name: 'an all-empty chain is empty', slots: [null, nameOnly], want: [] },
  { name: 'a non-array counts as empty', slots: { 0: a, length: 1 }, want: [] },
  { name: 'undefined counts as empty', slots: undefined, want: [] }
];
for (const tc of normaliseCases) {
  test(`normalise: ${tc.name}`, () => {
    assert.deepEqual(ops.normalise(tc.slots), tc.want);
  });
}

const firstFreeCases = [
  { name: 'the first hole', slots: [a, null, b], want: 1 },
  { name: 'an empty chain starts at 0', slots: [], want: 0 },
  { name: 'just past the last entry', slots: [a, b], want: 2 },
  { name: 'a nameless entry is free', slots: [a, nameOnly, b], want: 1 },
  { name: 'a full chain is reported, not overwritten', slots: [a, b, c, d, a, b, c, d], want: null },
  { name: 'a full chain with extra entries is full', slots: [a, b, c, d, a, b, c, d, null], want: null },
  { name: 'seven entries leave the last slot', slots: [a, b, c, d, a, b, c], want: 7 }
];
for (const tc of firstFreeCases) {
  test(`firstFree: ${tc.name}`, () => {
    assert.equal(ops.firstFree(tc.slots), tc.want);
  });
}

const editCases = [
  { name: 'place pads with holes and resets the slot', run: () => ops.place([a], 3, e),
    slots: [a, null, null, e], order: [0, 1, 2, null, 4, 5, 6, 7] },
  { name: 'place over a capture resets that slot', run: () => ops.place([a, b], 1, c),
    slots: [a, c], order: [0, null, 2, 3, 4, 5, 6, 7] },
  { name: 'place of null empties and resets the slot', run: () => ops.place([a, b, c], 1, null),
    slots: [a, null, c], order: [0, null, 2, 3, 4, 5, 6, 7] },
  { name: 'place of null at the end trims the chain', run: () => ops.place([a, b], 1, null),
    slots: [a], order: [0, null, 2, 3, 4, 5, 6, 7] },
  { name: 'place into the last slot', run: () => ops.place([], 7, a),
    slots: [null, null, null, null, null, null, null, a], order: [0, 1, 2, 3, 4, 5, 6, null] },
  { name: 'place outside the chain is refused', run: () => ops.place([a], 8, b),
    slots: [a], order: IDENTITY },
  { name: 'place at a negative index is refused', run: () => ops.place([a], -1, b),
    slots: [a], order: IDENTITY },
  { name: 'place at a fractional index is refused', run: () => ops.place([a], 1.5, b),
    slots: [a], order: IDENTITY },
  { name: 'replace keeps the slot parameters', run: () => ops.replace([a, b], 1, c),
    slots: [a, c], order: IDENTITY },
  { name: 'replace into a hole keeps its parameters', run: () => ops.replace([a, null, b], 1, c),
    slots: [a, c, b], order: IDENTITY },
  { name: 'replace with an entry lacking a path changes nothing', run: () => ops.replace([a, b], 1, nameOnly),
    slots: [a, b], order: IDENTITY },
  { name: 'replace with null changes nothing', run: () => ops.replace([a, b], 0, null),
    slots: [a, b], order: IDENTITY },
  { name: 'replace outside the chain is refused', run: () => ops.replace([a], 9, b),
    slots: [a], order: IDENTITY },
  { name: 'remove closes the gap and resets the vacated tail', run: () => ops.remove([a, b, c], 1),
    slots: [a, c], order: [0, 2, 3, 4, 5, 6, 7, null] },
  { name: 'remove the first slot', run: () => ops.remove([a, b, c], 0),
    slots: [b, c], order: [1, 2, 3, 4, 5, 6, 7, null] },
  { name: 'remove the last slot of a full chain', run: () => ops.remove([a, b, c, d, a, b, c, d], 7),
    slots: [a, b, c, d, a, b, c], order: [0, 1, 2, 3, 4, 5, 6, null] },
  { name: 'remove a hole closes it', run: () => ops.remove([a, null, b], 1),
    slots: [a, b], order: [0, 2, 3, 4, 5, 6, 7, null] },
  { name: 'remove before a hole trims the result', run: () => ops.remove([a, null, b], 2),
    slots: [a], order: [0, 1, 3, 4, 5, 6, 7, null] },
  { name: 'remove past the filled length changes nothing', run: () => ops.remove([a, b, c], 3),
    slots: [a, b, c], order: IDENTITY },
  { name: 'remove at a negative index changes nothing', run: () => ops.remove([a, b, c], -1),
    slots: [a, b, c], order: IDENTITY },
  { name: 'remove from an empty chain changes nothing', run: () => ops.remove([], 0),
    slots: [], order: IDENTITY },
  { name: 'move to the end shifts the others forward', run: () => ops.move([a, b, c, d], 0, 3),
    slots: [b, c, d, a], order: [1, 2, 3, 0, 4, 5, 6, 7] },
  { name: 'move backwards shifts the others back', run: () => ops.move([a, b, c, d], 3, 1),
    slots: [a, d, b, c], order: [0, 3, 1, 2, 4, 5, 6, 7] },
  { name: 'move past the end is clamped to the last entry', run: () => ops.move([a, b, c, d], 0, 9),
    slots: [b, c, d, a], order: [1, 2, 3, 0, 4, 5, 6, 7] },
  { name: 'move before the start is clamped to the first entry', run: () => ops.move([a, b, c, d], 2, -4),
    slots: [c, a, b, d], order: [2, 0, 1, 3, 4, 5, 6, 7] },
  { name: 'move onto itself is the identity', run: () => ops.move([a, b, c, d], 2, 2),
    slots: [a, b, c, d], order: IDENTITY },
  { name: 'move of a hole to the end trims the chain', run: () => ops.move([a, null, b], 1, 2),
    slots: [a, b], order: [0, 2, 1, 3, 4, 5, 6, 7] },
  { name: 'move from outside the chain changes nothing', run: () => ops.move([a, b], 2, 0),
    slots: [a, b], order: IDENTITY },
  { name: 'move to a non-numeric place changes nothing', run: () => ops.move([a, b], 0, 'end'),
    slots: [a, b], order: IDENTITY }
];
for (const tc of editCases) {
  test(`edit: ${tc.name}`, () => {
    const result = tc.run();
    assert.deepEqual(result.slots, tc.slots);
    assert.deepEqual(result.paramOrder, tc.order);
  });
}

test('edits leave their arguments untouched', () => {
  const slots = [a, null, b, c];
  const snapshot = JSON.stringify(slots);
  ops.place(slots, 1, d);
  ops.replace(slots, 0, d);
  ops.remove(slots, 0);
  ops.move(slots, 0, 3);
  ops.normalise(slots);
  assert.equal(JSON.stringify(slots), snapshot);
  assert.equal(slots.length, 4);
});

const isIdentityCases = [
  { order: IDENTITY, want: true },
  { order: [1, 0, 2, 3, 4, 5, 6, 7], want: false },
  { order: [0, 1, 2, 3, 4, 5, 6, null], want: false },
  { order: undefined, want: true },
  { order: 'nope', want: true }
];
for (const tc of isIdentityCases) {
  test(`isIdentity of ${JSON.stringify(tc.order)} is ${tc.want}`, () => {
    assert.equal(ops.isIdentity(tc.order), tc.want);
  });
}

const slotParamsCases = [
  { name: 'nothing gives defaults', source: undefined, want: defaults() },
  { name: 'a non-object gives defaults', source: 42, want: defaults() },
  { name: 'text numbers convert, truthy values become true, junk keeps the default',
    source: { quality: '0.5', bypass: 1, trim: 'loud' }, want: withParams({ quality: 0.5, bypass: true, trim: 0 }) },
  { name: 'null and undefined keep the default',
    source: { input: null, trim: undefined, link: null }, want: defaults() },
  { name: 'falsy booleans turn a switch off', source: { bypass: 0, link: '', autogain: false }, want: defaults() },
  { name: 'non-finite numbers keep the default',
    source: { input: Infinity, trim: NaN, xlow: -Infinity }, want: defaults() },
  { name: 'blank text is not a number', source: { quality: '  ', input: '' }, want: defaults() },
  { name: 'unknown keys are dropped', source: { trim: -3, volume: 11 }, want: withParams({ trim: -3 }) },
  { name: 'a full snapshot passes through',
    source: { bypass: true, input: 6.5, trim: -6.5, link: true, quality: 0.25, bands: 5,
      xlow: 120, xhigh: 3500, slope: 0, autogain: true },
    want: { bypass: true, input: 6.5, trim: -6.5, link: true, quality: 0.25, bands: 5,
      xlow: 120, xhigh: 3500, slope: 0, autogain: true } }
];
for (const tc of slotParamsCases) {
  test(`slotParams: ${tc.name}`, () => {
    assert.deepEqual(ops.slotParams(tc.source), tc.want);
  });
}

test('paramWrites after a move carries the trim with its capture', () => {
  const current = [withParams({ trim: -6 }), withParams({ trim: 0 })];
  const { paramOrder } = ops.move([a, b], 0, 1);
  const writes = ops.paramWrites(current, paramOrder);
  assert.deepEqual(writes, [
    Object.assign({ index: 0 }, withParams({ trim: 0 })),
    Object.assign({ index: 1 }, withParams({ trim: -6 }))
  ]);
  for (const write of writes) {
    assert.deepEqual(Object.keys(write), ['index', ...Object.keys(ops.SLOT_DEFAULTS)]);
  }
});

test('paramWrites emits nothing when the moved slots hold equal parameters', () => {
  const current = [withParams({ trim: -2 }), withParams({ trim: -2 })];
  assert.deepEqual(ops.paramWrites(current, ops.move([a, b], 0, 1).paramOrder), []);
});

test('paramWrites resets only the vacated tail slot that was not at defaults', () => {
  const current = [withParams({ input: 3 }), withParams({ input: 4 }), withParams({ input: 5 })];
  const writes = ops.paramWrites(current, ops.remove([a, b, c], 1).paramOrder);
  assert.deepEqual(writes.map((w) => [w.index, w.input]), [[1, 5], [2, 0]]);
});

test('paramWrites of the identity order writes nothing', () => {
  const current = [withParams({ bypass: true }), withParams({ slope: 1 })];
  assert.deepEqual(ops.paramWrites(current, IDENTITY), []);
  assert.deepEqual(ops.paramWrites(current, undefined), []);
});

test('paramWrites resets a slot that a capture is placed into', () => {
  const current = [withParams({ bypass: true, quality: 0.3 })];
  assert.deepEqual(ops.paramWrites(current, ops.place([a], 0, b).paramOrder),
    [Object.assign({ index: 0 }, defaults())]);
});

test('paramWrites reads a partial or missing table as defaults', () => {
  assert.deepEqual(ops.paramWrites(null, [1, 0, 2, 3, 4, 5, 6, 7]), []);
  const writes = ops.paramWrites([{ trim: '-4' }], [1, 0, 2, 3, 4, 5, 6, 7]);
  assert.deepEqual(writes.map((w) => [w.index, w.trim]), [[0, 0], [1, -4]]);
});

const bandLabelCases = [
  { mask: 7, want: 'All bands' },
  { mask: 0, want: 'No bands' },
  { mask: 1, want: 'Low' },
  { mask: 2, want: 'Mid' },
  { mask: 3, want: 'Low + Mid' },
  { mask: 4, want: 'High' },
  { mask: 5, want: 'Low + High' },
  { mask: 6, want: 'Mid + High' },
  { mask: undefined, want: 'All bands' },
  { mask: 'lots', want: 'All bands' },
  { mask: 5.7, want: 'Low + High' },
  { mask: '3', want: 'Low + Mid' }
];
for (const tc of bandLabelCases) {
  test(`bandLabel of ${JSON.stringify(tc.mask)} is ${tc.want}`, () => {
    assert.equal(ops.bandLabel(tc.mask), tc.want);
  });
}

const toggleBandCases = [
  { mask: 7, band: ops.BAND_MID, want: 5 },
  { mask: 0, band: ops.BAND_LOW, want: 1 },
  { mask: 'x', band: ops.BAND_HIGH, want: 3 },
  { mask: 5, band: ops.BAND_MID, want: 7 },
  { mask: 1, band: ops.BAND_LOW, want: 0 },
  { mask: 6, band: 12, want: 2 },
  { mask: 3, band: 'x', want: 3 }
];
for (const tc of toggleBandCases) {
  test(`toggleBand of ${JSON.stringify(tc.mask)} with ${JSON.stringify(tc.band)} is ${tc.want}`, () => {
    assert.equal(ops.toggleBand(tc.mask, tc.band), tc.want);
  });
}

const linkedOutputCases = [
  { input: 0, limit: 24, want: 0 },
  { input: -0, limit: 24, want: 0 },
  { input: 30, limit: 24, want: -24 },
  { input: -30, limit: 24, want: 24 },
  { input: -6, limit: 24, want: 6 },
  { input: 5, limit: 0, want: -5 },
  { input: 30, limit: 0, want: -24 },
  { input: 30, limit: 'wide', want: -24 },
  { input: 10, limit: -6, want: -6 },
  { input: 'x', limit: 24, want: 0 }
];
for (const tc of linkedOutputCases) {
  test(`linkedOutput of ${JSON.stringify(tc.input)} within ${JSON.stringify(tc.limit)} is ${tc.want}`, () => {
    const got = ops.linkedOutput(tc.input, tc.limit);
    assert.ok(Object.is(got, tc.want), `got ${Object.is(got, -0) ? '-0' : got}`);
  });
}

// ---- Property: parameters follow their captures through any edit sequence ----

function prng(seed) {
  let s = seed >>> 0;
  return function next() {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

function pick(random, list) {
  return list[Math.floor(random() * list.length)];
}

// Few distinct values, so neighbours often share them and unchanged slots occur.
function randomParams(random) {
  return {
    bypass: random() < 0.3,
    input: pick(random, [0, 0, 6, -3.5]),
    trim: pick(random, [0, 0, -6, 2.5]),
    link: random() < 0.2,
    quality: pick(random, [1, 1, 0.5]),
    bands: pick(random, [7, 7, 5, 0]),
    xlow: pick(random, [200, 200, 150]),
    xhigh: pick(random, [2000, 2000, 3000]),
    slope: pick(random, [2, 2, 0]),
    autogain: random() < 0.2
  };
}

function replay(table, paramOrder) {
  return paramOrder.map((source) => (source === null ? defaults() : ops.slotParams(table[source])));
}

function applyWrites(table, writes) {
  const next = table.map((params) => ops.slotParams(params));
  for (const write of writes) {
    const params = {};
    for (const key of Object.keys(ops.SLOT_DEFAULTS)) params[key] = write[key];
    next[write.index] = params;
  }
  return next;
}

test('property: replaying paramOrder keeps every capture with its own parameters', () => {
  const seed = Number(process.env.VANTOLI_PROPERTY_SEED || 20260512);
  const random = prng(seed);
  let made = 0;
  const capture = () => ({ name: `capture ${made}`, path: `/lib/capture-${made++}.nam` });
  let sequences = 0;
  let operations = 0;

  for (let run = 0; run < 400; run++) {
    sequences++;
    // A random chain: filled slots carry random parameters, holes are at defaults.
    let slots = [];
    const length = Math.floor(random() * 9);
    for (let i = 0; i < length; i++) slots.push(random() < 0.75 ? capture() : null);
    slots = ops.normalise(slots);
    let table = [];
    const carried = new Map();
    for (let i = 0; i < ops.MAX_SLOTS; i++) {
      const entry = slots[i] || null;
      table.push(entry ? randomParams(random) : defaults());
      if (entry) carried.set(entry.path, ops.slotParams(table[i]));
    }

    for (let step = 0; step < 24; step++) {
      operations++;
      const kind = pick(random, ['place', 'placeNull', 'replace', 'replaceEmpty', 'remove', 'move', 'move']);
      const index = Math.floor(random() * 10) - 1;
      let result;
      const context = () => `seed ${seed}, run ${run}, step ${step}: ${kind}(${index}) on ${JSON.stringify(slots.map((s) => s && s.path))}`;
      const before = slots.slice();

      if (kind === 'place' || kind === 'placeNull') {
        const entry = kind === 'place' ? capture() : null;
        result = ops.place(slots, index, entry);
        if (index >= 0 && index < ops.MAX_SLOTS) {
          if (before[index]) carried.delete(before[index].path);
          if (entry) carried.set(entry.path, defaults());
        }
      } else if (kind === 'replace' || kind === 'replaceEmpty') {
        const entry = kind === 'replace' ? capture() : { name: 'no file' };
        result = ops.replace(slots, index, entry);
        if (kind === 'replace' && index >= 0 && index < ops.MAX_SLOTS) {
          if (before[index]) carried.delete(before[index].path);
          carried.set(entry.path, ops.slotParams(table[index]));
        }
      } else if (kind === 'remove') {
        result = ops.remove(slots, index);
        if (index >= 0 && index < before.length && before[index]) carried.delete(before[index].path);
      } else {
        const to = Math.floor(random() * 12) - 2;
        result = ops.move(slots, index, to);
      }

      assert.equal(result.paramOrder.length, ops.MAX_SLOTS, context());
      assert.ok(result.slots.length <= ops.MAX_SLOTS, context());
      assert.deepEqual(result.slots, ops.normalise(result.slots), context());

      const replayed = replay(table, result.paramOrder);
      const writes = ops.paramWrites(table, result.paramOrder);
      assert.deepEqual(applyWrites(table, writes), replayed, `writes do not reproduce the replay: ${context()}`);
      const changed = [];
      for (let i = 0; i < ops.MAX_SLOTS; i++) {
        if (JSON.stringify(ops.slotParams(table[i])) !== JSON.stringify(replayed[i])) changed.push(i);
      }
      assert.deepEqual(writes.map((w) => w.index), changed, `writes touch unchanged slots: ${context()}`);

      const present = new Set();
      for (let i = 0; i < ops.MAX_SLOTS; i++) {
        const entry = result.slots[i] || null;
        if (entry) {
          present.add(entry.path);
          assert.deepEqual(replayed[i], carried.get(entry.path), `slot ${i} lost its capture's parameters: ${context()}`);
        } else {
          assert.deepEqual(replayed[i], defaults(), `empty slot ${i} is not at defaults: ${context()}`);
        }
      }
      assert.deepEqual([...present].sort(), [...carried.keys()].sort(), `captures appeared or vanished: ${context()}`);

      slots = result.slots;
      table = replayed;
    }
  }
  assert.ok(sequences === 400 && operations === 400 * 24);
});
