// Transport buttons and the volume slider.

async function control(cmd) {
  let reply;
  try {
    reply = await postCommand('/api/control?cmd=' + encodeURIComponent(cmd), { failText: 'Could not reach Spotify' });
  } catch (err) {
    toast(err.message);
    return;
  }
  if (!reply || reply.ok !== true) toast(reply && reply.message ? reply.message : 'Spotify did not accept that command');
  if (cmd === 'next' || cmd === 'previous') leaveTrack();
  setTimeout(poll, 180);
}

function restartClass(element, className, ms, key) {
  element.classList.remove(className);
  void element.offsetWidth;
  element.classList.add(className);
  clearTimeout(timers[key]);
  timers[key] = setTimeout(() => element.classList.remove(className), ms);
}

ui.controls.addEventListener('click', (event) => {
  const button = event.target.closest('[data-cmd]');
  if (!button || !ui.controls.contains(button)) return;
  if (button === ui.playBtn) restartClass(ui.playBtn, 'tap', 480, 'tap');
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
    if (!reply || reply.ok !== true) toast(reply && reply.message ? reply.message : 'Volume change failed');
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

// The play button is named for what it does now.
function renderPlayLabel() {
  const label = state.playing ? 'Pause' : 'Play';
  if (ui.playBtn.getAttribute('aria-label') !== label) ui.playBtn.setAttribute('aria-label', label);
}
