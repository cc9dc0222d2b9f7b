// ---- the player: lyrics from the Lyrics folder and LRCLIB ----
// Spotify hands other programs no lyrics, so the service reads the person's
// own lyric files and, with their consent (the setting onlineLyrics), asks
// LRCLIB; it decides which applies, the person's own choice for the song
// (lyrics-chooser.js) first. Spotify's own lyrics always win; without any
// the card keeps its usual texts.

const NO_PLAYER_LYRICS = 'Spotify Desktop is not exposing lyrics for this track to other apps on this computer.';
const INSTRUMENTAL_TEXT = 'Instrumental: no lyrics.';
const CHOSEN_NONE_TEXT = 'You chose no lyrics for this song.';
// Shown for a line of synced lyrics that is empty: a pause in the singing.
const LYRICS_PAUSE = '♪';
// The card's title line names where the lyrics come from.
const LYRICS_FROM_FOLDER = 'Lyrics from your Lyrics folder';
const LYRICS_FROM_LRCLIB = 'Lyrics from LRCLIB';
const LYRICS_CHOSEN = 'Lyrics from LRCLIB, chosen';

// The card's own parts beyond the player's table (which holds its title and
// its plain text, ui.lyricsTitle and ui.lyricsBody).
const onlineLyricsEl = {
  lines: byId('lyricsLines'),
  offer: byId('lyricsOffer'),
  find: byId('findLyrics'),
  other: byId('otherLyrics'),
};

const onlineLyrics = {
  key: '',         // the track identity last asked about
  consent: false,  // the online lyrics setting it was asked under
  seq: 0,          // only the latest request may write
  reply: null,     // its usable reply (found, or the person's "none"), or null
  snapshot: null,  // the last snapshot the card was written from
  synced: [],      // [{ time, text }] shown line by line, in time order
  index: -2,       // the current line shown (-1: before the first)
  rows: [],        // the list's row elements, one per visible line
  saving: false,
};

// The saved setting, not a preview: the service answers by the saved one.
function onlineLyricsOn() {
  return savedPreferences.onlineLyrics === true;
}

function setHidden(element, hidden) {
  if (element && element.hidden !== hidden) element.hidden = hidden;
}

// The lyrics card, from updateDetails (one part of the details panel).
function writeLyricsCard(snapshot) {
  onlineLyrics.snapshot = snapshot;
  const title = snapText(snapshot.title);
  const own = snapText(snapshot.lyrics).trim();
  const key = trackKey(snapshot);
  const consent = onlineLyricsOn();
  const wanted = lyricsWanted(snapshot);
  // The person's own file or choice needs no consent: the service is asked
  // for every song, and answers from LRCLIB only with it.
  if (!own && wanted && (key !== onlineLyrics.key || consent !== onlineLyrics.consent)) requestLyrics(key, consent);
  lyricsChooserFollow(wanted && !own ? key : '');

  const held = !own && onlineLyrics.key === key ? onlineLyrics.reply : null;
  const reply = held && (held.ownFile || held.chosen || consent) ? held : null;
  // Lyrics of the person's own (a file, a choice) show without the offer,
  // which is for songs without them.
  setHidden(onlineLyricsEl.offer, consent || !!own || !state.polled || snapshot.episode === true ||
    !!(reply && (reply.ownFile || reply.chosen)));
  setHidden(onlineLyricsEl.other, !wanted || !!own || !state.polled);
  if (!reply || reply.none) {
    showLyricLines([]);
    setText(ui.lyricsTitle, title ? title + ' — Spotify lyrics' : 'Spotify lyrics');
    setText(ui.lyricsBody, own || (reply ? CHOSEN_NONE_TEXT : NO_PLAYER_LYRICS));
    setFlag(ui.lyricCard, 'hasLyrics', !!own);
    return;
  }
  const source = reply.chosen ? LYRICS_CHOSEN : reply.ownFile ? LYRICS_FROM_FOLDER : LYRICS_FROM_LRCLIB;
  setText(ui.lyricsTitle, title ? title + ' — ' + source : source);
  if (reply.instrumental) {
    showLyricLines([]);
    setText(ui.lyricsBody, INSTRUMENTAL_TEXT);
    setFlag(ui.lyricCard, 'hasLyrics', false);
    return;
  }
  setFlag(ui.lyricCard, 'hasLyrics', true);
  if (reply.synced.length) {
    showLyricLines(reply.synced);
    return;
  }
  showLyricLines([]);
  setText(ui.lyricsBody, reply.plain);
}

// A song worth asking about: Spotify plays one (not an advert, not a
// podcast episode) with a length.
function lyricsWanted(snapshot) {
  return snapshot.running === true && snapshot.ad !== true && snapshot.episode !== true &&
    snapNumber(snapshot.duration) >= 1;
}

// The reply's lyrics, each member checked: outside text stays text. The
// person's "no lyrics" is a reply too.
function readLyricsReply(reply) {
  if (!reply || reply.ok !== true) return null;
  const chosen = reply.chosen === 'lrclib' || reply.chosen === 'none';
  if (reply.chosen === 'none') return { none: true, chosen, instrumental: false, synced: [], plain: '', ownFile: false };
  if (reply.found !== true) return null;
  const synced = [];
  if (Array.isArray(reply.synced)) {
    let previous = -Infinity;
    for (const line of reply.synced) {
      const time = line && typeof line.time === 'number' && Number.isFinite(line.time) ? line.time : NaN;
      if (!(time >= previous)) return null;
      previous = time;
      synced.push({ time, text: snapText(line.text) });
    }
  }
  return {
    none: false, chosen, instrumental: reply.instrumental === true, synced, plain: snapText(reply.plain).trim(),
    ownFile: reply.source === 'Lyrics folder',
  };
}

