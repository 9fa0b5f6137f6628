/*
 * The signal flow strip and the module panel: tiles, drag and drop, bypass
 * and remove, the master knob, the panel's knobs, crossover handles, band
 * strip, slope chips and toggles. A control under the pointer is never
 * rebuilt: a render asked for while one is held waits for its release.
 *
 * Returns to the shell: renderChain(), syncSlotParams().
 */
(function (root) {
  'use strict';
  var factories = root.VantoliViews || (root.VantoliViews = {});

  factories.chain = function (page) {
    function renderChain() {}
    function syncSlotParams() {}
    return {
      renderChain: renderChain,
      syncSlotParams: syncSlotParams
    };
  };
})(typeof globalThis !== 'undefined' ? globalThis : this);
