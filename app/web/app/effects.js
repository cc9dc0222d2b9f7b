// The look's one-shot effects: presses, the like burst, the cover ring and
// tilt, and the closing fade.

const fxTimers = new WeakMap();

// Whether motion is off: the one answer every effect, glide and scroll asks.
function fxOff() {
  return appliedPreferences().motion === 'off';
}

// The class comes off and on again with a layout between, so its animation
// starts over even while it still runs.
function restartAnimation(element, className) {
  element.classList.remove(className);
  void element.offsetWidth;
  element.classList.add(className);
}

// The class for `ms` milliseconds, then off again; a second call starts it
// over.
function animateOnce(element, className, ms) {
  let mine = fxTimers.get(element);
  if (!mine) {
    mine = new Map();
    fxTimers.set(element, mine);
  }
  clearTimeout(mine.get(className));
  restartAnimation(element, className);
  mine.set(className, setTimeout(() => {
    mine.delete(className);
    element.classList.remove(className);
  }, ms));
}

// A one-shot effect: none at all under reduced motion.
function fxOnce(element, className, ms) {
  if (!element || fxOff()) return;
  animateOnce(element, className, ms);
}

function fxCoverRing() {
  fxOnce(ui.coverWrap, 'ring', 950);
}

function fxSpawn(className, styles, ms) {
  const node = document.createElement('i');
  node.className = 'fx ' + className;
  node.setAttribute('aria-hidden', 'true');
  for (const [name, value] of Object.entries(styles || {})) node.style.setProperty(name, value);
  let timer = 0;
  const done = () => {
    clearTimeout(timer);
    node.removeEventListener('animationend', done);
    node.remove();
  };
  node.addEventListener('animationend', done);
  timer = setTimeout(done, ms);
  document.body.appendChild(node);
  return node;
}

const PRESS_TARGETS = '.transport button, .volumeControl button, #likeCurrent, .quickBtn, #likedBack, #playlistBack, #searchListBack';

// Some engines give the shorthand empty; the four corners always answer.
function cornerRadius(cs) {
  return cs.borderRadius ||
    [cs.borderTopLeftRadius, cs.borderTopRightRadius, cs.borderBottomRightRadius, cs.borderBottomLeftRadius].join(' ');
}

function fxPress(event) {
  if (fxOff()) return;
  const button = event.target && event.target.closest ? event.target.closest(PRESS_TARGETS) : null;
  if (!button) return;
  const box = button.getBoundingClientRect();
  if (!box.width) return;
  fxSpawn('fxPress', {
    left: box.left + 'px',
    top: box.top + 'px',
    width: box.width + 'px',
    height: box.height + 'px',
    'border-radius': cornerRadius(getComputedStyle(button)),
  }, 600);
}
document.addEventListener('pointerdown', fxPress, { passive: true });

function fxLikeBurst() {
  if (fxOff() || !ui.likeCurrent) return;
  const box = ui.likeCurrent.getBoundingClientRect();
  const cx = box.left + box.width / 2;
  const cy = box.top + box.height / 2;
  for (let i = 0; i < 7; i++) {
    const a = -Math.PI / 2 + (i - 3) * 0.42 + (Math.random() - 0.5) * 0.2;
    const d = 34 + 26 * Math.random();
    const heart = fxSpawn('fxHeart', {
      left: cx + 'px',
      top: cy + 'px',
      '--dx': (Math.round(Math.cos(a) * d * 10) / 10) + 'px',
      '--dy': (Math.round(Math.sin(a) * d * 10) / 10) + 'px',
      'animation-delay': (18 * i) + 'ms',
    }, 900);
    heart.textContent = '♥';
  }
}

// The cover leans towards the pointer, once per frame at most.
const tilt = { frame: 0, px: 0.5, py: 0.5 };

function drawTilt() {
  tilt.frame = 0;
  const k = appliedPreferences().motion === 'gentle' ? 4 : 9;
  const wrap = ui.coverWrap;
  wrap.style.setProperty('--ry', ((tilt.px - 0.5) * 2 * k).toFixed(2) + 'deg');
  wrap.style.setProperty('--rx', ((0.5 - tilt.py) * 2 * k).toFixed(2) + 'deg');
  wrap.style.setProperty('--gx', (100 * tilt.px).toFixed(1) + '%');
  wrap.style.setProperty('--gy', (100 * tilt.py).toFixed(1) + '%');
  setFlag(wrap, 'tilting', true);
}

if (ui.coverWrap) {
  ui.coverWrap.addEventListener('pointermove', (event) => {
    if (event.pointerType === 'touch' || fxOff()) return;
    const box = ui.coverWrap.getBoundingClientRect();
    if (!box.width || !box.height) return;
    tilt.px = clamp((event.clientX - box.left) / box.width, 0, 1);
    tilt.py = clamp((event.clientY - box.top) / box.height, 0, 1);
    if (!tilt.frame) tilt.frame = requestAnimationFrame(drawTilt);
  });
  ui.coverWrap.addEventListener('pointerleave', () => {
    if (tilt.frame) cancelAnimationFrame(tilt.frame);
    tilt.frame = 0;
    setFlag(ui.coverWrap, 'tilting', false);
  });
}

function triggerBlackout() {
  if (!document.body.classList.contains('closing')) document.body.classList.add('closing');
}
