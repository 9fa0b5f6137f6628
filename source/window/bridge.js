'use strict';
/*
 * The native bridge of the loopback page server, which index.html loads as it is served:
 * window.__JUCE__.backend with emitEvent and addEventListener, carried by two endpoints.
 * Native events arrive on the event stream, one JSON message {name, payload} each; page
 * events are posted one at a time, in order, and only once the stream is open, so the
 * native side never answers `ready` while nothing is listening.
 */
(function () {
  // The plug-in shows the page as a top-level document only. The token cookie reaches
  // every page on 127.0.0.1, whatever its port, so another loopback page could frame this
  // one under its own and have a user's clicks drive the plug-in: framed, it stays a
  // preview, with no bridge and no connection.
  if (window.top !== window.self) return;

  var handlers = new Map();
  var nextId = 1;
  var source = new EventSource('/__vantoli/events');
  var opened = new Promise(function (resolve) {
    source.addEventListener('open', function () { resolve(); }, { once: true });
  });
  var queue = opened;
  // Once the page is going away, an event in flight is carried on by the browser
  // (keepalive) and its answer no longer reaches this page: that is not a failure.
  var leaving = false;
  window.addEventListener('pagehide', function () { leaving = true; });
  window.addEventListener('pageshow', function () { leaving = false; });

  source.onmessage = function (event) {
    var message;
    try {
      message = JSON.parse(event.data);
    } catch (error) {
      return;
    }
    var forName = message && handlers.get(message.name);
    if (!forName) return;
    forName.forEach(function (handler) {
      try {
        handler(message.payload);
      } catch (error) {
        console.error(error);
      }
    });
  };

  function emitEvent(name, payload) {
    var body = JSON.stringify({ name: String(name), payload: payload === undefined ? {} : payload });
    queue = queue.then(function () {
      return fetch('/__vantoli/emit', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: body,
        credentials: 'same-origin',
        cache: 'no-store',
        // An edit posted just before the window closes or reloads still arrives.
        keepalive: true
      });
    }).catch(function (error) {
      if (!leaving) console.error('emit failed: ' + name, error);
    });
  }

  function addEventListener(name, handler) {
    var id = nextId++;
    if (!handlers.has(name)) handlers.set(name, new Map());
    handlers.get(name).set(id, handler);
    return [name, id];
  }

  function removeEventListener(token) {
    var forName = token && handlers.get(token[0]);
    if (forName) forName.delete(token[1]);
  }

  window.__JUCE__ = window.__JUCE__ || {};
  window.__JUCE__.backend = {
    emitEvent: emitEvent,
    addEventListener: addEventListener,
    removeEventListener: removeEventListener
  };
})();
