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

async function sendSeek(target) {
  try {
    const reply = await sendCommand('/api/seek?seconds=' + encodeURIComponent(String(Math.round(target * 1000) / 1000)));
    if (!reply || reply.ok !== true) {
      toast(reply && reply.message ? reply.message : 'Seek failed');
    } else {
      state.position = target;
      state.stamp = performance.now();
    }
  } catch (err) {
    toast('Seek failed');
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
  // The bar stays where it was let go until the service has moved Spotify.
  state.position = target;
  state.stamp = performance.now();
  state.seeking = false;
  sendSeek(target);
});

ui.timeline.addEventListener('pointercancel', () => {
  if (!state.seeking) return;
  state.seeking = false;
  wakeClock();
});
