'use strict';
/* The page's main script. Sections below are kept in this order; each one
   adds its own handlers at load. Code in one section reaches another only
   through function declarations (hoisted), never through another section's
   top-level const/let while the script is still loading. */

// ==== core: shared helpers, state, boot rules, player view, look and effects ====

// ---- shared helpers ----

function $(selector) { return document.querySelector(selector); }
function $$(selector) { return Array.from(document.querySelectorAll(selector)); }

function clamp(value, low, high) { return Math.min(high, Math.max(low, value)); }

// Whole minutes and two-digit seconds, no hours field: 3725 reads 62:05.
function fmt(seconds) {
  let s = Number(seconds);
  if (!Number.isFinite(s)) s = 0;
  s = Math.max(0, Math.floor(s));
  const rest = s % 60;
  return Math.floor(s / 60) + ':' + (rest < 10 ? '0' : '') + rest;
}

// The engine keeps every style and layout object a write invalidates for a
// long time, so texts and classes are written only when they change. What we
// wrote is remembered on the element; an element goes through these always
// or never.
const writtenTexts = new WeakMap();
const writtenFlags = new WeakMap();

function setText(element, text) {
  const value = String(text);
  if (!element || writtenTexts.get(element) === value) return;
  writtenTexts.set(element, value);
  const only = element.childNodes.length === 1 ? element.firstChild : null;
  if (only && only.nodeType === Node.TEXT_NODE) only.data = value;
  else element.textContent = value;
}

function setFlag(element, className, on) {
  const value = !!on;
  if (!element) return;
  let flags = writtenFlags.get(element);
  if (!flags) {
    flags = new Map();
    writtenFlags.set(element, flags);
  }
  if (flags.get(className) === value) return;
  flags.set(className, value);
  element.classList.toggle(className, value);
}

// Snapshot members: a missing or wrong-kind text is empty, a missing or
// wrong-kind number is 0.
function snapText(value) {
  if (typeof value === 'string') return value;
  if (typeof value === 'number' && Number.isFinite(value)) return String(value);
  return '';
}

function snapNumber(value) {
  const n = typeof value === 'string' && value.trim() !== '' ? Number(value) : value;
  return typeof n === 'number' && Number.isFinite(n) ? n : 0;
}

// ---- state and the element table ----

const state = {
  running: false,
  playing: false,
  title: '',
  artist: '',
  album: '',
  url: '',
  cover: '',
  lyrics: '',
  length: 0,
  position: 0,
  stamp: performance.now(),
  volume: 0.5,
  seeking: false,
  preview: 0,
  lastKey: '',
  pollBusy: false,
  volumeBusy: false,
  likes: [],
  playlists: [],
  lastMotionIndex: -1,
  searchMode: false,
};

function byId(id) { return document.getElementById(id); }

// Looked up once: the page never replaces these elements.
const ui = {
  root: document.documentElement,
  title: byId('title'),
  artist: byId('artist'),
  playState: byId('playState'),
  albumName: byId('albumName'),
  aboutArtist: byId('aboutArtist'),
  aboutCopy: byId('aboutCopy'),
  lyricsTitle: byId('lyricsTitle'),
  lyricsBody: byId('lyricsBody'),
  creditArtist: byId('creditArtist'),
  creditAlbum: byId('creditAlbum'),
  likeCurrent: byId('likeCurrent'),
  volumeSlider: byId('volumeSlider'),
  trackCopy: byId('trackCopy'),
  ghost: byId('ghost'),
  fill: byId('fill'),
  player: $('.player'),
  pill: byId('spotifyStatus'),
  statusMain: byId('statusMain'),
  statusHint: byId('statusHint'),
  lyricCard: $('.lyricCard'),
  coverWrap: $('.coverWrap'),
  // Also written often by this section.
  trackZone: $('.trackZone'),
  artZone: $('.artZone'),
  timeline: byId('timeline'),
  fillGlow: byId('fillGlow'),
  thumb: byId('thumb'),
  seekRipple: byId('seekRipple'),
  elapsed: byId('elapsed'),
  duration: byId('duration'),
  motionBars: byId('motionBars'),
  motionCursor: byId('motionCursor'),
  cover: byId('cover'),
  controls: $('.controls'),
  playBtn: byId('playBtn'),
  toast: byId('toast'),
  accountMenu: byId('accountMenu'),
  accountMenuName: byId('accountMenuName'),
  accountDisconnect: byId('accountDisconnect'),
  upNext: byId('upNext'),
};

// ---- toast ----

const TOAST_MS = 2200;
const SPOT_MARGIN = 14;
let toastTimer = 0;

function boxesMeet(a, b) {
  if (!a || !b) return false;
  return !(a.right <= b.left || a.left >= b.right || a.bottom <= b.top || a.top >= b.bottom);
}

// The free spots for a w × h toast inside the player card, by name.
function playerSpots(w, h) {
  const P = ui.player.getBoundingClientRect();
  const T = ui.trackZone.getBoundingClientRect();
  const A = ui.coverWrap.getBoundingClientRect();
  const Z = ui.artZone.getBoundingClientRect();
  const m = SPOT_MARGIN;
  const rightX = P.right - w - 26;
  const artX = Math.max(P.left + 10, Z.left + (Z.width - w) / 2);
  const artFits = artX + w <= T.left - 6;
  const belowY = P.bottom - h - m;
  return {
    above: { x: rightX, y: P.top + m, fits: P.top + m + h <= T.top - 8 },
    aboveArt: { x: artX, y: P.top + m, fits: artFits && P.top + m + h <= A.top - 6 },
    below: { x: rightX, y: belowY, fits: belowY >= T.bottom + 8 },
    underArt: { x: artX, y: belowY, fits: artFits && belowY >= A.bottom + 6 },
    overArt: { x: artX, y: A.bottom - h - 6, fits: artFits },
  };
}

function pickSpot(w, h, order, avoid) {
  const spots = playerSpots(w, h);
  for (const name of order) {
    const spot = spots[name];
    if (!spot || !spot.fits) continue;
    const box = { left: spot.x, top: spot.y, right: spot.x + w, bottom: spot.y + h };
    if (avoid && boxesMeet(box, avoid)) continue;
    return spot;
  }
  return null;
}

// The up-next card's box while the popup shows, else null.
function upNextBox() {
  try {
    if (typeof upNext === 'undefined' || !upNext || !upNext.el) return null;
    if (upNext.phase === 0 || upNext.el.hidden) return null;
    const card = upNext.el.querySelector('.upNextCard') || upNext.el;
    return card.getBoundingClientRect();
  } catch (err) {
    return null;
  }
}

function toast(text) {
  const box = ui.toast;
  if (!box) return;
  box.textContent = String(text);
  try {
    const w = box.offsetWidth;
    const h = box.offsetHeight;
    const body = document.body.classList;
    let x = (window.innerWidth - w) / 2;
    let y = 4;
    if (!body.contains('library-open') && !body.contains('settings-open')) {
      const spot = pickSpot(w, h, ['above', 'aboveArt', 'below', 'underArt', 'overArt'], upNextBox());
      if (spot) {
        x = spot.x;
        y = spot.y;
      }
    }
    box.style.left = Math.round(x) + 'px';
    box.style.top = Math.round(y) + 'px';
  } catch (err) {
    // Shown at its last place.
  }
  box.classList.add('show');
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => box.classList.remove('show'), TOAST_MS);
}

