// ---- the lyrics card: choosing other lyrics ----
// "Other lyrics…" opens a chooser that searches LRCLIB with the person's own
// words (their act, so no consent step) and lists its rows, then "No lyrics
// for this song" and "Automatic". The choice is kept per song by the
// service. The poll never touches the chooser; a new song closes it.

// A search goes this long after the last key.
const LYRICS_SEARCH_WAIT_MS = 400;
// The service gives LRCLIB 5 s; past this the reply is not coming.
const LYRICS_SEARCH_LIMIT_MS = 8000;

const lyricsChooserEl = {
  shade: byId('lyricsChooser'),
  close: $('.lyricsChooserClose'),
  field: byId('lyricsChooserField'),
  status: byId('lyricsChooserStatus'),
  list: byId('lyricsChooserList'),
  fixed: Array.from(document.querySelectorAll('.lyricsChoiceFixed')),
};

const lyricsChooser = {
  open: false,
  key: '',          // the track identity it was opened for
  song: null,       // that song's names, as the service keys it
  wanted: '',       // the newest query
  busy: false,      // a search is on its way (one at a time)
  choosing: false,  // a choice is being kept
  seq: 0,           // a search begun before the chooser last opened is stale
  searchTimer: 0,
};

function openLyricsChooser() {
  const snapshot = onlineLyrics.snapshot;
  if (lyricsChooser.open || !snapshot) return;
  lyricsChooser.open = true;
  lyricsChooser.key = trackKey(snapshot);
  lyricsChooser.song = lyricsSong();
  lyricsChooser.seq++;
  lyricsChooserEl.field.value = [snapText(snapshot.title), snapText(snapshot.artist)].filter(Boolean).join(' ');
  showLyricsRows([]);
  setText(lyricsChooserEl.status, '');
  lyricsChooserEl.shade.hidden = false;
  lyricsChooserEl.field.focus();
  lyricsChooserEl.field.select();
  searchLyricsNow();
}

// Closes without choosing; the focus goes back to "Other lyrics…" when it
// was in the chooser.
function closeLyricsChooser() {
  if (!lyricsChooser.open) return;
  const hadFocus = lyricsChooserEl.shade.contains(document.activeElement) || document.activeElement === document.body;
  lyricsChooser.open = false;
  lyricsChooser.seq++;
  clearTimeout(lyricsChooser.searchTimer);
  lyricsChooserEl.shade.hidden = true;
  if (hadFocus && focusableNow(onlineLyricsEl.other)) onlineLyricsEl.other.focus();
}

// From the card on every snapshot: only another song closes the chooser.
function lyricsChooserFollow(key) {
  if (lyricsChooser.open && key !== lyricsChooser.key) closeLyricsChooser();
}

function searchLyricsSoon() {
  clearTimeout(lyricsChooser.searchTimer);
  lyricsChooser.searchTimer = setTimeout(searchLyricsNow, LYRICS_SEARCH_WAIT_MS);
}

function searchLyricsNow() {
  clearTimeout(lyricsChooser.searchTimer);
  lyricsChooser.wanted = lyricsChooserEl.field.value.trim();
  if (!lyricsChooser.busy) askLrclib(lyricsChooser.wanted);
}

// One request at a time; when it ends, a newer query goes next and this
// reply is dropped.
async function askLrclib(query) {
  if (!query) {
    showLyricsRows([]);
    setText(lyricsChooserEl.status, 'Type a title or an artist to search LRCLIB.');
    return;
  }
  const seq = lyricsChooser.seq;
  lyricsChooser.busy = true;
  setText(lyricsChooserEl.status, 'Searching LRCLIB…');
  let reply = null;
  let failure = '';
  try {
    reply = await request('/api/lyrics/search', { method: 'POST', body: { q: query }, limitMs: LYRICS_SEARCH_LIMIT_MS });
  } catch (err) {
    failure = err.message;
  }
  lyricsChooser.busy = false;
  if (seq !== lyricsChooser.seq || !lyricsChooser.open) return;
  if (lyricsChooser.wanted !== query) {
    askLrclib(lyricsChooser.wanted);
    return;
  }
  failure = failure || replyFailure(reply, 'LRCLIB could not be reached');
  const rows = !failure && Array.isArray(reply.rows) ? reply.rows : [];
  showLyricsRows(rows);
  setText(lyricsChooserEl.status, failure ||
    (rows.length ? rows.length + (rows.length === 1 ? ' result' : ' results') + ' from LRCLIB' : 'LRCLIB has no lyrics for this search.'));
}

// A row's second line: artist, album, length as m:ss, and "synced".
function lyricsRowLine(row) {
  const parts = [snapText(row.artist), snapText(row.album)].filter(Boolean);
  if (snapNumber(row.duration) > 0) parts.push(fmt(snapNumber(row.duration)));
  if (row.synced === true) parts.push('synced');
  else if (row.instrumental === true) parts.push('instrumental');
  return parts.join(' · ');
}

