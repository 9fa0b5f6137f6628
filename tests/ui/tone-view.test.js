'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadModule } = require('./load-module.js');

const view = loadModule('tone-view.js');

test('groups and noise tags keep their order', () => {
  assert.deepEqual(view.GROUPS.map((g) => [g.key, g.label]),
    [['a2', 'NAM A2'], ['a1', 'NAM A1'], ['custom', 'NAM Custom'], ['ir', 'Impulse responses']]);
  assert.deepEqual([...view.NOISE_TAGS], ['nam', 'ir', 'a1', 'a2', 'tone3000', 't3k']);
});

const countCases = [
  { value: 0, want: '0' },
  { value: 999, want: '999' },
  { value: 999.9, want: '999' },
  { value: 1000, want: '1k' },
  { value: 1049, want: '1k' },
  { value: 1050, want: '1.1k' },
  { value: 6337, want: '6.3k' },
  { value: 9999, want: '10k' },
  { value: 15400, want: '15k' },
  { value: 15500, want: '16k' },
  { value: 999499, want: '999k' },
  { value: 999999, want: '1M' },
  { value: 2000000, want: '2M' },
  { value: 2345678, want: '2.3M' },
  { value: 15400000, want: '15.4M' },
  { value: -1, want: '0' },
  { value: NaN, want: '0' },
  { value: Infinity, want: '0' },
  { value: undefined, want: '0' },
  { value: '6337', want: '6.3k' }
];
for (const tc of countCases) {
  test(`formatCount(${String(tc.value)}) is ${tc.want}`, () => {
    assert.equal(view.formatCount(tc.value), tc.want);
  });
}

function words(count) {
  return Array.from({ length: count }, (_, i) => `word${String(i).padStart(2, '0')}`).join(' ');
}

test('a long description is cut near the limit at a word boundary', () => {
  const text = words(43); // 300 characters: six-letter words and single spaces
  assert.equal(text.length, 300);
  const short = view.shortDescription(text);
  assert.ok(short.endsWith('\u2026'));
  const body = short.slice(0, -1);
  assert.ok(body.length <= 220 && body.length > 132, `length ${body.length}`);
  assert.ok(text.startsWith(body) && text[body.length] === ' ', 'cut at a word boundary');
  assert.equal(short, words(31) + '\u2026'); // word31 straddles character 220
});

const descriptionCases = [
  { name: 'exactly the limit is returned whole', text: 'x'.repeat(220), max: undefined, want: 'x'.repeat(220) },
  { name: 'placeholder gives nothing', text: 'T3K-Null', max: undefined, want: '' },
  { name: 'missing gives nothing', text: undefined, max: undefined, want: '' },
  { name: 'web formatting is stripped',
    text: '# Big **Amp**\r\n\n> quoted `code` ![shot](http://x/y.png) see [the site](http://x)  now_ok',
    max: undefined, want: 'Big Amp quoted code see the site nowok' },
  { name: 'a word running past 60 % of the limit is cut hard',
    text: 'ab ' + 'c'.repeat(40), max: 20, want: 'ab ' + 'c'.repeat(17) + '\u2026' },
  { name: 'a word boundary beyond 60 % is used',
    text: 'aaaaaaaaaaaaa bbbbbbbbbbbbbbbb', max: 20, want: 'aaaaaaaaaaaaa\u2026' },
  { name: 'trailing punctuation before the cut is removed',
    text: 'one two three, - four five six seven', max: 16, want: 'one two three\u2026' },
  { name: 'a zero limit means the default', text: 'short', max: 0, want: 'short' },
  { name: 'half of a surrogate pair is never left',
    text: 'x'.repeat(9) + '\u{1F3B8}' + 'y'.repeat(10), max: 10, want: 'x'.repeat(9) + '\u2026' }
];
for (const tc of descriptionCases) {
  test(`shortDescription: ${tc.name}`, () => {
    assert.equal(view.shortDescription(tc.text, tc.max), tc.want);
  });
}

