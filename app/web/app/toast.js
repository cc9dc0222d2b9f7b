// The toast, placed where it covers nothing the person is reading.

const TOAST_MS = 2200;
// The toast's distance from the player card's edge, in CSS pixels.
const SPOT_MARGIN = 14;
const toasts = { hideTimer: 0 };

function boxesMeet(a, b) {
  if (!a || !b) return false;
  return !(a.right <= b.left || a.left >= b.right || a.bottom <= b.top || a.top >= b.bottom);
}

// The free spots for a w × h toast inside the player card, by name.
function playerSpots(w, h) {
  const P = ui.player.getBoundingClientRect();
  const T = ui.trackZone.getBoundingClientRect();
  const A = ui.coverWrap.getBoundingClientRect();
  const Z = ui.artZone.getBoundingClientRect();
  const m = SPOT_MARGIN;
  const rightX = P.right - w - 26;
  const artX = Math.max(P.left + 10, Z.left + (Z.width - w) / 2);
  const artFits = artX + w <= T.left - 6;
  const belowY = P.bottom - h - m;
  return {
    above: { x: rightX, y: P.top + m, fits: P.top + m + h <= T.top - 8 },
    aboveArt: { x: artX, y: P.top + m, fits: artFits && P.top + m + h <= A.top - 6 },
    below: { x: rightX, y: belowY, fits: belowY >= T.bottom + 8 },
    underArt: { x: artX, y: belowY, fits: artFits && belowY >= A.bottom + 6 },
    overArt: { x: artX, y: A.bottom - h - 6, fits: artFits },
  };
}

function pickSpot(w, h, order, avoid) {
  const spots = playerSpots(w, h);
  for (const name of order) {
    const spot = spots[name];
    if (!spot || !spot.fits) continue;
    const box = { left: spot.x, top: spot.y, right: spot.x + w, bottom: spot.y + h };
    if (avoid && boxesMeet(box, avoid)) continue;
    return spot;
  }
  return null;
}

// The up-next card's box while the popup shows, else null.
function upNextBox() {
  try {
    if (!upNext.el) return null;
    if (upNext.phase === UPNEXT_HIDDEN || upNext.el.hidden) return null;
    const card = upNextEl.card || upNext.el;
    return card.getBoundingClientRect();
  } catch (err) {
    return null;
  }
}

function toast(text) {
  const box = ui.toast;
  if (!box) return;
  box.textContent = String(text);
  try {
    const w = box.offsetWidth;
    const h = box.offsetHeight;
    const body = document.body.classList;
    let x = (window.innerWidth - w) / 2;
    let y = 4;
    if (!body.contains('library-open') && !body.contains('settings-open')) {
      const spot = pickSpot(w, h, ['above', 'aboveArt', 'below', 'underArt', 'overArt'], upNextBox());
      if (spot) {
        x = spot.x;
        y = spot.y;
      }
    }
    box.style.left = Math.round(x) + 'px';
    box.style.top = Math.round(y) + 'px';
  } catch (err) {
    // Shown at its last place.
  }
  box.classList.add('show');
  clearTimeout(toasts.hideTimer);
  toasts.hideTimer = setTimeout(() => box.classList.remove('show'), TOAST_MS);
}
