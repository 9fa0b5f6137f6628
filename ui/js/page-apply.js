/*
 * Taking captures into the chain: card clicks, swaps, the apply intents and
 * where a finished download lands, the detail sheet, and files opened from
 * disk.
 *
 * The native side downloads and says what it downloaded, nothing about why;
 * the page remembers the why (an intent per model id) and decides the slot
 * when the file is there, against the chain as it stands then, which may
 * have been reordered or thinned while the download ran.
 *
 * Returns to the shell: applyTone(tone), applyModel(source, model, slot,
 * isSwap), requestModels(toneId, force), openSheet(tone), pickFile(slot,
 * replace), onModelsResult, onApplyState, onFilePicked.
 */
(function (root) {
  'use strict';
  var factories = root.VantoliViews || (root.VantoliViews = {});

  factories.apply = function (page) {
    var state = page.state;
    var ui = page.ui;
    var el = page.el;
    var ELLIPSIS = '\u2026';
    var SEP = ' \u00b7 ';
    var FORMATS_ON_DISK = { nam: true, ir: true };

    var sheetList = null; // the captures list inside the open sheet

    // ---- Small readers --------------------------------------------------------

    function chainOps() {
      return page.modules.chainOps;
    }

    function toneView() {
      return page.modules.toneView;
    }

    // A value from the host or the catalogue as text; null and undefined read as empty.
    function text(value) {
      if (value === null || value === undefined) return '';
      if (typeof value === 'string') return value;
      if (typeof value === 'number' && Number.isFinite(value)) return String(value);
      return '';
    }

    function toneIdOf(source) {
      if (!page.isObject(source)) return '';
      return text(source.toneId) || text(source.id);
    }

    function toneTitleOf(source) {
      if (!page.isObject(source)) return '';
      return text(source.toneTitle) || text(source.title);
    }

    function summary(tone) {
      var view = toneView();
      return view ? view.summarise(tone) : { id: toneIdOf(tone), title: toneTitleOf(tone) || 'Untitled' };
    }

    function slots() {
      return page.isObject(state.chain) && Array.isArray(state.chain.slots) ? state.chain.slots : [];
    }

    function isFilled(entry) {
      return page.isObject(entry) && typeof entry.path === 'string' && entry.path !== '';
    }

    function isSlotIndex(value) {
      return Number.isInteger(value) && value >= 0 && value < page.MAX_SLOTS;
    }

    function firstFree() {
      var ops = chainOps();
      return ops ? ops.firstFree(slots()) : null;
    }

    function fullChainText() {
      return 'All ' + page.MAX_SLOTS + ' slots are full. Remove one to make room.';
    }

    function signedIn() {
      return Boolean(state.auth && state.auth.signedIn);
    }

    function modelList(toneId) {
      var entry = toneId ? state.models[toneId] : null;
      return page.isObject(entry) && Array.isArray(entry.models) ? entry : null;
    }

    // Redraws the chain when the module panel shows a slot of this tone: its
    // swap list follows the capture lists and the downloads.
    function refreshPanelFor(toneId) {
      if (!toneId || !Number.isInteger(state.openSlot)) return;
      var entry = slots()[state.openSlot];
      if (isFilled(entry) && text(entry.toneId) === toneId) page.renderChain();
    }

    function openToneId() {
      return state.open ? summary(state.open).id : '';
    }

    function sheetShows(toneId) {
      return Boolean(toneId) && page.isSheetOpen() && openToneId() === toneId;
    }

    // ---- Capture lists and applying ---------------------------------------------

    function requestModels(toneId, force) {
      var id = text(toneId);
      if (!id || !signedIn()) return false;
      if (!force && state.modelsRequested[id]) return false;
      state.modelsRequested[id] = true;
      return page.post('models', { toneId: id });
    }

    function remember(tone) {
      var id = toneIdOf(tone);
      if (id) state.toneById[id] = tone;
      return id;
    }

    // A card click: the tone's best capture into the first free slot.
    function applyTone(tone) {
      if (!page.isObject(tone)) return;
      var id = remember(tone);
      if (!signedIn()) {
        openSheet(tone);
        return;
      }
      var slot = firstFree();
      if (slot === null) {
        page.showNotice(fullChainText(), true);
        return;
      }
      var known = modelList(id);
      if (known) {
        if (known.models.length > 0) applyModel(tone, known.models[0], slot, false);
        else openSheet(tone);
        return;
      }
      // A second click abandons the first one's wait.
      state.pendingPick = { toneId: id, slot: slot };
      page.showNotice('Loading ' + summary(tone).title + ELLIPSIS);
      requestModels(id, true);
    }

    /*
     * One capture for a slot. The source is a catalogue entry or a chain
     * slot, hence both spellings of the tone id and title; the title names
     * the folder on disk and the history row.
     */
    function applyModel(source, model, slot, isSwap) {
      if (!page.isObject(model)) return false;
      var modelId = text(model.id);
      if (!modelId) return false;
      var from = page.isObject(source) ? source : {};
      var toneId = toneIdOf(from);
      var title = toneTitleOf(from);
      state.applying[modelId] = { modelId: modelId, state: 'start', message: '' };
      state.applyIntent[modelId] = {
        slot: slot,
        replace: Boolean(isSwap),
        toneId: toneId,
        path: isSwap ? text(from.path) : '',
        title: title
      };
      page.showNotice('Downloading ' + (text(model.name) || title || 'capture') + ELLIPSIS);
      return page.post('apply', {
        toneId: toneId,
        modelId: modelId,
        title: title,
        gear: text(from.gear),
        imageKey: text(from.imageKey),
        slot: slot
      });
    }

    function onModelsResult(payload) {
      if (!page.isObject(payload)) return;
      var toneId = text(payload.toneId);
      if (!toneId) return;
      var view = toneView();
      var given = Array.isArray(payload.models) ? payload.models.filter(function (model) {
        return page.isObject(model) && text(model.id) !== '';
      }) : [];
      var models = view ? view.orderModels(given) : given;
      var error = text(payload.error);
      state.models[toneId] = { models: models, error: error };

      if (sheetShows(toneId)) renderSheetList();

      var pending = state.pendingPick;
      if (pending && pending.toneId === toneId) {
        state.pendingPick = null;
        if (models.length === 0) {
          page.showNotice(error || 'That tone has no captures to apply.', true);
        } else {
          // A history re-apply may have taken the slot chosen at the click.
          var slot = firstFree();
          if (slot === null) page.showNotice(fullChainText(), true);
          else applyModel(state.toneById[toneId] || { id: toneId }, models[0], slot, false);
        }
      }
      refreshPanelFor(toneId);
    }

    // The chain entry for a finished download.
    function entryFromPayload(payload, title) {
      return {
        name: text(payload.name),
        path: text(payload.path),
        gear: text(payload.gear),
        format: text(payload.format),
        architecture: text(payload.architecture),
        imageKey: text(payload.imageKey),
        toneId: text(payload.toneId),
        toneTitle: title,
        modelId: text(payload.modelId)
      };
    }

    function knownToneTitle(toneId) {
      var tone = toneId ? state.toneById[toneId] : null;
      return page.isObject(tone) ? toneTitleOf(tone) : '';
    }

    function indexOfPath(path) {
      if (!path) return null;
      var current = slots();
      for (var i = 0; i < current.length; i++) {
        if (isFilled(current[i]) && current[i].path === path) return i;
      }
      return null;
    }

    /*
     * Puts a finished download into the chain; returns the slot it landed
     * in, or null. A swap follows the file it replaces; if that is gone,
     * the download is an add like any other.
     */
    function land(payload, intent) {
      var ops = chainOps();
      if (!ops) return null;
      var title = intent ? intent.title : knownToneTitle(text(payload.toneId));
      var entry = entryFromPayload(payload, title);
      if (!isFilled(entry)) return null;
      var swapAt = intent && intent.replace ? indexOfPath(intent.path) : null;
      var slot = swapAt;
      if (slot === null) {
        var asked = payload.slot;
        slot = isSlotIndex(asked) && !isFilled(slots()[asked]) ? asked : firstFree();
      }
      if (slot === null) {
        page.showNotice('Downloaded, but all ' + page.MAX_SLOTS + ' slots are full. It is in History.', true);
        return null;
      }
      page.showNotice('');
      state.openSlot = slot;
      page.commit(swapAt !== null ? ops.replace(slots(), slot, entry) : ops.place(slots(), slot, entry));
      return slot;
    }

    function onApplyState(payload) {
      if (!page.isObject(payload)) return;
      var modelId = text(payload.modelId);
      if (!modelId) return;
      var status = text(payload.state);
      state.applying[modelId] = payload;
      var intent = state.applyIntent[modelId] || null;
      var landed = null;

      if (status === 'done' || status === 'error') delete state.applyIntent[modelId];
      if (status === 'done') {
        landed = land(payload, intent);
        page.post('history', {});
      } else if (status === 'error') {
        page.showNotice(text(payload.message) || 'That capture could not be downloaded.', true);
      } else if (status === 'progress' && text(payload.message)) {
        page.showNotice(text(payload.message));
      }

      refreshPanelFor((intent && intent.toneId) || text(payload.toneId));

      // Redraw first, so that the row then says where the capture went.
      if (status === 'done' && page.isSheetOpen()) renderSheetList();
      var row = sheetRow(modelId);
      if (!row) return;
      if (status === 'error') {
        setRowStatus(row, text(payload.message) || 'Failed', 'is-error');
        var button = row.querySelector('button');
        if (button) button.disabled = false;
      } else if (status === 'done') {
        setRowStatus(row, landed === null ? 'Downloaded' : 'In slot ' + (landed + 1), 'is-done');
      } else {
        setRowStatus(row, text(payload.message) || 'Working' + ELLIPSIS, '');
      }
    }

    // ---- Files from disk ------------------------------------------------------

    function pickFile(slot, replace) {
      return page.post('pickFile', { slot: isSlotIndex(slot) ? slot : -1, replace: Boolean(replace) });
    }

    // "/a/b/Plexi Crunch.nam" gives "Plexi Crunch".
    function baseName(path) {
      var name = path.split(/[\\/]/).pop();
      var dot = name.lastIndexOf('.');
      return dot > 0 ? name.slice(0, dot) : name;
    }

    function onFilePicked(payload) {
      if (!page.isObject(payload)) return;
      var path = text(payload.path);
      var format = text(payload.format).toLowerCase();
      if (!path || !FORMATS_ON_DISK[format]) return;
      var ops = chainOps();
      if (!ops) return;
      var entry = {
        name: text(payload.name) || baseName(path),
        path: path,
        gear: '',
        format: format,
        architecture: '',
        imageKey: '',
        toneId: '',
        toneTitle: '',
        modelId: ''
      };
      var asked = payload.slot;
      if (payload.replace === true && isSlotIndex(asked) && isFilled(slots()[asked])) {
        page.showNotice('');
        state.openSlot = asked;
        page.commit(ops.replace(slots(), asked, entry));
        return;
      }
      var slot = isSlotIndex(asked) && !isFilled(slots()[asked]) ? asked : firstFree();
      if (slot === null) {
        page.showNotice(fullChainText(), true);
        return;
      }
      page.showNotice('');
      state.openSlot = slot;
      page.commit(ops.place(slots(), slot, entry));
    }

    // ---- Detail sheet ----------------------------------------------------------

    // A tone rebuilt from a chain slot carries none of the catalogue's counts;
    // a zero there would read as if nobody had downloaded it.
    var COUNT_KEYS = ['downloads', 'favorites', 'modelsCount', 'a1Count', 'a2Count', 'irsCount'];

    function isStub(tone) {
      if (tone.stub === true) return true;
      for (var i = 0; i < COUNT_KEYS.length; i++) {
        var value = tone[COUNT_KEYS[i]];
        if (value !== null && value !== undefined) return false;
      }
      return true;
    }

    function fact(list, label, value) {
      var row = el('div', 'sheet-fact');
      row.appendChild(el('dt', 'sheet-fact-label', label));
      row.appendChild(el('dd', 'sheet-fact-value', value));
      list.appendChild(row);
    }

    function openSheet(tone) {
      if (!page.isObject(tone) || !ui.sheet || !ui.sheetBody) return;
      remember(tone);
      state.open = tone;
      var info = summary(tone);
      var body = ui.sheetBody;
      body.textContent = '';

      if (info.imageKey) {
        var art = el('img', 'sheet-art');
        art.alt = '';
        art.decoding = 'async';
        art.setAttribute('data-image-key', String(info.imageKey));
        art.addEventListener('error', function () { art.hidden = true; });
        art.src = 'img/' + encodeURIComponent(String(info.imageKey));
        body.appendChild(art);
      }

      var head = el('div', 'sheet-head');
      head.appendChild(el('h2', 'sheet-title', info.title));
      if (info.creator) head.appendChild(el('p', 'sheet-creator', 'by ' + info.creator));
      body.appendChild(head);
      if (info.description) body.appendChild(el('p', 'sheet-description', info.description));

      var facts = el('dl', 'sheet-facts');
      fact(facts, 'Gear', info.gearLabel);
      fact(facts, 'Format', info.format || '\u2014');
      if (!isStub(tone)) {
        fact(facts, 'Captures', String(info.modelsCount));
        fact(facts, 'Downloads', info.downloads);
        fact(facts, 'Favourites', info.favorites);
      }
      if (info.makes && info.makes.length > 0) fact(facts, 'Gear make', info.makes.join(', '));
      body.appendChild(facts);

      if (info.tags && info.tags.length > 0) {
        var tags = el('ul', 'sheet-tags');
        tags.setAttribute('aria-label', 'Tags');
        info.tags.forEach(function (tag) { tags.appendChild(el('li', 'sheet-tag', tag)); });
        body.appendChild(tags);
      }

      if (info.needsCabinet) {
        body.appendChild(el('p', 'sheet-note',
          'This is an amp head captured without a cabinet \u2014 pair it with a cab IR.'));
      }

      body.appendChild(el('h3', 'sheet-section', 'Captures in this tone'));
      sheetList = el('div', 'sheet-captures');
      body.appendChild(sheetList);
      renderSheetList();

      ui.sheet.hidden = false;
      body.scrollTop = 0;
      if (ui.sheetClose) ui.sheetClose.focus();
      // Captures change; the stored list only fills the sheet meanwhile.
      requestModels(info.id, true);
    }

    function sheetMessage(message, className) {
      sheetList.appendChild(el('p', 'sheet-message' + (className ? ' ' + className : ''), message));
    }

    function setRowStatus(row, message, className) {
      var status = row.querySelector('.capture-status');
      if (!status) return;
      status.textContent = message;
      status.className = 'capture-status' + (className ? ' ' + className : '');
    }

    function sheetRow(modelId) {
      if (!sheetList || !page.isSheetOpen()) return null;
      var rows = sheetList.querySelectorAll('[data-model-id]');
      for (var i = 0; i < rows.length; i++) {
        if (rows[i].getAttribute('data-model-id') === modelId) return rows[i];
      }
      return null;
    }

    function modelMeta(model) {
      var view = toneView();
      var ir = model.isIr === true;
      var parts = [];
      if (!ir && view) parts.push(view.architectureLabel(text(model.architecture)));
      if (view) parts.push(view.sizeLabel(model.size));
      parts.push(ir ? 'Impulse response' : 'NAM capture');
      return parts.filter(function (part) { return part; }).join(SEP);
    }

    function captureRow(model) {
      var modelId = text(model.id);
      var last = modelId ? state.applying[modelId] : null;
      var lastState = page.isObject(last) ? text(last.state) : '';
      var row = el('li', 'capture-row');
      row.setAttribute('data-model-id', modelId);

      var about = el('div', 'capture-about');
      about.appendChild(el('span', 'capture-name', text(model.name) || 'Untitled capture'));
      about.appendChild(el('span', 'capture-meta', modelMeta(model)));
      row.appendChild(about);

      var status = el('span', 'capture-status');
      status.setAttribute('aria-live', 'polite');
      row.appendChild(status);

      var button = el('button', 'button capture-apply', 'Apply');
      button.type = 'button';
      if (lastState === 'done') {
        button.textContent = 'Apply again';
        setRowStatus(row, 'On disk', 'is-done');
      } else if (lastState === 'error') {
        setRowStatus(row, text(last.message) || 'Failed', 'is-error');
      } else if (lastState) {
        button.disabled = true;
        setRowStatus(row, text(last.message) || 'Working' + ELLIPSIS, '');
      }
      if (!modelId) button.disabled = true;
      button.setAttribute('aria-label', button.textContent + ' ' + (text(model.name) || 'Untitled capture'));
      button.addEventListener('click', function () { applyFromSheet(model, row, button); });
      row.appendChild(button);
      return row;
    }

    function renderSheetList() {
      if (!sheetList) return;
      sheetList.textContent = '';
      if (!signedIn()) {
        sheetMessage('Sign in to see and apply the individual captures in this tone.');
        return;
      }
      var known = modelList(openToneId());
      if (!known) {
        sheetMessage('Loading captures' + ELLIPSIS);
        return;
      }
      if (known.models.length === 0) {
        if (known.error) sheetMessage(known.error, 'is-error');
        else sheetMessage('This tone has no downloadable captures.');
        return;
      }
      var list = el('ul', 'capture-list');
      known.models.forEach(function (model) {
        if (page.isObject(model)) list.appendChild(captureRow(model));
      });
      sheetList.appendChild(list);
    }

    // Apply from the sheet: no intent, so the download lands as an add.
    function applyFromSheet(model, row, button) {
      var tone = state.open;
      var modelId = text(model.id);
      if (!tone || !modelId) return;
      var slot = firstFree();
      if (slot === null) {
        page.showNotice(fullChainText(), true);
        return;
      }
      button.disabled = true;
      setRowStatus(row, 'Downloading' + ELLIPSIS, '');
      state.applying[modelId] = { modelId: modelId, state: 'start', message: '' };
      page.post('apply', {
        toneId: toneIdOf(tone),
        modelId: modelId,
        title: toneTitleOf(tone),
        gear: text(tone.gear),
        imageKey: text(tone.imageKey),
        slot: slot
      });
    }

    return {
      applyTone: applyTone,
      applyModel: applyModel,
      requestModels: requestModels,
      openSheet: openSheet,
      pickFile: pickFile,
      onModelsResult: onModelsResult,
      onApplyState: onApplyState,
      onFilePicked: onFilePicked
    };
  };
})(typeof globalThis !== 'undefined' ? globalThis : this);
