// The result strip's wheel glide.

// Each frame the strip moves GLIDE_SHARE (0 to 1) of the distance still to
// its target, and stops within GLIDE_DONE pixels of it.
const GLIDE_SHARE = 0.185;
const GLIDE_DONE = 0.18;
// A card's width and the gap between cards, in pixels, until one is there
// to measure.
const STRIP_STRIDE_PX = 270;
const STRIP_GAP_PX = 10;
// The glide's frame has this many milliseconds before a timer stands in.
const GLIDE_WATCHDOG_MS = 50;
// Wheel events closer together than this many milliseconds are one step.
const WHEEL_REPEAT_MS = 10;

// The strip's glide: where it is heading (pixels), its pending frame and
// timer, the last wheel step (the page's clock, ms).
const glide = { target: 0, frame: 0, watchdog: 0, lastWheelAt: -Infinity };

// The strip changed or was grabbed under a glide: the glide ends at `offset`.
function restGlideAt(offset) {
  glide.target = offset;
}

function stripStride() {
  const strip = searchEl.strip;
  const first = strip.querySelector('.result');
  if (!first) return STRIP_STRIDE_PX;
  const style = getComputedStyle(strip);
  let gap = parseFloat(style.columnGap);
  if (Number.isNaN(gap)) gap = parseFloat(style.gap);
  if (Number.isNaN(gap)) gap = STRIP_GAP_PX;
  return first.getBoundingClientRect().width + gap;
}

function glideStep() {
  const strip = searchEl.strip;
  const current = strip.scrollLeft;
  const distance = glide.target - current;
  if (Math.abs(distance) < GLIDE_DONE) {
    strip.scrollLeft = glide.target;
    return;
  }
  strip.scrollLeft = current + GLIDE_SHARE * distance;
  // An engine that rounds offsets cannot take a sub-pixel step, and a target
  // past the end cannot be reached: either way finish at the target.
  if (strip.scrollLeft === current) {
    strip.scrollLeft = glide.target;
    return;
  }
  scheduleGlide();
}

function runGlide() {
  cancelAnimationFrame(glide.frame);
  clearTimeout(glide.watchdog);
  glide.frame = 0;
  glideStep();
}

// One step per animation frame. A scroll offset alone may not make a
// headless or idle engine paint again, so a slow timer stands in when no
// frame comes.
function scheduleGlide() {
  glide.frame = requestAnimationFrame(runGlide);
  glide.watchdog = setTimeout(runGlide, GLIDE_WATCHDOG_MS);
}

function cancelGlide() {
  cancelAnimationFrame(glide.frame);
  clearTimeout(glide.watchdog);
  glide.frame = 0;
}

function stripWheel(event) {
  let delta = event.deltaY;
  if (Math.abs(event.deltaX) > Math.abs(delta)) delta = event.deltaX;
  if (!delta) return;
  event.preventDefault();
  const now = performance.now();
  if (now - glide.lastWheelAt < WHEEL_REPEAT_MS) return;
  glide.lastWheelAt = now;
  const strip = searchEl.strip;
  const prefs = appliedPreferences();
  const rows = Number(prefs.scrollRows) || preferencesDefaults.scrollRows;
  const end = Math.max(0, strip.scrollWidth - strip.clientWidth);
  glide.target = clamp(glide.target + Math.sign(delta) * stripStride() * rows, 0, end);
  if (prefs.smoothScroll === false || fxOff()) {
    cancelGlide();
    strip.scrollLeft = glide.target;
    return;
  }
  if (!glide.frame) scheduleGlide();
}
