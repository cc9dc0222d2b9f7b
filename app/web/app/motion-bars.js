// The motion bars under the timeline.

const BAR_COUNT = 76;
// The bars, and the index of the one marked current (-1: none yet).
const motionBars = { bars: [], current: -1 };

function buildMotionBars() {
  const row = ui.motionBars;
  if (!row) return;
  const frag = document.createDocumentFragment();
  for (let i = 0; i < BAR_COUNT; i++) {
    const bar = document.createElement('i');
    bar.className = 'bar';
    bar.style.setProperty('--h', (14 + ((17 * i + 5 * i * i) % 34)) + 'px');
    bar.style.setProperty('--delay', -((83 * i) % 1100) + 'ms');
    bar.style.setProperty('--speed', (0.62 + ((37 * i) % 95) / 100).toFixed(2) + 's');
    motionBars.bars.push(bar);
    frag.appendChild(bar);
  }
  row.insertBefore(frag, ui.motionCursor);
}

function updateMotion(percent) {
  if (!motionBars.bars.length) return;
  const index = clamp(Math.floor((clamp(Number(percent) || 0, 0, 100) / 100) * BAR_COUNT), 0, BAR_COUNT);
  const last = state.lastMotionIndex;
  if (index === last) return;
  const from = last < 0 ? 0 : Math.min(last, index);
  const to = last < 0 ? BAR_COUNT : Math.max(last, index);
  for (let i = from; i < to; i++) setFlag(motionBars.bars[i], 'reached', i < index);
  state.lastMotionIndex = index;
  const now = Math.max(0, index - 1);
  if (now !== motionBars.current) {
    if (motionBars.current >= 0) setFlag(motionBars.bars[motionBars.current], 'current', false);
    setFlag(motionBars.bars[now], 'current', true);
    motionBars.current = now;
  }
}
