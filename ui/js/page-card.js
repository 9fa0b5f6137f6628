/*
 * A catalogue card: the tone's artwork over a plate that names its gear, its
 * title, makes and one meta line, and, for a signed-in user, the heart beside
 * it. A click on the card applies the tone; a click on the heart flips the
 * favourite at once and posts it, and the heart stays busy until the host
 * answers.
 *
 * Registers VantoliCatalogueParts.cards(page), which returns card(tone),
 * paintHeart(heart, id), favoriteAnswered(id) and imageSource(key, stamp).
 */
(function (root) {
  'use strict';
  var parts = root.VantoliCatalogueParts || (root.VantoliCatalogueParts = {});

  parts.cards = function (page) {
    var state = page.state;
    var el = page.el;
    var busyHearts = page.emptyMap(); // tone ids whose favourite change the host has not answered yet

    function imageSource(key, stamp) {
      return 'img/' + encodeURIComponent(key) + (stamp ? '?t=' + stamp : '');
    }

    // The plate says what kind of thing this is; the artwork, once it loads,
    // covers it, and if it fails the plate speaks again.
    function artwork(summary) {
      var plate = el('span', 'card-art');
      plate.setAttribute('data-gear', summary.gear || 'none');
      var tag = el('span', 'card-tag', summary.gear ? summary.gearLabel : 'capture');
      plate.appendChild(tag);
      if (summary.imageKey) {
        var image = el('img', 'card-img');
        image.alt = '';
        image.loading = 'lazy';
        image.decoding = 'async';
        image.setAttribute('data-image-key', summary.imageKey);
        image.addEventListener('load', function () {
          image.hidden = false;
          tag.hidden = true;
        });
        image.addEventListener('error', function () {
          image.hidden = true;
          tag.hidden = false;
        });
        image.src = imageSource(summary.imageKey);
        plate.appendChild(image);
      }
      return plate;
    }

    function isFavorite(id) {
      return Boolean(state.favorites[id]);
    }

    function paintHeart(heart, id) {
      var on = isFavorite(id);
      var busy = Boolean(busyHearts[id]);
      heart.textContent = on ? '\u2665' : '\u2661';
      heart.title = on ? 'Remove from favourites' : 'Add to favourites';
      heart.setAttribute('aria-pressed', on ? 'true' : 'false');
      heart.classList.toggle('is-on', on);
      heart.classList.toggle('is-busy', busy);
      if (busy) heart.setAttribute('aria-busy', 'true');
      else heart.removeAttribute('aria-busy');
    }

    function heartFor(summary) {
      var heart = el('button', 'heart');
      heart.type = 'button';
      heart.setAttribute('data-tone-id', summary.id);
      heart.setAttribute('aria-label', 'Favourite: ' + summary.title);
      paintHeart(heart, summary.id);
      heart.addEventListener('click', function () {
        toggleFavorite(summary.id, heart);
      });
      return heart;
    }

    function toggleFavorite(id, heart) {
      if (id === '' || busyHearts[id]) return;
      var next = !isFavorite(id);
      if (next) state.favorites[id] = true;
      else delete state.favorites[id];
      busyHearts[id] = true;
      paintHeart(heart, id);
      page.post('favorite', { toneId: id, favorite: next });
    }

    function card(tone) {
      var toneView = page.modules.toneView;
      var summary = toneView.summarise(tone);
      var cell = el('div', 'card-cell');
      var button = el('button', 'card');
      button.type = 'button';
      button.setAttribute('data-tone-id', summary.id);
      button.appendChild(artwork(summary));

      var body = el('span', 'card-body');
      var title = el('span', 'card-title', summary.title);
      title.title = summary.title;
      body.appendChild(title);
      if (summary.subtitle) body.appendChild(el('span', 'card-sub', summary.subtitle));
      if (summary.needsCabinet) body.appendChild(el('span', 'card-cab', 'Needs a cabinet IR'));
      var meta = el('span', 'card-meta');
      if (summary.badges.length > 0) {
        var first = summary.badges[0];
        var badge = el('span', 'badge badge-' + first.kind, first.label);
        badge.title = first.description;
        meta.appendChild(badge);
      }
      meta.appendChild(el('span', 'card-downloads', '\u2193 ' + summary.downloads));
      meta.appendChild(el('span', 'card-add', '+ Add'));
      body.appendChild(meta);
      button.appendChild(body);
      button.addEventListener('click', function () {
        page.applyTone(tone);
      });
      cell.appendChild(button);
      // A sibling over the card, never inside it: a button in a button is
      // not allowed, and its click must not apply the tone.
      if (state.auth.signedIn && summary.id !== '') cell.appendChild(heartFor(summary));
      return cell;
    }

    return {
      card: card,
      paintHeart: paintHeart,
      favoriteAnswered: function (id) { delete busyHearts[id]; },
      imageSource: imageSource
    };
  };
})(typeof globalThis !== 'undefined' ? globalThis : this);