// ---- page-wide rules: Escape, wheel, visibility, collection, leaving ----

function viewOpen(view) {
  return !!view && (view.classList.contains('open') || view.getAttribute('aria-hidden') === 'false');
}

function accountMenuOpen() {
  return !!ui.accountMenu && !ui.accountMenu.hidden;
}

document.addEventListener('keydown', (event) => {
  if (event.key !== 'Escape' || event.defaultPrevented) return;
  if (accountMenuOpen()) {
    hideAccountMenu();
    return;
  }
  if (viewOpen(byId('searchListView'))) {
    if (typeof closeSearchList === 'function') closeSearchList();
    return;
  }
  if (viewOpen(byId('likedView'))) {
    if (typeof closeLiked === 'function') closeLiked();
    return;
  }
  if (viewOpen(byId('playlistView'))) {
    if (typeof closePlaylists === 'function') closePlaylists();
  }
});

// The document never scrolls; only these pools take the wheel.
const SCROLL_POOLS = '.settingsView, .results, .detailScroller, .likedList, .playlistLibraryList, .lyricCard p';
document.addEventListener('wheel', (event) => {
  const target = event.target;
  if (target && target.closest && target.closest(SCROLL_POOLS)) return;
  event.preventDefault();
}, { capture: true, passive: false });

function syncVisibility() {
  setFlag(ui.root, 'app-hidden', document.hidden);
  if (!document.hidden) wakeClock();
}
document.addEventListener('visibilitychange', syncVisibility);

// The engine reclaims short-lived style and layout objects poorly on its own;
// the window starts it with a collection function exposed for this.
const GC_INTERVAL_MS = 20000;
if (typeof window.gc === 'function') {
  setInterval(() => {
    try { window.gc(); } catch (err) { /* the engine declined; try next time */ }
  }, GC_INTERVAL_MS);
}

window.addEventListener('pagehide', () => triggerBlackout());

// ---- the player: requests ----

async function readReply(response) {
  try {
    const data = await response.json();
    return data && typeof data === 'object' ? data : null;
  } catch (err) {
    return null;
  }
}

// A command: POST with its parameters in the query. Rejects when the service
// cannot be reached or has not answered within `limitMs`; resolves to the
// reply object, or null when unreadable.
async function sendCommand(path, limitMs) {
  const abort = limitMs > 0 ? new AbortController() : null;
  const timer = abort ? setTimeout(() => abort.abort(), limitMs) : 0;
  try {
    const response = await fetch(path, { method: 'POST', cache: 'no-store', signal: abort ? abort.signal : undefined });
    return await readReply(response);
  } finally {
    clearTimeout(timer);
  }
}

// A snapshot asked for before the last volume change was sent carries the
// old volume; it must not pull the slider back.
let volumeSettledAt = -Infinity;
let staleVolume = false;

async function poll() {
  if (state.pollBusy) return;
  state.pollBusy = true;
  const asked = performance.now();
  try {
    const response = await fetch('/api/state', { cache: 'no-store' });
    const snapshot = await response.json();
    if (snapshot && typeof snapshot === 'object' && !Array.isArray(snapshot)) {
      staleVolume = asked < volumeSettledAt;
      applyTrack(snapshot);
    }
  } catch (err) {
    // The last state stays on screen; the next poll tries again.
  } finally {
    staleVolume = false;
    state.pollBusy = false;
  }
}

// ---- the player: applying a snapshot ----

const DRIFT_LIMIT = 2.2;
const DRIFT_SHARE = 0.08;
const ZERO_GUARD = 2;
const SWAP_DELAY_MS = 90;
const ENTER_MS = 360;
const SWAP_SEEKING_MS = 320;
const END_WINDOW_MS = 2600;
const END_DELAY_MS = 120;
const END_SECOND_MS = 450;
const CLOCK_TICK_MS = 250;
// After next or previous the old track waits for the new one; when none comes
// (the command failed, or previous restarted the same song) it comes back.
const LEAVE_GUARD_MS = 1600;

const timers = {};

function trackKey(snapshot) {
  return snapText(snapshot.title) + '|' + snapText(snapshot.artist);
}

function applyTrack(snapshot) {
  const now = performance.now();
  const playing = snapText(snapshot.status).toLowerCase() === 'playing';
  const key = trackKey(snapshot);
  const changed = state.lastKey !== '' && state.lastKey !== key;

  syncPosition(snapshot.position, now, playing, changed);

  state.running = snapshot.running === true;
  state.playing = playing;
  state.length = Math.max(0, snapNumber(snapshot.duration));
  state.url = snapText(snapshot.url);
  state.title = snapText(snapshot.title);
  state.artist = snapText(snapshot.artist);
  state.album = snapText(snapshot.album);
  state.lyrics = snapText(snapshot.lyrics);
  state.lastKey = key;

  if (snapshot.volume !== undefined && !state.volumeBusy && !staleVolume) setVolumeUI(snapshot.volume);

  setFlag(ui.player, 'playing', state.playing);
  state.polled = true;
  renderStatusPill();

  const ad = snapshot.ad === true;
  let eyebrow = 'SPOTIFY NOT CONNECTED';
  if (state.running && ad) eyebrow = 'ADVERTISEMENT';
  else if (state.running && state.playing) eyebrow = 'NOW PLAYING';
  else if (state.running) eyebrow = 'PAUSED';
  setText(ui.playState, eyebrow);
  setText(ui.albumName, state.album || 'DESKTOP SESSION');

  state.ad = ad;
  syncCover(snapshot, changed);

  if (changed) swapTrack(snapshot);
  else if (!timers.swap) writeTrack(snapshot);

  scheduleEndPoll();
  if (ui.upNext) ui.upNext.classList.toggle('paused', !state.playing);
  updateDetails(snapshot);
  if (typeof refreshLikeButton === 'function') refreshLikeButton();
  wakeClock();
}

function writeTrack(snapshot) {
  const before = ui.title.textContent + '\n' + ui.artist.textContent;
  setText(ui.title, snapText(snapshot.title) || 'Ready when you are');
  setText(ui.artist, snapText(snapshot.artist) || 'Start Spotify and play something');
  // The popup was placed against the old lines; a longer title that still
  // fits on one line does not resize the track copy, so place it again here.
  if (upNext.phase !== 0 && ui.title.textContent + '\n' + ui.artist.textContent !== before) placeUpNext();
}

function clearLeaving() {
  clearTimeout(timers.leaveGuard);
  timers.leaveGuard = 0;
}

