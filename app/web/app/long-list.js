// A list holds only the rows in and near its visible part, between two
// spacers that stand in for the rest: a key press on 5000 songs then builds
// and lays out a screenful, not the whole list.
// A row's height in CSS pixels until the first rows are measured, and the
// rows built beyond each end of the visible part.
const LIBRARY_ROW_PITCH = 60;
const LIBRARY_ROW_SLACK = 6;

// The entry whose row (or the row's button) has the keyboard focus.
function focusedLibraryEntry(list) {
  const active = document.activeElement;
  if (!active || active === list || !list.contains(active)) return null;
  const row = active.closest('.likedSong');
  const entry = row && library.entryOf.get(row);
  return entry ? { entry, onButton: active !== row } : null;
}

// Draws the rows in and near the visible part of `list` (all of them again
// with `force`), keeping the focused entry's row and the rows' pitch true.
function libraryWindow(list, force) {
  const v = list.virtual;
  if (!v) return;
  followTextSize(v);
  const focused = focusedLibraryEntry(list);
  const held = focused ? v.matches.indexOf(focused.entry) : -1;
  const range = windowRange(list, v, held);
  if (!force && range.first === v.first && range.last === v.last && range.lone === v.lone) return;
  Object.assign(v, range);
  const rows = fillWindow(list, v);
  keepFocusInList(v, focused, held, rows);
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

// Another text size makes the rows another height: measure them again.
function followTextSize(v) {
  const textSize = document.documentElement.getAttribute('data-text-size') || '';
  if (v.textSize === textSize) return;
  v.textSize = textSize;
  v.measured = false;
}

// The rows to hold: `first` up to `last` around the visible part, and
// `lone`, the focused entry at `held` when it is far from them (else -1).
function windowRange(list, v, held) {
  const total = v.matches.length;
  const view = list.clientHeight || 720;
  const top = list.scrollTop;
  let first = Math.max(0, Math.floor(top / v.pitch) - LIBRARY_ROW_SLACK);
  let last = Math.min(total, Math.ceil((top + view) / v.pitch) + LIBRARY_ROW_SLACK);
  // The focused entry keeps its row even when the list scrolled away from
  // it, so the keyboard never falls out of the list; near the window, its
  // neighbours are there too, for Tab and Shift+Tab to land on.
  if (held >= first - LIBRARY_ROW_SLACK && held < last + LIBRARY_ROW_SLACK) {
    first = Math.max(0, Math.min(first, held - 2));
    last = Math.min(total, Math.max(last, held + 3));
  }
  const lone = held >= 0 && (held < first || held >= last) ? held : -1;
  return { first, last, lone };
}

// The row of the match at `i`, built once per entry. With only some rows in
// the document, each says where it stands among all that match.
function windowRow(v, i) {
  const entry = v.matches[i];
  let row = library.rows.get(entry);
  if (!row) {
    row = v.rowFor(entry);
    library.rows.set(entry, row);
  }
  const place = String(i + 1);
  const size = String(v.matches.length);
  if (row.getAttribute('aria-posinset') !== place) row.setAttribute('aria-posinset', place);
  if (row.getAttribute('aria-setsize') !== size) row.setAttribute('aria-setsize', size);
  return row;
}

// Puts the range's rows between the spacers that stand in for the rest
// (the gap between the window and a lone row, too); returns the window's rows.
function fillWindow(list, v) {
  const { first, last, lone } = v;
  const total = v.matches.length;
  const rows = [];
  for (let i = first; i < last; i++) rows.push(windowRow(v, i));
  const wanted = [v.before];
  if (lone >= 0 && lone < first) {
    v.before.style.height = lone * v.pitch + 'px';
    v.gap.style.height = (first - lone - 1) * v.pitch + 'px';
    wanted.push(windowRow(v, lone), v.gap, ...rows);
    v.after.style.height = (total - last) * v.pitch + 'px';
  } else if (lone >= 0) {
    v.before.style.height = first * v.pitch + 'px';
    v.gap.style.height = (lone - last) * v.pitch + 'px';
    wanted.push(...rows, v.gap, windowRow(v, lone));
    v.after.style.height = (total - lone - 1) * v.pitch + 'px';
  } else {
    v.before.style.height = first * v.pitch + 'px';
    wanted.push(...rows);
    v.after.style.height = (total - last) * v.pitch + 'px';
  }
  wanted.push(v.after);
  placeLibraryRows(list, wanted);
  return rows;
}

// When the focused entry is gone (removed, filtered out), the row now at its
// place takes the focus, so the keyboard stays in the list.
function keepFocusInList(v, focused, held, rows) {
  if (!focused) return;
  if (held >= 0) {
    v.lastFocus = held;
    return;
  }
  const next = rows.length ? rows[Math.min(rows.length - 1, Math.max(0, v.lastFocus - v.first))] : null;
  if (next) next.focus({ preventScroll: true });
}

// Puts `wanted` into the list in order while leaving every node that stays
// where it is: a node taken out of the document, even for a moment, drops
// the keyboard focus, so kept rows are never moved, only their neighbours
// added and removed around them.
function placeLibraryRows(list, wanted) {
  const keep = new Set(wanted);
  // The gap moves from one side of the window to the other; it holds no focus.
  if (list.contains(list.virtual.gap)) list.virtual.gap.remove();
  for (const node of Array.from(list.children)) {
    if (!keep.has(node)) node.remove();
  }
  let at = list.firstChild;
  for (const node of wanted) {
    if (node === at) {
      at = at.nextSibling;
      continue;
    }
    list.insertBefore(node, at);
  }
}

// Keys on a focused entry (its row or its button): ArrowDown and ArrowUp go
// to the next and previous entry, Home and End to the first and last, the
// list scrolling just enough to show it; Enter on the row plays it.
function moveLibraryFocus(list, event) {
  const v = list.virtual;
  if (event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return false;
  const focused = v && focusedLibraryEntry(list);
  if (!focused) return false;
  const at = v.matches.indexOf(focused.entry);
  const total = v.matches.length;
  let to = at;
  if (event.key === 'ArrowDown') to = Math.min(total - 1, at + 1);
  else if (event.key === 'ArrowUp') to = Math.max(0, at - 1);
  else if (event.key === 'Home') to = 0;
  else if (event.key === 'End') to = total - 1;
  else return false;
  event.preventDefault();
  if (to < 0 || to === at) return true;
  const view = list.clientHeight;
  const pad = parseFloat(getComputedStyle(list).paddingTop) || 0;
  const rowTop = pad + to * v.pitch;
  if (rowTop < list.scrollTop) list.scrollTop = rowTop;
  else if (rowTop + v.pitch > list.scrollTop + view) list.scrollTop = rowTop + v.pitch - view;
  libraryWindow(list, true);
  const row = library.rows.get(v.matches[to]);
  if (!row || row.parentNode !== list) return true;
  row.focus({ preventScroll: true });
  // The pitch is an estimate until measured: correct by the row's real box.
  const box = row.getBoundingClientRect();
  const frame = list.getBoundingClientRect();
  if (box.top < frame.top) list.scrollTop -= frame.top - box.top;
  else if (box.bottom > frame.bottom) list.scrollTop += box.bottom - frame.bottom;
  v.lastFocus = to;
  return true;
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
      matches: [], rowFor, before: spacer(), gap: spacer(), after: spacer(), pitch: LIBRARY_ROW_PITCH, measured: false,
      first: 0, last: 0, lone: -1, lastFocus: 0, frame: 0,
    };
    list.addEventListener('scroll', () => libraryScroll(list), { passive: true });
    // Tab lands on the last row there is: its neighbours come at once, not
    // a frame later, so the next Tab still finds one.
    list.addEventListener('focusin', () => libraryWindow(list, false));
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
