'use strict';
/*
 * A test's hold on the page's views. Injected before the page's scripts, it
 * puts a recording object in place of window.VantoliViews, so that whatever
 * each page-*.js factory returns to the shell is also kept in
 * window.__views (by view name). The page itself exposes nothing more: the
 * views are the very ones the shell runs, whose calls the other views make
 * by name through the page context.
 *
 *   await page.addInitScript(captureViews);
 *   await page.evaluate(() => window.__views.apply.applyTone(tone));
 */

/* Runs inside the page; must not refer to anything outside itself. */
function captureViews() {
  const made = {};
  const factories = {};
  window.__views = made;
  window.VantoliViews = new Proxy(factories, {
    set(target, name, factory) {
      target[name] = function (page) {
        const view = factory(page);
        made[name] = view;
        return view;
      };
      return true;
    }
  });
}

module.exports = { captureViews };
