/*
 * The catalogue view: tabs, chips, the debounced search, the card wall with
 * paging and favourites, and artwork that arrives late. Touches the document
 * only through what the shell (plugin.js) hands it.
 *
 * Returns to the shell: browse(append), renderGrid(), onBrowseResults,
 * onImageReady, onFavoriteState.
 */
(function (root) {
  'use strict';
  var factories = root.VantoliViews || (root.VantoliViews = {});

  factories.catalogue = function (page) {
    var state = page.state;
    var ui = page.ui;
    var shownView = null; // the view the grid shows; differs from state.view while a request runs

    function catalogPath(url) {
      var t3k = page.modules.t3k;
      return t3k ? page.helpers.catalogPath(url, t3k.BASE) : '';
    }

    function browse(append) {
      state.hasBrowsed = true;
      page.renderTabs();
      page.renderHeading();
      if (!append && shownView !== state.view) {
        if (ui.grid) ui.grid.textContent = '';
        if (ui.empty) ui.empty.hidden = true;
        if (ui.resultCount) ui.resultCount.textContent = '';
        shownView = state.view;
      }
      if (state.view !== 'trending') return false;
      var t3k = page.modules.t3k;
      var path = t3k ? catalogPath(t3k.trendingUrl(state.gear)) : '';
      if (!path) return false;
      if (ui.empty) ui.empty.hidden = true;
      page.showNotice('');
      var sent = page.post('browse', { paths: [path], append: false });
      page.setBusy(sent);
      return sent;
    }

    function renderGrid() {}

    return {
      browse: browse,
      renderGrid: renderGrid
    };
  };
})(typeof globalThis !== 'undefined' ? globalThis : this);
