/*
 * The catalogue view: the tabs and the heading of each, the chips, the
 * debounced search, the request paths of each view, the card wall with
 * paging (its cards and hearts are drawn by page-card.js), and artwork that
 * arrives late. Touches the document
 * only through what the shell (plugin.js) hands it.
 *
 * Returns to the shell: renderFirst(), browse(append), renderGrid(),
 * renderHeading(), setBusy(busy), onBrowseResults, onImageReady,
 * onFavoriteState.
 *
 * Every image of catalogue artwork, wherever it is drawn, carries its cache
 * key in data-image-key, so a late imageReady can find and reload it.
 */
(function (root) {
  'use strict';
  var factories = root.VantoliViews || (root.VantoliViews = {});

  factories.catalogue = function (page) {
    var state = page.state;
    var ui = page.ui;
    var el = page.el;
    var cards = root.VantoliCatalogueParts.cards(page);

    var ELLIPSIS = '\u2026';
    var SEARCH_DEBOUNCE_MS = 350;
    var PAGE_SIZE = 24;

    var VIEWS = {
      trending: { heading: 'Trending this week', note: 'editorial picks' },
      search: { heading: 'The whole catalogue', note: 'everything on TONE3000' },
      favorited: { heading: 'My gear', note: 'yours, wherever you work' },
      history: { heading: 'Already on disk', note: 'works offline' }
    };
    var SIGNED_OUT_TEXT = 'Sign in to TONE3000 to browse the full catalogue. Trending works without signing in.';
    var AGREEMENT_TEXT = 'Browsing the full catalogue needs a commercial TONE3000 agreement on this API key. ' +
      'Trending, My gear and History still work.';
    var REFUSED = /403|forbidden|not authori[sz]ed/i;

    // Chip labels; a gear missing here falls back to its taxonomy label.
    var GEAR_CHIP_LABELS = {
      amp: 'Amp heads',
      'amp-cab': 'Amp + cab',
      cab: 'Cabinets',
      pedal: 'Pedals',
      outboard: 'Outboard',
      space: 'Spaces',
      experimental: 'Experimental'
    };
    var FORMAT_CHIPS = [
      { value: 'any', label: 'Either' },
      { value: 'nam', label: 'NAM captures' },
      { value: 'ir', label: 'Impulse responses' }
    ];

    var shownView = null;     // the view the grid shows; differs from state.view while a request runs
    var requestedView = null; // the view of the last browse posted, whose answer is awaited
    var resultsView = null;   // the view whose results the page holds
    var searchTimer = null;
    var chipRows = null;      // the chip rows as built: {key, note, buttons}

    function modules() {
      return page.modules;
    }

    function catalogPath(url) {
      var t3k = modules().t3k;
      return t3k ? t3k.catalogPath(url, t3k.BASE) : '';
    }

    function searchText() {
      return ui.search ? String(ui.search.value).trim() : '';
    }

    function toneId(tone) {
      return tone && tone.id !== undefined && tone.id !== null ? String(tone.id) : '';
    }

    // ---- Tabs, heading and paging -------------------------------------------

    function renderTabs() {
      if (!ui.tabs) return;
      var tabs = ui.tabs.querySelectorAll('[data-view]');
      for (var i = 0; i < tabs.length; i++) {
        var active = tabs[i].getAttribute('data-view') === state.view;
        tabs[i].classList.toggle('is-active', active);
        tabs[i].setAttribute('aria-selected', active ? 'true' : 'false');
      }
    }

    function renderHeading() {
      var view = VIEWS[state.view] || VIEWS.trending;
      if (ui.viewTitle) ui.viewTitle.textContent = view.heading;
      if (ui.viewNote) ui.viewNote.textContent = view.note;
    }

    function setBusy(busy) {
      if (!ui.grid) return;
      ui.grid.classList.toggle('is-busy', busy);
      ui.grid.setAttribute('aria-busy', busy ? 'true' : 'false');
    }

    function renderPaging() {
      var history = state.view === 'history';
      if (ui.loadMore) {
        ui.loadMore.hidden = history || !(state.page < state.totalPages);
        ui.loadMore.disabled = false;
        ui.loadMore.textContent = 'Load more';
      }
      if (!ui.resultCount) return;
      var shown = state.tones.length;
      var text = '';
      if (history || shown === 0) text = '';
      else if (state.total > shown) text = 'Showing ' + shown + ' of ' + state.total;
      else if (state.view === 'trending') text = 'TONE3000\u2019s ten trending captures';
      else text = page.format.countOf(state.total, 'result', 'results');
      ui.resultCount.textContent = text;
    }

    function selectView(view) {
      if (!Object.prototype.hasOwnProperty.call(VIEWS, view)) return;
      state.view = view;
      state.userPickedTab = true;
      browse(false);
    }

    // ---- Chips ------------------------------------------------------------

    function gearChips() {
      var taxonomy = modules().taxonomy;
      var chips = [{ value: '', label: 'Everything' }];
      var ids = taxonomy ? taxonomy.GEAR_IDS : Object.keys(GEAR_CHIP_LABELS);
      for (var i = 0; i < ids.length; i++) {
        var label = GEAR_CHIP_LABELS[ids[i]] || (taxonomy ? taxonomy.gearLabel(ids[i]) : ids[i]);
        chips.push({ value: ids[i], label: label });
      }
      return chips;
    }

    function presetChips() {
      var rank = modules().searchRank;
      var presets = rank && Array.isArray(rank.PRESETS) ? rank.PRESETS : [];
      return presets.map(function (preset) { return { value: preset.id, label: preset.label }; });
    }

    function chipValue(group) {
      if (group === 'gear') return state.gear;
      if (group === 'format') return state.format;
      return state.preset;
    }

    function makeRow(group, label, chips, buttons) {
      var row = el('div', 'chip-row');
      row.setAttribute('role', 'group');
      row.setAttribute('aria-label', label);
      for (var i = 0; i < chips.length; i++) {
        var chip = el('button', 'chip', chips[i].label);
        chip.type = 'button';
        chip.setAttribute('data-group', group);
        chip.setAttribute('data-value', chips[i].value);
        chip.setAttribute('aria-pressed', 'false');
        row.appendChild(chip);
        buttons.push(chip);
      }
      return row;
    }

    function chipLayout() {
      if (state.view === 'search') return 'search';
      if (state.view === 'favorited') return 'favorited';
      return 'plain';
    }

    // Built when the layout changes (or the history view took the bar over),
    // otherwise only the pressed states and the note change.
    function renderChips() {
      if (!ui.chipBar || state.view === 'history') return;
      var layout = chipLayout();
      var attached = chipRows && chipRows.first && chipRows.first.parentNode === ui.chipBar;
      if (!chipRows || chipRows.key !== layout || !attached) {
        ui.chipBar.textContent = '';
        var buttons = [];
        var note = null;
        if (layout === 'favorited') {
          note = el('span', 'chip-note');
          ui.chipBar.appendChild(note);
        }
        ui.chipBar.appendChild(makeRow('gear', 'Gear', gearChips(), buttons));
        if (layout === 'search') {
          ui.chipBar.appendChild(makeRow('format', 'Format', FORMAT_CHIPS, buttons));
          ui.chipBar.appendChild(makeRow('preset', 'Presets', presetChips(), buttons));
        }
        chipRows = { key: layout, note: note, buttons: buttons, first: ui.chipBar.firstChild };
      }
      for (var i = 0; i < chipRows.buttons.length; i++) {
        var chip = chipRows.buttons[i];
        var on = chip.getAttribute('data-value') === chipValue(chip.getAttribute('data-group'));
        chip.classList.toggle('is-on', on);
        chip.setAttribute('aria-pressed', on ? 'true' : 'false');
      }
      if (chipRows.note) {
        var known = resultsView === 'favorited';
        chipRows.note.textContent = known
          ? page.format.countOf(state.total, 'capture', 'captures') + ' \u00b7 hearted on TONE3000, yours on every machine'
          : '';
        chipRows.note.hidden = !known;
      }
    }

    function onChipClick(event) {
      if (state.view === 'history') return; // the history view's own chips
      var chip = event.target.closest('.chip[data-group]');
      if (!chip || !ui.chipBar.contains(chip)) return;
      var group = chip.getAttribute('data-group');
      var value = chip.getAttribute('data-value');
      if (group === 'gear') state.gear = value;
      else if (group === 'format') state.format = value;
      else if (group === 'preset') state.preset = value;
      else return;
      browse(false);
    }

    // ---- Requests -------------------------------------------------------------

    function searchParams(pageNumber) {
      var query = searchText();
      var params = {
        query: query,
        gears: state.gear ? [state.gear] : [],
        format: state.format,
        sort: query ? 'best-match' : 'trending',
        page: pageNumber,
        pageSize: PAGE_SIZE
      };
      var rank = modules().searchRank;
      var preset = rank ? rank.presetParams(state.preset) : {};
      for (var key in preset) {
        if (Object.prototype.hasOwnProperty.call(preset, key)) params[key] = preset[key];
      }
      return params;
    }

    function requestUrls(pageNumber) {
      var t3k = modules().t3k;
      if (!t3k) return [];
      if (state.view === 'trending') return [t3k.trendingUrl(state.gear)];
      if (state.view === 'favorited') {
        return [t3k.listUrl('favorited', { page: pageNumber, pageSize: PAGE_SIZE, gear: state.gear })];
      }
      if (state.view === 'search') return t3k.searchUrls(searchParams(pageNumber));
      return [];
    }

    function forgetResults() {
      state.tones = [];
      state.page = 0;
      state.totalPages = 0;
      state.total = 0;
      resultsView = null;
    }

    function showEmpty(text, withEitherChip) {
      if (!ui.empty) return;
      ui.empty.textContent = text;
      if (withEitherChip) {
        var chip = el('button', 'chip', 'Try either format');
        chip.type = 'button';
        chip.addEventListener('click', function () {
          state.format = 'any';
          browse(false);
        });
        ui.empty.appendChild(document.createTextNode(' '));
        ui.empty.appendChild(chip);
      }
      ui.empty.hidden = false;
    }

    function hideEmpty() {
      if (!ui.empty) return;
      ui.empty.hidden = true;
      ui.empty.textContent = '';
    }

    function browse(append) {
      if (searchTimer !== null) {
        clearTimeout(searchTimer);
        searchTimer = null;
      }
      state.hasBrowsed = true;
      renderTabs();
      renderHeading();
      // A new search in the same view keeps its old cards, dimmed, until the
      // answer: clearing on every keystroke would flash the grid empty.
      if (!append && shownView !== state.view) {
        if (ui.grid) ui.grid.textContent = '';
        hideEmpty();
        if (ui.resultCount) ui.resultCount.textContent = '';
        if (ui.loadMore) ui.loadMore.hidden = true;
        forgetResults();
        shownView = state.view;
      }
      renderChips();

      if (state.view === 'history') {
        requestedView = null;
        setBusy(false);
        page.showNotice('');
        page.renderHistory();
        renderPaging();
        page.post('history', {});
        return true;
      }

      var pageNumber = append ? state.page + 1 : 1;
      var paths = requestUrls(pageNumber).map(catalogPath).filter(function (path) { return path !== ''; });
      if (paths.length === 0) return false;

      if (!state.auth.signedIn && state.view !== 'trending') {
        requestedView = null;
        setBusy(false);
        state.tones = [];
        state.page = 1;
        state.totalPages = 1;
        state.total = 0;
        resultsView = state.view;
        renderGrid();
        renderPaging();
        renderChips();
        showEmpty(SIGNED_OUT_TEXT, false);
        return false;
      }

      hideEmpty();
      if (append && ui.loadMore) {
        ui.loadMore.disabled = true;
        ui.loadMore.textContent = 'Loading' + ELLIPSIS;
      } else if (!append) {
        page.showNotice('');
      }
      // One message for every path: each browse supersedes the one before.
      var sent = page.post('browse', { paths: paths, append: Boolean(append) });
      if (sent) {
        requestedView = state.view;
        setBusy(true);
      } else if (append) {
        renderPaging();
      }
      return sent;
    }

    // ---- Results ----------------------------------------------------------

    function positive(value, fallback) {
      var number = typeof value === 'number' ? value : (typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN);
      return Number.isFinite(number) && number > 0 ? Math.trunc(number) : fallback;
    }

    function onBrowseResults(payload) {
      setBusy(false);
      if (!page.isObject(payload)) return;
      // An answer for a view the user has left belongs to no one.
      if (state.view === 'history') return;
      if (requestedView !== null && requestedView !== state.view) return;
      requestedView = null;
      var incoming = Array.isArray(payload.tones) ? payload.tones.filter(page.isObject) : [];
      for (var i = 0; i < incoming.length; i++) {
        var id = toneId(incoming[i]);
        if (id !== '') state.toneById[id] = incoming[i];
      }
      var error = typeof payload.error === 'string' ? payload.error : '';
      var append = payload.append === true;
      if (error !== '' && incoming.length === 0) {
        // The last good answer stays on screen.
        renderPaging();
        page.showNotice(REFUSED.test(error) ? AGREEMENT_TEXT : error, true);
        return;
      }
      var rank = modules().searchRank;
      if (state.view === 'search' && rank) incoming = rank.rank(incoming, searchText());

      var added = incoming;
      if (append) {
        var held = page.emptyMap();
        state.tones.forEach(function (tone) { held[toneId(tone)] = true; });
        added = incoming.filter(function (tone) {
          var key = toneId(tone);
          if (key !== '' && held[key]) return false;
          held[key] = true;
          return true;
        });
        state.tones = state.tones.concat(added);
      } else {
        state.tones = incoming;
      }
      state.page = positive(payload.page, 1);
      state.totalPages = positive(payload.totalPages, 1);
      state.total = Math.max(positive(payload.total, 0), state.tones.length);
      resultsView = state.view;
      shownView = state.view;

      if (append) appendCards(added);
      else renderGrid();
      renderPaging();
      renderHeading();
      renderChips();
      if (error !== '') {
        page.showNotice(REFUSED.test(error) ? AGREEMENT_TEXT : error, true);
        return;
      }
      if (state.tones.length === 0) {
        if (state.view === 'search' && state.format !== 'any') {
          var kind = state.format === 'ir' ? 'impulse responses' : 'NAM captures';
          showEmpty('Nothing matched. This search only looks at ' + kind + '.', true);
        } else {
          showEmpty('Nothing matched. Try a different search or gear type.', false);
        }
      } else {
        hideEmpty();
      }
    }

    function appendCards(tones) {
      if (!ui.grid || !modules().toneView) return;
      var fragment = document.createDocumentFragment();
      for (var i = 0; i < tones.length; i++) fragment.appendChild(cards.card(tones[i]));
      ui.grid.appendChild(fragment);
    }

    function renderGrid() {
      if (state.view === 'history') {
        page.renderHistory();
        return;
      }
      if (!ui.grid) return;
      ui.grid.textContent = '';
      appendCards(state.tones);
    }

    // ---- Host messages ------------------------------------------------------

    function onFavoriteState(payload) {
      if (!page.isObject(payload)) return;
      var id = toneId({ id: payload.toneId });
      if (id === '') return;
      cards.favoriteAnswered(id);
      if (payload.favorite === true) state.favorites[id] = true;
      else if (payload.favorite === false) delete state.favorites[id];
      if (ui.grid) {
        var hearts = ui.grid.querySelectorAll('.heart[data-tone-id]');
        for (var i = 0; i < hearts.length; i++) {
          if (hearts[i].getAttribute('data-tone-id') === id) cards.paintHeart(hearts[i], id);
        }
      }
      if (payload.reverted === true && typeof payload.error === 'string' && payload.error !== '') {
        page.showNotice(payload.error, true);
      }
    }

    // The time query defeats the web view's own cache of the failed answer.
    function onImageReady(payload) {
      if (!page.isObject(payload) || typeof payload.key !== 'string' || payload.key === '') return;
      var images = document.querySelectorAll('img[data-image-key]');
      var stamp = Date.now();
      for (var i = 0; i < images.length; i++) {
        if (images[i].getAttribute('data-image-key') !== payload.key) continue;
        images[i].hidden = false;
        images[i].src = cards.imageSource(payload.key, stamp);
      }
    }

    // ---- Controls ---------------------------------------------------------

    function onSearchInput() {
      if (state.view !== 'search' && searchText() !== '') {
        state.view = 'search';
        state.userPickedTab = true;
        renderTabs();
        renderHeading();
        renderChips();
      }
      if (searchTimer !== null) clearTimeout(searchTimer);
      searchTimer = setTimeout(function () {
        searchTimer = null;
        browse(false);
      }, SEARCH_DEBOUNCE_MS);
    }

    if (ui.tabs) {
      ui.tabs.addEventListener('click', function (event) {
        var tab = event.target.closest('[data-view]');
        if (tab && ui.tabs.contains(tab)) selectView(tab.getAttribute('data-view'));
      });
    }
    if (ui.search) ui.search.addEventListener('input', onSearchInput);
    if (ui.chipBar) ui.chipBar.addEventListener('click', onChipClick);
    if (ui.loadMore) {
      ui.loadMore.addEventListener('click', function () {
        if (!ui.loadMore.disabled) browse(true);
      });
    }

    // The first drawing, before the host has said anything; without a host
    // nothing more will come, so the paging is drawn too.
    function renderFirst() {
      renderTabs();
      renderHeading();
      renderGrid();
      if (!page.hasBridge()) renderPaging();
    }

    return {
      renderFirst: renderFirst,
      browse: browse,
      renderGrid: renderGrid,
      renderHeading: renderHeading,
      setBusy: setBusy,
      onBrowseResults: onBrowseResults,
      onImageReady: onImageReady,
      onFavoriteState: onFavoriteState
    };
  };
})(typeof globalThis !== 'undefined' ? globalThis : this);
