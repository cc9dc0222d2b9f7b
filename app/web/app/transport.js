// Transport buttons and the volume slider.

// The slider sends its value this many milliseconds after it last moved.
const VOLUME_SEND_DELAY_MS = 55;

const transport = {
  // The volume last written to the page, in percent.
  volumeWritten: -1,
  // When the last volume change had been sent (the page's clock, ms).
  volumeSettledAt: -Infinity,
  volumeTimer: 0,
};

// A snapshot asked for at `time`, before the last volume change was sent,
// carries the old volume; it must not pull the slider back.
function volumeChangedSince(time) {
  return time < transport.volumeSettledAt;
}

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

function setVolumeUI(v) {
  const value = typeof v === 'number' && Number.isFinite(v) ? clamp(v, 0, 1) : 0;
  state.volume = value;
  const pct = Math.round(value * 100);
  if (pct !== transport.volumeWritten) {
    transport.volumeWritten = pct;
    ui.root.style.setProperty('--volume', String(pct));
  }
  if (!state.volumeBusy && Number(ui.volumeSlider.value) !== pct) ui.volumeSlider.value = String(pct);
}

async function sendVolume() {
  transport.volumeTimer = 0;
  const value = Number(ui.volumeSlider.value) / 100;
  try {
    const reply = await postCommand('/api/volume?value=' + encodeURIComponent(String(value)),
      { failText: 'Volume change failed' });
    toastFailure(reply, 'Volume change failed');
  } catch (err) {
    toast(err.message);
  }
  transport.volumeSettledAt = performance.now();
  if (!transport.volumeTimer) state.volumeBusy = false;
  setTimeout(poll, 120);
}

ui.volumeSlider.addEventListener('input', () => {
  state.volumeBusy = true;
  const pct = Number(ui.volumeSlider.value);
  transport.volumeWritten = pct;
  ui.root.style.setProperty('--volume', String(pct));
  clearTimeout(transport.volumeTimer);
  transport.volumeTimer = setTimeout(sendVolume, VOLUME_SEND_DELAY_MS);
});

ui.volumeSlider.addEventListener('change', () => {
  if (!transport.volumeTimer) state.volumeBusy = false;
});

// The play button is named for what it does now.
function renderPlayLabel() {
  const label = state.playing ? 'Pause' : 'Play';
  if (ui.playBtn.getAttribute('aria-label') !== label) ui.playBtn.setAttribute('aria-label', label);
}
