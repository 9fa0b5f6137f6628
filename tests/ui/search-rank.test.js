'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadModule } = require('./load-module.js');

const ranking = loadModule('search-rank.js');

test('weights keep their values', () => {
  assert.deepEqual({ ...ranking.WEIGHTS }, {
    titleExact: 60, titlePrefix: 30, titleWord: 18, makeMatch: 40, tagMatch: 8, creatorMatch: 10,
    architecture2: 12, hasImage: 6, hasDescription: 5, popularity: 10
  });
});

test('presets are listed in display order with their parameters', () => {
  assert.deepEqual(ranking.PRESETS.map((p) => [p.id, p.label, { ...p.params }]), [
    ['any', 'Anything', {}],
    ['a2', 'Architecture 2', { architecture: '2' }],
    ['calibrated', 'Calibrated', { calibrated: 'true' }],
    ['popular', 'Most downloaded', { sort: 'downloads-all-time' }],
    ['newest', 'Newest', { sort: 'newest' }]
  ]);
});

const presetCases = [
  { id: 'a2', want: { architecture: '2' } },
  { id: 'popular', want: { sort: 'downloads-all-time' } },
  { id: 'any', want: {} },
  { id: 'loudest', want: {} },
  { id: undefined, want: {} }
];
for (const tc of presetCases) {
  test(`presetParams(${JSON.stringify(tc.id)})`, () => {
    const params = ranking.presetParams(tc.id);
    assert.deepEqual(params, tc.want);
    params.extra = 1; // the caller merges into its copy, never into the preset
    assert.deepEqual(ranking.presetParams(tc.id), tc.want);
  });
}

const popularityCases = [
  { downloads: 999, want: 0.6 },
  { downloads: 99999, want: 1 },
  { downloads: 5e9, want: 1 },
  { downloads: 9, want: 0.2 },
  { downloads: 0, want: 0 },
  { downloads: -5, want: 0 },
  { downloads: NaN, want: 0 },
  { downloads: Infinity, want: 0 },
  { downloads: undefined, want: 0 },
  { downloads: '999', want: 0.6 }
];
for (const tc of popularityCases) {
  test(`popularityScore(${String(tc.downloads)}) is ${tc.want}`, () => {
    assert.ok(Math.abs(ranking.popularityScore(tc.downloads) - tc.want) < 1e-12);
  });
}

const plexi = { title: 'Plexi', makes: ['Orbit Plexi'], a2Count: 1, downloads: 999 };

const scoreCases = [
  { name: 'the whole example: exact title, title word, make, A2 and popularity', tone: plexi, query: 'plexi', want: 136 },
  { name: 'query case and surrounding spaces do not matter', tone: plexi, query: '  PLEXI ', want: 136 },
  { name: 'a title prefix earns the prefix bonus, not the exact one',
    tone: { title: 'Plexi Lead 100' }, query: 'plexi', want: 30 + 18 },
  { name: 'a one-letter query has no words: only quality counts', tone: { title: 'A', a2Count: 2 }, query: 'a', want: 12 },
  { name: 'a one-digit query earns no title bonus either', tone: { title: '5' }, query: '5', want: 0 },
  { name: 'a repeated query word counts again', tone: { title: 'Fuzz Face' }, query: 'fuzz fuzz', want: 18 + 18 },
  { name: 'every make containing the word counts', tone: { title: 'x', makes: ['Orbit', 'orbit-labs', 'Orbital'] },
    query: 'orbit', want: 80 },
  { name: 'two equal tags add the tag weight twice', tone: { title: 'x', tags: ['crunch', 'Crunch ', 'crunchy'] },
    query: 'crunch', want: 16 },
  { name: 'a creator word', tone: { title: 'x', creator: 'tone_wizard' }, query: 'wizard', want: 10 },
  { name: 'artwork by key', tone: { imageKey: 'abc' }, query: '', want: 6 },
  { name: 'artwork by list', tone: { images: ['https://img/1.png'] }, query: '', want: 6 },
  { name: 'an empty image list is no artwork', tone: { images: [], imageKey: '' }, query: '', want: 0 },
  { name: 'a description of exactly 40 characters earns nothing', tone: { description: 'x'.repeat(40) }, query: '', want: 0 },
  { name: 'a description of 41 characters earns 5', tone: { description: 'x'.repeat(41) }, query: '', want: 5 },
  { name: 'description length is measured trimmed', tone: { description: '   ' + 'x'.repeat(40) + '   ' }, query: '', want: 0 },
  { name: 'a missing tone scores nothing', tone: undefined, query: 'plexi', want: 0 }
];
for (const tc of scoreCases) {
  test(`score: ${tc.name}`, () => {
    assert.ok(Math.abs(ranking.score(tc.tone, tc.query) - tc.want) < 1e-9, `score ${ranking.score(tc.tone, tc.query)}`);
  });
}

test('rank puts better matches first and keeps the service order between equal scores', () => {
  const tones = [
    { id: 'tie-1', title: 'Other' },
    { id: 'best', title: 'Tweed', a2Count: 1 },
    { id: 'tie-2', title: 'Another' },
    { id: 'good', title: 'Tweed Deluxe' },
    { id: 'tie-3', title: 'Else' }
  ];
  assert.deepEqual(ranking.rank(tones, 'tweed').map((t) => t.id), ['best', 'good', 'tie-1', 'tie-2', 'tie-3']);
});

test('rank of many equal scores is stable', () => {
  const tones = Array.from({ length: 64 }, (_, i) => ({ id: i, title: 'same' }));
  assert.deepEqual(ranking.rank(tones, 'different').map((t) => t.id), tones.map((t) => t.id));
});

test('rank returns a new list, drops nothing and leaves its argument alone', () => {
  const tones = [{ id: 1 }, null, { id: 3, title: 'Plexi' }, 'junk'];
  const ranked = ranking.rank(tones, 'plexi');
  assert.notEqual(ranked, tones);
  assert.equal(ranked.length, 4);
  assert.deepEqual(ranked, [{ id: 3, title: 'Plexi' }, { id: 1 }, null, 'junk']);
  assert.deepEqual(tones, [{ id: 1 }, null, { id: 3, title: 'Plexi' }, 'junk']);
});

const emptyRankCases = [[], undefined, null, 'tones', { length: 2 }];
for (const tones of emptyRankCases) {
  test(`rank of ${JSON.stringify(tones)} is empty`, () => {
    assert.deepEqual(ranking.rank(tones, 'x'), []);
  });
}
