/*
 * The history view: captures already on disk, filtered locally and applied
 * again without any network.
 *
 * Returns to the shell: render() (heading chips and list, called by the
 * catalogue's browse in the history view), onHistoryResult.
 */
(function (root) {
  'use strict';
  var factories = root.VantoliViews || (root.VantoliViews = {});

  factories.history = function (page) {
    var state = page.state;

    function onHistoryResult(payload) {
      state.history = page.isObject(payload) && Array.isArray(payload.entries) ? payload.entries : [];
    }

    return {
      onHistoryResult: onHistoryResult
    };
  };
})(typeof globalThis !== 'undefined' ? globalThis : this);
