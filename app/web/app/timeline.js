// The timeline: its fill, thumb and glow, written only when they move.

// How long a jump's glide runs, in milliseconds.
const SEEK_JUMP_MS = 560;
let progressShown = -1;
let PROGRESS_STEP = 0.1;

// The widths the fill, thumb and cursor are placed against, in CSS pixels.
const timeline = { width: 0, barsWidth: 0, jumpTimer: 0 };

function setProgress(percent, jump, force) {
  const p = clamp(Number(percent) || 0, 0, 100);
  if (jump) {
    setFlag(ui.timeline, 'seekJump', true);
    setFlag(ui.motionCursor, 'seekJump', true);
    clearTimeout(timeline.jumpTimer);
    timeline.jumpTimer = setTimeout(() => {
      setFlag(ui.timeline, 'seekJump', false);
      setFlag(ui.motionCursor, 'seekJump', false);
    }, SEEK_JUMP_MS);
  }
  if (jump || force || Math.abs(p - progressShown) >= PROGRESS_STEP || (p === 0 && progressShown !== 0)) {
    progressShown = p;
    placeProgress();
  }
  updateMotion(p);
}

// While the fill moves away (a seek, leaving a track) its ghost holds the
// length it had; the fill is drawn by a scale, so that length is a share of
// the timeline, from 0 to 1.
function setGhost(share) {
  ui.ghost.style.setProperty('--ghost', String(share));
}

function ghostAtFill() {
  setGhost(Math.max(0, progressShown) / 100);
}

function placeProgress() {
  const f = Math.max(0, progressShown) / 100;
  writeProp(ui.timeline, '--progress', (f * 100).toFixed(4));
  writeProp(ui.fill, '--p', f.toFixed(5));
  const px = (f * timeline.width).toFixed(2) + 'px';
  writeProp(ui.thumb, '--px', px);
  writeProp(ui.fillGlow, '--px', px);
  writeProp(ui.motionCursor, '--px', (f * timeline.barsWidth).toFixed(2) + 'px');
  const whole = String(Math.round(f * 100));
  if (ui.timeline.getAttribute('aria-valuenow') !== whole) ui.timeline.setAttribute('aria-valuenow', whole);
}

if (typeof ResizeObserver === 'function' && ui.trackZone) {
  new ResizeObserver(() => {
    const tw = ui.timeline.clientWidth;
    const bw = ui.motionBars.clientWidth;
    if (tw === timeline.width && bw === timeline.barsWidth) return;
    timeline.width = tw;
    timeline.barsWidth = bw;
    PROGRESS_STEP = 100 / Math.max(200, tw * (window.devicePixelRatio || 1));
    placeProgress();
  }).observe(ui.trackZone);
}