function swapTrack(snapshot) {
  clearLeaving();
  fxCoverRing();
  if (typeof upNextTrackChanged === 'function') upNextTrackChanged(snapshot);
  setFlag(ui.trackCopy, 'enter', false);
  setFlag(ui.trackCopy, 'leave', true);
  setFlag(ui.coverWrap, 'changing', true);
  ui.ghost.style.setProperty('--ghost', '1');
  setFlag(ui.timeline, 'seeking', true);
  clearTimeout(timers.swap);
  timers.swap = setTimeout(() => {
    timers.swap = 0;
    // The newest texts, should another snapshot have come meanwhile.
    writeTrack({ title: state.title, artist: state.artist });
    setFlag(ui.timeline, 'trackReset', true);
    setFlag(ui.motionCursor, 'trackReset', true);
    const pos = currentPos(performance.now());
    setProgress(state.length > 0 ? (pos / state.length) * 100 : 0, false, true);
    requestAnimationFrame(() => requestAnimationFrame(() => {
      setFlag(ui.timeline, 'trackReset', false);
      setFlag(ui.motionCursor, 'trackReset', false);
    }));
    setFlag(ui.trackCopy, 'leave', false);
    setFlag(ui.trackCopy, 'enter', true);
    setFlag(ui.coverWrap, 'changing', false);
    clearTimeout(timers.enter);
    timers.enter = setTimeout(() => setFlag(ui.trackCopy, 'enter', false), ENTER_MS);
    clearTimeout(timers.swapSeeking);
    timers.swapSeeking = setTimeout(() => setFlag(ui.timeline, 'seeking', false), SWAP_SEEKING_MS);
  }, SWAP_DELAY_MS);
}

// After next or previous: the track copy and cover leave until a snapshot
// brings another track (or the guard gives up and brings them back).
function leaveTrack() {
  setFlag(ui.trackCopy, 'enter', false);
  setFlag(ui.trackCopy, 'leave', true);
  setFlag(ui.coverWrap, 'changing', true);
  setFlag(ui.timeline, 'seeking', true);
  // The fill is drawn by a scale, so the width it shows is its share.
  ui.ghost.style.setProperty('--ghost', String(Math.max(0, progressShown) / 100));
  setProgress(0, true);
  const key = state.lastKey;
  clearLeaving();
  timers.leaveGuard = setTimeout(() => {
    timers.leaveGuard = 0;
    if (state.lastKey !== key || timers.swap) return;
    setFlag(ui.trackCopy, 'leave', false);
    setFlag(ui.coverWrap, 'changing', false);
    setFlag(ui.timeline, 'seeking', false);
    const pos = currentPos(performance.now());
    setProgress(state.length > 0 ? (pos / state.length) * 100 : 0, true);
  }, LEAVE_GUARD_MS);
}

// ---- the player: position model and clock ----

function currentPos(now) {
  if (state.seeking) return state.preview;
  if (!(state.length > 0)) return 0;
  const at = now === undefined ? performance.now() : now;
  const moved = state.playing ? (at - state.stamp) / 1000 : 0;
  return clamp(state.position + moved, 0, state.length);
}

function syncPosition(reported, now, reportedPlaying, changed) {
  const r = Math.max(0, snapNumber(reported));
  if (changed || !state.running || !(state.length > 0)) {
    state.position = r;
  } else {
    const predicted = currentPos(now);
    if (!reportedPlaying) {
      state.position = r;
    } else if (r === 0 && predicted > ZERO_GUARD) {
      // A failed position read reports 0; it must not throw the bar back.
      state.position = predicted;
    } else {
      const drift = r - predicted;
      state.position = Math.abs(drift) > DRIFT_LIMIT ? r : predicted + DRIFT_SHARE * drift;
    }
  }
  state.stamp = now;
}

let clockTimer = 0;

function renderClock() {
  clockTimer = 0;
  const pos = currentPos(performance.now());
  const pct = state.length > 0 ? (pos / state.length) * 100 : 0;
  if (!state.seeking) setProgress(pct, false, true);
  setText(ui.elapsed, fmt(pos));
  setText(ui.duration, fmt(state.length));
  if (typeof upNextTick === 'function') upNextTick(pos);
  if (state.playing && !state.seeking && !document.hidden) clockTimer = setTimeout(renderClock, CLOCK_TICK_MS);
}

function wakeClock() {
  if (!clockTimer) clockTimer = setTimeout(renderClock, 0);
}

function scheduleEndPoll() {
  clearTimeout(timers.end);
  timers.end = 0;
  if (!state.playing || !(state.length > 0)) return;
  const left = (state.length - currentPos(performance.now())) * 1000;
  if (!(left > 0 && left < END_WINDOW_MS)) return;
  timers.end = setTimeout(() => {
    timers.end = 0;
    poll();
    timers.endSecond = setTimeout(poll, END_SECOND_MS);
  }, left + END_DELAY_MS);
}

// ---- the player: timeline ----

const SEEK_JUMP_MS = 560;
const SEEK_ANIM_MS = 620;
let progressShown = -1;
let PROGRESS_STEP = 0.1;
let timelineWidth = 0;
let barsWidth = 0;
const writtenProps = new WeakMap();

// Custom properties read by transforms, written only when they change.
function writeProp(element, name, value) {
  if (!element) return;
  let props = writtenProps.get(element);
  if (!props) {
    props = new Map();
    writtenProps.set(element, props);
  }
  if (props.get(name) === value) return;
  props.set(name, value);
  element.style.setProperty(name, value);
}

function setProgress(percent, jump, force) {
  const p = clamp(Number(percent) || 0, 0, 100);
  if (jump) {
    setFlag(ui.timeline, 'seekJump', true);
    setFlag(ui.motionCursor, 'seekJump', true);
    clearTimeout(timers.jump);
    timers.jump = setTimeout(() => {
      setFlag(ui.timeline, 'seekJump', false);
      setFlag(ui.motionCursor, 'seekJump', false);
    }, SEEK_JUMP_MS);
  }
  if (jump || force || Math.abs(p - progressShown) >= PROGRESS_STEP || (p === 0 && progressShown !== 0)) {
    progressShown = p;
    placeProgress();
  }
  updateMotion(p);
}

function placeProgress() {
  const f = Math.max(0, progressShown) / 100;
  writeProp(ui.timeline, '--progress', (f * 100).toFixed(4));
  writeProp(ui.fill, '--p', f.toFixed(5));
  const px = (f * timelineWidth).toFixed(2) + 'px';
  writeProp(ui.thumb, '--px', px);
  writeProp(ui.fillGlow, '--px', px);
  writeProp(ui.motionCursor, '--px', (f * barsWidth).toFixed(2) + 'px');
  const whole = String(Math.round(f * 100));
  if (ui.timeline.getAttribute('aria-valuenow') !== whole) ui.timeline.setAttribute('aria-valuenow', whole);
}

if (typeof ResizeObserver === 'function' && ui.trackZone) {
  new ResizeObserver(() => {
    const tw = ui.timeline.clientWidth;
    const bw = ui.motionBars.clientWidth;
    if (tw === timelineWidth && bw === barsWidth) return;
    timelineWidth = tw;
    barsWidth = bw;
    PROGRESS_STEP = 100 / Math.max(200, tw * (window.devicePixelRatio || 1));
    placeProgress();
  }).observe(ui.trackZone);
}

// ---- the player: pointer seeking ----

function animateSeek(percent, x) {
  ui.ghost.style.setProperty('--ghost', String(Math.max(0, progressShown) / 100));
  setFlag(ui.timeline, 'seeking', true);
  ui.seekRipple.style.setProperty('--x', x.toFixed(1) + 'px');
  ui.seekRipple.classList.remove('go');
  void ui.seekRipple.offsetWidth;
  ui.seekRipple.classList.add('go');
  setProgress(percent, true);
  clearTimeout(timers.seekAnim);
  timers.seekAnim = setTimeout(() => setFlag(ui.timeline, 'seeking', false), SEEK_ANIM_MS);
}