function lyricsRow(row) {
  const option = document.createElement('div');
  option.className = 'lyricsChoice';
  option.setAttribute('role', 'option');
  option.setAttribute('aria-selected', 'false');
  option.tabIndex = -1;
  option.dataset.choice = 'lrclib';
  option.dataset.id = String(row.id);
  const title = document.createElement('strong');
  title.dir = 'auto';
  title.textContent = snapText(row.title) || 'Untitled';
  const line = document.createElement('span');
  line.dir = 'auto';
  line.textContent = lyricsRowLine(row);
  option.append(title, line);
  return option;
}

// The search's rows (up to 20, each with a whole positive id) before the
// two rows that are always there.
function showLyricsRows(rows) {
  const hadFocus = lyricsChooserEl.list.contains(document.activeElement) &&
    !lyricsChooserEl.fixed.includes(document.activeElement);
  for (const old of Array.from(lyricsChooserEl.list.querySelectorAll('[data-choice="lrclib"]'))) old.remove();
  const first = lyricsChooserEl.fixed[0];
  rows.filter((row) => row && Number.isInteger(row.id) && row.id > 0).slice(0, 20)
    .forEach((row) => lyricsChooserEl.list.insertBefore(lyricsRow(row), first));
  if (hadFocus) moveLyricsChoice(lyricsChoices()[0]);
}

function lyricsChoices() {
  return Array.from(lyricsChooserEl.list.querySelectorAll('[role="option"]'));
}

function moveLyricsChoice(option) {
  if (!option) return;
  for (const other of lyricsChoices()) {
    const on = other === option;
    other.tabIndex = on ? 0 : -1;
    other.setAttribute('aria-selected', on ? 'true' : 'false');
  }
  option.focus();
}

async function chooseLyrics(option) {
  if (!option || lyricsChooser.choosing) return;
  const choice = option.dataset.choice;
  const body = { song: lyricsChooser.song, choice };
  if (choice === 'lrclib') body.id = Number(option.dataset.id);
  const seq = lyricsChooser.seq;
  lyricsChooser.choosing = true;
  setText(lyricsChooserEl.status, 'Keeping your choice…');
  let failure = '';
  try {
    failure = replyFailure(await request('/api/lyrics/choose', { method: 'POST', body, limitMs: LYRICS_SEARCH_LIMIT_MS }),
      'Could not keep your choice');
  } catch (err) {
    failure = err.message;
  }
  lyricsChooser.choosing = false;
  if (seq !== lyricsChooser.seq) return;
  if (failure) {
    setText(lyricsChooserEl.status, failure);
    return;
  }
  closeLyricsChooser();
  lyricsChoiceChanged();
}

// Arrows move through the rows (down from the field to the first; Home and
// End to the first and last), Enter chooses, Escape closes, Tab stays
// inside. No key reaches the page's own
// shortcuts while the chooser is open.
function lyricsChooserKey(event) {
  event.stopPropagation();
  if (event.key === 'Escape') {
    event.preventDefault();
    closeLyricsChooser();
    return;
  }
  if (event.key === 'Tab') {
    trapLyricsChooserTab(event);
    return;
  }
  const options = lyricsChoices();
  const at = options.indexOf(document.activeElement);
  if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
    event.preventDefault();
    const step = event.key === 'ArrowDown' ? 1 : -1;
    if (at < 0) moveLyricsChoice(step > 0 ? options[0] : options[options.length - 1]);
    else if (at + step < 0) lyricsChooserEl.field.focus();
    else moveLyricsChoice(options[Math.min(at + step, options.length - 1)]);
    return;
  }
  if ((event.key === 'Home' || event.key === 'End') && at >= 0) {
    event.preventDefault();
    moveLyricsChoice(event.key === 'Home' ? options[0] : options[options.length - 1]);
    return;
  }
  if (event.key === 'Enter' && event.target === lyricsChooserEl.field) {
    event.preventDefault();
    searchLyricsNow();
    return;
  }
  if ((event.key === 'Enter' || event.key === ' ') && at >= 0) {
    event.preventDefault();
    chooseLyrics(options[at]);
  }
}

// Tab goes round the field, the close button and the focused row.
function trapLyricsChooserTab(event) {
  const active = document.activeElement;
  const row = lyricsChoices().find((option) => option.tabIndex === 0) || lyricsChoices()[0];
  const order = [lyricsChooserEl.field, row, lyricsChooserEl.close].filter(Boolean);
  const at = order.indexOf(active === row || lyricsChoices().includes(active) ? row : active);
  event.preventDefault();
  const next = order[(at + (event.shiftKey ? order.length - 1 : 1)) % order.length] || order[0];
  if (next === row) moveLyricsChoice(row);
  else next.focus();
}

lyricsChooserEl.shade.addEventListener('keydown', lyricsChooserKey);
lyricsChooserEl.field.addEventListener('input', searchLyricsSoon);
lyricsChooserEl.shade.addEventListener('click', (event) => {
  if (event.target === lyricsChooserEl.shade) {
    closeLyricsChooser();
    return;
  }
  if (event.target.closest('[data-chooser-action="close"]')) {
    closeLyricsChooser();
    return;
  }
  const option = event.target.closest('[role="option"]');
  if (option) {
    moveLyricsChoice(option);
    chooseLyrics(option);
  }
});
ui.lyricCard.addEventListener('click', (event) => {
  const target = event.target.closest('[data-lyrics-action="choose"]');
  if (target) openLyricsChooser();
});
