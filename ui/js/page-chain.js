/*
 * The signal flow strip and the module panel: tiles, drag and drop, bypass
 * and remove, the master knob, the panel's knobs, crossover handles, band
 * strip, slope chips and toggles. A control under the pointer is never
 * rebuilt: a render asked for while one is held waits for its release, and
 * host echoes of the held control's parameter are ignored until then.
 *
 * Returns to the shell: renderChain(), syncSlotParams().
 */
(function (root) {
  'use strict';
  var factories = root.VantoliViews || (root.VantoliViews = {});

  factories.chain = function (page) {
    var state = page.state;
    var ui = page.ui;
    var el = page.el;
    var format = page.format;
    var ops = page.modules.chainOps;
    var taxonomy = page.modules.taxonomy;
    var toneView = page.modules.toneView;

    var MAX_SLOTS = page.MAX_SLOTS;
    var GAIN_LIMIT = 24;
    var GAIN_STEP = 0.1;
    var DRAG_SPAN_PX = 220;
    var FINE_SPAN_PX = 1100;
    var KNOB_SWEEP = 270;
    var XOVER_MIN = 20;
    var XOVER_MAX = 20000;
    var XOVER_KEY_STEP = 1 / 60;
    var SLOPE_LABELS = ['6 dB', '12 dB', '24 dB'];
    var ALL_BANDS = ops ? ops.ALL_BANDS : 7;
    var BANDS = [
      { bit: ops ? ops.BAND_LOW : 1, label: 'LOW', name: 'low' },
      { bit: ops ? ops.BAND_MID : 2, label: 'MID', name: 'mid' },
      { bit: ops ? ops.BAND_HIGH : 4, label: 'HIGH', name: 'high' }
    ];
    var SVG_NS = 'http://www.w3.org/2000/svg';
    var ELLIPSIS = '\u2026';
    var DOT = ' \u00b7 ';

    var TIPS = {
      master: 'The level the whole chain leaves at. Unlike a module\u2019s own Output this changes nothing about what the captures are doing \u2014 it is the last gain in the plugin.',
      drive: 'How hard this capture is hit. It models an amp at one drive level, so this is what moves it between clean and saturated. Drag up and down; hold shift for fine.',
      output: 'This module\u2019s own level, after the capture.',
      qualityLive: 'Which network size runs, for a capture that ships more than one.',
      qualityDead: 'This capture ships a single network size, so Quality would do nothing.',
      tileBypass: 'Bypass this module \u2014 audio passes through it untouched',
      remove: 'Take this module out of the chain',
      emptyTile: 'Add a capture from the catalogue to fill this slot',
      openEmpty: 'Load a .nam capture or an impulse response from disk into this slot',
      openReplace: 'Replace this module with a capture or impulse response from disk, keeping its drive and level',
      details: 'Everything the catalogue says about this tone',
      moveEarlier: 'Move this module earlier in the chain',
      moveLater: 'Move this module later in the chain',
      link: 'Keeps this module\u2019s level steady while you change its drive, so you hear the character change rather than a volume change.',
      autoLevel: 'Measures what this module does to the level over the first seconds of audio and cancels it, so switching the module in and out compares its sound rather than its loudness.',
      remeasure: 'Throw away the level this module measured and measure it again from the next audio',
      remeasureOff: 'Turn Auto level on first \u2014 with it off there is nothing to measure',
      bypass: 'Passes audio through untouched \u2014 its drive, output and bands included.'
    };

    // ---- Held control --------------------------------------------------------

    var activeControl = null;   // parameter id of the knob or handle under the pointer
    var heldRemirror = null;    // writes the held control's value back over a host echo
    var renderPending = false;  // a render was asked for while a control was held

    function hold(id, remirror) {
      activeControl = id;
      heldRemirror = remirror;
    }

    function release(id) {
      if (activeControl === null || (id !== undefined && activeControl !== id)) return;
      activeControl = null;
      heldRemirror = null;
      if (renderPending) renderChain();
    }

    // ---- Live controls -------------------------------------------------------

    var master = null;          // the master knob, built once
    var tiles = [];             // per slot: the tile's live parts, or null
    var panel = null;           // the open module's live controls
    var shownSlot = null;       // the slot the panel shows
    var remeasuring = null;     // {slot, status}: measuring… until a new status arrives
    var nextUid = 0;

    function uid(prefix) {
      nextUid += 1;
      return 'vt-' + prefix + '-' + nextUid;
    }

    function svg(tag, attributes) {
      var node = document.createElementNS(SVG_NS, tag);
      for (var name in attributes) {
        if (Object.prototype.hasOwnProperty.call(attributes, name)) node.setAttribute(name, String(attributes[name]));
      }
      return node;
    }

    function button(className, text, tooltip) {
      var node = el('button', className, text);
      node.type = 'button';
      if (tooltip) node.title = tooltip;
      return node;
    }

    function setPressed(node, on) {
      if (!node) return;
      node.classList.toggle('is-on', on);
      node.setAttribute('aria-pressed', on ? 'true' : 'false');
    }

    function clamp(value, low, high) {
      return Math.min(Math.max(value, low), high);
    }

    function decimalsOf(step) {
      var text = String(step);
      var dot = text.indexOf('.');
      return dot < 0 ? 0 : text.length - dot - 1;
    }

    function twoDigits(position) {
      return position < 10 ? '0' + position : String(position);
    }

    function text(value) {
      return value === null || value === undefined ? '' : String(value).trim();
    }

    // ---- Slot facts ----------------------------------------------------------

    function slots() {
      return state.chain && Array.isArray(state.chain.slots) ? state.chain.slots : [];
    }

    function statusOf(index) {
      var status = state.slotStatus[index];
      return page.isObject(status) ? status : null;
    }

    function loadState(index) {
      var status = statusOf(index);
      return status && typeof status.state === 'string' ? status.state : 'empty';
    }

    // No status, or one saying the slot is empty, loading or failed.
    function isQuiet(index) {
      var now = loadState(index);
      return now === 'empty' || now === 'loading' || now === 'failed';
    }

    function params(index) {
      return page.slotParams(index);
    }

    function captureName(entry) {
      return text(entry && entry.name) || 'Capture';
    }

    function moduleCount() {
      var list = slots();
      var count = 0;
      for (var i = 0; i < list.length; i++) if (list[i]) count += 1;
      return count;
    }

    function bandMask(value) {
      var number = Number(value);
      return Number.isFinite(number) ? Math.trunc(number) & ALL_BANDS : ALL_BANDS;
    }

    // ---- Knobs ---------------------------------------------------------------

    var KNOB_CENTRE = 20;
    var KNOB_RADIUS = 15;

    function arcPoint(degrees) {
      var radians = degrees * Math.PI / 180;
      return (KNOB_CENTRE + KNOB_RADIUS * Math.sin(radians)).toFixed(3) + ' ' +
        (KNOB_CENTRE - KNOB_RADIUS * Math.cos(radians)).toFixed(3);
    }

    // An arc clockwise from `from` to `to` degrees, 0 at twelve o'clock.
    function arcPath(from, to) {
      if (to - from < 0.05) return '';
      var large = to - from > 180 ? 1 : 0;
      return 'M ' + arcPoint(from) + ' A ' + KNOB_RADIUS + ' ' + KNOB_RADIUS + ' 0 ' + large + ' 1 ' + arcPoint(to);
    }

    /*
     * One knob, for the module panel and the master alike. `options`: id (the
     * parameter id, which is also its held-control name), label, min, max,
     * step, reset, format, tooltip, className, onCommit(value), remirror(value).
     */
    function makeKnob(options) {
      var knob = { id: options.id, value: options.reset, disabled: false };
      var range = options.max - options.min;
      var decimals = decimalsOf(options.step);
      var labelId = uid('knob');

      var wrap = el('div', 'knob' + (options.className ? ' ' + options.className : ''));
      var label = el('span', 'knob-label', options.label);
      label.id = labelId;
      var dial = el('div', 'knob-dial');
      dial.setAttribute('role', 'slider');
      dial.setAttribute('aria-labelledby', labelId);
      dial.setAttribute('aria-valuemin', String(options.min));
      dial.setAttribute('aria-valuemax', String(options.max));
      dial.tabIndex = 0;
      var face = svg('svg', { 'class': 'knob-face', viewBox: '0 0 40 40', 'aria-hidden': 'true', focusable: 'false' });
      face.appendChild(svg('circle', { 'class': 'knob-body', cx: KNOB_CENTRE, cy: KNOB_CENTRE, r: 11 }));
      face.appendChild(svg('path', { 'class': 'knob-track', d: arcPath(-KNOB_SWEEP / 2, KNOB_SWEEP / 2) }));
      var arc = svg('path', { 'class': 'knob-arc', d: '' });
      face.appendChild(arc);
      var pointer = svg('line', { 'class': 'knob-pointer', x1: KNOB_CENTRE, y1: KNOB_CENTRE - 3, x2: KNOB_CENTRE, y2: KNOB_CENTRE - 10 });
      face.appendChild(pointer);
      dial.appendChild(face);
      var readout = el('span', 'knob-readout');
      wrap.appendChild(label);
      wrap.appendChild(dial);
      wrap.appendChild(readout);
      knob.element = wrap;
      knob.dial = dial;
      knob.readout = readout;

      knob.paint = function (value) {
        knob.value = value;
        var t = Number.isFinite(value) && range > 0 ? clamp((value - options.min) / range, 0, 1) : 0;
        var angle = t * KNOB_SWEEP - KNOB_SWEEP / 2;
        arc.setAttribute('d', arcPath(-KNOB_SWEEP / 2, angle));
        pointer.setAttribute('transform', 'rotate(' + angle.toFixed(2) + ' ' + KNOB_CENTRE + ' ' + KNOB_CENTRE + ')');
        var shown = options.format(value);
        readout.textContent = shown;
        dial.setAttribute('aria-valuenow', (Number.isFinite(value) ? value : options.min).toFixed(3));
        dial.setAttribute('aria-valuetext', shown);
      };

      // Written by the host or the page, never over the pointer.
      knob.sync = function (value) {
        if (activeControl === knob.id) return;
        knob.paint(value);
      };

      knob.setTooltip = function (tooltip) {
        dial.title = tooltip;
        label.title = tooltip;
      };

      knob.setDisabled = function (disabled) {
        knob.disabled = disabled;
        wrap.classList.toggle('is-disabled', disabled);
        dial.setAttribute('aria-disabled', disabled ? 'true' : 'false');
        dial.tabIndex = disabled ? -1 : 0;
      };

      knob.commit = function (value) {
        var number = Number(value);
        if (!Number.isFinite(number)) return;
        var snapped = Math.round(clamp(number, options.min, options.max) / options.step) * options.step;
        var next = clamp(Number(snapped.toFixed(decimals)), options.min, options.max);
        if (next === 0) next = 0; // never a negative zero
        knob.paint(next);
        options.onCommit(next);
      };

      var drag = null;

      function remirror() {
        if (options.remirror) options.remirror(knob.value);
      }

      dial.addEventListener('pointerdown', function (event) {
        if (knob.disabled || event.button !== 0) return;
        // Claimed before the capture: capturing throws when the pointer is
        // already gone, and an unclaimed drag could be rebuilt under it.
        hold(knob.id, remirror);
        try {
          dial.setPointerCapture(event.pointerId);
        } catch (error) {
          // The pointer left already; the claim still ends on the next pointer up.
        }
        drag = { y: event.clientY, value: knob.value, fine: event.shiftKey };
        event.preventDefault();
        dial.focus({ preventScroll: true });
      });

      dial.addEventListener('pointermove', function (event) {
        if (!drag || activeControl !== knob.id) return;
        // Shift pressed or let go mid-drag starts afresh from here, without a jump.
        if (event.shiftKey !== drag.fine) drag = { y: event.clientY, value: knob.value, fine: event.shiftKey };
        var span = drag.fine ? FINE_SPAN_PX : DRAG_SPAN_PX;
        knob.commit(drag.value + (drag.y - event.clientY) / span * range);
      });

      function end(event) {
        if (!drag) return;
        drag = null;
        try {
          if (dial.hasPointerCapture(event.pointerId)) dial.releasePointerCapture(event.pointerId);
        } catch (error) {
          // Nothing captured.
        }
        release(knob.id);
      }
      dial.addEventListener('pointerup', end);
      dial.addEventListener('pointercancel', end);
      dial.addEventListener('lostpointercapture', end);

      dial.addEventListener('dblclick', function () {
        if (!knob.disabled) knob.commit(options.reset);
      });

      dial.addEventListener('keydown', function (event) {
        if (knob.disabled || event.altKey || event.ctrlKey || event.metaKey) return;
        var value = knob.value;
        switch (event.key) {
          case 'ArrowUp':
          case 'ArrowRight': value += options.step; break;
          case 'ArrowDown':
          case 'ArrowLeft': value -= options.step; break;
          case 'PageUp': value += range / 20; break;
          case 'PageDown': value -= range / 20; break;
          case 'Home': value = options.min; break;
          case 'End': value = options.max; break;
          default: return;
        }
        event.preventDefault();
        knob.commit(value);
      });

      knob.setTooltip(options.tooltip);
      knob.paint(options.reset);
      return knob;
    }

    // A pointer that comes up anywhere ends a hold whose capture failed.
    function releaseAnyHold() {
      release();
    }
    root.addEventListener('pointerup', releaseAnyHold);
    root.addEventListener('pointercancel', releaseAnyHold);

    function gainKnob(id, label, tooltip, className, onCommit, remirror) {
      return makeKnob({
        id: id, label: label, min: -GAIN_LIMIT, max: GAIN_LIMIT, step: GAIN_STEP, reset: 0,
        format: format.formatDb, tooltip: tooltip, className: className, onCommit: onCommit, remirror: remirror
      });
    }

    function buildMaster() {
      if (master || !ui.flowMaster) return;
      master = gainKnob('output', 'MASTER \u00b7 dB', TIPS.master, 'knob-master', function (value) {
        page.setGlobalParam('output', value);
      }, function (value) {
        if (page.isObject(state.params)) state.params.output = value;
      });
      ui.flowMaster.appendChild(master.element);
    }

    // ---- Crossover positions -------------------------------------------------

    function xoverPercent(hz) {
      var number = Number(hz);
      if (!Number.isFinite(number)) number = XOVER_MIN;
      return Math.log(Math.max(XOVER_MIN, number) / XOVER_MIN) / Math.log(1000) * 100;
    }

    function xoverFromFraction(fraction) {
      return Math.round(XOVER_MIN * Math.pow(1000, clamp(fraction, 0, 1)));
    }

    // The dragged handle stays the same handle: it stops at the other one.
    function clampCrossover(key, hz, current) {
      if (key === 'xlow') return Math.max(XOVER_MIN, Math.min(hz, current.xhigh));
      return Math.min(XOVER_MAX, Math.max(hz, current.xlow));
    }

    // ---- Moving and removing -------------------------------------------------

    function moveModule(from, to) {
      if (!ops) return;
      var result = ops.move(slots(), from, to);
      var last = Math.max(0, result.slots.length - 1);
      state.openSlot = clamp(Math.trunc(Number(to)), 0, last);
      page.commit(result);
    }

    function removeModule(index) {
      if (!ops) return;
      page.showNotice('');
      if (state.openSlot === index) state.openSlot = null;
      else if (Number.isInteger(state.openSlot) && state.openSlot > index) state.openSlot -= 1;
      page.commit(ops.remove(slots(), index));
    }

    function flipSlotBypass(index) {
      page.setSlotParam(index, 'bypass', !params(index).bypass);
      syncSlotParams();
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

    // The artwork plate: tinted by gear, the photo laid over it when it loads.
    function plate(entry, className) {
      var gear = taxonomy ? taxonomy.normaliseGear(entry.gear) : null;
      var node = el('span', 'chain-plate' + (className ? ' ' + className : ''));
      node.setAttribute('data-gear', gear || 'none');
      var key = text(entry.imageKey);
      if (key) {
        var image = el('img', 'chain-plate-photo');
        image.alt = '';
        image.loading = 'lazy';
        image.setAttribute('data-image-key', key);
        image.addEventListener('load', function () {
          image.hidden = false;
          node.classList.add('has-photo');
        });
        image.addEventListener('error', function () {
          image.hidden = true;
          node.classList.remove('has-photo');
        });
        image.src = 'img/' + key;
        node.appendChild(image);
      }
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
      group.classList.toggle('is-open', index === shownSlot);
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
        renderChain();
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

    // ---- The module panel ----------------------------------------------------

    function resolveShownSlot() {
      var list = slots();
      var index = state.openSlot;
      if (!(Number.isInteger(index) && index >= 0 && index < list.length && list[index])) index = null;
      if (index === null) {
        for (var i = 0; i < list.length; i++) {
          if (list[i]) {
            index = i;
            break;
          }
        }
      }
      state.openSlot = index;
      return index;
    }

    function renderNothing(body) {
      var hasModules = moduleCount() > 0;
      var box = el('div', 'panel-nothing');
      box.appendChild(page.figure(52, 'panel-figure'));
      box.appendChild(el('h3', 'panel-nothing-title', hasModules ? 'Nothing selected' : 'The chain is empty'));
      box.appendChild(el('p', 'panel-nothing-text', hasModules
        ? 'Click a picture in the signal flow below to set its drive, level, quality and bands.'
        : 'Find a capture on the left and add it. It lands in the signal flow along the bottom, and whatever you click there is what you edit here.'));
      body.appendChild(box);
    }

    function statusPill(index) {
      var status = statusOf(index);
      var now = loadState(index);
      if (now === 'empty') return { text: 'NOT IN THE AUDIO PATH', kind: 'quiet', note: '' };
      if (now === 'loading') return { text: 'LOADING' + ELLIPSIS, kind: 'quiet', note: '' };
      if (now === 'failed') {
        return { text: 'COULD NOT LOAD', kind: 'error', note: text(status.message) || 'This capture could not be loaded.' };
      }
      var notes = [];
      if (status.resampling === true) notes.push('resampled to the session rate');
      if (status.truncated === true) notes.push('impulse shortened to 20 s');
      return { text: 'IN THE AUDIO PATH', kind: 'live', note: notes.join(DOT) };
    }

    function buildArtworkBand(entry, index) {
      var band = el('div', 'artwork-band');
      var backdrop = plate(entry, 'band-plate');
      var key = text(entry.imageKey);
      if (key) {
        // A blurred, enlarged copy fills the band; the photo itself is shown whole.
        var photo = backdrop.querySelector('img');
        if (photo) photo.className = 'band-backdrop';
        var whole = el('img', 'band-photo');
        whole.alt = '';
        whole.setAttribute('data-image-key', key);
        whole.addEventListener('error', function () { whole.hidden = true; });
        whole.addEventListener('load', function () { whole.hidden = false; });
        whole.src = 'img/' + key;
        backdrop.appendChild(whole);
      }
      band.appendChild(backdrop);
      band.appendChild(el('span', 'band-scrim'));
      var pill = statusPill(index);
      var top = el('div', 'band-top');
      top.appendChild(el('span', 'state-pill is-' + pill.kind, pill.text));
      top.appendChild(el('span', 'band-position', 'MODULE ' + twoDigits(index + 1)));
      band.appendChild(top);
      var bottom = el('div', 'band-bottom');
      var badge = [text(entry.format).toUpperCase() || 'NAM'];
      var architecture = toneView ? toneView.architectureLabel(entry.architecture) : '';
      if (architecture) badge.push(architecture);
      bottom.appendChild(el('span', 'band-badge', badge.join(DOT)));
      var gear = taxonomy ? taxonomy.gearLabel(taxonomy.normaliseGear(entry.gear)) : '';
      if (gear) bottom.appendChild(el('span', 'band-gear', gear));
      if (pill.note) bottom.appendChild(el('span', 'band-note' + (pill.kind === 'error' ? ' is-error' : ''), pill.note));
      band.appendChild(bottom);
      return band;
    }

    function toneStub(entry) {
      return {
        id: text(entry.toneId),
        title: text(entry.toneTitle) || text(entry.name) || 'Capture',
        gear: entry.gear,
        format: entry.format,
        imageKey: entry.imageKey,
        stub: true
      };
    }

    function isInFlight(modelId) {
      var applying = state.applying ? state.applying[modelId] : null;
      if (!page.isObject(applying)) return false;
      return applying.state !== 'done' && applying.state !== 'error';
    }

    function groupLabel(key) {
      var groups = toneView ? toneView.GROUPS : [];
      for (var i = 0; i < groups.length; i++) if (groups[i].key === key) return groups[i].label;
      return '';
    }

    function buildCaptures(entry, index) {
      var toneId = text(entry.toneId);
      var section = el('section', 'swap');
      var head = el('div', 'swap-head');
      head.appendChild(el('h3', 'panel-label swap-title', 'Captures in this tone'));
      var known = state.models ? state.models[toneId] : null;
      var models = page.isObject(known) && Array.isArray(known.models) ? known.models : null;
      if (models && models.length > 0 && state.auth.signedIn) {
        head.appendChild(el('span', 'swap-count', format.countOf(models.length, 'capture')));
      }
      var details = button('chip swap-details', 'Details', TIPS.details);
      details.addEventListener('click', function () {
        var tone = state.toneById ? state.toneById[toneId] : null;
        page.openSheet(tone || toneStub(entry));
      });
      head.appendChild(details);
      section.appendChild(head);

      function message(words) {
        section.appendChild(el('p', 'swap-message', words));
        return section;
      }
      if (!state.auth.signedIn) return message('Sign in to switch between this tone\u2019s captures.');
      if (!models) {
        page.requestModels(toneId, false);
        return message('Loading captures' + ELLIPSIS);
      }
      if (models.length === 0) return message(text(known.error) || 'This tone has only the capture you are playing.');

      var list = el('div', 'swap-list');
      list.setAttribute('role', 'list');
      var lastGroup = null;
      var playingModel = text(entry.modelId);
      for (var i = 0; i < models.length; i++) {
        var model = models[i];
        var groupKey = toneView ? toneView.modelGroup(model) : '';
        if (groupKey !== lastGroup) {
          var heading = el('div', 'swap-group', groupLabel(groupKey));
          heading.setAttribute('role', 'listitem');
          list.appendChild(heading);
          lastGroup = groupKey;
        }
        list.appendChild(buildSwapRow(entry, index, model, playingModel));
      }
      section.appendChild(list);
      return section;
    }

    function buildSwapRow(entry, index, model, playingModel) {
      var modelId = text(model && model.id);
      var name = text(model && model.name) || 'Untitled capture';
      var item = el('div', 'swap-item');
      item.setAttribute('role', 'listitem');
      var row = button('swap-row');
      var label = el('span', 'swap-name', name);
      label.title = name;
      row.appendChild(label);
      var size = toneView ? toneView.sizeLabel(model && model.size) : '';
      row.appendChild(el('span', 'swap-size', size));
      var note = el('span', 'swap-note');
      row.appendChild(note);
      if (modelId !== '' && modelId === playingModel) {
        row.classList.add('is-playing');
        row.disabled = true;
        note.textContent = 'playing';
      } else if (modelId !== '' && isInFlight(modelId)) {
        row.classList.add('is-loading');
        row.disabled = true;
        note.textContent = 'loading' + ELLIPSIS;
      } else {
        row.addEventListener('click', function () {
          page.showNotice('');
          page.applyModel(entry, model, index, true);
          renderChain();
        });
      }
      item.appendChild(row);
      return item;
    }

    // Only the list scrolls, so the playing row shows below its group heading.
    function revealPlaying() {
      if (!panel || !panel.body) return;
      var list = panel.body.querySelector('.swap-list');
      var row = list ? list.querySelector('.swap-row.is-playing') : null;
      if (!row) return;
      var item = row.parentNode;
      var heading = item.previousElementSibling;
      while (heading && !heading.classList.contains('swap-group')) heading = heading.previousElementSibling;
      var headroom = heading ? heading.offsetHeight : 0;
      var top = item.offsetTop;
      var bottom = top + item.offsetHeight;
      if (top - headroom < list.scrollTop) list.scrollTop = Math.max(0, top - headroom);
      else if (bottom > list.scrollTop + list.clientHeight) list.scrollTop = bottom - list.clientHeight;
    }

    function buildKnobRow(index) {
      var row = el('div', 'panel-knobs');
      var prefix = 'slot' + index + '_';
      var knobs = {};
      knobs.input = gainKnob(prefix + 'input', 'DRIVE \u00b7 dB', TIPS.drive, 'knob-drive', function (value) {
        page.setSlotParam(index, 'input', value);
        if (params(index).link) {
          var linked = ops.linkedOutput(value, GAIN_LIMIT);
          page.setSlotParam(index, 'trim', linked);
          knobs.trim.sync(linked);
        }
      }, function (value) {
        page.mirrorSlotParam(index, 'input', value);
        if (params(index).link) page.mirrorSlotParam(index, 'trim', ops.linkedOutput(value, GAIN_LIMIT));
      });
      knobs.trim = gainKnob(prefix + 'trim', 'OUTPUT \u00b7 dB', TIPS.output, 'knob-output', function (value) {
        page.setSlotParam(index, 'trim', value);
      }, function (value) {
        page.mirrorSlotParam(index, 'trim', value);
      });
      var auto = el('span', 'knob-flag', 'AUTO');
      knobs.trim.element.appendChild(auto);
      knobs.quality = makeKnob({
        id: prefix + 'quality', label: 'QUALITY', min: 0, max: 1, step: 0.001, reset: 1,
        format: format.formatQuality, tooltip: TIPS.qualityLive, className: 'knob-quality',
        onCommit: function (value) { page.setSlotParam(index, 'quality', value); },
        remirror: function (value) { page.mirrorSlotParam(index, 'quality', value); }
      });
      row.appendChild(knobs.input.element);
      row.appendChild(knobs.trim.element);
      row.appendChild(knobs.quality.element);

      var count = slots().length;
      var move = el('div', 'move-cell');
      var arrows = el('div', 'move-arrows');
      var earlier = button('move-button', '\u2190', TIPS.moveEarlier);
      earlier.setAttribute('aria-label', TIPS.moveEarlier);
      earlier.disabled = index === 0;
      earlier.addEventListener('click', function () { moveModule(index, index - 1); });
      var later = button('move-button', '\u2192', TIPS.moveLater);
      later.setAttribute('aria-label', TIPS.moveLater);
      later.disabled = index >= count - 1;
      later.addEventListener('click', function () { moveModule(index, index + 1); });
      arrows.appendChild(earlier);
      arrows.appendChild(later);
      move.appendChild(el('span', 'knob-label', 'MOVE'));
      move.appendChild(arrows);
      move.appendChild(el('span', 'move-position', 'Position ' + (index + 1) + ' of ' + count));
      row.appendChild(move);
      return { row: row, knobs: knobs, auto: auto };
    }

    function buildHandle(index, key, label, spectrum) {
      var id = 'slot' + index + '_' + key;
      var handle = el('div', 'xover-handle xover-' + key);
      handle.setAttribute('role', 'slider');
      handle.setAttribute('aria-label', label);
      handle.setAttribute('aria-valuemin', String(XOVER_MIN));
      handle.setAttribute('aria-valuemax', String(XOVER_MAX));
      handle.appendChild(el('span', 'xover-grip'));
      var readout = el('span', 'xover-readout');
      var control = { id: id, key: key, handle: handle, readout: readout };

      control.place = function (hz) {
        var percent = xoverPercent(hz);
        handle.style.left = percent + '%';
        readout.style.left = percent + '%';
        var shown = format.formatFrequency(Number(hz));
        readout.textContent = shown;
        handle.setAttribute('aria-valuenow', String(Math.round(Number(hz))));
        handle.setAttribute('aria-valuetext', shown);
      };

      function set(hz) {
        var value = clampCrossover(key, hz, params(index));
        page.mirrorSlotParam(index, key, value);
        control.place(value);
        page.sendParam(id, value);
        syncSlotParams();
      }

      function remirror() {
        var now = Number(handle.getAttribute('aria-valuenow'));
        if (Number.isFinite(now)) page.mirrorSlotParam(index, key, now);
      }

      var dragging = false;
      handle.addEventListener('pointerdown', function (event) {
        if (spectrum.inert || event.button !== 0) return;
        hold(id, remirror);
        try {
          handle.setPointerCapture(event.pointerId);
        } catch (error) {
          // The pointer left already; the claim still ends on the next pointer up.
        }
        dragging = true;
        event.preventDefault();
        handle.focus({ preventScroll: true });
      });
      handle.addEventListener('pointermove', function (event) {
        if (!dragging || activeControl !== id) return;
        var box = spectrum.strip.getBoundingClientRect();
        if (!(box.width > 0)) return;
        set(xoverFromFraction((event.clientX - box.left) / box.width));
      });
      function end(event) {
        if (!dragging) return;
        dragging = false;
        try {
          if (handle.hasPointerCapture(event.pointerId)) handle.releasePointerCapture(event.pointerId);
        } catch (error) {
          // Nothing captured.
        }
        release(id);
      }
      handle.addEventListener('pointerup', end);
      handle.addEventListener('pointercancel', end);
      handle.addEventListener('lostpointercapture', end);
      handle.addEventListener('keydown', function (event) {
        if (spectrum.inert || event.altKey || event.ctrlKey || event.metaKey) return;
        var direction = 0;
        if (event.key === 'ArrowRight' || event.key === 'ArrowUp') direction = 1;
        else if (event.key === 'ArrowLeft' || event.key === 'ArrowDown') direction = -1;
        if (direction === 0) return;
        event.preventDefault();
        set(xoverFromFraction(xoverPercent(params(index)[key]) / 100 + direction * XOVER_KEY_STEP));
      });
      return control;
    }

    function buildSpectrum(index) {
      var section = el('section', 'spectrum');
      var spectrum = { inert: true, bands: [], slopes: [], handles: {} };
      var head = el('div', 'spectrum-head');
      head.appendChild(el('h3', 'panel-label', 'SPECTRUM'));
      spectrum.sentence = el('span', 'spectrum-sentence');
      head.appendChild(spectrum.sentence);
      var slopes = el('div', 'slope-chips');
      slopes.setAttribute('role', 'group');
      slopes.setAttribute('aria-label', 'Slope');
      SLOPE_LABELS.forEach(function (label, choice) {
        var chip = button('chip slope-chip', label, label + ' per octave');
        chip.addEventListener('click', function () {
          page.setSlotParam(index, 'slope', choice);
          syncSlotParams();
        });
        spectrum.slopes.push(chip);
        slopes.appendChild(chip);
      });
      head.appendChild(slopes);
      section.appendChild(head);

      var strip = el('div', 'band-strip');
      spectrum.strip = strip;
      BANDS.forEach(function (band) {
        var node = button('band-button band-' + band.name, band.label,
          'Take this module off the ' + band.name + ' band, or put it back');
        node.addEventListener('click', function () {
          page.setSlotParam(index, 'bands', ops.toggleBand(params(index).bands, band.bit));
          syncSlotParams();
        });
        spectrum.bands.push({ bit: band.bit, node: node });
        strip.appendChild(node);
      });
      spectrum.handles.xlow = buildHandle(index, 'xlow', 'Low crossover frequency', spectrum);
      spectrum.handles.xhigh = buildHandle(index, 'xhigh', 'High crossover frequency', spectrum);
      strip.appendChild(spectrum.handles.xlow.handle);
      strip.appendChild(spectrum.handles.xhigh.handle);
      section.appendChild(strip);
      var readouts = el('div', 'xover-readouts');
      readouts.appendChild(spectrum.handles.xlow.readout);
      readouts.appendChild(spectrum.handles.xhigh.readout);
      section.appendChild(readouts);
      var scale = el('div', 'spectrum-scale');
      scale.appendChild(el('span', null, '20 Hz'));
      spectrum.hint = el('span', 'spectrum-hint');
      scale.appendChild(spectrum.hint);
      scale.appendChild(el('span', null, '20 kHz'));
      section.appendChild(scale);
      return { section: section, spectrum: spectrum };
    }

    function buildToggles(index) {
      var row = el('div', 'panel-toggles');
      var chips = {};
      function toggle(key, label, tooltip, after) {
        var chip = button('chip toggle-chip', label, tooltip);
        chip.addEventListener('click', function () {
          var on = !params(index)[key];
          page.setSlotParam(index, key, on);
          if (after) after(on);
          syncSlotParams();
        });
        row.appendChild(chip);
        return chip;
      }
      chips.link = toggle('link', 'Link out', TIPS.link, function (on) {
        if (on) page.setSlotParam(index, 'trim', ops.linkedOutput(params(index).input, GAIN_LIMIT));
      });
      chips.autogain = toggle('autogain', 'Auto level', TIPS.autoLevel);
      chips.remeasure = button('chip remeasure-chip', 'Re-measure', TIPS.remeasureOff);
      chips.remeasure.addEventListener('click', function () {
        if (!params(index).autogain) return;
        page.post('remeasure', { slot: index });
        remeasuring = { slot: index, status: statusOf(index) };
        syncSlotParams();
      });
      row.appendChild(chips.remeasure);
      chips.readout = el('span', 'auto-readout');
      chips.readout.setAttribute('aria-live', 'polite');
      row.appendChild(chips.readout);
      chips.bypass = toggle('bypass', 'Bypass', TIPS.bypass);
      var remove = button('chip remove-chip', 'Remove', TIPS.remove);
      remove.addEventListener('click', function () {
        page.showNotice('');
        state.openSlot = null;
        page.commit(ops.remove(slots(), index));
      });
      row.appendChild(remove);
      var open = button('chip open-chip', 'Open file' + ELLIPSIS, TIPS.openReplace);
      open.addEventListener('click', function () { page.pickFile(index, true); });
      row.appendChild(open);
      return { row: row, chips: chips };
    }

    function renderPanel() {
      panel = null;
      shownSlot = resolveShownSlot();
      var body = ui.inspectorBody;
      if (ui.inspectorPos) {
        ui.inspectorPos.textContent = shownSlot === null ? '' : 'module ' + (shownSlot + 1) + ' of ' + slots().length;
      }
      if (!body) return;
      body.textContent = '';
      if (shownSlot === null || !ops) {
        renderNothing(body);
        return;
      }
      var index = shownSlot;
      var entry = slots()[index];
      body.appendChild(buildArtworkBand(entry, index));
      if (text(entry.toneId)) body.appendChild(buildCaptures(entry, index));
      var knobRow = buildKnobRow(index);
      body.appendChild(knobRow.row);
      var spectrum = buildSpectrum(index);
      body.appendChild(spectrum.section);
      var toggles = buildToggles(index);
      body.appendChild(toggles.row);
      panel = {
        index: index,
        body: body,
        knobs: knobRow.knobs,
        auto: knobRow.auto,
        spectrum: spectrum.spectrum,
        chips: toggles.chips
      };
    }

    // ---- Render and sync -----------------------------------------------------

    function renderChain() {
      if (activeControl !== null) {
        renderPending = true;
        syncSlotParams();
        return;
      }
      renderPending = false;
      buildMaster();
      shownSlot = resolveShownSlot();
      renderStrip();
      renderPanel();
      syncSlotParams();
      revealPlaying();
    }

    function stateWord(index, bypassed) {
      if (index === shownSlot) return 'EDITING';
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

    function bandSentence(mask) {
      if (mask === ALL_BANDS) return ['Whole spectrum', 'Runs on the whole spectrum'];
      if (mask === 0) return ['No bands \u2014 out of the path', 'No bands \u2014 this module is out of the path'];
      var names = [];
      BANDS.forEach(function (band) { if (mask & band.bit) names.push(band.name); });
      return [ops.bandLabel(mask) + ' only',
        'Runs on the ' + names.join(' + ') + (names.length === 1 ? ' band' : ' bands') + ' only'];
    }

    function syncSpectrum(spectrum, p) {
      var mask = bandMask(p.bands);
      var low = xoverPercent(p.xlow);
      var high = xoverPercent(p.xhigh);
      var spans = [[0, low], [low, Math.max(0, high - low)], [high, Math.max(0, 100 - high)]];
      spectrum.bands.forEach(function (band, i) {
        band.node.style.left = spans[i][0] + '%';
        band.node.style.width = spans[i][1] + '%';
        var on = (mask & band.bit) !== 0;
        band.node.classList.toggle('is-off', !on);
        band.node.setAttribute('aria-pressed', on ? 'true' : 'false');
      });
      var slope = Math.trunc(Number(p.slope));
      spectrum.slopes.forEach(function (chip, choice) { setPressed(chip, choice === slope); });
      var inert = mask === ALL_BANDS;
      spectrum.inert = inert;
      spectrum.strip.classList.toggle('is-inert', inert);
      ['xlow', 'xhigh'].forEach(function (key) {
        var control = spectrum.handles[key];
        if (activeControl !== control.id) control.place(p[key]);
        control.handle.tabIndex = inert ? -1 : 0;
        control.handle.setAttribute('aria-disabled', inert ? 'true' : 'false');
      });
      var sentence = bandSentence(mask);
      spectrum.sentence.textContent = sentence[0];
      spectrum.sentence.title = sentence[1];
      spectrum.hint.textContent = inert ? 'on every band \u2014 tap a band to take this module off it'
        : 'drag a handle to move the crossover \u00b7 tap a band to take the module off it';
    }

    function autoReadout(index, p) {
      if (!p.autogain) return '';
      if (remeasuring && remeasuring.slot === index && remeasuring.status === statusOf(index)) {
        return 'measuring' + ELLIPSIS;
      }
      var status = statusOf(index);
      if (status && status.autoGainSettled === true) return format.formatDbUnit(Number(status.autoGainDb));
      return 'measuring' + ELLIPSIS;
    }

    function syncPanel() {
      if (!panel) return;
      var index = panel.index;
      var p = params(index);
      panel.knobs.input.sync(p.input);
      panel.knobs.trim.sync(p.trim);
      panel.knobs.quality.sync(p.quality);
      var status = statusOf(index);
      var dead = loadState(index) === 'ready' && !(status && status.slimmable === true);
      panel.knobs.quality.setDisabled(dead);
      panel.knobs.quality.setTooltip(dead ? TIPS.qualityDead : TIPS.qualityLive);
      setPressed(panel.chips.link, p.link);
      setPressed(panel.chips.autogain, p.autogain);
      setPressed(panel.chips.bypass, p.bypass);
      panel.auto.hidden = !p.autogain;
      panel.chips.remeasure.disabled = !p.autogain;
      panel.chips.remeasure.title = p.autogain ? TIPS.remeasure : TIPS.remeasureOff;
      panel.chips.readout.textContent = autoReadout(index, p);
      syncSpectrum(panel.spectrum, p);
    }

    // Writes values into the controls that exist; never builds any.
    function syncSlotParams() {
      if (activeControl !== null && heldRemirror) heldRemirror();
      if (master) master.sync(Number(page.isObject(state.params) ? state.params.output : 0) || 0);
      syncTiles();
      syncPanel();
    }

    return {
      renderChain: renderChain,
      syncSlotParams: syncSlotParams
    };
  };
})(typeof globalThis !== 'undefined' ? globalThis : this);