function seekPreview(event, jump) {
  const box = ui.timeline.getBoundingClientRect();
  const x = event.clientX - box.left;
  const ratio = box.width > 0 ? clamp(x / box.width, 0, 1) : 0;
  state.preview = ratio * state.length;
  if (jump) animateSeek(ratio * 100, clamp(x, 0, box.width));
  else setProgress(ratio * 100, false, false);
  setText(ui.elapsed, fmt(state.preview));
}

// Spotify's seek runs under a 3 s limit and may be tried once more.
const SEEK_LIMIT_MS = 8000;

// `confirmed` is the model before the target was shown: where Spotify was
// last known to be, at its moment. A seek that did not happen goes back
// there, moved on by the time since, rather than staying where Spotify
// never went.
async function sendSeek(target, confirmed) {
  let done = false;
  try {
    const reply = await sendCommand('/api/seek?seconds=' + encodeURIComponent(String(Math.round(target * 1000) / 1000)), SEEK_LIMIT_MS);
    if (!reply || reply.ok !== true) {
      toast(reply && reply.message ? reply.message : 'Seek failed');
    } else {
      done = true;
      state.position = target;
      state.stamp = performance.now();
    }
  } catch (err) {
    toast('Seek failed');
  }
  if (!done && !state.seeking) {
    state.position = confirmed.position;
    state.stamp = confirmed.stamp;
    const pos = currentPos(performance.now());
    setProgress(state.length > 0 ? (pos / state.length) * 100 : 0, true);
  }
  wakeClock();
  setTimeout(poll, 350);
}

ui.timeline.addEventListener('pointerdown', (event) => {
  if (!(state.length > 0)) return;
  if (event.pointerType === 'mouse' && event.button !== 0) return;
  state.seeking = true;
  try { ui.timeline.setPointerCapture(event.pointerId); } catch (err) { /* moves still arrive */ }
  seekPreview(event, true);
  wakeClock();
});

ui.timeline.addEventListener('pointermove', (event) => {
  if (state.seeking) seekPreview(event, false);
});

ui.timeline.addEventListener('pointerup', (event) => {
  if (!state.seeking) return;
  if (!(state.length > 0)) {
    state.seeking = false;
    wakeClock();
    return;
  }
  seekPreview(event, false);
  const target = state.preview;
  const confirmed = { position: state.position, stamp: state.stamp };
  // The bar stays where it was let go until the service has moved Spotify.
  state.position = target;
  state.stamp = performance.now();
  state.seeking = false;
  sendSeek(target, confirmed);
});

ui.timeline.addEventListener('pointercancel', () => {
  if (!state.seeking) return;
  state.seeking = false;
  wakeClock();
});

// ---- the player: transport and volume ----

async function control(cmd) {
  let reply;
  try {
    reply = await sendCommand('/api/control?cmd=' + encodeURIComponent(cmd));
  } catch (err) {
    toast('Could not reach Spotify');
    return;
  }
  if (!reply || reply.ok !== true) toast(reply && reply.message ? reply.message : 'Spotify did not accept that command');
  if (cmd === 'next' || cmd === 'previous') leaveTrack();
  setTimeout(poll, 180);
}

function restartClass(element, className, ms, key) {
  element.classList.remove(className);
  void element.offsetWidth;
  element.classList.add(className);
  clearTimeout(timers[key]);
  timers[key] = setTimeout(() => element.classList.remove(className), ms);
}

ui.controls.addEventListener('click', (event) => {
  const button = event.target.closest('[data-cmd]');
  if (!button || !ui.controls.contains(button)) return;
  if (button === ui.playBtn) restartClass(ui.playBtn, 'tap', 480, 'tap');
  control(button.dataset.cmd);
});

let volumeWritten = -1;

function setVolumeUI(v) {
  const value = typeof v === 'number' && Number.isFinite(v) ? clamp(v, 0, 1) : 0;
  state.volume = value;
  const pct = Math.round(value * 100);
  if (pct !== volumeWritten) {
    volumeWritten = pct;
    ui.root.style.setProperty('--volume', String(pct));
  }
  if (!state.volumeBusy && Number(ui.volumeSlider.value) !== pct) ui.volumeSlider.value = String(pct);
}

async function sendVolume() {
  timers.volume = 0;
  const value = Number(ui.volumeSlider.value) / 100;
  try {
    const reply = await sendCommand('/api/volume?value=' + encodeURIComponent(String(value)));
    if (!reply || reply.ok !== true) toast(reply && reply.message ? reply.message : 'Volume change failed');
  } catch (err) {
    toast('Volume change failed');
  }
  volumeSettledAt = performance.now();
  if (!timers.volume) state.volumeBusy = false;
  setTimeout(poll, 120);
}

ui.volumeSlider.addEventListener('input', () => {
  state.volumeBusy = true;
  const pct = Number(ui.volumeSlider.value);
  volumeWritten = pct;
  ui.root.style.setProperty('--volume', String(pct));
  clearTimeout(timers.volume);
  timers.volume = setTimeout(sendVolume, 55);
});

ui.volumeSlider.addEventListener('change', () => {
  if (!timers.volume) state.volumeBusy = false;
});

// ---- the player: cover ----

const DEFAULT_COVER = '/icon.png';
const cover = { shown: '', wanted: '', seq: 0 };
const coverCtx = ui.cover ? ui.cover.getContext('2d') : null;

// Only pictures from the web or inline images; anything else is no artwork.
function coverAddress(value) {
  const address = snapText(value).trim();
  return /^(https?:|data:image\/)/i.test(address) ? address : '';
}

function showCover(address) {
  if (address === state.cover) return;
  state.cover = address;
  paintCover(address);
}

function syncCover(snapshot, changed) {
  if (state.ad) {
    state.noArt = 0;
    showCover(DEFAULT_COVER);
    return;
  }
  const art = coverAddress(snapshot.art);
  if (art) {
    state.noArt = 0;
    showCover(art);
    return;
  }
  // Artwork often arrives one poll after the title: keep the old cover for
  // one snapshot, never longer.
  state.noArt = changed ? 1 : (state.noArt || 0) + 1;
  if (state.noArt >= 2 || !state.cover) showCover(DEFAULT_COVER);
}

function coverPixels() {
  const css = (ui.cover && ui.cover.clientWidth) || 300;
  const px = Math.ceil((css * (window.devicePixelRatio || 1)) / 16) * 16;
  return clamp(px, 160, 1024);
}

function decodeImageElement(address) {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.decoding = 'async';
    img.onload = () => createImageBitmap(img).then(resolve, reject);
    img.onerror = () => reject(new Error('cover did not load'));
    img.src = address;
  });
}

async function loadCoverBitmap(address) {
  try {
    const response = await fetch(address);
    if (response.ok) return await createImageBitmap(await response.blob());
  } catch (err) {
    // Another origin without CORS headers, or a format only <img> decodes.
  }
  return decodeImageElement(address);
}

