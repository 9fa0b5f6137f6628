'use strict';
/*
 * A stand-in for the plug-in's side of the bridge, for page tests. Injected
 * before any page script, as the plug-in's web view does, it defines
 * window.__JUCE__.backend with the three calls the page may use, and keeps
 * one log of what the page did: ['listen', name] for each registration and
 * ['emit', name, payload] for each message posted.
 *
 *   await page.addInitScript(installFakeHost, { throwOn: ['param'] });
 *   await page.evaluate(() => window.__fakeHost.dispatch('auth', {...}));
 *
 * dispatch calls every listener of a name without catching anything, as the
 * real bridge does, so an exception a handler lets out reaches the test.
 */

/* Runs inside the page; must not refer to anything outside itself. */
function installFakeHost(options) {
  const throwOn = (options && options.throwOn) || [];
  const log = [];
  const listeners = new Map();
  let nextId = 1;

  const copy = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));

  window.__fakeHost = {
    log,
    emits() {
      return log.filter((entry) => entry[0] === 'emit').map((entry) => ({ name: entry[1], payload: entry[2] }));
    },
    registrations() {
      return log.filter((entry) => entry[0] === 'listen').map((entry) => entry[1]);
    },
    listenerCount(name) {
      return (listeners.get(name) || []).length;
    },
    clear() {
      log.length = 0;
    },
    dispatch(name, payload) {
      for (const listener of (listeners.get(name) || []).slice()) listener.handler(payload);
    }
  };

  window.__JUCE__ = {
    backend: {
      emitEvent(name, payload) {
        if (throwOn.includes(name)) throw new Error('the host refused ' + name);
        log.push(['emit', name, copy(payload)]);
      },
      addEventListener(name, handler) {
        const id = nextId++;
        if (!listeners.has(name)) listeners.set(name, []);
        listeners.get(name).push({ id, handler });
        log.push(['listen', name]);
        return [name, id];
      },
      removeEventListener(token) {
        const [name, id] = token;
        listeners.set(name, (listeners.get(name) || []).filter((listener) => listener.id !== id));
      }
    }
  };
}

module.exports = { installFakeHost };
