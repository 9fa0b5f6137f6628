'use strict';
// Resolves a page module from ui/js so tests require the very file the page ships.
const path = require('node:path');

const UI_JS = path.resolve(__dirname, '..', '..', 'ui', 'js');

function loadModule(name) {
  return require(path.join(UI_JS, name));
}

module.exports = { UI_JS, loadModule };
