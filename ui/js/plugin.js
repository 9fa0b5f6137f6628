/*
 * The page's shell and DOM adapter: the only script that touches the
 * document or the bridge to the native side.
 *
 * It holds the page state, wraps the bridge so that no exception crosses it
 * in either direction, registers exactly one listener per host message,
 * says "ready" once they are all in place, and keeps the status line, the
 * notice line and the controls of the shell, and does the commit step of
 * every chain edit. The views (catalogue, signal flow and module panel,
 * applying and the detail sheet, history) live in the page-*.js scripts,
 * loaded before this one: each registers a factory on VantoliViews, and the
 * shell calls it with the page context below before anything is drawn.
 */
(function (root) {
  'use strict';

  // ---- Page constants and state -------------------------------------------

  var format = root.VantoliFormatting;

  var DEFAULT_MAX_SLOTS = 8;

  // Every message the native side sends, each given exactly one listener.
  var HOST_EVENTS = ['params', 'restore', 'chainStatus', 'auth', 'browseResults', 'imageReady',
    'modelsResult', 'applyState', 'favorites', 'favoriteState', 'historyResult', 'error', 'filePicked'];

  // Element ids looked up once at start; a missing one disables its feature.
  var ELEMENT_IDS = ['status', 'status-dot', 'status-text', 'auth-button', 'tabs', 'search',
    'view-title', 'view-note', 'chip-bar', 'notice', 'grid', 'empty', 'load-more', 'result-count',
    'library-path', 'inspector-pos', 'inspector-body', 'flow-count', 'bypass', 'flow-rail',
    'flow-master', 'sheet', 'sheet-close', 'sheet-body'];

  function emptyMap() {
    return Object.create(null);
  }

  var state = {
    params: null,
    chain: { slots: [] },
    slotStatus: [],
    openSlot: null,
    auth: { configured: false, signedIn: false, libraryPath: '' },
    view: 'trending',
    userPickedTab: false,
    hasBrowsed: false,
    tones: [],
    page: 0,
    totalPages: 0,
    total: 0,
    open: null,
    models: emptyMap(),
    modelsRequested: emptyMap(),
    toneById: emptyMap(),
    pendingPick: null,
    applyIntent: emptyMap(),
    applying: emptyMap(),
    favorites: emptyMap(),
    favoritesLoaded: false,
    history: [],
    gear: '',
    format: 'nam',
    preset: 'any',
    histFilter: 'all'
  };

  var ui = emptyMap();          // elements by camel-cased id
  var authKnown = false;        // the host has told us the sign-in state at least once
  var applyingHostParams = false;

  function modules() {
    return {
      chainOps: root.VantoliChainOps || null,
      t3k: root.VantoliT3K || null,
      toneView: root.VantoliToneView || null,
      searchRank: root.VantoliSearchRank || null,
      taxonomy: root.VantoliTaxonomy || null,
      formatting: root.VantoliFormatting || null
    };
  }

  function maxSlots() {
    var chainOps = modules().chainOps;
    return chainOps && Number.isInteger(chainOps.MAX_SLOTS) ? chainOps.MAX_SLOTS : DEFAULT_MAX_SLOTS;
  }

  function isObject(value) {
    return value !== null && typeof value === 'object' && !Array.isArray(value);
  }

  function isOn(value) {
    return value === true || (typeof value === 'number' && value > 0.5);
  }

  // ---- Bridge ---------------------------------------------------------------

  function backend() {
    var juce = root.__JUCE__;
    var candidate = juce && juce.backend;
    return candidate && typeof candidate.emitEvent === 'function' ? candidate : null;
  }

  function hasBridge() {
    return backend() !== null;
  }

  function post(name, payload) {
    var bridge = backend();
    if (!bridge) return false;
    try {
      bridge.emitEvent(name, payload === undefined ? {} : payload);
      return true;
    } catch (error) {
      console.error('bridge post failed: ' + name, error);
      return false;
    }
  }

  // A second listener for a name would silently replace the first, so a
  // second registration is refused and reported instead.
  var listening = emptyMap();

  function onHostEvent(name, handler) {
    var bridge = backend();
    if (!bridge || typeof bridge.addEventListener !== 'function') return false;
    if (listening[name]) {
      console.error('bridge listener already registered: ' + name);
      return false;
    }
    var guarded = function (payload) {
      try {
        handler(payload);
      } catch (error) {
        console.error('bridge handler failed: ' + name, error);
      }
    };
    try {
      listening[name] = bridge.addEventListener(name, guarded) || true;
      return true;
    } catch (error) {
      console.error('bridge listen failed: ' + name, error);
      return false;
    }
  }

  // Sends one parameter; nothing while a host snapshot is being applied, so
  // the host's own values are never echoed back to it.
  function sendParam(id, value) {
    if (applyingHostParams) return false;
    var number = Number(value);
    if (!Number.isFinite(number)) return false;
    return post('param', { id: String(id), value: number });
  }

  // ---- Rendering of the shell ----------------------------------------------

  function setText(element, text) {
    if (element) element.textContent = text;
  }

  function statusText() {
    if (!hasBridge()) return 'Browser preview \u2014 no host';
    if (!authKnown) return 'Starting\u2026';
    if (state.auth.signedIn) return 'Signed in to TONE3000';
    if (state.auth.configured) return 'Not signed in';
    return 'No API key in this build';
  }

  function renderStatus() {
    setText(ui.statusText, statusText());
    if (ui.status) ui.status.classList.toggle('is-connected', hasBridge());
    if (ui.authButton) {
      ui.authButton.textContent = state.auth.signedIn ? 'Sign out' : 'Sign in';
      ui.authButton.disabled = !state.auth.configured;
    }
    if (ui.libraryPath) {
      var path = state.auth.libraryPath;
      ui.libraryPath.textContent = path ? 'Captures are saved to ' + path : '';
      ui.libraryPath.hidden = !path;
    }
  }

  function showNotice(message, isError) {
    if (!ui.notice) return;
    var text = message === undefined || message === null ? '' : String(message);
    ui.notice.textContent = text;
    ui.notice.hidden = text === '';
    ui.notice.classList.toggle('is-error', Boolean(isError) && text !== '');
  }

  // ---- Document helpers shared by the views ---------------------------------

  // An element with a class and text; data from outside only ever goes in as text.
  function el(tag, className, text) {
    var element = document.createElement(tag);
    if (className) element.className = className;
    if (text !== undefined && text !== null) element.textContent = String(text);
    return element;
  }

  // The character figure drawn by reference; made in the SVG namespace, as an
  // element made in the HTML one would lay out as an empty box.
  function figure(size, className) {
    var ns = 'http://www.w3.org/2000/svg';
    var svg = document.createElementNS(ns, 'svg');
    var px = Math.max(20, size);
    svg.setAttribute('class', 'figure' + (className ? ' ' + className : ''));
    svg.setAttribute('width', String(px));
    svg.setAttribute('height', String(px));
    svg.setAttribute('aria-hidden', 'true');
    svg.setAttribute('focusable', 'false');
    var use = document.createElementNS(ns, 'use');
    use.setAttribute('href', '#figure');
    svg.appendChild(use);
    return svg;
  }

  // ---- The views --------------------------------------------------------------

  // Filled by start() with what each page-*.js factory returns.
  var views = emptyMap();

  /*
   * The calls the views make on each other, and the shell on them, each by
   * its name. Looked up at the time of the call, so a view that did not start
   * answers nothing and the others go on.
   */
  function browse(append) {
    return views.catalogue ? views.catalogue.browse(Boolean(append)) : undefined;
  }

  function renderGrid() {
    return views.catalogue ? views.catalogue.renderGrid() : undefined;
  }

  function renderHeading() {
    return views.catalogue ? views.catalogue.renderHeading() : undefined;
  }

  function setBusy(busy) {
    return views.catalogue ? views.catalogue.setBusy(busy) : undefined;
  }

  // Rebuilds the signal flow and the module panel, never under a held control.
  function renderChain() {
    return views.chain ? views.chain.renderChain() : undefined;
  }

  function syncSlotParams() {
    return views.chain ? views.chain.syncSlotParams() : undefined;
  }

  function applyTone(tone) {
    return views.apply ? views.apply.applyTone(tone) : undefined;
  }

  function applyModel(entry, model, index, replace) {
    return views.apply ? views.apply.applyModel(entry, model, index, replace) : undefined;
  }

  function requestModels(toneId, force) {
    return views.apply ? views.apply.requestModels(toneId, force) : undefined;
  }

  function openSheet(tone) {
    return views.apply ? views.apply.openSheet(tone) : undefined;
  }

  function pickFile(index, replace) {
    return views.apply ? views.apply.pickFile(index, replace) : undefined;
  }

  function renderHistory() {
    return views.history ? views.history.render() : undefined;
  }

  function isSheetOpen() {
    return Boolean(ui.sheet) && !ui.sheet.hidden;
  }

  function closeSheet() {
    if (!ui.sheet) return;
    ui.sheet.hidden = true;
    state.open = null;
  }

  // ---- Slot parameters and the commit step -----------------------------------

  var PARAM_SUFFIXES = ['bypass', 'input', 'trim', 'link', 'quality', 'bands', 'xlow', 'xhigh', 'slope', 'autogain'];

  function paramId(index, key) {
    return 'slot' + index + '_' + key;
  }

  function paramValue(value) {
    return typeof value === 'boolean' ? (value ? 1 : 0) : value;
  }

  // The page's copy of the slot parameters: the host's last snapshot, with
  // our own writes mirrored in at once.
  function slotParamTable() {
    if (!isObject(state.params)) state.params = { bypass: false, output: 0, slots: [] };
    if (!Array.isArray(state.params.slots)) state.params.slots = [];
    return state.params.slots;
  }

  function slotParams(index) {
    var chainOps = modules().chainOps;
    var table = isObject(state.params) && Array.isArray(state.params.slots) ? state.params.slots : [];
    return chainOps ? chainOps.slotParams(table[index]) : {};
  }

  // Mirrors one slot parameter into the page's copy without sending it, so a
  // second quick edit reads the new value rather than the host's old echo.
  function mirrorSlotParam(index, key, value) {
    var table = slotParamTable();
    var entry = isObject(table[index]) ? table[index] : slotParams(index);
    entry[key] = value;
    table[index] = entry;
  }

  // Sends one slot parameter and mirrors it.
  function setSlotParam(index, key, value) {
    mirrorSlotParam(index, key, value);
    return sendParam(paramId(index, key), paramValue(value));
  }

  function setGlobalParam(id, value) {
    if (isObject(state.params)) state.params[id] = value;
    return sendParam(id, paramValue(value));
  }

  /*
   * Applies a chain edit ({slots, paramOrder} from the chain operations):
   * parameter writes computed from the values as they stand now, the same
   * permutation mirrored into the page's parameters and the slot status,
   * then the new chain posted and drawn.
   */
  function commit(result) {
    var chainOps = modules().chainOps;
    if (!chainOps || !isObject(result) || !Array.isArray(result.slots)) return false;
    var order = Array.isArray(result.paramOrder) ? result.paramOrder : null;
    var table = slotParamTable();
    var writes = chainOps.paramWrites(table, order);
    for (var w = 0; w < writes.length; w++) {
      for (var k = 0; k < PARAM_SUFFIXES.length; k++) {
        var key = PARAM_SUFFIXES[k];
        sendParam(paramId(writes[w].index, key), paramValue(writes[w][key]));
      }
    }
    if (order) {
      var oldParams = table.slice();
      var oldStatus = state.slotStatus.slice();
      var nextParams = [];
      var nextStatus = [];
      for (var i = 0; i < maxSlots(); i++) {
        var source = order[i];
        var from = source === null || source === undefined ? null : source;
        nextParams.push(chainOps.slotParams(from === null ? null : oldParams[from]));
        nextStatus.push(from === null ? null : (oldStatus[from] === undefined ? null : oldStatus[from]));
      }
      state.params.slots = nextParams;
      state.slotStatus = nextStatus;
    }
    state.chain.slots = result.slots;
    post('chain', state.chain);
    renderChain();
    return true;
  }

  // ---- Host messages ---------------------------------------------------------

  function onParams(payload) {
    if (!isObject(payload)) return;
    state.params = payload;
    applyingHostParams = true;
    try {
      if (ui.bypass && document.activeElement !== ui.bypass) ui.bypass.checked = isOn(payload.bypass);
      syncSlotParams();
    } finally {
      applyingHostParams = false;
    }
  }

  function onRestore(payload) {
    var chainOps = modules().chainOps;
    var chain = { slots: [] };
    if (isObject(payload)) {
      for (var key in payload) {
        if (Object.prototype.hasOwnProperty.call(payload, key)) chain[key] = payload[key];
      }
      chain.slots = chainOps ? chainOps.normalise(payload.slots) : [];
    }
    state.chain = chain;
    renderChain();
  }

  function onChainStatus(payload) {
    state.slotStatus = isObject(payload) && Array.isArray(payload.slots) ? payload.slots : [];
    renderChain();
    for (var i = 0; i < state.slotStatus.length; i++) {
      var status = state.slotStatus[i];
      if (!isObject(status) || status.state !== 'failed') continue;
      var message = typeof status.message === 'string' ? status.message : '';
      showNotice(message || 'A capture could not be loaded.', true);
      break;
    }
  }

  function onAuth(payload) {
    if (!isObject(payload)) return;
    var wasSignedIn = state.auth.signedIn;
    var auth = state.auth;
    state.auth = {
      configured: typeof payload.configured === 'boolean' ? payload.configured : auth.configured,
      signedIn: typeof payload.signedIn === 'boolean' ? payload.signedIn : auth.signedIn,
      libraryPath: typeof payload.libraryPath === 'string' ? payload.libraryPath : auth.libraryPath
    };
    authKnown = true;
    renderStatus();
    if (state.auth.signedIn === wasSignedIn && state.hasBrowsed) return;
    if (!state.userPickedTab) state.view = state.auth.signedIn ? 'search' : 'trending';
    // Capture lists and a waiting card click belong to the old sign-in.
    state.models = emptyMap();
    state.modelsRequested = emptyMap();
    state.pendingPick = null;
    renderChain();
    browse(false);
  }

  function onBrowseResults(payload) {
    if (views.catalogue) views.catalogue.onBrowseResults(payload);
  }

  function onFavorites(payload) {
    var ids = isObject(payload) && Array.isArray(payload.ids) ? payload.ids : [];
    var favorites = emptyMap();
    for (var i = 0; i < ids.length; i++) favorites[String(ids[i])] = true;
    state.favorites = favorites;
    state.favoritesLoaded = true;
    if (state.view !== 'history') renderGrid();
  }

  function onError(payload) {
    var message = isObject(payload) && typeof payload.message === 'string' ? payload.message : '';
    showNotice(message || 'Something went wrong.', true);
  }

  var HANDLERS = {
    params: onParams,
    restore: onRestore,
    chainStatus: onChainStatus,
    auth: onAuth,
    browseResults: onBrowseResults,
    imageReady: function (payload) { if (views.catalogue) views.catalogue.onImageReady(payload); },
    modelsResult: function (payload) { if (views.apply) views.apply.onModelsResult(payload); },
    applyState: function (payload) { if (views.apply) views.apply.onApplyState(payload); },
    favorites: onFavorites,
    favoriteState: function (payload) { if (views.catalogue) views.catalogue.onFavoriteState(payload); },
    historyResult: function (payload) { if (views.history) views.history.onHistoryResult(payload); },
    error: onError,
    filePicked: function (payload) { if (views.apply) views.apply.onFilePicked(payload); }
  };

  // ---- Controls --------------------------------------------------------------

  function isSpaceKey(event) {
    return event.code === 'Space' || event.key === ' ' || event.keyCode === 32;
  }

  function isTextEntry(target) {
    if (!target || target.nodeType !== 1) return false;
    var tag = target.tagName;
    return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || target.isContentEditable === true;
  }

  /*
   * Space belongs to the host's transport. Runs in the capture phase, before
   * the focused control acts. A held key's repeats are cancelled too but not
   * forwarded: left alone, a repeat would arm the focused button again.
   */
  function onSpaceDown(event) {
    if (!isSpaceKey(event) || event.ctrlKey || event.metaKey || event.altKey) return;
    if (!hasBridge() || isTextEntry(event.target)) return;
    event.preventDefault();
    if (!event.repeat) post('hostSpace', {});
  }

  function onEscapeDown(event) {
    if (event.key !== 'Escape' || !isSheetOpen()) return;
    event.preventDefault();
    closeSheet();
  }

  // A focused button would be pressed again by the next Space; knobs and
  // crossover handles (role slider) keep focus for the arrow keys.
  function releaseButtonFocus(event) {
    var target = event.target;
    if (!target || typeof target.closest !== 'function') return;
    var button = target.closest('button, [role="button"]');
    if (!button || button.getAttribute('role') === 'slider') return;
    if (document.activeElement === button) button.blur();
  }

  function wireControls() {
    if (ui.bypass) {
      ui.bypass.addEventListener('change', function () {
        sendParam('bypass', ui.bypass.checked ? 1 : 0);
      });
    }
    if (ui.authButton) {
      ui.authButton.addEventListener('click', function () {
        post(state.auth.signedIn ? 'signOut' : 'signIn', {});
      });
    }
    if (ui.sheetClose) ui.sheetClose.addEventListener('click', closeSheet);
    if (ui.sheet) {
      ui.sheet.addEventListener('click', function (event) {
        if (event.target === ui.sheet) closeSheet();
      });
    }
    root.addEventListener('keydown', onSpaceDown, true);
    root.addEventListener('keydown', onEscapeDown);
    root.addEventListener('click', releaseButtonFocus);
  }

  function findElements() {
    for (var i = 0; i < ELEMENT_IDS.length; i++) {
      var id = ELEMENT_IDS[i];
      var key = id.replace(/-([a-z])/g, function (match, letter) { return letter.toUpperCase(); });
      ui[key] = document.getElementById(id);
    }
  }

  /*
   * What a view may use: the page state, the elements, the bridge wrapped
   * by the shell, the number formats, the commit step, and the other views'
   * calls, each by its name.
   */
  function pageContext() {
    return Object.freeze({
      state: state,
      ui: ui,
      modules: modules(),
      format: format,
      MAX_SLOTS: maxSlots(),
      post: post,
      hasBridge: hasBridge,
      sendParam: sendParam,
      setSlotParam: setSlotParam,
      mirrorSlotParam: mirrorSlotParam,
      setGlobalParam: setGlobalParam,
      slotParams: slotParams,
      commit: commit,
      showNotice: showNotice,
      renderHeading: renderHeading,
      setBusy: setBusy,
      renderChain: renderChain,
      renderGrid: renderGrid,
      syncSlotParams: syncSlotParams,
      browse: browse,
      renderHistory: renderHistory,
      applyTone: applyTone,
      applyModel: applyModel,
      requestModels: requestModels,
      openSheet: openSheet,
      pickFile: pickFile,
      isSheetOpen: isSheetOpen,
      closeSheet: closeSheet,
      el: el,
      figure: figure,
      isObject: isObject,
      isOn: isOn,
      emptyMap: emptyMap
    });
  }

  // Each page-*.js script registered a factory; a view that fails to start
  // is logged and the rest of the page goes on without it.
  function startViews() {
    var factories = root.VantoliViews;
    if (!isObject(factories)) return;
    var page = pageContext();
    var names = Object.keys(factories);
    for (var i = 0; i < names.length; i++) {
      try {
        var made = factories[names[i]](page);
        if (isObject(made)) views[names[i]] = made;
      } catch (error) {
        console.error('page view failed to start: ' + names[i], error);
      }
    }
  }

  function start() {
    findElements();
    startViews();
    wireControls();
    for (var i = 0; i < HOST_EVENTS.length; i++) onHostEvent(HOST_EVENTS[i], HANDLERS[HOST_EVENTS[i]]);
    renderStatus();
    renderChain();
    if (views.catalogue) views.catalogue.renderFirst();
    // The host pushes nothing before this; its `auth` answer starts the first browse.
    post('ready', {});
  }

  function install() {
    var api = { state: state, browse: browse };
    Object.defineProperty(api, 'isNative', { get: hasBridge, enumerable: true });
    root.Vantoli = Object.freeze(api);
    if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
    else start();
  }

  install();
})(typeof globalThis !== 'undefined' ? globalThis : this);