const tagCases = [
  { name: 'noise, make words and repeats are dropped',
    tags: ['nam', 'Orbit', 'plexi', 'Plexi', 'crunch', 'Crunch'], makes: ['Orbit Plexi'], limit: undefined, want: ['crunch'] },
  { name: 'the first spelling is kept', tags: ['Bluesy', 'BLUESY', 'warm'], makes: [], limit: undefined, want: ['Bluesy', 'warm'] },
  { name: 'placeholders and blanks are skipped, text is trimmed',
    tags: ['T3K-Null', ' ', null, ' lead '], makes: undefined, limit: undefined, want: ['lead'] },
  { name: 'make words of two letters or fewer do not filter', tags: ['ac', 'vox'], makes: ['AC Vox'], limit: undefined, want: ['ac'] },
  { name: 'at most five by default', tags: ['a1x', 'b', 'c', 'd', 'e', 'f', 'g'], makes: [], limit: undefined,
    want: ['a1x', 'b', 'c', 'd', 'e'] },
  { name: 'a given limit', tags: ['b', 'c', 'd'], makes: [], limit: 2, want: ['b', 'c'] },
  { name: 'noise tags in any case', tags: ['TONE3000', 'A2', 'IR', 'T3K', 'edge'], makes: [], limit: undefined, want: ['edge'] },
  { name: 'not a list', tags: undefined, makes: undefined, limit: undefined, want: [] }
];
for (const tc of tagCases) {
  test(`usefulTags: ${tc.name}`, () => {
    assert.deepEqual(view.usefulTags(tc.tags, tc.makes, tc.limit), tc.want);
  });
}

const badgeCases = [
  { name: 'A2 then IRs', tone: { a2Count: 1, a1Count: 0, irsCount: 3 }, want: [
    { label: 'A2', kind: 'a2', description: '1 Architecture 2 model' },
    { label: '3 IRs', kind: 'ir', description: 'Includes impulse responses' }] },
  { name: 'every kind in order with plurals', tone: { irsCount: 1, a1Count: 4, a2Count: 2 }, want: [
    { label: 'A2', kind: 'a2', description: '2 Architecture 2 models' },
    { label: 'A1', kind: 'a1', description: '4 Architecture 1 models' },
    { label: '1 IR', kind: 'ir', description: 'Includes impulse responses' }] },
  { name: 'one A1', tone: { a1Count: 1 }, want: [{ label: 'A1', kind: 'a1', description: '1 Architecture 1 model' }] },
  { name: 'missing and negative counts give none', tone: { a2Count: -1 }, want: [] },
  { name: 'no tone gives none', tone: null, want: [] }
];
for (const tc of badgeCases) {
  test(`badges: ${tc.name}`, () => {
    assert.deepEqual(view.badges(tc.tone), tc.want);
  });
}

const labelCases = [
  { run: () => view.architectureLabel('2'), want: 'A2' },
  { run: () => view.architectureLabel(1), want: 'A1' },
  { run: () => view.architectureLabel('  custom '), want: 'Custom' },
  { run: () => view.architectureLabel('CUSTOM'), want: 'Custom' },
  { run: () => view.architectureLabel(undefined), want: '' },
  { run: () => view.architectureLabel('  '), want: '' },
  { run: () => view.sizeLabel('standard'), want: 'Standard' },
  { run: () => view.sizeLabel('LITE'), want: 'Lite' },
  { run: () => view.sizeLabel(' feather '), want: 'Feather' },
  { run: () => view.sizeLabel('nano'), want: 'Nano' },
  { run: () => view.sizeLabel('t3k-null'), want: '' },
  { run: () => view.sizeLabel(null), want: '' }
];
labelCases.forEach((tc, i) => {
  test(`label case ${i}: ${tc.run.toString().replace(/^\(\) => /, '')} is ${JSON.stringify(tc.want)}`, () => {
    assert.equal(tc.run(), tc.want);
  });
});

