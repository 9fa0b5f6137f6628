/*
 * The signal flow and the module panel as one view: what the strip
 * (page-strip.js), the panel (page-panel.js) and their knobs (page-knob.js)
 * share, the held control, and the order of a render. A control under the
 * pointer is never rebuilt: a render asked for while one is held waits for
 * its release, and host echoes of the held control's parameter are ignored
 * until then.
 *
 * Returns to the shell: renderChain(), syncSlotParams().
 */
(function (root) {
  'use strict';
  var factories = root.VantoliViews || (root.VantoliViews = {});

  factories.chain = function (page) {
    var state = page.state;
    var el = page.el;
    var ops = page.modules.chainOps;
    var taxonomy = page.modules.taxonomy;
    var parts = root.VantoliChainParts;

    var MAX_SLOTS = page.MAX_SLOTS;
    var GAIN_LIMIT = 24;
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

    function isHeld(id) {
      return activeControl !== null && activeControl === id;
    }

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

    var shownSlot = null;       // the slot the panel shows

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

    // A pointer that comes up anywhere ends a hold whose capture failed.
    function releaseAnyHold() {
      release();
    }
    root.addEventListener('pointerup', releaseAnyHold);
    root.addEventListener('pointercancel', releaseAnyHold);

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
      shownSlot = index;
      return index;
    }

    var chain = {
      page: page,
      ops: ops,
      taxonomy: taxonomy,
      toneView: page.modules.toneView,
      TIPS: TIPS,
      MAX_SLOTS: MAX_SLOTS,
      GAIN_LIMIT: GAIN_LIMIT,
      ALL_BANDS: ALL_BANDS,
      BANDS: BANDS,
      ELLIPSIS: ELLIPSIS,
      DOT: DOT,
      svg: svg,
      button: button,
      setPressed: setPressed,
      clamp: clamp,
      twoDigits: twoDigits,
      text: text,
      slots: slots,
      statusOf: statusOf,
      loadState: loadState,
      isQuiet: isQuiet,
      params: params,
      captureName: captureName,
      moduleCount: moduleCount,
      bandMask: bandMask,
      plate: plate,
      isHeld: isHeld,
      hold: hold,
      release: release,
      shownSlot: function () { return shownSlot; },
      resolveShownSlot: resolveShownSlot,
      moveModule: moveModule,
      removeModule: removeModule,
      flipSlotBypass: flipSlotBypass,
      renderChain: renderChain,
      syncSlotParams: syncSlotParams
    };
    var knobs = parts.knobs(chain);
    chain.makeKnob = knobs.make;
    chain.gainKnob = knobs.gain;
    var strip = parts.strip(chain);
    var panel = parts.panel(chain);

    // ---- Render and sync -----------------------------------------------------

    function renderChain() {
      if (activeControl !== null) {
        renderPending = true;
        syncSlotParams();
        return;
      }
      renderPending = false;
      resolveShownSlot();
      strip.render();
      panel.render();
      syncSlotParams();
      panel.revealPlaying();
    }

    // Writes values into the controls that exist; never builds any.
    function syncSlotParams() {
      if (activeControl !== null && heldRemirror) heldRemirror();
      strip.sync();
      panel.sync();
    }

    return {
      renderChain: renderChain,
      syncSlotParams: syncSlotParams
    };
  };
})(typeof globalThis !== 'undefined' ? globalThis : this);
