/*
 * How the page writes numbers for people: decibels, quality, frequencies,
 * times ago and counted nouns. Plain functions over plain values; anything
 * that is not a finite number reads as a dash, or as 0.0 dB.
 */
(function (root, factory) {
  'use strict';
  if (typeof module === 'object' && module && module.exports) {
    module.exports = factory();
  } else {
    root.VantoliFormatting = factory();
  }
})(typeof globalThis !== 'undefined' ? globalThis : this, function () {
  'use strict';

  var MINUS = '\u2212';
  var NO_VALUE = '\u2014';

  // One decimal, a true minus sign and no sign at all for what reads as 0.0.
  function formatDb(value) {
    var db = typeof value === 'number' && Number.isFinite(value) ? value : 0;
    var tenths = Math.round(Math.abs(db) * 10);
    var sign = tenths === 0 ? '' : (db > 0 ? '+' : MINUS);
    return sign + (tenths / 10).toFixed(1);
  }

  function formatDbUnit(value) {
    return formatDb(value) + ' dB';
  }

  function formatQuality(value) {
    if (typeof value !== 'number' || !Number.isFinite(value)) return NO_VALUE;
    if (value >= 0.999) return 'Full';
    if (value <= 0.5) return 'Eco';
    return Math.round(value * 100) + '%';
  }

  // Rounding decides the unit, so 999.6 Hz reads "1.0 kHz" and 9960 Hz "10 kHz".
  function formatFrequency(hz) {
    if (typeof hz !== 'number' || !Number.isFinite(hz)) return NO_VALUE;
    if (Math.round(hz) < 1000) return Math.round(hz) + ' Hz';
    var tenthsOfKhz = Math.round(hz / 100);
    if (tenthsOfKhz >= 100) return Math.round(hz / 1000) + ' kHz';
    return (tenthsOfKhz / 10).toFixed(1) + ' kHz';
  }

  function toStamp(value) {
    if (typeof value === 'number') return value;
    if (typeof value === 'string' && value.trim() !== '') return Number(value);
    return NaN;
  }

  // `now` defaults to the clock; each step rounds the one before it.
  function formatRelativeTime(stamp, now) {
    var time = toStamp(stamp);
    if (!Number.isFinite(time) || time <= 0) return '';
    var reference = typeof now === 'number' && Number.isFinite(now) ? now : Date.now();
    var minutes = Math.round((reference - time) / 60000);
    if (minutes < 1) return 'just now';
    if (minutes < 60) return minutes + ' min ago';
    var hours = Math.round(minutes / 60);
    if (hours === 1) return 'an hour ago';
    if (hours < 24) return hours + ' hours ago';
    var days = Math.round(hours / 24);
    if (days === 1) return 'yesterday';
    if (days < 7) return days + ' days ago';
    if (days < 14) return 'last week';
    if (days < 60) return Math.round(days / 7) + ' weeks ago';
    return Math.round(days / 30) + ' months ago';
  }

  // "1 capture", "3 captures"; the plural defaults to singular + "s".
  function countOf(count, singular, plural) {
    var many = typeof plural === 'string' ? plural : singular + 's';
    return count + ' ' + (count === 1 ? singular : many);
  }

  return Object.freeze({
    formatDb: formatDb,
    formatDbUnit: formatDbUnit,
    formatQuality: formatQuality,
    formatFrequency: formatFrequency,
    formatRelativeTime: formatRelativeTime,
    countOf: countOf
  });
});