async function paintCover(address, force) {
  if (!coverCtx) return;
  if (address === cover.wanted && !force) return;
  cover.wanted = address;
  const seq = ++cover.seq;
  let bitmap;
  try {
    bitmap = await loadCoverBitmap(address);
  } catch (err) {
    if (seq === cover.seq) cover.wanted = cover.shown;
    return;
  }
  if (seq !== cover.seq) {
    bitmap.close();
    return;
  }
  const px = coverPixels();
  if (ui.cover.width !== px) {
    ui.cover.width = px;
    ui.cover.height = px;
  }
  const side = Math.min(bitmap.width, bitmap.height);
  coverCtx.clearRect(0, 0, px, px);
  coverCtx.imageSmoothingEnabled = true;
  coverCtx.imageSmoothingQuality = 'high';
  coverCtx.drawImage(bitmap, (bitmap.width - side) / 2, (bitmap.height - side) / 2, side, side, 0, 0, px, px);
  bitmap.close();
  cover.shown = address;
  try {
    if (typeof upNextArt === 'function' && upNext.phase === 2) upNextArt();
  } catch (err) { /* no popup */ }
}

window.addEventListener('resize', () => {
  clearTimeout(timers.coverResize);
  timers.coverResize = setTimeout(() => {
    if (cover.shown && cover.shown === cover.wanted && coverPixels() !== ui.cover.width) paintCover(cover.shown, true);
  }, 220);
});

// ---- the player: details panel ----

function updateDetails(snapshot) {
  const artist = (snapText(snapshot.artist) || 'Waiting for Spotify').trim();
  const album = (snapText(snapshot.album) || '—').trim();
  const title = snapText(snapshot.title);
  const lyrics = snapText(snapshot.lyrics).trim();
  setText(ui.aboutArtist, artist);
  if (snapshot.running === true) {
    const from = album && album !== '—' ? ' from ' + album : '';
    setText(ui.aboutCopy, artist + ' is playing now' + from +
      '. Quillmere keeps the player first, then puts track context underneath when you scroll.');
  } else {
    setText(ui.aboutCopy, 'Play something and Quillmere will build this space around the current track.');
  }
  setText(ui.lyricsTitle, title ? title + ' — Spotify lyrics' : 'Spotify lyrics');
  setText(ui.lyricsBody, lyrics ||
    'Spotify Desktop is not exposing lyrics for this track to other apps on this computer.');
  setFlag(ui.lyricCard, 'hasLyrics', !!lyrics);
  setText(ui.creditArtist, artist || '—');
  setText(ui.creditAlbum, album || '—');
}

// ---- the player: status pill and account menu ----

const REOPEN_GUARD_MS = 6000;
let pillMode = '';
let lastOpenAttempt = -Infinity;

function accountUsable() {
  const account = window.quillmereSpotify;
  return !!(account && account.connected === true && !account.blocked);
}

function renderStatusPill() {
  if (!state.polled) return;
  const off = !state.running;
  const account = !off && accountUsable();
  const mode = off ? 'off' : account ? 'account' : 'on';
  const pill = ui.pill;
  setFlag(pill, 'offline', off);
  setFlag(pill, 'on', !off);
  setFlag(pill, 'account', account);
  setText(ui.statusMain, off ? 'SPOTIFY NOT CONNECTED' : account ? 'SPOTIFY ACCOUNT CONNECTED' : 'SPOTIFY CONNECTED');
  setText(ui.statusHint, off ? 'OPEN SPOTIFY TO RECONNECT' : '');
  if (mode !== pillMode) {
    pill.disabled = mode === 'on';
    if (mode === 'off') pill.title = 'Click to open Spotify';
    else if (mode === 'account') pill.title = 'Spotify account · click to disconnect';
    else pill.removeAttribute('title');
  }
  if (pillMode === 'off' && mode !== 'off') fxOnce(pill, 'justOn', 1000);
  if (mode !== 'account') hideAccountMenu();
  pillMode = mode;
}

async function openSpotifyNow() {
  const now = performance.now();
  if (now - lastOpenAttempt < REOPEN_GUARD_MS) return;
  lastOpenAttempt = now;
  toast('Opening Spotify…');
  const failed = 'Could not open Spotify. Open it yourself to reconnect.';
  try {
    const reply = await sendCommand('/api/launch');
    if (reply && reply.message) toast(reply.message);
    else if (!reply || reply.ok !== true) toast(failed);
  } catch (err) {
    toast(failed);
  }
}

function hideAccountMenu() {
  if (ui.accountMenu && !ui.accountMenu.hidden) ui.accountMenu.hidden = true;
}

function openAccountMenu() {
  const menu = ui.accountMenu;
  if (!menu) return;
  const account = window.quillmereSpotify || {};
  setText(ui.accountMenuName, snapText(account.name) || 'your account');
  const box = ui.pill.getBoundingClientRect();
  menu.style.top = Math.round(box.bottom + 12) + 'px';
  menu.style.right = Math.round(window.innerWidth - box.right - 6) + 'px';
  menu.hidden = false;
  clearTimeout(timers.menuFocus);
  timers.menuFocus = setTimeout(() => ui.accountDisconnect && ui.accountDisconnect.focus(), 30);
}

ui.pill.addEventListener('click', () => {
  if (pillMode === 'off') {
    openSpotifyNow();
    return;
  }
  if (pillMode !== 'account') return;
  if (accountMenuOpen()) hideAccountMenu();
  else openAccountMenu();
});

// A press anywhere else closes the menu and still reaches its target.
document.addEventListener('pointerdown', (event) => {
  if (!accountMenuOpen()) return;
  if (ui.accountMenu.contains(event.target) || ui.pill.contains(event.target)) return;
  hideAccountMenu();
}, true);

if (ui.accountDisconnect) {
  ui.accountDisconnect.addEventListener('click', async () => {
    try {
      await fetch('/api/spotify/disconnect', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: '{}',
      });
    } catch (err) {
      // The refreshed account status decides what the pill shows.
    }
    hideAccountMenu();
    if (typeof refreshSpotifyStatus === 'function') {
      try { await refreshSpotifyStatus(); } catch (err) { /* the pill stays as it is */ }
    }
    toast('Spotify account disconnected');
  });
}

// ---- the look: one-shot effects ----

const fxTimers = new WeakMap();

function fxOff() {
  const prefs = window.quillmerePrefs;
  return !!prefs && prefs.motion === 'off';
}

function fxOnce(element, className, ms) {
  if (!element || fxOff()) return;
  let mine = fxTimers.get(element);
  if (!mine) {
    mine = new Map();
    fxTimers.set(element, mine);
  }
  clearTimeout(mine.get(className));
  element.classList.remove(className);
  void element.offsetWidth;
  element.classList.add(className);
  mine.set(className, setTimeout(() => {
    mine.delete(className);
    element.classList.remove(className);
  }, ms));
}

function fxCoverRing() {
  fxOnce(ui.coverWrap, 'ring', 950);
}

function fxSpawn(className, styles, ms) {
  const node = document.createElement('i');
  node.className = 'fx ' + className;
  node.setAttribute('aria-hidden', 'true');
  for (const [name, value] of Object.entries(styles || {})) node.style.setProperty(name, value);
  let timer = 0;
  const done = () => {
    clearTimeout(timer);
    node.removeEventListener('animationend', done);
    node.remove();
  };
  node.addEventListener('animationend', done);
  timer = setTimeout(done, ms);
  document.body.appendChild(node);
  return node;
}

const PRESS_TARGETS = '.transport button, .volumeControl button, #likeCurrent, .quickBtn, #likedBack, #playlistBack, #searchListBack';

