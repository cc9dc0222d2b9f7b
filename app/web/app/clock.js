// The player's position between snapshots and the 250 ms clock that draws
// it (the time texts, the timeline, the up-next countdown).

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
    // A jump made in Spotify glides as a seek does; the timeline has no
    // glide of its own between ticks.
    if (!state.seeking && Math.abs(r - predicted) > DRIFT_LIMIT && !(reportedPlaying && r === 0 && predicted > ZERO_GUARD)) clockJump = true;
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

// The whole second the timeline was last drawn at under reduced motion,
// where it moves once a second, together with the time.
let clockSecond = -1;
// The next tick moves the timeline as a seek jump.
let clockJump = false;

function renderClock() {
  clockTimer = 0;
  const now = performance.now();
  const pos = currentPos(now);
  const pct = state.length > 0 ? (pos / state.length) * 100 : 0;
  const second = Math.floor(pos);
  if (!state.seeking && (!fxOff() || !state.playing || second !== clockSecond)) {
    setProgress(pct, clockJump, true);
    clockJump = false;
    clockSecond = second;
  }
  setText(ui.elapsed, fmt(pos));
  setText(ui.duration, fmt(state.length));
  if (!state.seeking) writeTimelineValueText(pos);
  upNextTick(pos);
  lyricsTick(pos);
  // The effects move on the same ticks, and keep the clock going a few
  // seconds after the music stops while they come to rest.
  const effects = ambientTick(now);
  if (!document.hidden && ((state.playing && !state.seeking) || effects)) clockTimer = setTimeout(renderClock, CLOCK_TICK_MS);
}

// How soon the clock draws after it is woken: at its next tick, or at once
// (a jump or a new play state should not wait up to a tick to show).
const CLOCK_NEXT_TICK = 'next tick';
const CLOCK_AT_ONCE = 'at once';

function wakeClock(when = CLOCK_NEXT_TICK) {
  if (when === CLOCK_AT_ONCE && clockTimer) {
    clearTimeout(clockTimer);
    clockTimer = 0;
  }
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
