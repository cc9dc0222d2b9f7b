// Transport buttons and the volume slider.

async function control(cmd) {
  let reply;
  try {
    reply = await postCommand('/api/control?cmd=' + encodeURIComponent(cmd), { failText: 'Could not reach Spotify' });
  } catch (err) {
    toast(err.message);
    return;
  }
  toastFailure(reply, 'Spotify did not accept that command');
  if (cmd === 'next' || cmd === 'previous') leaveTrack();
  setTimeout(poll, 180);
}

// The play button's tap, in milliseconds: a little longer than its
// animation, so the class never comes off mid-run.
const PLAY_TAP_MS = 480;

ui.controls.addEventListener('click', (event) => {
  const button = event.target.closest('[data-cmd]');
  if (!button || !ui.controls.contains(button)) return;
  // Not an effect: the tap answers the press under reduced motion too.
  if (button === ui.playBtn) animateOnce(ui.playBtn, 'tap', PLAY_TAP_MS);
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
    const reply = await postCommand('/api/volume?value=' + encodeURIComponent(String(value)),
      { failText: 'Volume change failed' });
    toastFailure(reply, 'Volume change failed');
  } catch (err) {
    toast(err.message);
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