const groupCases = [
  { model: { architecture: '2' }, want: 'a2' },
  { model: { architecture: ' 1 ' }, want: 'a1' },
  { model: { architecture: 'custom' }, want: 'custom' },
  { model: { architecture: '' }, want: 'custom' },
  { model: { architecture: '2', isIr: true }, want: 'ir' },
  { model: { architecture: '2', isIr: 'true' }, want: 'a2' },
  { model: null, want: 'custom' }
];
for (const tc of groupCases) {
  test(`modelGroup(${JSON.stringify(tc.model)}) is ${tc.want}`, () => {
    assert.equal(view.modelGroup(tc.model), tc.want);
  });
}

test('orderModels sorts by group and keeps the service order inside each', () => {
  const models = [
    { id: 'x', architecture: '1' }, { id: 'y', architecture: '1', isIr: true },
    { id: 'z', architecture: '2' }, { id: 'w', architecture: '1' }
  ];
  assert.deepEqual(view.orderModels(models).map((m) => m.id), ['z', 'x', 'w', 'y']);
  assert.deepEqual(models.map((m) => m.id), ['x', 'y', 'z', 'w']);
  const many = Array.from({ length: 40 }, (_, i) => ({ id: i, architecture: ['custom', '2', '1'][i % 3] }));
  const ordered = view.orderModels(many).map((m) => m.id);
  assert.deepEqual(ordered.slice(0, 13), many.filter((m) => m.architecture === '2').map((m) => m.id));
  assert.equal(ordered.length, 40);
  assert.deepEqual(view.orderModels('models'), []);
});

test('needsCabinet only for an amp head', () => {
  assert.equal(view.needsCabinet({ gear: 'AMP' }), true);
  assert.equal(view.needsCabinet({ gear: 'full rig' }), false);
  assert.equal(view.needsCabinet(undefined), false);
});

test('summarise turns a catalogue entry into what the window shows', () => {
  const summary = view.summarise({
    id: 314, title: ' Orbit Plexi 50 ', creator: 'ampfan', gear: 'amp', format: 'nam',
    makes: ['Orbit', 'T3K-Null', ' Plexi Works '], tags: ['nam', 'crunch', 'orbit', 'Lead'],
    description: '**Crunchy** plexi', a2Count: 1, a1Count: 2, irsCount: 0,
    downloads: 6337, favorites: 15400, modelsCount: 3, imageKey: 'k1', url: 'https://t/314'
  });
  assert.deepEqual(summary, {
    id: '314', title: 'Orbit Plexi 50', creator: 'ampfan', gear: 'amp', gearLabel: 'Amp Head', format: 'NAM',
    makes: ['Orbit', 'Plexi Works'], subtitle: 'Orbit \u00b7 Plexi Works', description: 'Crunchy plexi',
    tags: ['crunch', 'Lead'],
    badges: [{ label: 'A2', kind: 'a2', description: '1 Architecture 2 model' },
      { label: 'A1', kind: 'a1', description: '2 Architecture 1 models' }],
    downloads: '6.3k', favorites: '15k', modelsCount: 3, needsCabinet: true, imageKey: 'k1', url: 'https://t/314'
  });
});

test('summarise absorbs placeholders and missing fields', () => {
  assert.deepEqual(view.summarise({ title: 'T3K-Null', creator: 'N/A', gear: 'combo', format: 'unknown' }), {
    id: '', title: 'Untitled', creator: '', gear: null, gearLabel: 'Uncategorised', format: '',
    makes: [], subtitle: '', description: '', tags: [], badges: [], downloads: '0', favorites: '0',
    modelsCount: 0, needsCabinet: false, imageKey: null, url: null
  });
  assert.equal(view.summarise(undefined).title, 'Untitled');
  assert.equal(view.summarise({ creator: 'n/A' }).creator, '');
  assert.equal(view.summarise({ tags: ['1', '2', '3', '4', '5', '6', '7'] }).tags.length, 5);
});
