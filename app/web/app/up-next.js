// The up-next popup: the next song shown before the end of this one, and
// the new song revealed when it starts.

// When, in seconds of the track: songs shorter than UPNEXT_MIN_LENGTH get no
// popup; it shows with UPNEXT_SHOW_LEFT left, not once less than
// UPNEXT_LAST_MOMENT is left, and goes when a jump back leaves more than
// UPNEXT_BACK_LEFT.
const UPNEXT_MIN_LENGTH = 25;
const UPNEXT_SHOW_LEFT = 10;
const UPNEXT_LAST_MOMENT = 0.6;
const UPNEXT_BACK_LEFT = 12;
// The new song's reveal and the popup's exit, in milliseconds.
const UPNEXT_REVEAL_MS = 5200;
const UPNEXT_EXIT_MS = 320;
// Where, in CSS pixels: the popup's distance from the player card's corner;
// the room kept between a shortened line and the popup; how near a line may
// come before it counts as beside the popup; the shortest a line is made.
const UPNEXT_INSET = 16;
const UPNEXT_ROOM = 14;
const UPNEXT_NEAR = 12;
const UPNEXT_MIN_LINE = 120;

// The lines beside the popup are the player's (ui.title, ui.artist) and the
// eyebrow above them.
const upNextEl = {
  card: $('#upNext .upNextCard'),
  art: document.getElementById('upNextArt'),
  kicker: document.getElementById('upNextKicker'),
  title: document.getElementById('upNextTitle'),
  sub: document.getElementById('upNextSub'),
  lines: [$('.trackZone .eyebrow'), ui.title, ui.artist].filter(Boolean),
};

// The popup's phases: hidden (or hiding), counting down to the end of the
// song, revealing the song that has just started.
const UPNEXT_HIDDEN = 0;
const UPNEXT_COUNTING = 1;
const UPNEXT_REVEALING = 2;

const upNext = {
  el: document.getElementById('upNext'),
  phase: UPNEXT_HIDDEN,
  key: '',
  hideT: 0,
  ctx: upNextEl.art ? upNextEl.art.getContext('2d') : null,
  shownAt: 0, // the track position the countdown began at
  // The track copy's size right after the last placement: a size observer
  // that fires for our own line shortening must not place again.
  placedSize: '',
};

function upNextEnabled() {
  return appliedPreferences().upNext !== false;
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
  const cover = ui.cover;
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
  const card = ui.player.getBoundingClientRect();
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
  const shift = ui.trackCopy && ui.trackCopy.contains(line) ? copyShift : 0;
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
  const copy = ui.trackCopy;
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
  if (!el || el.hidden || !ui.player) return;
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
    const rest = line.getBoundingClientRect().left - (ui.trackCopy && ui.trackCopy.contains(line) ? shift : 0);
    const room = Math.round(box.left - UPNEXT_ROOM - rest);
    line.style.maxWidth = Math.max(UPNEXT_MIN_LINE, room) + 'px';
  }
  const copy = ui.trackCopy;
  upNext.placedSize = copy ? copy.offsetWidth + 'x' + copy.offsetHeight : '';
}

function upNextHide() {
  if (upNext.phase === UPNEXT_HIDDEN) return;
  const el = upNext.el;
  upNext.phase = UPNEXT_HIDDEN;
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
  upNext.phase = UPNEXT_COUNTING;
  clearTimeout(upNext.hideT);
  upNextArt();
  setText(upNextEl.title, 'Next song');
  setText(upNextEl.kicker, 'UP NEXT IN ' + Math.ceil(left) + 'S');
  setText(upNextEl.sub, accountUsable() ? 'after ' + snapText(state.title) : 'Name appears when it starts');
  el.style.setProperty('--left', left.toFixed(2) + 's');
  // The countdown bar and the note follow the played time from here.
  upNext.shownAt = state.length - left;
  setEffectTimes({ upNextCount: 0, upNextNote: 0 });
  el.classList.remove('out', 'reveal', 'in', 'known');
  el.hidden = false;
  placeUpNext();
  restartAnimation(el, 'in');
  upNextVoiceShown(upNext.key);
  upNextLoadNext(upNext.key);
}

// The popup pauses its own motion while the music does.
function upNextPlayState() {
  if (upNext.el) upNext.el.classList.toggle('paused', !state.playing);
}

function upNextTick(position) {
  if (!upNext.el) return;
  if (!upNextEnabled()) {
    upNextHide();
    return;
  }
  const left = state.length - position;
  if (upNext.phase === UPNEXT_HIDDEN) {
    if (state.playing && state.length > UPNEXT_MIN_LENGTH && left <= UPNEXT_SHOW_LEFT &&
        left > UPNEXT_LAST_MOMENT && upNext.key !== state.lastKey) {
      upNextShow(left);
    }
    return;
  }
  if (upNext.phase !== UPNEXT_COUNTING) return;
  if (left > UPNEXT_BACK_LEFT) {
    upNextHide();
    return;
  }
  setText(upNextEl.kicker, 'UP NEXT IN ' + Math.max(1, Math.ceil(left)) + 'S');
  // The countdown bar and the note follow the played time.
  const played = Math.max(0, position - upNext.shownAt) * 1000;
  setEffectTimes({ upNextCount: played, upNextNote: played });
}

async function upNextLoadNext(key) {
  if (!accountUsable()) return;
  let item = null;
  try {
    const reply = await request('/api/spotify/next', { limitMs: REQUEST_LIMIT.account });
    if (reply && reply.ok) item = reply.item;
  } catch (err) {
    return;
  }
  if (!isEntry(item) || upNext.phase !== UPNEXT_COUNTING || upNext.key !== key) return;
  setText(upNextEl.title, snapText(item.title) || 'Next song');
  setText(upNextEl.sub, snapText(item.artist));
  upNext.el.classList.add('known');
  placeUpNext();
  upNextVoiceNamed(key);
  const art = pictureAddress(item.art);
  if (!art) return;
  let bitmap = null;
  try {
    bitmap = await loadCoverBitmap(art);
    if (upNext.phase === UPNEXT_COUNTING && upNext.key === key) upNextDraw(bitmap, bitmap.width, bitmap.height);
  } catch (err) {
    /* the copied cover stays */
  } finally {
    if (bitmap && typeof bitmap.close === 'function') bitmap.close();
  }
}

function upNextTrackChanged(snapshot) {
  upNext.key = '';
  if (upNext.phase !== UPNEXT_COUNTING) return;
  const snap = isEntry(snapshot) ? snapshot : {};
  upNext.phase = UPNEXT_REVEALING;
  setText(upNextEl.kicker, 'NOW PLAYING');
  setText(upNextEl.title, snapText(snap.title) || 'Next song');
  setText(upNextEl.sub, snapText(snap.artist));
  upNext.el.classList.add('reveal', 'known');
  upNextArt();
  placeUpNext();
  upNextVoiceReveal();
  clearTimeout(upNext.hideT);
  upNext.hideT = setTimeout(upNextHide, UPNEXT_REVEAL_MS);
}

(function wireUpNext() {
  const el = upNext.el;
  if (!el) return;
  el.addEventListener('click', upNextHide);
  window.addEventListener('resize', () => {
    if (upNext.phase !== UPNEXT_HIDDEN) placeUpNext();
  });
  if (ui.trackCopy && typeof ResizeObserver === 'function') {
    new ResizeObserver(() => {
      const copy = ui.trackCopy;
      if (upNext.phase === UPNEXT_HIDDEN || copy.offsetWidth + 'x' + copy.offsetHeight === upNext.placedSize) return;
      placeUpNext();
    }).observe(ui.trackCopy);
  }
})();