// Some engines give the shorthand empty; the four corners always answer.
function cornerRadius(cs) {
  return cs.borderRadius ||
    [cs.borderTopLeftRadius, cs.borderTopRightRadius, cs.borderBottomRightRadius, cs.borderBottomLeftRadius].join(' ');
}

function fxPress(event) {
  if (fxOff()) return;
  const button = event.target && event.target.closest ? event.target.closest(PRESS_TARGETS) : null;
  if (!button) return;
  const box = button.getBoundingClientRect();
  if (!box.width) return;
  fxSpawn('fxPress', {
    left: box.left + 'px',
    top: box.top + 'px',
    width: box.width + 'px',
    height: box.height + 'px',
    'border-radius': cornerRadius(getComputedStyle(button)),
  }, 600);
}
document.addEventListener('pointerdown', fxPress, { passive: true });

function fxLikeBurst() {
  if (fxOff() || !ui.likeCurrent) return;
  const box = ui.likeCurrent.getBoundingClientRect();
  const cx = box.left + box.width / 2;
  const cy = box.top + box.height / 2;
  for (let i = 0; i < 7; i++) {
    const a = -Math.PI / 2 + (i - 3) * 0.42 + (Math.random() - 0.5) * 0.2;
    const d = 34 + 26 * Math.random();
    const heart = fxSpawn('fxHeart', {
      left: cx + 'px',
      top: cy + 'px',
      '--dx': (Math.round(Math.cos(a) * d * 10) / 10) + 'px',
      '--dy': (Math.round(Math.sin(a) * d * 10) / 10) + 'px',
      'animation-delay': (18 * i) + 'ms',
    }, 900);
    heart.textContent = '♥';
  }
}

// The cover leans towards the pointer, once per frame at most.
const tilt = { frame: 0, px: 0.5, py: 0.5 };

function drawTilt() {
  tilt.frame = 0;
  const prefs = window.quillmerePrefs;
  const k = prefs && prefs.motion === 'gentle' ? 4 : 9;
  const wrap = ui.coverWrap;
  wrap.style.setProperty('--ry', ((tilt.px - 0.5) * 2 * k).toFixed(2) + 'deg');
  wrap.style.setProperty('--rx', ((0.5 - tilt.py) * 2 * k).toFixed(2) + 'deg');
  wrap.style.setProperty('--gx', (100 * tilt.px).toFixed(1) + '%');
  wrap.style.setProperty('--gy', (100 * tilt.py).toFixed(1) + '%');
  setFlag(wrap, 'tilting', true);
}

if (ui.coverWrap) {
  ui.coverWrap.addEventListener('pointermove', (event) => {
    if (event.pointerType === 'touch' || fxOff()) return;
    const box = ui.coverWrap.getBoundingClientRect();
    if (!box.width || !box.height) return;
    tilt.px = clamp((event.clientX - box.left) / box.width, 0, 1);
    tilt.py = clamp((event.clientY - box.top) / box.height, 0, 1);
    if (!tilt.frame) tilt.frame = requestAnimationFrame(drawTilt);
  });
  ui.coverWrap.addEventListener('pointerleave', () => {
    if (tilt.frame) cancelAnimationFrame(tilt.frame);
    tilt.frame = 0;
    setFlag(ui.coverWrap, 'tilting', false);
  });
}

// ---- the look: motion bars ----

const BAR_COUNT = 76;
const motionBars = [];
let currentBar = -1;

function buildMotionBars() {
  const row = ui.motionBars;
  if (!row) return;
  const frag = document.createDocumentFragment();
  for (let i = 0; i < BAR_COUNT; i++) {
    const bar = document.createElement('i');
    bar.className = 'bar';
    bar.style.setProperty('--h', (14 + ((17 * i + 5 * i * i) % 34)) + 'px');
    bar.style.setProperty('--delay', -((83 * i) % 1100) + 'ms');
    bar.style.setProperty('--speed', (0.62 + ((37 * i) % 95) / 100).toFixed(2) + 's');
    motionBars.push(bar);
    frag.appendChild(bar);
  }
  row.insertBefore(frag, ui.motionCursor);
}

function updateMotion(percent) {
  if (!motionBars.length) return;
  const index = clamp(Math.floor((clamp(Number(percent) || 0, 0, 100) / 100) * BAR_COUNT), 0, BAR_COUNT);
  const last = state.lastMotionIndex;
  if (index === last) return;
  const from = last < 0 ? 0 : Math.min(last, index);
  const to = last < 0 ? BAR_COUNT : Math.max(last, index);
  for (let i = from; i < to; i++) setFlag(motionBars[i], 'reached', i < index);
  state.lastMotionIndex = index;
  const now = Math.max(0, index - 1);
  if (now !== currentBar) {
    if (currentBar >= 0) setFlag(motionBars[currentBar], 'current', false);
    setFlag(motionBars[now], 'current', true);
    currentBar = now;
  }
}

// ---- the look: closing fade ----

function triggerBlackout() {
  if (!document.body.classList.contains('closing')) document.body.classList.add('closing');
}

// ---- start: nothing here asks the service for anything but the picture ----

buildMotionBars();
updateMotion(0);
paintCover(DEFAULT_COVER);
syncVisibility();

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

