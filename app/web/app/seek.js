// Seeking by pointer on the timeline.

// The seek look (the ghost, the ripple) lasts this many milliseconds.
const SEEK_ANIM_MS = 620;
const seek = { animTimer: 0 };

function animateSeek(percent, x) {
  ghostAtFill();
  setFlag(ui.timeline, 'seeking', true);
  ui.seekRipple.style.setProperty('--x', x.toFixed(1) + 'px');
  restartAnimation(ui.seekRipple, 'go');
  setProgress(percent, true);
  clearTimeout(seek.animTimer);
  seek.animTimer = setTimeout(() => setFlag(ui.timeline, 'seeking', false), SEEK_ANIM_MS);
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
  let failure = '';
  try {
    const seconds = String(Math.round(target * 1000) / 1000);
    const reply = await postCommand('/api/seek?seconds=' + encodeURIComponent(seconds), { limitMs: SEEK_LIMIT_MS, failText: 'Seek failed' });
    failure = replyFailure(reply, 'Seek failed');
    if (!failure) {
      state.position = target;
      state.stamp = performance.now();
    }
  } catch (err) {
    failure = err.message;
  }
  // Back first, so the toast never stands beside a timeline that lies.
  if (failure && !state.seeking) {
    state.position = confirmed.position;
    state.stamp = confirmed.stamp;
    const pos = currentPos(performance.now());
    setProgress(percentAt(pos), true);
    setText(ui.elapsed, fmt(pos));
  }
  if (failure) toast(failure);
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
  commitSeek();
});

// Ends a seek at the preview: a pointer let go, or the timeline's keys at rest.
function commitSeek() {
  const target = state.preview;
  const confirmed = { position: state.position, stamp: state.stamp };
  // The bar stays where it was let go until the service has moved Spotify.
  state.position = target;
  state.stamp = performance.now();
  state.seeking = false;
  sendSeek(target, confirmed);
}

ui.timeline.addEventListener('pointercancel', () => {
  if (!state.seeking) return;
  state.seeking = false;
  wakeClock();
});
