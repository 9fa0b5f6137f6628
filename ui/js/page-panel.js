/*
 * The module panel: for the module open in it, its artwork and load state,
 * the other captures of its tone, the drive, output and quality knobs, the
 * spectrum with its crossover handles, band strip and slope chips, and the
 * toggles; or a word on what to do when nothing is open.
 *
 * Registers VantoliChainParts.panel(chain), which returns render() (builds
 * the panel), sync() (writes values into its controls) and revealPlaying().
 */
(function (root) {
  'use strict';
  var parts = root.VantoliChainParts || (root.VantoliChainParts = {});

  parts.panel = function (chain) {
    var page = chain.page;
    var state = page.state;
    var ui = page.ui;
    var el = page.el;
    var format = page.format;
    var ops = chain.ops;
    var taxonomy = chain.taxonomy;
    var toneView = chain.toneView;
    var TIPS = chain.TIPS;
    var GAIN_LIMIT = chain.GAIN_LIMIT;
    var ALL_BANDS = chain.ALL_BANDS;
    var BANDS = chain.BANDS;
    var ELLIPSIS = chain.ELLIPSIS;
    var DOT = chain.DOT;
    var button = chain.button;
    var setPressed = chain.setPressed;
    var clamp = chain.clamp;
    var text = chain.text;
    var twoDigits = chain.twoDigits;
    var slots = chain.slots;
    var statusOf = chain.statusOf;
    var loadState = chain.loadState;
    var params = chain.params;
    var moduleCount = chain.moduleCount;
    var bandMask = chain.bandMask;
    var plate = chain.plate;
    var moveModule = chain.moveModule;
    var syncSlotParams = chain.syncSlotParams;

    var XOVER_MIN = 20;
    var XOVER_MAX = 20000;
    var XOVER_KEY_STEP = 1 / 60;
    var SLOPE_LABELS = ['6 dB', '12 dB', '24 dB'];

    var panel = null;           // the open module's live controls
    var remeasuring = null;     // {slot, status}: measuring… until a new status arrives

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

    // ---- The panel -----------------------------------------------------------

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
          chain.renderChain();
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
      knobs.input = chain.gainKnob(prefix + 'input', 'DRIVE \u00b7 dB', TIPS.drive, 'knob-drive', function (value) {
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
      knobs.trim = chain.gainKnob(prefix + 'trim', 'OUTPUT \u00b7 dB', TIPS.output, 'knob-output', function (value) {
        page.setSlotParam(index, 'trim', value);
      }, function (value) {
        page.mirrorSlotParam(index, 'trim', value);
      });
      var auto = el('span', 'knob-flag', 'AUTO');
      knobs.trim.element.appendChild(auto);
      knobs.quality = chain.makeKnob({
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
        chain.hold(id, remirror);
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
        if (!dragging || !chain.isHeld(id)) return;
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
        chain.release(id);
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
      var shownSlot = chain.resolveShownSlot();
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
        if (!chain.isHeld(control.id)) control.place(p[key]);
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

    return {
      render: renderPanel,
      sync: syncPanel,
      revealPlaying: revealPlaying
    };
  };
})(typeof globalThis !== 'undefined' ? globalThis : this);
