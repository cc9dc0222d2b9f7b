'use strict';
/* The page's main script. Sections below are kept in this order; each one
   adds its own handlers at load. Code in one section reaches another only
   through function declarations (hoisted), never through another section's
   top-level const/let while the script is still loading. */

// ==== core: shared helpers, state, boot rules, player view, look and effects ====

// ==== library views: Liked Songs and Playlists ====
const LIKES_KEY = 'quillmere.v7.likes';
const PLAYLISTS_KEY = 'quillmere.v8.playlists';
// Older page versions kept playlists under these; read in this order.
const PLAYLIST_READ_KEYS = [PLAYLISTS_KEY, 'quillmere.v7.playlists', 'quillmere.v6.playlists', 'quillmere.v4.playlists'];
// Marks a list whose last save the service did not confirm, so the next start
// trusts the mirror over the service's older copy instead of losing the change.
const UNSAVED_SUFFIX = '.unsaved';
// The service stores no more than this; the page holds the same, so what the
// person sees is exactly what comes back at the next start.
const LIKES_CAP = 5000;
const PLAYLISTS_CAP = 500;
const LIBRARY_FILTER_DELAY = 70;
const LIBRARY_FOCUS_DELAY = 220;
const LIKED_PLAY_GUARD = 1500;

const libraryEl = {
  likeBtn: document.getElementById('likeCurrent'),
  likedView: document.getElementById('likedView'),
  likedBack: document.getElementById('likedBack'),
  likedCount: document.getElementById('likedCount'),
  likedFilterBar: document.getElementById('likedFilterBar'),
  likedFilter: document.getElementById('likedFilter'),
  likedList: document.getElementById('likedList'),
  likedEmpty: document.getElementById('likedEmpty'),
  playlistView: document.getElementById('playlistView'),
  playlistBack: document.getElementById('playlistBack'),
  playlistCount: document.getElementById('playlistCount'),
  playlistFilterBar: document.getElementById('playlistFilterBar'),
  playlistFilter: document.getElementById('playlistFilter'),
  playlistList: document.getElementById('playlistLibraryList'),
  playlistEmpty: document.getElementById('playlistEmpty'),
  playlistAddForm: document.getElementById('playlistAddForm'),
  playlistInput: document.getElementById('playlistInput'),
};

const library = {
  likeDrawn: null,
  likedStartedAt: -Infinity,
  focusTimer: 0,
  saveSeq: { liked: 0, playlists: 0 },
  // Rows are built once per entry and reused, so filtering a long list only
  // re-attaches nodes; the maps lead from a row back to its entry.
  rows: new WeakMap(),
  entryOf: new WeakMap(),
  folded: new WeakMap(),
  adding: false,
};

function libText(value) {
  if (typeof value === 'string') return value;
  if (value == null || typeof value === 'object') return '';
  return String(value);
}

function isEntry(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

// Pictures from the service or a mirror are drawn only from the web, inline
// images or the page's own files.
function safeArt(address) {
  const text = libText(address).trim();
  if (/^(https?:|data:image\/)/i.test(text)) return text;
  if (/^\/(?!\/)/.test(text)) return text;
  return '';
}

async function libFetchJson(url, init) {
  const res = await fetch(url, Object.assign({ cache: 'no-store' }, init || {}));
  return res.json();
}

function libCommand(path) {
  return libFetchJson(path, { method: 'POST' });
}

function libToast(text) {
  if (typeof toast === 'function') toast(text);
}

function libPoll() {
  if (typeof poll === 'function') poll();
}

// ---- like button ----

function likeKey(entry) {
  const url = libText(entry && entry.url);
  return (url ? url : libText(entry && entry.title) + '|' + libText(entry && entry.artist)).toLowerCase();
}

function currentItem() {
  if (!state.running || !state.title || state.ad) return null;
  return {
    title: libText(state.title),
    artist: libText(state.artist),
    album: libText(state.album),
    art: libText(state.cover) || '/icon.png',
    url: libText(state.url),
    addedAt: Date.now(),
  };
}

function likedIndex(item) {
  const key = likeKey(item);
  return state.likes.findIndex((entry) => likeKey(entry) === key);
}

function currentLiked() {
  const item = currentItem();
  return !!item && likedIndex(item) >= 0;
}

function refreshLikeButton() {
  const btn = libraryEl.likeBtn;
  const liked = currentLiked();
  if (!btn || liked === library.likeDrawn) return;
  library.likeDrawn = liked;
  btn.classList.toggle('on', liked);
  btn.textContent = liked ? '♥' : '♡';
  btn.title = liked ? 'Remove from Quillmere Liked Songs' : 'Save in Quillmere Liked Songs';
}

function pressLike() {
  const item = currentItem();
  if (!item) {
    libToast('Play a Spotify track first');
    return;
  }
  const at = likedIndex(item);
  if (at >= 0) {
    state.likes.splice(at, 1);
    libToast('Removed from Liked Songs');
  } else if (state.likes.length >= LIKES_CAP) {
    libToast('Liked Songs is full (' + LIKES_CAP + ' songs). Remove one to save another.');
    return;
  } else {
    state.likes.unshift(item);
    libToast('Saved to Liked Songs');
    if (typeof fxLikeBurst === 'function') fxLikeBurst();
  }
  saveLikes();
  renderLikes();
  refreshLikeButton();
}

// ---- persistence ----

function readLocalList(keys) {
  for (const key of keys) {
    try {
      const list = JSON.parse(localStorage.getItem(key));
      if (Array.isArray(list) && list.length) return list;
    } catch (err) { /* unreadable: try the next key */ }
  }
  return [];
}

// A list whose last save was not confirmed, read even when empty (removing
// every entry is a change too); null when the mirror is not marked.
function readUnsavedList(key) {
  try {
    if (localStorage.getItem(key + UNSAVED_SUFFIX) !== '1') return null;
    const list = JSON.parse(localStorage.getItem(key));
    return Array.isArray(list) ? list : null;
  } catch (err) {
    return null;
  }
}

function writeMirror(key, list) {
  try {
    localStorage.setItem(key, JSON.stringify(list));
  } catch (err) { /* storage unavailable or full: the service still has it */ }
}

function markUnsaved(key, unsaved) {
  try {
    if (unsaved) localStorage.setItem(key + UNSAVED_SUFFIX, '1');
    else localStorage.removeItem(key + UNSAVED_SUFFIX);
  } catch (err) { /* ignored like every mirror failure */ }
}

// Fire and forget for the person; only the newest save of a list decides
// whether the mirror is marked as ahead of the service.
function apiSaveLibrary(part) {
  const parts = Object.keys(part).filter((name) => name === 'liked' || name === 'playlists');
  const seqs = {};
  for (const name of parts) seqs[name] = ++library.saveSeq[name];
  const settle = (saved) => {
    for (const name of parts) {
      if (seqs[name] !== library.saveSeq[name]) continue;
      markUnsaved(name === 'liked' ? LIKES_KEY : PLAYLISTS_KEY, !saved);
    }
  };
  libFetchJson('/api/library', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(part),
  }).then((reply) => settle(!!(reply && reply.ok)), () => settle(false));
}

