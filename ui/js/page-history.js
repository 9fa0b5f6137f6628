/*
 * The history view: captures already on disk, filtered locally and applied
 * again without any network, signed in or not.
 *
 * Returns to the shell: render() (the chip bar with the count and filters,
 * the list in place of the card wall, the empty text; called by the
 * catalogue's browse in the history view), onHistoryResult.
 */
(function (root) {
  'use strict';
  var factories = root.VantoliViews || (root.VantoliViews = {});

  factories.history = function (page) {
    var state = page.state;
    var ui = page.ui;
    var el = page.el;
    var SEP = ' \u00b7 ';
    var WEEK_MS = 7 * 24 * 60 * 60 * 1000;
    var CONFIRM_MS = 1600;

    var FILTERS = [
      { id: 'all', label: 'Everything' },
      { id: 'nam', label: 'NAM captures' },
      { id: 'ir', label: 'Impulse responses' },
      { id: 'week', label: 'Past 7 days' }
    ];

    function text(value) {
      if (value === null || value === undefined) return '';
      if (typeof value === 'string') return value;
      if (typeof value === 'number' && Number.isFinite(value)) return String(value);
      return '';
    }

    function appliedAt(entry) {
      var stamp = Number(entry.appliedAtMs);
      return Number.isFinite(stamp) && stamp > 0 ? stamp : null;
    }

    function keeps(filter, entry, now) {
      if (filter === 'nam' || filter === 'ir') return text(entry.format).toLowerCase() === filter;
      if (filter === 'week') {
        var stamp = appliedAt(entry);
        return stamp !== null && now - stamp <= WEEK_MS;
      }
      return true;
    }

    function visibleEntries() {
      var now = Date.now();
      var filter = state.histFilter;
      var entries = Array.isArray(state.history) ? state.history : [];
      return entries.filter(function (entry) {
        return page.isObject(entry) && keeps(filter, entry, now);
      });
    }

    function renderChips(count) {
      var bar = ui.chipBar;
      if (!bar) return;
      bar.textContent = '';
      bar.appendChild(el('span', 'history-count',
        page.format.countOf(count, 'capture') + SEP + 'already on disk, across every project'));
      FILTERS.forEach(function (filter) {
        var chip = el('button', 'history-chip', filter.label);
        chip.type = 'button';
        var on = state.histFilter === filter.id;
        chip.classList.toggle('is-active', on);
        chip.setAttribute('aria-pressed', on ? 'true' : 'false');
        chip.setAttribute('data-filter', filter.id);
        chip.addEventListener('click', function () {
          if (state.histFilter === filter.id) return;
          state.histFilter = filter.id;
          render();
        });
        bar.appendChild(chip);
      });
    }

    // The artwork plate: tinted by gear, the capture's image over it when there is one.
    function plate(entry) {
      var taxonomy = page.modules.taxonomy;
      var gear = taxonomy ? taxonomy.normaliseGear(entry.gear) : null;
      var box = el('div', 'history-plate');
      box.setAttribute('data-gear', gear || 'none');
      box.setAttribute('aria-hidden', 'true');
      var key = text(entry.imageKey);
      if (key) {
        var image = el('img', 'history-art');
        image.alt = '';
        image.loading = 'lazy';
        image.decoding = 'async';
        image.setAttribute('data-image-key', key);
        image.addEventListener('error', function () { image.hidden = true; });
        image.src = 'img/' + encodeURIComponent(key);
        box.appendChild(image);
      }
      return box;
    }

    function titleOf(entry) {
      return text(entry.modelName) || text(entry.title) || 'Capture';
    }

    // The tone's title only when the row's title is not already it.
    function metaOf(entry) {
      var toneView = page.modules.toneView;
      var parts = [];
      var title = text(entry.title);
      if (title && title !== titleOf(entry)) parts.push(title);
      var format = text(entry.format).toUpperCase();
      if (format) parts.push(format);
      if (toneView) parts.push(toneView.architectureLabel(text(entry.architecture)));
      return parts.filter(function (part) { return part; }).join(SEP);
    }

    // The chain entry for a file already on disk.
    function chainEntry(entry) {
      return {
        name: text(entry.modelName) || text(entry.title),
        path: text(entry.path),
        gear: text(entry.gear),
        format: text(entry.format),
        architecture: text(entry.architecture),
        imageKey: text(entry.imageKey),
        toneId: text(entry.toneId),
        toneTitle: text(entry.title),
        modelId: text(entry.modelId)
      };
    }

    // The visible text leads the accessible name, which also says which capture.
    function label(button, caption, entry) {
      button.textContent = caption;
      button.setAttribute('aria-label', caption + ' ' + titleOf(entry));
    }

    function applyEntry(entry, button) {
      var chainOps = page.modules.chainOps;
      if (!chainOps) return;
      var slots = state.chain.slots;
      var slot = chainOps.firstFree(slots);
      if (slot === null) {
        page.showNotice('All ' + page.MAX_SLOTS + ' slots are full. Remove one to make room.', true);
        return;
      }
      page.showNotice('');
      state.openSlot = slot;
      page.commit(chainOps.place(slots, slot, chainEntry(entry)));
      // Says where it went for a moment; stays usable, the same file in two
      // slots is an ordinary thing to build.
      label(button, 'In slot ' + (slot + 1), entry);
      if (button.confirmTimer) clearTimeout(button.confirmTimer);
      button.confirmTimer = setTimeout(function () {
        button.confirmTimer = null;
        label(button, 'Apply', entry);
      }, CONFIRM_MS);
    }

    function row(entry) {
      var item = el('li', 'history-row');
      item.appendChild(plate(entry));
      var title = titleOf(entry);
      var about = el('div', 'history-about');
      about.appendChild(el('span', 'history-title', title));
      var meta = metaOf(entry);
      if (meta) about.appendChild(el('span', 'history-meta', meta));
      item.appendChild(about);
      var when = page.format.formatRelativeTime(entry.appliedAtMs);
      if (when) item.appendChild(el('span', 'history-time', when));
      var button = el('button', 'button history-apply');
      button.type = 'button';
      label(button, 'Apply', entry);
      button.disabled = text(entry.path) === '';
      button.addEventListener('click', function () { applyEntry(entry, button); });
      item.appendChild(button);
      return item;
    }

    function render() {
      var entries = visibleEntries();
      // Drawn from what is already here: never waiting on a request.
      page.setBusy(false);
      page.renderHeading();
      renderChips(entries.length);
      if (ui.loadMore) ui.loadMore.hidden = true;
      if (ui.resultCount) ui.resultCount.textContent = '';
      if (!ui.grid) return;
      ui.grid.textContent = '';
      if (entries.length > 0) {
        var list = el('ul', 'history-list');
        list.setAttribute('aria-label', 'Captures on disk');
        entries.forEach(function (entry) { list.appendChild(row(entry)); });
        ui.grid.appendChild(list);
      }
      if (ui.empty) {
        var total = Array.isArray(state.history) ? state.history.length : 0;
        ui.empty.textContent = entries.length > 0 ? ''
          : total > 0 ? 'Nothing on disk matches that filter.'
            : 'Nothing applied yet. Captures you apply show up here, across every project.';
        ui.empty.hidden = entries.length > 0;
      }
    }

    function onHistoryResult(payload) {
      state.history = page.isObject(payload) && Array.isArray(payload.entries) ? payload.entries : [];
      if (state.view === 'history') render();
    }

    return {
      render: render,
      onHistoryResult: onHistoryResult
    };
  };
})(typeof globalThis !== 'undefined' ? globalThis : this);
