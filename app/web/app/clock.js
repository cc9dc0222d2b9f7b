// The player's position between snapshots and the 250 ms clock that draws
// it (the time texts, the timeline, the up-next countdown).

// The clock draws every CLOCK_TICK_MS milliseconds while something moves.
const CLOCK_TICK_MS = 250;
// A reported position more than this many seconds off the model is a jump
// (made in Spotify); a smaller difference is drift, of which each snapshot
// takes DRIFT_SHARE (a share, 0 to 1) so the bar never stutters.
const DRIFT_LIMIT = 2.2;
const DRIFT_SHARE = 0.08;
// A reported 0 while the model is more than this many seconds in is a failed
// position read, not a restart.
const ZERO_GUARD = 2;
// A track ending within END_WINDOW_MS milliseconds is asked about
// END_DELAY_MS after its end and once more END_SECOND_MS after that, so the
// next song shows without waiting for the poll.
const END_WINDOW_MS = 2600;
const END_DELAY_MS = 120;
const END_SECOND_MS = 450;

const clock = {
  timer: 0,
  // The whole second the timeline was last drawn at under reduced motion,
  // where it moves once a second, together with the time.
  second: -1,
  // The next tick moves the timeline as a seek jump.
  jump: false,
  endTimer: 0,
  endSecondTimer: 0,
};

function currentPos(now) {
  if (state.seeking) return state.preview;
  if (!(state.length > 0)) return 0;
  const at = now === undefined ? performance.now() : now;
  const moved = state.playing ? (at - state.stamp) / 1000 : 0;
  return clamp(state.position + moved, 0, state.length);
}

// How far into the track `position` seconds are, in percent.
function percentAt(position) {
  return state.length > 0 ? (position / state.length) * 100 : 0;
}

function syncPosition(reported, now, reportedPlaying, changed) {
  const r = Math.max(0, snapNumber(reported));
  if (changed || !state.running || !(state.length > 0)) {
    state.position = r;
  } else {
    const predicted = currentPos(now);
    // A jump made in Spotify glides as a seek does; the timeline has no
    // glide of its own between ticks.
    if (!state.seeking && Math.abs(r - predicted) > DRIFT_LIMIT && !(reportedPlaying && r === 0 && predicted > ZERO_GUARD)) clock.jump = true;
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

function renderClock() {
  clock.timer = 0;
  const now = performance.now();
  const pos = currentPos(now);
  const pct = percentAt(pos);
  const second = Math.floor(pos);
  if (!state.seeking && (!fxOff() || !state.playing || second !== clock.second)) {
    setProgress(pct, clock.jump, true);
    clock.jump = false;
    clock.second = second;
  }
  setText(ui.elapsed, fmt(pos));
  setText(ui.duration, fmt(state.length));
  if (!state.seeking) writeTimelineValueText(pos);
  upNextTick(pos);
  lyricsTick(pos);
  // The effects move on the same ticks, and keep the clock going a few
  // seconds after the music stops while they come to rest.
  const effects = ambientTick(now);
  if (!document.hidden && ((state.playing && !state.seeking) || effects)) clock.timer = setTimeout(renderClock, CLOCK_TICK_MS);
}

// How soon the clock draws after it is woken: at its next tick, or at once
// (a jump or a new play state should not wait up to a tick to show).
const CLOCK_NEXT_TICK = 'next tick';
const CLOCK_AT_ONCE = 'at once';

function wakeClock(when = CLOCK_NEXT_TICK) {
  if (when === CLOCK_AT_ONCE && clock.timer) {
    clearTimeout(clock.timer);
    clock.timer = 0;
  }
  if (!clock.timer) clock.timer = setTimeout(renderClock, 0);
}

function scheduleEndPoll() {
  clearTimeout(clock.endTimer);
  clock.endTimer = 0;
  if (!state.playing || !(state.length > 0)) return;
  const left = (state.length - currentPos(performance.now())) * 1000;
  if (!(left > 0 && left < END_WINDOW_MS)) return;
  clock.endTimer = setTimeout(() => {
    clock.endTimer = 0;
    poll();
    clock.endSecondTimer = setTimeout(poll, END_SECOND_MS);
  }, left + END_DELAY_MS);
}
