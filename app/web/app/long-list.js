// A list holds only the rows in and near its visible part, between two
// spacers that stand in for the rest: a key press on 5000 songs then builds
// and lays out a screenful, not the whole list.
const LIBRARY_ROW_PITCH = 60;
const LIBRARY_ROW_SLACK = 6;

function libraryWindow(list, force) {
  const v = list.virtual;
  if (!v) return;
  const textSize = document.documentElement.getAttribute('data-text-size') || '';
  if (v.textSize !== textSize) {
    v.textSize = textSize;
    v.measured = false;
  }
  const total = v.matches.length;
  const view = list.clientHeight || 720;
  const top = list.scrollTop;
  const first = Math.max(0, Math.floor(top / v.pitch) - LIBRARY_ROW_SLACK);
  const last = Math.min(total, Math.ceil((top + view) / v.pitch) + LIBRARY_ROW_SLACK);
  if (!force && first === v.first && last === v.last) return;
  v.first = first;
  v.last = last;
  const rows = [];
  for (let i = first; i < last; i++) {
    const entry = v.matches[i];
    let row = library.rows.get(entry);
    if (!row) {
      row = v.rowFor(entry);
      library.rows.set(entry, row);
    }
    rows.push(row);
  }
  v.before.style.height = first * v.pitch + 'px';
  v.after.style.height = (total - last) * v.pitch + 'px';
  list.replaceChildren(v.before, ...rows, v.after);
  // The pitch follows the rows' real height (text size, narrow windows);
  // measured once, and again after a resize, not on every key press.
  if (!v.measured && rows.length > 1) {
    v.measured = true;
    const pitch = rows[1].offsetTop - rows[0].offsetTop;
    if (pitch > 0 && Math.abs(pitch - v.pitch) > 0.5) {
      v.pitch = pitch;
      libraryWindow(list, true);
    }
  }
}

function libraryScroll(list) {
  const v = list.virtual;
  if (!v || v.frame) return;
  v.frame = requestAnimationFrame(() => {
    v.frame = 0;
    libraryWindow(list, false);
  });
}

function renderLibraryList(list, entries, words, rowFor, build) {
  if (!list.virtual) {
    const spacer = () => {
      const el = document.createElement('div');
      el.className = 'librarySpacer';
      el.setAttribute('aria-hidden', 'true');
      return el;
    };
    list.virtual = {
      matches: [], rowFor, before: spacer(), after: spacer(), pitch: LIBRARY_ROW_PITCH, measured: false, first: 0, last: 0, frame: 0,
    };
    list.addEventListener('scroll', () => libraryScroll(list), { passive: true });
  }
  const v = list.virtual;
  v.rowFor = rowFor;
  v.matches = words.length ? entries.filter((entry) => entryMatches(words, entry, build)) : entries.slice();
  libraryWindow(list, true);
  return v.matches.length;
}

// The first row the filter leaves, played by Enter in the filter field.
function firstLibraryMatch(list) {
  return list.virtual && list.virtual.matches.length ? list.virtual.matches[0] : null;
}