function saveLikes() {
  writeMirror(LIKES_KEY, state.likes);
  apiSaveLibrary({ liked: state.likes });
}

function savePlaylists() {
  writeMirror(PLAYLISTS_KEY, state.playlists);
  apiSaveLibrary({ playlists: state.playlists });
}

function libraryList(value, cap) {
  return (Array.isArray(value) ? value : []).filter(isEntry).slice(0, cap);
}

async function loadLibrary() {
  let answer = null;
  try {
    const reply = await libFetchJson('/api/library');
    if (reply && reply.ok) answer = reply;
  } catch (err) { /* no answer: the mirror stands in */ }
  const mirrorLikes = readLocalList([LIKES_KEY]);
  const mirrorPlaylists = readLocalList(PLAYLIST_READ_KEYS);
  let likes = mirrorLikes;
  let playlists = mirrorPlaylists;
  if (answer) {
    const send = {};
    likes = Array.isArray(answer.liked) ? answer.liked : [];
    playlists = Array.isArray(answer.playlists) ? answer.playlists : [];
    const unsavedLikes = readUnsavedList(LIKES_KEY);
    const unsavedPlaylists = readUnsavedList(PLAYLISTS_KEY);
    if (unsavedLikes) send.liked = likes = unsavedLikes;
    else if (!likes.length && mirrorLikes.length) send.liked = likes = mirrorLikes;
    if (unsavedPlaylists) send.playlists = playlists = unsavedPlaylists;
    else if (!playlists.length && mirrorPlaylists.length) send.playlists = playlists = mirrorPlaylists;
    state.likes = libraryList(likes, LIKES_CAP);
    state.playlists = libraryList(playlists, PLAYLISTS_CAP);
    // The mirror follows the service, so a start without it shows today's lists.
    writeMirror(LIKES_KEY, state.likes);
    writeMirror(PLAYLISTS_KEY, state.playlists);
    if (send.liked) send.liked = state.likes;
    if (send.playlists) send.playlists = state.playlists;
    if (send.liked || send.playlists) apiSaveLibrary(send);
  } else {
    state.likes = libraryList(likes, LIKES_CAP);
    state.playlists = libraryList(playlists, PLAYLISTS_CAP);
  }
  renderLikes();
  refreshLikeButton();
  renderPlaylists();
}

// ---- filter ----

function foldText(text) {
  return libText(text).normalize('NFD').replace(/[\u0300-\u036f]/g, '').toLowerCase();
}

function filterWords(field) {
  return foldText(field ? field.value : '').split(/\s+/).filter(Boolean);
}

function matchesWords(words, ...fields) {
  if (!words.length) return true;
  const text = foldText(fields.map(libText).join(' '));
  return words.every((word) => text.includes(word));
}

// The folded text of an entry, kept per entry so a key press on a long list
// does not fold every title again.
function foldedEntry(entry, build) {
  let text = library.folded.get(entry);
  if (text === undefined) {
    text = foldText(build(entry).map(libText).join(' '));
    library.folded.set(entry, text);
  }
  return text;
}

function entryMatches(words, entry, build) {
  if (!words.length) return true;
  const text = foldedEntry(entry, build);
  return words.every((word) => text.includes(word));
}

function noMatchRow(list, what, query) {
  const row = document.createElement('div');
  row.className = 'libraryNoMatch';
  const line = document.createElement('strong');
  line.textContent = 'No ' + what + ' match';
  const quoted = document.createElement('span');
  quoted.textContent = '“' + libText(query).trim() + '”';
  row.append(line, quoted);
  list.append(row);
  return row;
}

function setupLibraryFilter(field, render, playFirst) {
  if (!field) return;
  const clear = document.getElementById(field.id + 'Clear');
  let timer = 0;
  const sync = () => {
    if (clear) clear.hidden = field.value === '';
  };
  field.addEventListener('input', () => {
    sync();
    clearTimeout(timer);
    timer = setTimeout(render, LIBRARY_FILTER_DELAY);
  });
  if (clear) {
    clear.addEventListener('click', () => {
      clearTimeout(timer);
      field.value = '';
      sync();
      render();
      field.focus();
    });
  }
  field.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && field.value !== '') {
      event.preventDefault();
      event.stopPropagation();
      clearTimeout(timer);
      field.value = '';
      sync();
      render();
    } else if (event.key === 'Enter') {
      event.preventDefault();
      clearTimeout(timer);
      render();
      playFirst();
    }
  });
  // Opening a view resets its field without rendering; the opening renders.
  field.resetFilter = () => {
    clearTimeout(timer);
    field.value = '';
    sync();
  };
}

