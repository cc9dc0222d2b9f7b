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
  lyricsTick(pos);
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