async function requestLyrics(key, consent) {
  onlineLyrics.key = key;
  onlineLyrics.consent = consent;
  onlineLyrics.reply = null;
  const seq = ++onlineLyrics.seq;
  let reply = null;
  try {
    reply = await request('/api/lyrics', { limitMs: REQUEST_LIMIT.lyrics });
  } catch (err) {
    // Unreachable: the card keeps its usual texts until the next song.
  }
  if (seq !== onlineLyrics.seq || onlineLyrics.key !== key) return;
  // The service answers for the song playing when it asked; another one is
  // not this track's.
  if (!reply || snapText(reply.title) + '|' + snapText(reply.artist) !== key) return;
  lyricsTimingFor(key, reply.offset);
  onlineLyrics.reply = readLyricsReply(reply);
  if (onlineLyrics.snapshot) writeLyricsCard(onlineLyrics.snapshot);
}

// The person chose other lyrics for the song (lyrics-chooser.js): asked
// again at once, and the service answers with the choice.
function lyricsChoiceChanged() {
  onlineLyrics.key = '';
  if (onlineLyrics.snapshot) writeLyricsCard(onlineLyrics.snapshot);
}

// The song as the service keys what is kept for it.
function lyricsSong() {
  const snapshot = onlineLyrics.snapshot || {};
  return {
    title: snapText(snapshot.title),
    artist: snapText(snapshot.artist),
    album: snapText(snapshot.album),
    duration: snapNumber(snapshot.duration),
  };
}

// ---- synced lines ----

// How many lines the card shows, as its style says (7; 4 at the larger text
// size; fewer in a low window), and how many of them come before the
// current one.
function lyricRowCount() {
  const n = parseInt(getComputedStyle(onlineLyricsEl.lines).getPropertyValue('--lines'), 10);
  return n > 0 ? Math.min(n, 12) : 7;
}

function showLyricLines(lines) {
  const showing = lines.length > 0;
  if (onlineLyrics.synced !== lines) {
    onlineLyrics.synced = lines;
    onlineLyrics.index = -2;
  }
  setHidden(onlineLyricsEl.lines, !showing);
  setHidden(ui.lyricsBody, showing);
  showLyricsTiming(showing);
  if (showing) lyricsTick(currentPos(performance.now()));
}

// The last line whose time has come; -1 before the first.
function lyricLineAt(position) {
  const lines = onlineLyrics.synced;
  let low = 0;
  let high = lines.length - 1;
  let found = -1;
  while (low <= high) {
    const mid = (low + high) >> 1;
    if (lines[mid].time <= position) {
      found = mid;
      low = mid + 1;
    } else {
      high = mid - 1;
    }
  }
  return found;
}

// From the clock (the player's position model), and at once when the
// person moves the timing: moves the view when the current line changes.
// The rows are rewritten in place, so the view moves by whole lines in one
// frame and nothing scrolls. A later timing marks each line that much after
// its time stamp.
function lyricsTick(position) {
  if (!onlineLyrics.synced.length) return;
  const index = lyricLineAt(position - lyricsTimingSeconds());
  const count = lyricRowCount();
  if (index === onlineLyrics.index && onlineLyrics.rows.length === count) return;
  onlineLyrics.index = index;
  renderLyricRows(index, count);
}

function renderLyricRows(index, count) {
  const lines = onlineLyrics.synced;
  if (onlineLyrics.rows.length !== count) {
    onlineLyricsEl.lines.textContent = '';
    onlineLyrics.rows = [];
    for (let i = 0; i < count; i++) {
      const row = document.createElement('li');
      row.dir = 'auto';
      onlineLyricsEl.lines.appendChild(row);
      onlineLyrics.rows.push(row);
    }
  }
  // The current line sits near the top with a little of what came before.
  const before = count >= 7 ? 2 : count >= 4 ? 1 : 0;
  const start = clamp(index - before, 0, Math.max(0, lines.length - count));
  onlineLyrics.rows.forEach((row, r) => {
    const at = start + r;
    const line = at < lines.length ? lines[at] : null;
    setText(row, line ? line.text || LYRICS_PAUSE : '');
    const current = at === index;
    setFlag(row, 'current', current);
    if (current) row.setAttribute('aria-current', 'true');
    else if (row.hasAttribute('aria-current')) row.removeAttribute('aria-current');
  });
}

// ---- the offer: "Find lyrics online" ----

// The press is the consent: the setting is saved on, then the song is
// looked up.
async function findLyricsOnline() {
  if (onlineLyrics.saving) return;
  onlineLyrics.saving = true;
  onlineLyricsEl.find.disabled = true;
  try {
    await storePreferences(Object.assign({}, savedPreferences, { onlineLyrics: true }), false);
    onlineLyrics.key = '';
    if (onlineLyrics.snapshot) writeLyricsCard(onlineLyrics.snapshot);
  } catch (err) {
    toast('Could not turn on online lyrics. ' + err.message);
  } finally {
    onlineLyrics.saving = false;
    onlineLyricsEl.find.disabled = false;
  }
}

ui.lyricCard.addEventListener('click', (event) => {
  const target = event.target.closest('[data-lyrics-action]');
  if (target && target.dataset.lyricsAction === 'find') findLyricsOnline();
});