function countLabel(shown, total, word, filtered) {
  const noun = word + (total === 1 ? '' : 'S');
  return filtered ? shown + ' OF ' + total + ' ' + noun : total + ' ' + noun;
}

function libraryRowBase(entry, art, title, second, third, button) {
  const row = document.createElement('div');
  row.className = 'likedSong';
  row.tabIndex = 0;
  const img = document.createElement('img');
  img.className = 'likedArt';
  img.loading = 'lazy';
  img.decoding = 'async';
  img.alt = '';
  img.src = safeArt(art) || '/icon.png';
  const meta = document.createElement('div');
  meta.className = 'likedMeta';
  const strong = document.createElement('strong');
  strong.textContent = title;
  const span = document.createElement('span');
  span.textContent = second;
  meta.append(strong, span);
  const album = document.createElement('span');
  album.className = 'likedAlbum';
  album.textContent = third;
  row.append(img, meta, album, button);
  library.entryOf.set(row, entry);
  return row;
}

function renderLibraryList(list, entries, words, rowFor, build) {
  const rows = [];
  for (const entry of entries) {
    if (!entryMatches(words, entry, build)) continue;
    let row = library.rows.get(entry);
    if (!row) {
      row = rowFor(entry);
      library.rows.set(entry, row);
    }
    rows.push(row);
  }
  list.replaceChildren(...rows);
  return rows.length;
}

// ---- Liked Songs ----

function likedFields(entry) {
  return [entry.title, entry.artist, entry.album];
}

function likedRow(entry) {
  const unlike = document.createElement('button');
  unlike.type = 'button';
  unlike.className = 'unlike';
  unlike.dataset.action = 'unlike';
  unlike.title = 'Remove from Liked Songs';
  unlike.setAttribute('aria-label', 'Remove from Liked Songs');
  unlike.textContent = '♥';
  return libraryRowBase(entry, entry.art, libText(entry.title) || 'Unknown track',
    libText(entry.artist) || 'Unknown artist', libText(entry.album), unlike);
}

function renderLikes() {
  const el = libraryEl;
  if (!el.likedList) return;
  const words = filterWords(el.likedFilter);
  const total = state.likes.length;
  el.likedEmpty.hidden = total !== 0;
  el.likedFilterBar.hidden = total === 0;
  el.likedList.hidden = total === 0;
  const shown = renderLibraryList(el.likedList, state.likes, words, likedRow, likedFields);
  if (total && !shown) noMatchRow(el.likedList, 'liked songs', el.likedFilter.value);
  setText(el.likedCount, countLabel(shown, total, 'SONG', words.length > 0));
}

function libraryViewOpen(view) {
  return !!view && view.classList.contains('open');
}

function showLibraryView(view, list, focusTarget) {
  for (const other of [libraryEl.likedView, libraryEl.playlistView]) {
    if (other && other !== view && libraryViewOpen(other)) hideLibraryView(other);
  }
  if (typeof closeSearchList === 'function') closeSearchList();
  if (typeof fxOnce === 'function') fxOnce(list, 'cascade', 900);
  document.body.classList.add('library-open');
  view.classList.add('open');
  view.setAttribute('aria-hidden', 'false');
  clearTimeout(library.focusTimer);
  library.focusTimer = setTimeout(() => {
    const target = focusTarget();
    if (target && libraryViewOpen(view)) target.focus();
  }, LIBRARY_FOCUS_DELAY);
}

function hideLibraryView(view) {
  if (!view) return;
  view.classList.remove('open');
  view.setAttribute('aria-hidden', 'true');
  // Closing a view that was not open must not uncover one that is.
  const anyOpen = [libraryEl.likedView, libraryEl.playlistView, document.getElementById('searchListView')]
    .some((other) => libraryViewOpen(other));
  if (!anyOpen) document.body.classList.remove('library-open');
}

function openLiked() {
  const el = libraryEl;
  if (!el.likedView) return;
  if (el.likedFilter && el.likedFilter.resetFilter) el.likedFilter.resetFilter();
  renderLikes();
  showLibraryView(el.likedView, el.likedList,
    () => (state.likes.length ? el.likedFilter : el.likedBack));
}

function closeLiked() {
  hideLibraryView(libraryEl.likedView);
}

