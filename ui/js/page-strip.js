/*
 * The signal flow strip: IN, a tile per module with its bypass and remove
 * buttons, an empty tile for each hole and one after the chain, OUT, and the
 * master knob. Tiles are dragged onto each other to reorder; a click opens a
 * tile's module in the panel.
 *
 * Registers VantoliChainParts.strip(chain), which returns render() (builds
 * the tiles) and sync() (writes values into the tiles and the master knob).
 */
(function (root) {
  'use strict';
  var parts = root.VantoliChainParts || (root.VantoliChainParts = {});

  parts.strip = function (chain) {
    var page = chain.page;
    var state = page.state;
    var ui = page.ui;
    var el = page.el;
    var format = page.format;
    var ops = chain.ops;
    var TIPS = chain.TIPS;
    var MAX_SLOTS = chain.MAX_SLOTS;
    var ALL_BANDS = chain.ALL_BANDS;
    var ELLIPSIS = chain.ELLIPSIS;
    var svg = chain.svg;
    var button = chain.button;
    var setPressed = chain.setPressed;
    var text = chain.text;
    var twoDigits = chain.twoDigits;
    var slots = chain.slots;
    var loadState = chain.loadState;
    var isQuiet = chain.isQuiet;
    var params = chain.params;
    var captureName = chain.captureName;
    var moduleCount = chain.moduleCount;
    var bandMask = chain.bandMask;
    var plate = chain.plate;
    var moveModule = chain.moveModule;
    var removeModule = chain.removeModule;
    var flipSlotBypass = chain.flipSlotBypass;

    var master = null;          // the master knob, built once
    var tiles = [];             // per slot: the tile's live parts, or null

    function buildMaster() {
      if (master || !ui.flowMaster) return;
      master = chain.gainKnob('output', 'MASTER \u00b7 dB', TIPS.master, 'knob-master', function (value) {
        page.setGlobalParam('output', value);
      }, function (value) {
        if (page.isObject(state.params)) state.params.output = value;
      });
      ui.flowMaster.appendChild(master.element);
    }

    // ---- Drag and drop of tiles ----------------------------------------------

    function draggedIndex(event) {
      var data = event.dataTransfer ? event.dataTransfer.getData('text/plain') : '';
      return /^\s*\d+\s*$/.test(data) ? parseInt(data, 10) : null;
    }

    // `target` gives the slot a drop moves the dragged module to.
    function acceptDrops(node, target) {
      node.addEventListener('dragover', function (event) {
        event.preventDefault();
        if (event.dataTransfer) event.dataTransfer.dropEffect = 'move';
        node.classList.add('is-drop-target');
      });
      node.addEventListener('dragleave', function () {
        node.classList.remove('is-drop-target');
      });
      node.addEventListener('drop', function (event) {
        event.preventDefault();
        node.classList.remove('is-drop-target');
        var from = draggedIndex(event);
        var to = target();
        if (from === null || from === to || !slots()[from]) return;
        moveModule(from, to);
      });
    }

    // ---- The strip -----------------------------------------------------------

    function plug(label) {
      var node = el('span', 'flow-plug', label);
      node.setAttribute('aria-hidden', 'true');
      return node;
    }

    function wire(dashed) {
      var node = el('span', 'flow-wire' + (dashed ? ' is-dashed' : ''));
      node.setAttribute('aria-hidden', 'true');
      return node;
    }

    function hiddenFromReaders(node) {
      node.setAttribute('aria-hidden', 'true');
      return node;
    }

    // The power sign, drawn: system fonts do not all carry it.
    function powerIcon() {
      var icon = svg('svg', { 'class': 'tile-icon', viewBox: '0 0 24 24', 'aria-hidden': 'true', focusable: 'false' });
      icon.appendChild(svg('path', { d: 'M12 3.5v8M7.1 6.6a7 7 0 1 0 9.8 0' }));
      return icon;
    }

    function buildTile(entry, index) {
      var position = index + 1;
      var status = loadState(index);
      var loading = status === 'loading';
      var name = captureName(entry);
      var group = el('div', 'flow-slot');
      group.classList.toggle('is-quiet', isQuiet(index));
      group.classList.toggle('is-open', index === chain.shownSlot());
      var frame = el('div', 'tile-frame');
      var tile = button('tile', null, name);
      tile.draggable = true;
      // The plate's words are for the eye; this is what the tile is called.
      tile.appendChild(el('span', 'chain-reader-only', 'Module ' + position + ': ' + name + (loading ? ' (loading)' : '')));
      var live = { group: group, tile: tile, word: null, band: null, auto: null, bypass: null };

      if (loading) {
        tile.classList.add('is-loading');
        tile.appendChild(hiddenFromReaders(el('span', 'tile-loading', 'Loading' + ELLIPSIS)));
        tile.appendChild(el('span', 'loading-bar'));
      } else {
        tile.appendChild(plate(entry, 'tile-plate'));
        var head = el('span', 'tile-head');
        head.appendChild(el('span', 'tile-pos', twoDigits(position)));
        head.appendChild(el('span', 'tile-format', text(entry.format).toUpperCase() || 'NAM'));
        tile.appendChild(hiddenFromReaders(head));
        var foot = el('span', 'tile-foot');
        live.word = el('span', 'tile-word');
        live.band = el('span', 'tile-flag tile-band');
        live.auto = el('span', 'tile-flag tile-auto', 'AUTO');
        var flags = el('span', 'tile-flags');
        flags.appendChild(live.band);
        flags.appendChild(live.auto);
        foot.appendChild(live.word);
        foot.appendChild(flags);
        tile.appendChild(hiddenFromReaders(foot));
      }
      tile.addEventListener('click', function () {
        state.openSlot = index;
        chain.renderChain();
      });
      tile.addEventListener('dragstart', function (event) {
        if (!event.dataTransfer) return;
        event.dataTransfer.setData('text/plain', String(index));
        event.dataTransfer.effectAllowed = 'move';
        group.classList.add('is-dragging');
      });
      tile.addEventListener('dragend', function () {
        group.classList.remove('is-dragging');
      });
      acceptDrops(tile, function () { return index; });
      frame.appendChild(tile);

      // Siblings of the tile: a button inside a button stops receiving clicks.
      if (!loading) {
        var actions = el('div', 'tile-actions');
        live.bypass = button('tile-action tile-bypass', null, TIPS.tileBypass);
        live.bypass.appendChild(powerIcon());
        live.bypass.setAttribute('aria-label', 'Bypass module ' + position);
        live.bypass.addEventListener('click', function () { flipSlotBypass(index); });
        var remove = button('tile-action tile-remove', '\u00d7', TIPS.remove);
        remove.setAttribute('aria-label', 'Remove module ' + position);
        remove.addEventListener('click', function () { removeModule(index); });
        actions.appendChild(live.bypass);
        actions.appendChild(remove);
        frame.appendChild(actions);
      }
      group.appendChild(frame);
      var caption = el('span', 'tile-name', name);
      caption.title = name;
      group.appendChild(caption);
      tiles[index] = live;
      return group;
    }

    // The empty tile after the chain, and a hole inside it: both take drops
    // and open a file from disk into their slot.
    function buildEmptyTile(index, isHole) {
      var group = el('div', 'flow-slot flow-empty' + (isHole ? ' is-hole' : ''));
      var tile = button('tile tile-empty', null, TIPS.emptyTile);
      tile.appendChild(page.figure(26, 'tile-figure'));
      tile.appendChild(el('span', 'tile-empty-text', 'Drop a capture'));
      acceptDrops(tile, function () {
        return isHole ? index : slots().length - 1;
      });
      group.appendChild(tile);
      if (!isHole) {
        var free = MAX_SLOTS - moduleCount();
        group.appendChild(el('span', 'tile-name tile-free', format.countOf(free, 'slot free', 'slots free')));
      }
      var open = button('tile-open', 'Open file' + ELLIPSIS, TIPS.openEmpty);
      open.addEventListener('click', function () { page.pickFile(index, false); });
      group.appendChild(open);
      return group;
    }

    function renderStrip() {
      tiles = [];
      var list = slots();
      var count = moduleCount();
      if (ui.flowCount) {
        ui.flowCount.textContent = count === 0 ? 'nothing in the chain yet'
          : format.countOf(count, 'module') + ' of ' + MAX_SLOTS + ' \u00b7 drag a picture to reorder';
      }
      var rail = ui.flowRail;
      if (!rail) return;
      rail.textContent = '';
      rail.appendChild(plug('IN'));
      rail.appendChild(wire(false));
      for (var i = 0; i < list.length; i++) {
        if (list[i]) {
          rail.appendChild(buildTile(list[i], i));
          rail.appendChild(wire(isQuiet(i)));
        } else {
          tiles[i] = null;
          rail.appendChild(buildEmptyTile(i, true));
          rail.appendChild(wire(true));
        }
      }
      if (list.length < MAX_SLOTS) {
        rail.appendChild(buildEmptyTile(list.length, false));
        rail.appendChild(wire(true));
      }
      rail.appendChild(plug('OUT'));
    }

    function stateWord(index, bypassed) {
      if (index === chain.shownSlot()) return 'EDITING';
      if (bypassed) return 'BYPASSED';
      var now = loadState(index);
      if (now === 'failed') return 'FAILED';
      if (now === 'empty') return 'NOT LOADED';
      return '';
    }

    function syncTiles() {
      for (var i = 0; i < tiles.length; i++) {
        var live = tiles[i];
        if (!live) continue;
        var p = params(i);
        var mask = bandMask(p.bands);
        live.group.classList.toggle('is-bypassed', p.bypass);
        if (live.word) live.word.textContent = stateWord(i, p.bypass);
        if (live.bypass) setPressed(live.bypass, p.bypass);
        if (live.band) {
          live.band.hidden = mask === ALL_BANDS;
          live.band.textContent = ops ? ops.bandLabel(mask).toUpperCase() : '';
        }
        if (live.auto) live.auto.hidden = !p.autogain;
      }
    }

    function sync() {
      if (master) master.sync(Number(page.isObject(state.params) ? state.params.output : 0) || 0);
      syncTiles();
    }

    return {
      render: function () {
        buildMaster();
        renderStrip();
      },
      sync: sync
    };
  };
})(typeof globalThis !== 'undefined' ? globalThis : this);
