// ---- the lyrics card: the person's timing for a song ----
// Synced lines that run early or late are moved by half a second a press,
// within 30 s either way; "Later" marks a line that much after its time
// stamp. The service keeps the timing per song; the marked line moves at
// once, also while paused.

// Seconds per press, and the most either way.
const LYRICS_TIMING_STEP = 0.5;
const LYRICS_TIMING_MOST = 30;

const lyricsTimingEl = {
  group: byId('lyricsTiming'),
  reset: byId('lyricsTimingReset'),
  voice: byId('lyricsTimingVoice'),
};

const lyricsTiming = {
  key: '',        // the track identity the timing belongs to
  seconds: 0,     // the person's own timing, positive: later
  saving: false,  // a save is on its way; the newest value goes after it
  unsaved: null,  // { key, song, seconds } still to save, or null
};

// The timing the marked line follows now, in seconds.
function lyricsTimingSeconds() {
  return lyricsTiming.key === onlineLyrics.key ? lyricsTiming.seconds : 0;
}

// The service's kept timing for `key`; a value of its own being saved
// is not overwritten by an older reply.
function lyricsTimingFor(key, seconds) {
  if (lyricsTiming.unsaved && lyricsTiming.unsaved.key === key) return;
  const value = typeof seconds === 'number' && Number.isFinite(seconds) ? seconds : 0;
  lyricsTiming.key = key;
  lyricsTiming.seconds = clamp(Math.round(value / LYRICS_TIMING_STEP) * LYRICS_TIMING_STEP,
    -LYRICS_TIMING_MOST, LYRICS_TIMING_MOST);
  drawLyricsTiming();
}

// "+1.0 s" later, "-0.5 s" earlier, nothing at 0.
function lyricsTimingText(seconds) {
  return (seconds > 0 ? '+' : '-') + Math.abs(seconds).toFixed(1) + ' s';
}

function drawLyricsTiming() {
  const seconds = lyricsTimingSeconds();
  setHidden(lyricsTimingEl.reset, seconds === 0);
  if (seconds !== 0) setText(lyricsTimingEl.reset, lyricsTimingText(seconds));
}

// Shown while synced lines show (from the card).
function showLyricsTiming(shown) {
  setHidden(lyricsTimingEl.group, !shown);
  if (shown) drawLyricsTiming();
}

// Said once per change: the region is emptied first, so the same words
// after another change are read again.
function sayLyricsTiming(seconds) {
  const text = seconds === 0 ? 'Lyrics timing reset'
    : 'Lyrics ' + (seconds > 0 ? 'later' : 'earlier') + ' by ' + Math.abs(seconds).toFixed(1) + ' s';
  setText(lyricsTimingEl.voice, '');
  setText(lyricsTimingEl.voice, text);
}

function setLyricsTiming(seconds) {
  const key = onlineLyrics.key;
  if (!key || !onlineLyrics.synced.length) return;
  const value = clamp(seconds, -LYRICS_TIMING_MOST, LYRICS_TIMING_MOST);
  if (lyricsTiming.key === key && value === lyricsTiming.seconds) return;
  lyricsTiming.key = key;
  lyricsTiming.seconds = value;
  drawLyricsTiming();
  sayLyricsTiming(value);
  lyricsTick(currentPos(performance.now()));
  lyricsTiming.unsaved = { key, song: lyricsSong(), seconds: value };
  saveLyricsTiming();
}

// One save at a time, the newest value last: replies can never arrive in
// an order that keeps an older timing.
async function saveLyricsTiming() {
  if (lyricsTiming.saving || !lyricsTiming.unsaved) return;
  const { key, song, seconds } = lyricsTiming.unsaved;
  lyricsTiming.saving = true;
  let failure = '';
  try {
    const reply = await request('/api/lyrics/offset', { method: 'POST', body: { song, offset: seconds } });
    failure = replyFailure(reply, 'Could not keep the lyrics timing');
  } catch (err) {
    failure = err.message;
  }
  lyricsTiming.saving = false;
  const unsaved = lyricsTiming.unsaved;
  if (unsaved && unsaved.key === key && unsaved.seconds === seconds) lyricsTiming.unsaved = null;
  if (failure) toast(failure);
  saveLyricsTiming();
}

ui.lyricCard.addEventListener('click', (event) => {
  const target = event.target.closest('[data-lyrics-action]');
  if (!target) return;
  const action = target.dataset.lyricsAction;
  if (action === 'earlier') setLyricsTiming(lyricsTimingSeconds() - LYRICS_TIMING_STEP);
  else if (action === 'later') setLyricsTiming(lyricsTimingSeconds() + LYRICS_TIMING_STEP);
  else if (action === 'reset-timing') resetLyricsTiming();
});

// The reset button leaves with its press: the focus stays in the group.
function resetLyricsTiming() {
  const hadFocus = document.activeElement === lyricsTimingEl.reset;
  setLyricsTiming(0);
  if (hadFocus) {
    const later = lyricsTimingEl.group.querySelector('[data-lyrics-action="later"]');
    if (later) later.focus();
  }
}