function spotifyURI(link) {
  const text = libText(link).trim();
  if (!text) return '';
  if (text.startsWith('spotify:')) return text;
  const track = /^https?:\/\/open\.spotify\.com\/(?:[^?#]*\/)?track\/([A-Za-z0-9]+)/i.exec(text);
  return track ? 'spotify:track:' + track[1] : text;
}

async function playLiked(entry) {
  const now = performance.now();
  if (now - library.likedStartedAt < LIKED_PLAY_GUARD) return;
  library.likedStartedAt = now;
  closeLiked();
  const uri = spotifyURI(entry.url);
  if (uri) {
    try {
      const reply = await libCommand('/api/play-uri?uri=' + encodeURIComponent(uri));
      if (reply && reply.ok) {
        libPoll();
        setTimeout(libPoll, 350);
        return;
      }
    } catch (err) { /* falls back to a search in Spotify */ }
  }
  const query = libText(entry.title) + ' ' + libText(entry.artist);
  libCommand('/api/open-search?q=' + encodeURIComponent(query)).catch(() => {});
}

function removeLiked(entry) {
  const at = state.likes.indexOf(entry);
  if (at < 0) return;
  state.likes.splice(at, 1);
  saveLikes();
  renderLikes();
  refreshLikeButton();
}

// ---- Playlists ----

function playlistURI(entry) {
  return libText(entry && entry.uri) || libText(entry && entry.url) || '';
}

function playlistFields(entry) {
  return [entry.title, 'Spotify playlist'];
}

function playlistRow(entry) {
  const remove = document.createElement('button');
  remove.type = 'button';
  remove.className = 'unlike playlistRemove';
  remove.dataset.action = 'remove';
  remove.title = 'Remove from Quillmere';
  remove.textContent = 'Remove';
  const row = libraryRowBase(entry, entry.art, libText(entry.title) || 'Spotify playlist',
    'Spotify playlist', 'OPEN IN SPOTIFY', remove);
  row.classList.add('playlistSong');
  return row;
}

function renderPlaylists() {
  const el = libraryEl;
  if (!el.playlistList) return;
  const words = filterWords(el.playlistFilter);
  const total = state.playlists.length;
  el.playlistEmpty.hidden = total !== 0;
  el.playlistFilterBar.hidden = total === 0;
  el.playlistList.hidden = total === 0;
  const shown = renderLibraryList(el.playlistList, state.playlists, words, playlistRow, playlistFields);
  if (total && !shown) noMatchRow(el.playlistList, 'playlists', el.playlistFilter.value);
  setText(el.playlistCount, countLabel(shown, total, 'PLAYLIST', words.length > 0));
}

function openPlaylists() {
  const el = libraryEl;
  if (!el.playlistView) return;
  if (el.playlistFilter && el.playlistFilter.resetFilter) el.playlistFilter.resetFilter();
  renderPlaylists();
  showLibraryView(el.playlistView, el.playlistList, () => el.playlistBack);
}

function closePlaylists() {
  hideLibraryView(libraryEl.playlistView);
}

async function playPlaylist(entry) {
  const uri = playlistURI(entry);
  if (!uri) return;
  try {
    const reply = await libCommand('/api/play-uri?uri=' + encodeURIComponent(uri));
    if (reply && reply.ok) {
      libToast('Opening ' + (libText(entry.title) || 'playlist') + ' in Spotify');
      closePlaylists();
      setTimeout(libPoll, 300);
      return;
    }
  } catch (err) { /* hand the link to the desktop instead */ }
  try {
    await libCommand('/api/open?uri=' + encodeURIComponent(uri));
  } catch (err) { /* nothing more to try */ }
  closePlaylists();
}

function removePlaylist(entry) {
  const at = state.playlists.indexOf(entry);
  if (at < 0) return;
  state.playlists.splice(at, 1);
  savePlaylists();
  renderPlaylists();
  libToast('Playlist removed');
}

async function addPlaylist(event) {
  event.preventDefault();
  const el = libraryEl;
  const link = el.playlistInput.value.trim();
  if (!link || library.adding) return;
  library.adding = true;
  let reply;
  try {
    reply = await libFetchJson('/api/playlist?url=' + encodeURIComponent(link));
  } catch (err) {
    libToast('Could not add playlist');
    return;
  } finally {
    library.adding = false;
  }
  if (!isEntry(reply) || !reply.ok) {
    libToast(libText(reply && reply.message) || 'Invalid playlist');
    return;
  }
  const address = playlistURI(reply);
  if (state.playlists.some((entry) => playlistURI(entry) === address)) {
    libToast('Playlist already saved');
    return;
  }
  if (state.playlists.length >= PLAYLISTS_CAP) {
    libToast('Playlists are full (' + PLAYLISTS_CAP + '). Remove one to add another.');
    return;
  }
  state.playlists.unshift(reply);
  savePlaylists();
  renderPlaylists();
  el.playlistInput.value = '';
  libToast('Playlist added');
}

// ---- wiring ----

function libraryListClick(event, play, remove) {
  const row = event.target.closest('.likedSong');
  const entry = row && library.entryOf.get(row);
  if (!entry) return;
  if (event.target.closest('[data-action]')) {
    event.stopPropagation();
    remove(entry);
    return;
  }
  play(entry);
}

function libraryListKey(event, play) {
  if (event.key !== 'Enter' || !event.target.classList.contains('likedSong')) return;
  const entry = library.entryOf.get(event.target);
  if (!entry) return;
  event.preventDefault();
  play(entry);
}

(function wireLibrary() {
  const el = libraryEl;
  if (el.likeBtn) el.likeBtn.addEventListener('click', pressLike);
  // One capture listener for the four navigation buttons, so navigation keeps
  // working even if a button's node is replaced.
  document.addEventListener('click', (event) => {
    const target = event.target instanceof Element ? event.target : null;
    const button = target && target.closest('#likedSongsBtn, #playlistsBtn, #likedBack, #playlistBack');
    if (!button) return;
    if (button.id === 'likedSongsBtn') openLiked();
    else if (button.id === 'playlistsBtn') openPlaylists();
    else if (button.id === 'likedBack') closeLiked();
    else closePlaylists();
  }, true);
  if (el.likedList) {
    el.likedList.addEventListener('click', (event) => libraryListClick(event, playLiked, removeLiked));
    el.likedList.addEventListener('keydown', (event) => libraryListKey(event, playLiked));
  }
  if (el.playlistList) {
    el.playlistList.addEventListener('click', (event) => libraryListClick(event, playPlaylist, removePlaylist));
    el.playlistList.addEventListener('keydown', (event) => libraryListKey(event, playPlaylist));
  }
  setupLibraryFilter(el.likedFilter, renderLikes, () => {
    const first = el.likedList.querySelector('.likedSong');
    if (first) first.click();
  });
  setupLibraryFilter(el.playlistFilter, renderPlaylists, () => {
    const first = el.playlistList.querySelector('.likedSong');
    if (first) first.click();
  });
  if (el.playlistAddForm) el.playlistAddForm.addEventListener('submit', addPlaylist);
})();

// ==== search views ====
const SEARCH_REST_TITLE = 'Search without leaving the player.';
const SEARCH_REST_TEXT = 'Choose a result and Quillmere sends it to your installed Spotify.';
const SEARCH_LIST_EMPTY_TEXT = 'Try other words, or open the search in the Spotify app.';
const GLIDE_SHARE = 0.185;
const GLIDE_DONE = 0.18;
const DEFAULT_SCROLL_ROWS = 1.66666666666;

let searchSequence = 0;
let lastSearch = { q: '', results: [], source: '' };

const searchEl = {
  form: document.getElementById('searchForm'),
  input: document.getElementById('searchInput'),
  hint: document.getElementById('searchHint'),
  strip: document.getElementById('results'),
  discover: document.getElementById('discoverView'),
  details: document.getElementById('detailsView'),
  view: document.getElementById('searchListView'),
  back: document.getElementById('searchListBack'),
  title: document.getElementById('searchListTitle'),
  sub: document.getElementById('searchListSub'),
  openApp: document.getElementById('searchListOpenApp'),
  list: document.getElementById('searchList'),
  empty: document.getElementById('searchListEmpty'),
  emptyText: document.getElementById('searchListEmptyText'),
};

// The strip's glide: where it is heading, its pending frame, the last wheel.
const glide = { target: 0, frame: 0, lastWheelAt: -Infinity };
const searchItems = new WeakMap();

function searchPrefs() {
  return window.quillmerePrefs || {};
}

// The main area holds the player and the lower area; search mode scrolls it.
function searchScroller() {
  const lower = document.getElementById('lowerArea');
  let node = lower && lower.parentElement;
  while (node && node !== document.body) {
    if (node.scrollHeight > node.clientHeight + 1) {
      const overflow = getComputedStyle(node).overflowY;
      if (overflow === 'auto' || overflow === 'scroll' || overflow === 'hidden') return node;
    }
    node = node.parentElement;
  }
  return null;
}

function scrollMainArea(toBottom) {
  const node = searchScroller();
  if (!node) return;
  const prefs = searchPrefs();
  const behavior = prefs.motion === 'off' ? 'auto' : 'smooth';
  node.scrollTo({ top: toBottom ? node.scrollHeight : 0, behavior });
}

function searchCard(title, text) {
  const card = document.createElement('div');
  card.className = 'result resultEmpty';
  const strong = document.createElement('strong');
  strong.textContent = title;
  card.append(strong);
  if (text) {
    const span = document.createElement('span');
    span.textContent = text;
    card.append(span);
  }
  return card;
}

function restStrip(title, text) {
  searchEl.strip.replaceChildren(searchCard(title, text));
  searchEl.strip.scrollLeft = 0;
  glide.target = 0;
}

// The green circle with three dark arcs, as drawn in the account menu.
function searchSpotifyMark() {
  const NS = 'http://www.w3.org/2000/svg';
  const mark = document.createElementNS(NS, 'svg');
  mark.setAttribute('class', 'spotifyMark');
  mark.setAttribute('viewBox', '0 0 24 24');
  mark.setAttribute('aria-hidden', 'true');
  const circle = document.createElementNS(NS, 'circle');
  circle.setAttribute('cx', '12');
  circle.setAttribute('cy', '12');
  circle.setAttribute('r', '12');
  circle.setAttribute('fill', '#1ed760');
  const arcs = document.createElementNS(NS, 'path');
  arcs.setAttribute('d', 'M6.2 9.3c3.9-1.2 8.4-.8 11.7 1.1M6.9 12.4c3.2-.9 6.8-.6 9.6 1M7.6 15.3c2.5-.7 5.2-.4 7.4.8');
  arcs.setAttribute('fill', 'none');
  arcs.setAttribute('stroke', '#000');
  arcs.setAttribute('stroke-width', '1.6');
  arcs.setAttribute('stroke-linecap', 'round');
  mark.append(circle, arcs);
  return mark;
}

function spotifySearchCard(query) {
  const card = document.createElement('button');
  card.type = 'button';
  card.className = 'result spotifySearchCard';
  card.dataset.q = query;
  const title = document.createElement('strong');
  title.textContent = 'Spotify Search';
  const line = document.createElement('span');
  line.className = 'resultArtist';
  line.textContent = 'See every song that matches';
  const cta = document.createElement('em');
  cta.className = 'resultCta';
  cta.textContent = 'OPEN LIST →';
  card.append(searchSpotifyMark(), title, line, cta);
  return card;
}

function hasUri(item) {
  return typeof item.uri === 'string' && item.uri !== '';
}

function resultPicture(item) {
  const img = document.createElement('img');
  img.loading = 'lazy';
  img.decoding = 'async';
  img.alt = '';
  img.src = safeArt(item.art) || '/icon.png';
  return img;
}

function resultCard(item) {
  const card = document.createElement('button');
  card.type = 'button';
  card.className = 'result';
  const title = document.createElement('strong');
  title.textContent = libText(item.title);
  const artist = document.createElement('span');
  artist.className = 'resultArtist';
  artist.textContent = libText(item.artist);
  const album = document.createElement('span');
  album.className = 'resultAlbum';
  album.textContent = libText(item.album);
  const cta = document.createElement('em');
  cta.className = 'resultCta';
  cta.textContent = hasUri(item) ? 'OPEN IN SPOTIFY ↗' : 'FIND IN SPOTIFY ↗';
  card.append(resultPicture(item), title, artist, album, cta);
  searchItems.set(card, item);
  return card;
}

function renderResults(items, query) {
  const cards = [];
  if (query) cards.push(spotifySearchCard(query));
  for (const item of items) cards.push(resultCard(item));
  searchEl.strip.replaceChildren(...cards);
  glide.target = searchEl.strip.scrollLeft;
}

function enterSearchMode() {
  if (state.searchMode) return;
  state.searchMode = true;
  document.body.classList.add('search-mode');
  searchEl.discover.hidden = false;
  searchEl.details.hidden = true;
  requestAnimationFrame(() => scrollMainArea(true));
}

function leaveSearchMode() {
  searchSequence += 1;
  state.searchMode = false;
  document.body.classList.remove('search-mode');
  searchEl.discover.hidden = true;
  searchEl.details.hidden = false;
  setText(searchEl.hint, '0 matches');
  restStrip(SEARCH_REST_TITLE, SEARCH_REST_TEXT);
  scrollMainArea(false);
}

function searchReply(data) {
  const reply = isEntry(data) ? data : {};
  return {
    results: (Array.isArray(reply.results) ? reply.results : []).filter(isEntry),
    source: libText(reply.source),
    error: libText(reply.error),
  };
}

async function submitSearch(event) {
  event.preventDefault();
  const query = searchEl.input.value.trim();
  const seq = ++searchSequence;
  if (!query) {
    leaveSearchMode();
    return;
  }
  enterSearchMode();
  setText(searchEl.hint, 'Searching…');
  restStrip('Searching…', 'Finding every match from your source.');
  let data;
  try {
    const raw = await libFetchJson('/api/search?q=' + encodeURIComponent(query));
    if (!isEntry(raw)) throw new Error('unreadable reply');
    data = searchReply(raw);
  } catch (err) {
    if (seq !== searchSequence) return;
    setText(searchEl.hint, 'Search failed');
    searchEl.strip.replaceChildren(spotifySearchCard(query), searchCard('Search unavailable. Please try again.'));
    glide.target = searchEl.strip.scrollLeft;
    libToast('Search failed');
    return;
  }
  if (seq !== searchSequence || !state.searchMode) return;
  lastSearch = { q: query, results: data.results, source: data.source };
  renderResults(data.results, query);
  setText(searchEl.hint, data.results.length + ' matches · ' + (data.source || 'Music catalogue'));
  if (data.error) {
    libToast(data.error);
    if (!data.results.length) {
      for (const card of searchEl.strip.querySelectorAll('.resultEmpty')) card.remove();
      searchEl.strip.append(searchCard(data.error));
    }
  }
}

// Hands a result to Spotify: the exact track when it has a Spotify address,
// else Spotify's own search for it. Resolves once the service answered.
async function openResult(item) {
  const title = libText(item.title);
  libToast('Opening ' + title + ' in Spotify…');
  const path = hasUri(item)
    ? '/api/play-uri?uri=' + encodeURIComponent(item.uri)
    : '/api/open-search?q=' + encodeURIComponent(title + ' ' + libText(item.artist));
  try {
    const reply = await libCommand(path);
    if (!reply || !reply.ok) libToast(libText(reply && reply.message) || 'Could not open Spotify');
  } catch (err) {
    libToast('Could not open Spotify');
  }
}

async function playSearchResult(item) {
  await openResult(item);
  closeSearchList();
  setTimeout(libPoll, 350);
}

// ---- the strip's wheel glide ----

function stripStride() {
  const strip = searchEl.strip;
  const first = strip.querySelector('.result');
  if (!first) return 270;
  const style = getComputedStyle(strip);
  let gap = parseFloat(style.columnGap);
  if (Number.isNaN(gap)) gap = parseFloat(style.gap);
  if (Number.isNaN(gap)) gap = 10;
  return first.getBoundingClientRect().width + gap;
}

function glideStep() {
  const strip = searchEl.strip;
  const current = strip.scrollLeft;
  const distance = glide.target - current;
  if (Math.abs(distance) < GLIDE_DONE) {
    strip.scrollLeft = glide.target;
    glide.frame = 0;
    return;
  }
  strip.scrollLeft = current + GLIDE_SHARE * distance;
  // An engine that rounds offsets cannot take a sub-pixel step, and a target
  // past the end cannot be reached: either way finish at the target.
  if (strip.scrollLeft === current) {
    strip.scrollLeft = glide.target;
    glide.frame = 0;
    return;
  }
  glide.frame = requestAnimationFrame(glideStep);
}

function stripWheel(event) {
  let delta = event.deltaY;
  if (Math.abs(event.deltaX) > Math.abs(delta)) delta = event.deltaX;
  if (!delta) return;
  event.preventDefault();
  const now = performance.now();
  if (now - glide.lastWheelAt < 10) return;
  glide.lastWheelAt = now;
  const strip = searchEl.strip;
  const prefs = searchPrefs();
  const rows = Number(prefs.scrollRows) || DEFAULT_SCROLL_ROWS;
  const end = Math.max(0, strip.scrollWidth - strip.clientWidth);
  glide.target = clamp(glide.target + Math.sign(delta) * stripStride() * rows, 0, end);
  if (prefs.smoothScroll === false || prefs.motion === 'off') {
    cancelAnimationFrame(glide.frame);
    glide.frame = 0;
    strip.scrollLeft = glide.target;
    return;
  }
  if (!glide.frame) glide.frame = requestAnimationFrame(glideStep);
}

// ---- the search list view ----

function openSearchList(query) {
  if (!query) return;
  const el = searchEl;
  setText(el.title, 'Spotify Search');
  el.view.dataset.q = query;
  setText(el.sub, 'Searching…');
  el.list.replaceChildren();
  el.empty.hidden = true;
  if (typeof closeLiked === 'function') closeLiked();
  if (typeof closePlaylists === 'function') closePlaylists();
  document.body.classList.add('library-open');
  el.view.classList.add('open');
  el.view.setAttribute('aria-hidden', 'false');
  clearTimeout(library.focusTimer);
  library.focusTimer = setTimeout(() => {
    if (el.view.classList.contains('open')) el.back.focus();
  }, LIBRARY_FOCUS_DELAY);
  loadSearchList(query);
}

async function loadSearchList(query) {
  let data;
  if (lastSearch.q === query) {
    data = { results: lastSearch.results, source: lastSearch.source, error: '' };
  } else {
    try {
      data = searchReply(await libFetchJson('/api/search?q=' + encodeURIComponent(query)));
    } catch (err) {
      data = { results: [], source: '', error: 'Search is unavailable right now.' };
    }
  }
  if (searchEl.view.dataset.q !== query) return;
  renderSearchList(data);
}

function searchRow(item) {
  const row = document.createElement('div');
  row.className = 'likedSong searchRow';
  row.tabIndex = 0;
  const meta = document.createElement('div');
  meta.className = 'likedMeta';
  const title = document.createElement('strong');
  title.textContent = libText(item.title) || 'Unknown track';
  const artist = document.createElement('span');
  artist.textContent = libText(item.artist);
  meta.append(title, artist);
  const album = document.createElement('span');
  album.className = 'likedAlbum';
  album.textContent = libText(item.album);
  const play = document.createElement('button');
  play.type = 'button';
  play.className = 'unlike searchPlay';
  play.textContent = '▶';
  play.title = hasUri(item) ? 'Play in Spotify' : 'Find in Spotify';
  play.setAttribute('aria-label', play.title);
  const img = resultPicture(item);
  img.className = 'likedArt';
  row.append(img, meta, album, play);
  searchItems.set(row, item);
  return row;
}

function renderSearchList(data) {
  const el = searchEl;
  const results = Array.isArray(data.results) ? data.results : [];
  const n = results.length;
  const source = libText(data.source);
  let sub = n + (n === 1 ? ' song' : ' songs');
  if (source === 'Spotify') sub += ' · straight from Spotify';
  else sub += ' · matched across ' + (source || 'music catalogues') + ' · ▶ plays it in Spotify';
  setText(el.sub, sub);
  el.empty.hidden = n !== 0;
  setText(el.emptyText, libText(data.error) || SEARCH_LIST_EMPTY_TEXT);
  el.list.hidden = n === 0;
  el.list.replaceChildren(...results.map(searchRow));
  el.list.scrollTop = 0;
}

function closeSearchList() {
  hideLibraryView(searchEl.view);
}

function openSearchInApp() {
  const query = searchEl.view.dataset.q || '';
  if (!query) return;
  libToast('Searching Spotify for “' + query + '”…');
  libCommand('/api/open-search?q=' + encodeURIComponent(query)).catch(() => {});
}

(function wireSearch() {
  const el = searchEl;
  if (!el.form || !el.strip) return;
  el.form.addEventListener('submit', submitSearch);
  el.input.addEventListener('input', () => {
    if (state.searchMode && !el.input.value.trim()) leaveSearchMode();
  });
  el.strip.addEventListener('wheel', stripWheel, { passive: false });
  el.strip.addEventListener('pointerdown', () => {
    glide.target = el.strip.scrollLeft;
  });
  el.strip.addEventListener('click', (event) => {
    const card = event.target.closest('.result');
    if (!card) return;
    if (card.classList.contains('spotifySearchCard')) {
      openSearchList(card.dataset.q || '');
      return;
    }
    const item = searchItems.get(card);
    if (item) openResult(item);
  });
  if (el.view) {
    el.back.addEventListener('click', closeSearchList);
    el.openApp.addEventListener('click', openSearchInApp);
    el.list.addEventListener('click', (event) => {
      const row = event.target.closest('.searchRow');
      const item = row && searchItems.get(row);
      if (item) playSearchResult(item);
    });
    el.list.addEventListener('keydown', (event) => {
      if (event.key !== 'Enter' || !event.target.classList.contains('searchRow')) return;
      const item = searchItems.get(event.target);
      if (!item) return;
      event.preventDefault();
      playSearchResult(item);
    });
  }
})();

// ==== up-next popup ====
const UPNEXT_MIN_LENGTH = 25;
const UPNEXT_SHOW_LEFT = 10;
const UPNEXT_LAST_MOMENT = 0.6;
const UPNEXT_BACK_LEFT = 12;
const UPNEXT_REVEAL_MS = 5200;
const UPNEXT_EXIT_MS = 320;
const UPNEXT_INSET = 16;
const UPNEXT_ROOM = 14;
const UPNEXT_NEAR = 12;
const UPNEXT_MIN_LINE = 120;

const upNextCanvas = document.getElementById('upNextArt');
const upNext = {
  el: document.getElementById('upNext'),
  phase: 0,
  key: '',
  hideT: 0,
  ctx: upNextCanvas ? upNextCanvas.getContext('2d') : null,
};

const upNextEl = {
  card: upNext.el && upNext.el.querySelector('.upNextCard'),
  kicker: document.getElementById('upNextKicker'),
  title: document.getElementById('upNextTitle'),
  sub: document.getElementById('upNextSub'),
  player: document.querySelector('.player'),
  trackCopy: document.getElementById('trackCopy'),
  lines: [
    document.querySelector('.trackZone .eyebrow'),
    document.getElementById('title'),
    document.getElementById('artist'),
  ].filter(Boolean),
  // The track copy's size right after the last placement: a size observer
  // that fires for our own line shortening must not place again.
  placedSize: '',
};

function upNextEnabled() {
  const prefs = window.quillmerePrefs;
  return !(prefs && prefs.upNext === false);
}

function upNextAccount() {
  if (typeof accountUsable === 'function') return !!accountUsable();
  const account = window.quillmereSpotify;
  return !!(account && account.connected && !account.blocked);
}

function upNextDraw(source, sw, sh) {
  const ctx = upNext.ctx;
  if (!ctx) return;
  const canvas = ctx.canvas;
  const side = Math.min(sw, sh);
  ctx.clearRect(0, 0, canvas.width, canvas.height);
  ctx.imageSmoothingEnabled = true;
  ctx.imageSmoothingQuality = 'high';
  ctx.drawImage(source, (sw - side) / 2, (sh - side) / 2, side, side, 0, 0, canvas.width, canvas.height);
}

function upNextArt() {
  const ctx = upNext.ctx;
  const cover = document.getElementById('cover');
  if (!ctx || !cover || !cover.width || !cover.height) return;
  try {
    ctx.clearRect(0, 0, ctx.canvas.width, ctx.canvas.height);
    ctx.imageSmoothingEnabled = true;
    ctx.imageSmoothingQuality = 'high';
    ctx.drawImage(cover, 0, 0, ctx.canvas.width, ctx.canvas.height);
  } catch (err) { /* the popup keeps what it showed */ }
}

function upNextFreeLines() {
  for (const line of upNextEl.lines) {
    if (line.style.maxWidth) line.style.maxWidth = '';
  }
}

function upNextPut() {
  const el = upNext.el;
  const card = upNextEl.player.getBoundingClientRect();
  const width = el.offsetWidth;
  const left = Math.round(Math.max(card.left + UPNEXT_INSET, card.right - width - UPNEXT_INSET));
  const top = Math.round(card.top + UPNEXT_INSET);
  el.style.left = left + 'px';
  el.style.top = top + 'px';
  return { left, top, right: left + width, bottom: top + el.offsetHeight };
}

function upNextBeside(line, box) {
  const r = line.getBoundingClientRect();
  return r.height > 0 && r.bottom > box.top && r.top < box.bottom && r.right > box.left - UPNEXT_NEAR;
}

function placeUpNext() {
  const el = upNext.el;
  if (!el || el.hidden || !upNextEl.player) return;
  upNextFreeLines();
  el.classList.remove('compact');
  let box = upNextPut();
  if (upNextEl.lines.some((line) => upNextBeside(line, box))) {
    el.classList.add('compact');
    box = upNextPut();
  }
  for (const line of upNextEl.lines) {
    if (!upNextBeside(line, box)) continue;
    const room = Math.round(box.left - UPNEXT_ROOM - line.getBoundingClientRect().left);
    line.style.maxWidth = Math.max(UPNEXT_MIN_LINE, room) + 'px';
  }
  const copy = upNextEl.trackCopy;
  upNextEl.placedSize = copy ? copy.offsetWidth + 'x' + copy.offsetHeight : '';
}

function upNextHide() {
  if (upNext.phase === 0) return;
  const el = upNext.el;
  upNext.phase = 0;
  clearTimeout(upNext.hideT);
  el.classList.add('out');
  upNext.hideT = setTimeout(() => {
    el.hidden = true;
    el.classList.remove('out', 'reveal', 'in');
    upNextFreeLines();
  }, UPNEXT_EXIT_MS);
}

function upNextShow(left) {
  const el = upNext.el;
  upNext.key = state.lastKey;
  upNext.phase = 1;
  clearTimeout(upNext.hideT);
  upNextArt();
  setText(upNextEl.title, 'Next song');
  setText(upNextEl.kicker, 'UP NEXT IN ' + Math.ceil(left) + 'S');
  setText(upNextEl.sub, upNextAccount() ? 'after ' + libText(state.title) : 'Name appears when it starts');
  el.style.setProperty('--left', left.toFixed(2) + 's');
  el.classList.remove('out', 'reveal', 'in', 'known');
  el.hidden = false;
  placeUpNext();
  void el.offsetWidth;
  el.classList.add('in');
  upNextLoadNext(upNext.key);
}

function upNextTick(position) {
  if (!upNext.el) return;
  if (!upNextEnabled()) {
    upNextHide();
    return;
  }
  const left = state.length - position;
  if (upNext.phase === 0) {
    if (state.playing && state.length > UPNEXT_MIN_LENGTH && left <= UPNEXT_SHOW_LEFT &&
        left > UPNEXT_LAST_MOMENT && upNext.key !== state.lastKey) {
      upNextShow(left);
    }
    return;
  }
  if (upNext.phase !== 1) return;
  if (left > UPNEXT_BACK_LEFT) {
    upNextHide();
    return;
  }
  setText(upNextEl.kicker, 'UP NEXT IN ' + Math.max(1, Math.ceil(left)) + 'S');
}

async function upNextLoadNext(key) {
  if (!upNextAccount()) return;
  let item = null;
  try {
    const reply = await libFetchJson('/api/spotify/next');
    if (reply && reply.ok) item = reply.item;
  } catch (err) {
    return;
  }
  if (!isEntry(item) || upNext.phase !== 1 || upNext.key !== key) return;
  setText(upNextEl.title, libText(item.title) || 'Next song');
  setText(upNextEl.sub, libText(item.artist));
  upNext.el.classList.add('known');
  placeUpNext();
  const art = safeArt(item.art);
  if (!art || typeof loadCoverBitmap !== 'function') return;
  let bitmap = null;
  try {
    bitmap = await loadCoverBitmap(art);
    if (upNext.phase === 1 && upNext.key === key) upNextDraw(bitmap, bitmap.width, bitmap.height);
  } catch (err) {
    /* the copied cover stays */
  } finally {
    if (bitmap && typeof bitmap.close === 'function') bitmap.close();
  }
}

function upNextTrackChanged(snapshot) {
  upNext.key = '';
  if (upNext.phase !== 1) return;
  const snap = isEntry(snapshot) ? snapshot : {};
  upNext.phase = 2;
  setText(upNextEl.kicker, 'NOW PLAYING');
  setText(upNextEl.title, libText(snap.title) || 'Next song');
  setText(upNextEl.sub, libText(snap.artist));
  upNext.el.classList.add('reveal', 'known');
  upNextArt();
  placeUpNext();
  clearTimeout(upNext.hideT);
  upNext.hideT = setTimeout(upNextHide, UPNEXT_REVEAL_MS);
}

(function wireUpNext() {
  const el = upNext.el;
  if (!el) return;
  el.addEventListener('click', upNextHide);
  window.addEventListener('resize', () => {
    if (upNext.phase !== 0) placeUpNext();
  });
  if (upNextEl.trackCopy && typeof ResizeObserver === 'function') {
    new ResizeObserver(() => {
      const copy = upNextEl.trackCopy;
      if (upNext.phase === 0 || copy.offsetWidth + 'x' + copy.offsetHeight === upNextEl.placedSize) return;
      placeUpNext();
    }).observe(upNextEl.trackCopy);
  }
})();
