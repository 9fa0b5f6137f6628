'use strict';
// The page's files as ui/page-files.txt lists them (the list the build compiles in):
// `entries` relative to ui/, in the order index.html loads them; `names` the bare
// names the plug-in serves them by; `scripts` the names of the scripts alone.
const fs = require('node:fs');
const path = require('node:path');

const UI_ROOT = path.resolve(__dirname, '..', '..', 'ui');

const entries = fs.readFileSync(path.join(UI_ROOT, 'page-files.txt'), 'utf8').split('\n')
  .map((line) => line.trim()).filter((line) => line !== '' && !line.startsWith('#'));
const names = entries.map((entry) => path.basename(entry));
const scripts = names.filter((name) => name.endsWith('.js'));

module.exports = { UI_ROOT, entries, names, scripts };