// A picture that cannot be loaded (offline, moved) shows the app's own.
function artFallback(event) {
  const img = event.target;
  if (!(img instanceof HTMLImageElement) || img.dataset.fallback) return;
  img.dataset.fallback = '1';
  img.src = '/icon.png';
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
    toast('Play a Spotify track first');
    return;
  }
  const at = likedIndex(item);
  if (at >= 0) {
    state.likes.splice(at, 1);
    toast('Removed from Liked Songs');
  } else if (state.likes.length >= LIKES_CAP) {
    toast('Liked Songs is full (' + LIKES_CAP + ' songs). Remove one to save another.');
    return;
  } else {
    state.likes.unshift(item);
    toast('Saved to Liked Songs');
    fxLikeBurst();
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

// A list holds only the rows in and near its visible part, between two
// spacers that stand in for the rest: a key press on 5000 songs then builds
// and lays out a screenful, not the whole list.
const LIBRARY_ROW_PITCH = 60;
const LIBRARY_ROW_SLACK = 6;

// The entry whose row (or the row's button) has the keyboard focus.
function focusedLibraryEntry(list) {
  const active = document.activeElement;
  if (!active || active === list || !list.contains(active)) return null;
  const row = active.closest('.likedSong');
  const entry = row && library.entryOf.get(row);
  return entry ? { entry, onButton: active !== row } : null;
}

function libraryWindow(list, force) {
  const v = list.virtual;
  if (!v) return;
  const textSize = document.documentElement.getAttribute('data-text-size') || '';
  if (v.textSize !== textSize) {
    v.textSize = textSize;
    v.measured = false;
  }
  const total = v.matches.length;
  const view = list.clientHeight || 720;
  const top = list.scrollTop;
  let first = Math.max(0, Math.floor(top / v.pitch) - LIBRARY_ROW_SLACK);
  let last = Math.min(total, Math.ceil((top + view) / v.pitch) + LIBRARY_ROW_SLACK);
  // The focused entry keeps its row even when the list scrolled away from
  // it, so the keyboard never falls out of the list; near the window, its
  // neighbours are there too, for Tab and Shift+Tab to land on.
  const focused = focusedLibraryEntry(list);
  const held = focused ? v.matches.indexOf(focused.entry) : -1;
  if (held >= first - LIBRARY_ROW_SLACK && held < last + LIBRARY_ROW_SLACK) {
    first = Math.max(0, Math.min(first, held - 2));
    last = Math.min(total, Math.max(last, held + 3));
  }
  const lone = held >= 0 && (held < first || held >= last) ? held : -1;
  if (!force && first === v.first && last === v.last && lone === v.lone) return;
  v.first = first;
  v.last = last;
  v.lone = lone;
  const rowAt = (i) => {
    const entry = v.matches[i];
    let row = library.rows.get(entry);
    if (!row) {
      row = v.rowFor(entry);
      library.rows.set(entry, row);
    }
    return row;
  };
  const rows = [];
  for (let i = first; i < last; i++) rows.push(rowAt(i));
  const wanted = [v.before];
  if (lone >= 0 && lone < first) {
    v.before.style.height = lone * v.pitch + 'px';
    v.gap.style.height = (first - lone - 1) * v.pitch + 'px';
    wanted.push(rowAt(lone), v.gap, ...rows);
    v.after.style.height = (total - last) * v.pitch + 'px';
  } else if (lone >= 0) {
    v.before.style.height = first * v.pitch + 'px';
    v.gap.style.height = (lone - last) * v.pitch + 'px';
    wanted.push(...rows, v.gap, rowAt(lone));
    v.after.style.height = (total - lone - 1) * v.pitch + 'px';
  } else {
    v.before.style.height = first * v.pitch + 'px';
    wanted.push(...rows);
    v.after.style.height = (total - last) * v.pitch + 'px';
  }
  wanted.push(v.after);
  placeLibraryRows(list, wanted);
  if (focused && held < 0) {
    // Its entry is gone (removed, filtered out): the row now at its place
    // takes the focus, so the keyboard stays in the list.
    const next = rows.length ? rows[Math.min(rows.length - 1, Math.max(0, v.lastFocus - first))] : null;
    if (next) next.focus({ preventScroll: true });
  } else if (focused) {
    v.lastFocus = held;
  }
  // The pitch follows the rows' real height (text size, narrow windows);
  // measured once, and again after a resize, not on every key press.
  if (!v.measured && rows.length > 1) {
    v.measured = true;
    const pitch = rows[1].offsetTop - rows[0].offsetTop;
    if (pitch > 0 && Math.abs(pitch - v.pitch) > 0.5) {
      v.pitch = pitch;
      libraryWindow(list, true);
    }
  }
}

// Puts `wanted` into the list in order while leaving every node that stays
// where it is: a node taken out of the document, even for a moment, drops
// the keyboard focus, so kept rows are never moved, only their neighbours
// added and removed around them.
function placeLibraryRows(list, wanted) {
  const keep = new Set(wanted);
  // The gap moves from one side of the window to the other; it holds no focus.
  if (list.contains(list.virtual.gap)) list.virtual.gap.remove();
  for (const node of Array.from(list.children)) {
    if (!keep.has(node)) node.remove();
  }
  let at = list.firstChild;
  for (const node of wanted) {
    if (node === at) {
      at = at.nextSibling;
      continue;
    }
    list.insertBefore(node, at);
  }
}

// Keys on a focused entry (its row or its button): ArrowDown and ArrowUp go
// to the next and previous entry, Home and End to the first and last, the
// list scrolling just enough to show it; Enter on the row plays it.
function moveLibraryFocus(list, event) {
  const v = list.virtual;
  if (event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return false;
  const focused = v && focusedLibraryEntry(list);
  if (!focused) return false;
  const at = v.matches.indexOf(focused.entry);
  const total = v.matches.length;
  let to = at;
  if (event.key === 'ArrowDown') to = Math.min(total - 1, at + 1);
  else if (event.key === 'ArrowUp') to = Math.max(0, at - 1);
  else if (event.key === 'Home') to = 0;
  else if (event.key === 'End') to = total - 1;
  else return false;
  event.preventDefault();
  if (to < 0 || to === at) return true;
  const view = list.clientHeight;
  const pad = parseFloat(getComputedStyle(list).paddingTop) || 0;
  const rowTop = pad + to * v.pitch;
  if (rowTop < list.scrollTop) list.scrollTop = rowTop;
  else if (rowTop + v.pitch > list.scrollTop + view) list.scrollTop = rowTop + v.pitch - view;
  libraryWindow(list, true);
  const row = library.rows.get(v.matches[to]);
  if (!row || row.parentNode !== list) return true;
  row.focus({ preventScroll: true });
  // The pitch is an estimate until measured: correct by the row's real box.
  const box = row.getBoundingClientRect();
  const frame = list.getBoundingClientRect();
  if (box.top < frame.top) list.scrollTop -= frame.top - box.top;
  else if (box.bottom > frame.bottom) list.scrollTop += box.bottom - frame.bottom;
  v.lastFocus = to;
  return true;
}

function libraryScroll(list) {
  const v = list.virtual;
  if (!v || v.frame) return;
  v.frame = requestAnimationFrame(() => {
    v.frame = 0;
    libraryWindow(list, false);
  });
}

function renderLibraryList(list, entries, words, rowFor, build) {
  if (!list.virtual) {
    const spacer = () => {
      const el = document.createElement('div');
      el.className = 'librarySpacer';
      el.setAttribute('aria-hidden', 'true');
      return el;
    };
    list.virtual = {
      matches: [], rowFor, before: spacer(), gap: spacer(), after: spacer(), pitch: LIBRARY_ROW_PITCH, measured: false,
      first: 0, last: 0, lone: -1, lastFocus: 0, frame: 0,
    };
    list.addEventListener('scroll', () => libraryScroll(list), { passive: true });
    // Tab lands on the last row there is: its neighbours come at once, not
    // a frame later, so the next Tab still finds one.
    list.addEventListener('focusin', () => libraryWindow(list, false));
  }
  const v = list.virtual;
  v.rowFor = rowFor;
  v.matches = words.length ? entries.filter((entry) => entryMatches(words, entry, build)) : entries.slice();
  libraryWindow(list, true);
  return v.matches.length;
}

// The first row the filter leaves, played by Enter in the filter field.
function firstLibraryMatch(list) {
  return list.virtual && list.virtual.matches.length ? list.virtual.matches[0] : null;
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
  closeSearchList();
  fxOnce(list, 'cascade', 900);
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
        poll();
        setTimeout(poll, 350);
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
      toast('Opening ' + (libText(entry.title) || 'playlist') + ' in Spotify');
      closePlaylists();
      setTimeout(poll, 300);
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
  toast('Playlist removed');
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
    toast('Could not add playlist');
    return;
  } finally {
    library.adding = false;
  }
  if (!isEntry(reply) || !reply.ok) {
    toast(libText(reply && reply.message) || 'Invalid playlist');
    return;
  }
  const address = playlistURI(reply);
  if (state.playlists.some((entry) => playlistURI(entry) === address)) {
    toast('Playlist already saved');
    return;
  }
  if (state.playlists.length >= PLAYLISTS_CAP) {
    toast('Playlists are full (' + PLAYLISTS_CAP + '). Remove one to add another.');
    return;
  }
  state.playlists.unshift(reply);
  savePlaylists();
  renderPlaylists();
  el.playlistInput.value = '';
  toast('Playlist added');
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
  if (moveLibraryFocus(event.currentTarget, event)) return;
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
  for (const list of [el.likedList, el.playlistList]) {
    if (list) list.addEventListener('error', artFallback, true);
  }
  if (el.likedList) {
    el.likedList.addEventListener('click', (event) => libraryListClick(event, playLiked, removeLiked));
    el.likedList.addEventListener('keydown', (event) => libraryListKey(event, playLiked));
  }
  if (el.playlistList) {
    el.playlistList.addEventListener('click', (event) => libraryListClick(event, playPlaylist, removePlaylist));
    el.playlistList.addEventListener('keydown', (event) => libraryListKey(event, playPlaylist));
  }
  setupLibraryFilter(el.likedFilter, renderLikes, () => {
    const first = firstLibraryMatch(el.likedList);
    if (first) playLiked(first);
  });
  setupLibraryFilter(el.playlistFilter, renderPlaylists, () => {
    const first = firstLibraryMatch(el.playlistList);
    if (first) playPlaylist(first);
  });
  window.addEventListener('resize', () => {
    for (const list of [el.likedList, el.playlistList]) {
      if (!list || !list.virtual) continue;
      list.virtual.measured = false;
      libraryScroll(list);
    }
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
const glide = { target: 0, frame: 0, watchdog: 0, lastWheelAt: -Infinity };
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

// The green circle with three dark arcs: the search card, the Spotify app
// chooser and the recover screen all show it.
function spotifyMark() {
  const ns = 'http://www.w3.org/2000/svg';
  const svg = document.createElementNS(ns, 'svg');
  svg.setAttribute('viewBox', '0 0 24 24');
  svg.setAttribute('class', 'spotifyMark');
  svg.setAttribute('aria-hidden', 'true');
  svg.setAttribute('focusable', 'false');
  const disc = document.createElementNS(ns, 'circle');
  disc.setAttribute('cx', '12');
  disc.setAttribute('cy', '12');
  disc.setAttribute('r', '12');
  disc.setAttribute('fill', '#1ED760');
  svg.appendChild(disc);
  const arcs = [
    ['M6.1 9.4c3.9-1.2 8.5-.8 11.8 1.2', '2.1'],
    ['M6.9 12.7c3.2-.9 6.8-.6 9.6 1', '1.8'],
    ['M7.6 15.8c2.5-.6 5.1-.4 7.3.8', '1.5'],
  ];
  for (const [d, width] of arcs) {
    const path = document.createElementNS(ns, 'path');
    path.setAttribute('d', d);
    path.setAttribute('fill', 'none');
    path.setAttribute('stroke', '#06140b');
    path.setAttribute('stroke-width', width);
    path.setAttribute('stroke-linecap', 'round');
    svg.appendChild(path);
  }
  return svg;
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
  card.append(spotifyMark(), title, line, cta);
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
  // The strip no longer shows the last search: a list opened from this one
  // must ask again, whatever came of it.
  lastSearch = { q: '', results: [], source: '' };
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
    toast('Search failed');
    return;
  }
  if (seq !== searchSequence || !state.searchMode) return;
  lastSearch = { q: query, results: data.results, source: data.source };
  renderResults(data.results, query);
  setText(searchEl.hint, data.results.length + ' matches · ' + (data.source || 'Music catalogue'));
  if (data.error) {
    toast(data.error);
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
  toast('Opening ' + title + ' in Spotify…');
  const path = hasUri(item)
    ? '/api/play-uri?uri=' + encodeURIComponent(item.uri)
    : '/api/open-search?q=' + encodeURIComponent(title + ' ' + libText(item.artist));
  try {
    const reply = await libCommand(path);
    if (!reply || !reply.ok) toast(libText(reply && reply.message) || 'Could not open Spotify');
  } catch (err) {
    toast('Could not open Spotify');
  }
}

async function playSearchResult(item) {
  await openResult(item);
  closeSearchList();
  setTimeout(poll, 350);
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
    return;
  }
  strip.scrollLeft = current + GLIDE_SHARE * distance;
  // An engine that rounds offsets cannot take a sub-pixel step, and a target
  // past the end cannot be reached: either way finish at the target.
  if (strip.scrollLeft === current) {
    strip.scrollLeft = glide.target;
    return;
  }
  scheduleGlide();
}

function runGlide() {
  cancelAnimationFrame(glide.frame);
  clearTimeout(glide.watchdog);
  glide.frame = 0;
  glideStep();
}

// One step per animation frame. A scroll offset alone may not make a
// headless or idle engine paint again, so a slow timer stands in when no
// frame comes.
function scheduleGlide() {
  glide.frame = requestAnimationFrame(runGlide);
  glide.watchdog = setTimeout(runGlide, 50);
}

function cancelGlide() {
  cancelAnimationFrame(glide.frame);
  clearTimeout(glide.watchdog);
  glide.frame = 0;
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
    cancelGlide();
    strip.scrollLeft = glide.target;
    return;
  }
  if (!glide.frame) scheduleGlide();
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
  closeLiked();
  closePlaylists();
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
  toast('Searching Spotify for “' + query + '”…');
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
  el.strip.addEventListener('error', artFallback, true);
  if (el.list) el.list.addEventListener('error', artFallback, true);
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

// The line's text as laid out, not its block: a short title in a wide
// heading does not reach the popup.
const upNextRange = document.createRange();
function upNextBeside(line, box, copyShift) {
  const shift = upNextEl.trackCopy && upNextEl.trackCopy.contains(line) ? copyShift : 0;
  const r = line.getBoundingClientRect();
  if (!(r.height > 0 && r.bottom > box.top && r.top < box.bottom)) return false;
  upNextRange.selectNodeContents(line);
  const text = upNextRange.getBoundingClientRect();
  const right = (text.width > 0 ? Math.min(r.right, text.right) : r.right) - shift;
  return right > box.left - UPNEXT_NEAR;
}

// How far the track copy's slide (leaving, entering) moves its lines right
// now: the lines are measured where they rest, as the popup's box is.
function upNextCopyShift() {
  const copy = upNextEl.trackCopy;
  const transform = copy ? getComputedStyle(copy).transform : 'none';
  if (!transform || transform === 'none') return 0;
  try {
    return new DOMMatrixReadOnly(transform).m41 || 0;
  } catch (err) {
    return 0;
  }
}

function placeUpNext() {
  const el = upNext.el;
  if (!el || el.hidden || !upNextEl.player) return;
  upNextFreeLines();
  el.classList.remove('compact');
  const shift = upNextCopyShift();
  let box = upNextPut();
  if (upNextEl.lines.some((line) => upNextBeside(line, box, shift))) {
    el.classList.add('compact');
    box = upNextPut();
  }
  for (const line of upNextEl.lines) {
    if (!upNextBeside(line, box, shift)) continue;
    const rest = line.getBoundingClientRect().left - (upNextEl.trackCopy && upNextEl.trackCopy.contains(line) ? shift : 0);
    const room = Math.round(box.left - UPNEXT_ROOM - rest);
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
  setText(upNextEl.sub, accountUsable() ? 'after ' + libText(state.title) : 'Name appears when it starts');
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
  if (!accountUsable()) return;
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
  if (!art) return;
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
