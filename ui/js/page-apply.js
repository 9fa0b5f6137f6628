/*
 * Taking captures into the chain: card clicks, swaps, the apply intents and
 * where a finished download lands, the detail sheet, and files opened from
 * disk.
 *
 * Returns to the shell: applyTone(tone), applyModel(source, model, slot,
 * isSwap), requestModels(toneId, force), openSheet(tone), pickFile(slot,
 * replace), onModelsResult, onApplyState, onFilePicked.
 */
(function (root) {
  'use strict';
  var factories = root.VantoliViews || (root.VantoliViews = {});

  factories.apply = function (page) {
    return {};
  };
})(typeof globalThis !== 'undefined' ? globalThis : this);
