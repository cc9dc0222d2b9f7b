// ---- the strip's wheel glide ----

function stripStride() {
  const strip = searchEl.strip;
  const first = strip.querySelector('.result');
  if (!first) return 270;
  const style = getComputedStyle(strip);
  let gap = parseFloat(style.columnGap);
  if (Number.isNaN(gap)) gap = parseFloat(style.gap);
  if (Number.isNaN(gap)) gap = 10;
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
  glide.watchdog = setTimeout(runGlide, 50);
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
  if (now - glide.lastWheelAt < 10) return;
  glide.lastWheelAt = now;
  const strip = searchEl.strip;
  const prefs = searchPrefs();
  const rows = Number(prefs.scrollRows) || DEFAULT_SCROLL_ROWS;
  const end = Math.max(0, strip.scrollWidth - strip.clientWidth);
  glide.target = clamp(glide.target + Math.sign(delta) * stripStride() * rows, 0, end);
  if (prefs.smoothScroll === false || prefs.motion === 'off') {
    cancelGlide();
    strip.scrollLeft = glide.target;
    return;
  }
  if (!glide.frame) scheduleGlide();
}
