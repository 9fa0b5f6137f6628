/*
 * The knob: a dial drawn in SVG with its label and readout, dragged up and
 * down (shift for fine), stepped by the arrow and page keys, reset by a
 * double click. While the pointer holds it, it is the chain's held control:
 * host values for it are not painted until it is let go.
 *
 * Registers VantoliChainParts.knobs(chain), which returns make(options) and
 * gain(...), a knob over the gain range.
 */
(function (root) {
  'use strict';
  var parts = root.VantoliChainParts || (root.VantoliChainParts = {});

  parts.knobs = function (chain) {
    var page = chain.page;
    var el = page.el;
    var svg = chain.svg;
    var clamp = chain.clamp;

    var GAIN_STEP = 0.1;
    var DRAG_SPAN_PX = 220;
    var FINE_SPAN_PX = 1100;
    var KNOB_SWEEP = 270;
    var nextUid = 0;

    function uid(prefix) {
      nextUid += 1;
      return 'vt-' + prefix + '-' + nextUid;
    }

    function decimalsOf(step) {
      var text = String(step);
      var dot = text.indexOf('.');
      return dot < 0 ? 0 : text.length - dot - 1;
    }

    var KNOB_CENTRE = 20;
    var KNOB_RADIUS = 15;

    function arcPoint(degrees) {
      var radians = degrees * Math.PI / 180;
      return (KNOB_CENTRE + KNOB_RADIUS * Math.sin(radians)).toFixed(3) + ' ' +
        (KNOB_CENTRE - KNOB_RADIUS * Math.cos(radians)).toFixed(3);
    }

    // An arc clockwise from `from` to `to` degrees, 0 at twelve o'clock.
    function arcPath(from, to) {
      if (to - from < 0.05) return '';
      var large = to - from > 180 ? 1 : 0;
      return 'M ' + arcPoint(from) + ' A ' + KNOB_RADIUS + ' ' + KNOB_RADIUS + ' 0 ' + large + ' 1 ' + arcPoint(to);
    }

    /*
     * One knob, for the module panel and the master alike. `options`: id (the
     * parameter id, which is also its held-control name), label, min, max,
     * step, reset, format, tooltip, className, onCommit(value), remirror(value).
     */
    function makeKnob(options) {
      var knob = { id: options.id, value: options.reset, disabled: false };
      var range = options.max - options.min;
      var decimals = decimalsOf(options.step);
      var labelId = uid('knob');

      var wrap = el('div', 'knob' + (options.className ? ' ' + options.className : ''));
      var label = el('span', 'knob-label', options.label);
      label.id = labelId;
      var dial = el('div', 'knob-dial');
      dial.setAttribute('role', 'slider');
      dial.setAttribute('aria-labelledby', labelId);
      dial.setAttribute('aria-valuemin', String(options.min));
      dial.setAttribute('aria-valuemax', String(options.max));
      dial.tabIndex = 0;
      var face = svg('svg', { 'class': 'knob-face', viewBox: '0 0 40 40', 'aria-hidden': 'true', focusable: 'false' });
      face.appendChild(svg('circle', { 'class': 'knob-body', cx: KNOB_CENTRE, cy: KNOB_CENTRE, r: 11 }));
      face.appendChild(svg('path', { 'class': 'knob-track', d: arcPath(-KNOB_SWEEP / 2, KNOB_SWEEP / 2) }));
      var arc = svg('path', { 'class': 'knob-arc', d: '' });
      face.appendChild(arc);
      var pointer = svg('line', { 'class': 'knob-pointer', x1: KNOB_CENTRE, y1: KNOB_CENTRE - 3, x2: KNOB_CENTRE, y2: KNOB_CENTRE - 10 });
      face.appendChild(pointer);
      dial.appendChild(face);
      var readout = el('span', 'knob-readout');
      wrap.appendChild(label);
      wrap.appendChild(dial);
      wrap.appendChild(readout);
      knob.element = wrap;
      knob.dial = dial;
      knob.readout = readout;

      knob.paint = function (value) {
        knob.value = value;
        var t = Number.isFinite(value) && range > 0 ? clamp((value - options.min) / range, 0, 1) : 0;
        var angle = t * KNOB_SWEEP - KNOB_SWEEP / 2;
        arc.setAttribute('d', arcPath(-KNOB_SWEEP / 2, angle));
        pointer.setAttribute('transform', 'rotate(' + angle.toFixed(2) + ' ' + KNOB_CENTRE + ' ' + KNOB_CENTRE + ')');
        var shown = options.format(value);
        readout.textContent = shown;
        dial.setAttribute('aria-valuenow', (Number.isFinite(value) ? value : options.min).toFixed(3));
        dial.setAttribute('aria-valuetext', shown);
      };

      // Written by the host or the page, never over the pointer.
      knob.sync = function (value) {
        if (chain.isHeld(knob.id)) return;
        knob.paint(value);
      };

      knob.setTooltip = function (tooltip) {
        dial.title = tooltip;
        label.title = tooltip;
      };

      knob.setDisabled = function (disabled) {
        knob.disabled = disabled;
        wrap.classList.toggle('is-disabled', disabled);
        dial.setAttribute('aria-disabled', disabled ? 'true' : 'false');
        dial.tabIndex = disabled ? -1 : 0;
      };

      knob.commit = function (value) {
        var number = Number(value);
        if (!Number.isFinite(number)) return;
        var snapped = Math.round(clamp(number, options.min, options.max) / options.step) * options.step;
        var next = clamp(Number(snapped.toFixed(decimals)), options.min, options.max);
        if (next === 0) next = 0; // never a negative zero
        knob.paint(next);
        options.onCommit(next);
      };

      var drag = null;

      function remirror() {
        if (options.remirror) options.remirror(knob.value);
      }

      dial.addEventListener('pointerdown', function (event) {
        if (knob.disabled || event.button !== 0) return;
        // Claimed before the capture: capturing throws when the pointer is
        // already gone, and an unclaimed drag could be rebuilt under it.
        chain.hold(knob.id, remirror);
        try {
          dial.setPointerCapture(event.pointerId);
        } catch (error) {
          // The pointer left already; the claim still ends on the next pointer up.
        }
        drag = { y: event.clientY, value: knob.value, fine: event.shiftKey };
        event.preventDefault();
        dial.focus({ preventScroll: true });
      });

      dial.addEventListener('pointermove', function (event) {
        if (!drag || !chain.isHeld(knob.id)) return;
        // Shift pressed or let go mid-drag starts afresh from here, without a jump.
        if (event.shiftKey !== drag.fine) drag = { y: event.clientY, value: knob.value, fine: event.shiftKey };
        var span = drag.fine ? FINE_SPAN_PX : DRAG_SPAN_PX;
        knob.commit(drag.value + (drag.y - event.clientY) / span * range);
      });

      function end(event) {
        if (!drag) return;
        drag = null;
        try {
          if (dial.hasPointerCapture(event.pointerId)) dial.releasePointerCapture(event.pointerId);
        } catch (error) {
          // Nothing captured.
        }
        chain.release(knob.id);
      }
      dial.addEventListener('pointerup', end);
      dial.addEventListener('pointercancel', end);
      dial.addEventListener('lostpointercapture', end);

      dial.addEventListener('dblclick', function () {
        if (!knob.disabled) knob.commit(options.reset);
      });

      dial.addEventListener('keydown', function (event) {
        if (knob.disabled || event.altKey || event.ctrlKey || event.metaKey) return;
        var value = knob.value;
        switch (event.key) {
          case 'ArrowUp':
          case 'ArrowRight': value += options.step; break;
          case 'ArrowDown':
          case 'ArrowLeft': value -= options.step; break;
          case 'PageUp': value += range / 20; break;
          case 'PageDown': value -= range / 20; break;
          case 'Home': value = options.min; break;
          case 'End': value = options.max; break;
          default: return;
        }
        event.preventDefault();
        knob.commit(value);
      });

      knob.setTooltip(options.tooltip);
      knob.paint(options.reset);
      return knob;
    }

    function gainKnob(id, label, tooltip, className, onCommit, remirror) {
      return makeKnob({
        id: id, label: label, min: -chain.GAIN_LIMIT, max: chain.GAIN_LIMIT, step: GAIN_STEP, reset: 0,
        format: page.format.formatDb, tooltip: tooltip, className: className, onCommit: onCommit, remirror: remirror
      });
    }

    return { make: makeKnob, gain: gainKnob };
  };
})(typeof globalThis !== 'undefined' ? globalThis : this);
