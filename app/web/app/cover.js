// The player's cover: which picture to show and drawing it into the canvas.

const DEFAULT_COVER = '/icon.png';
// A resize repaints the cover once it has rested this many milliseconds.
const COVER_RESIZE_DELAY_MS = 220;
const cover = { shown: '', wanted: '', seq: 0, resizeTimer: 0 };
const coverCtx = ui.cover ? ui.cover.getContext('2d') : null;

function showCover(address) {
  if (address === state.cover) return;
  state.cover = address;
  paintCover(address);
}

function syncCover(snapshot, changed) {
  if (state.ad) {
    state.noArt = 0;
    showCover(DEFAULT_COVER);
    return;
  }
  const art = pictureAddress(snapshot.art);
  if (art) {
    state.noArt = 0;
    showCover(art);
    return;
  }
  // Artwork often arrives one poll after the title: keep the old cover for
  // one snapshot, never longer.
  state.noArt = changed ? 1 : (state.noArt || 0) + 1;
  if (state.noArt >= 2 || !state.cover) showCover(DEFAULT_COVER);
}

function coverPixels() {
  const css = (ui.cover && ui.cover.clientWidth) || 300;
  const px = Math.ceil((css * (window.devicePixelRatio || 1)) / 16) * 16;
  return clamp(px, 160, 1024);
}

function decodeImageElement(address) {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.decoding = 'async';
    img.onload = () => createImageBitmap(img).then(resolve, reject);
    img.onerror = () => reject(new Error('cover did not load'));
    img.src = address;
  });
}

async function loadCoverBitmap(address) {
  try {
    const response = await fetch(address);
    if (response.ok) return await createImageBitmap(await response.blob());
  } catch (err) {
    // Another origin without CORS headers, or a format only <img> decodes.
  }
  return decodeImageElement(address);
}

async function paintCover(address, force) {
  if (!coverCtx) return;
  if (address === cover.wanted && !force) return;
  cover.wanted = address;
  const seq = ++cover.seq;
  let bitmap;
  try {
    bitmap = await loadCoverBitmap(address);
  } catch (err) {
    if (seq === cover.seq) cover.wanted = cover.shown;
    return;
  }
  if (seq !== cover.seq) {
    bitmap.close();
    return;
  }
  const px = coverPixels();
  if (ui.cover.width !== px) {
    ui.cover.width = px;
    ui.cover.height = px;
  }
  const side = Math.min(bitmap.width, bitmap.height);
  coverCtx.clearRect(0, 0, px, px);
  coverCtx.imageSmoothingEnabled = true;
  coverCtx.imageSmoothingQuality = 'high';
  coverCtx.drawImage(bitmap, (bitmap.width - side) / 2, (bitmap.height - side) / 2, side, side, 0, 0, px, px);
  bitmap.close();
  cover.shown = address;
  try {
    if (upNext.phase === UPNEXT_REVEALING) upNextArt();
  } catch (err) { /* no popup */ }
}

window.addEventListener('resize', () => {
  clearTimeout(cover.resizeTimer);
  cover.resizeTimer = setTimeout(() => {
    if (cover.shown && cover.shown === cover.wanted && coverPixels() !== ui.cover.width) paintCover(cover.shown, true);
  }, COVER_RESIZE_DELAY_MS);
});
