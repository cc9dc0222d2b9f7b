// The filter fields of Liked Songs and Playlists, and the rows they show.

function foldText(text) {
  return snapText(text).normalize('NFD').replace(/[\u0300-\u036f]/g, '').toLowerCase();
}

function filterWords(field) {
  return foldText(field ? field.value : '').split(/\s+/).filter(Boolean);
}

// The folded text of an entry, kept per entry so a key press on a long list
// does not fold every title again.
function foldedEntry(entry, build) {
  let text = library.folded.get(entry);
  if (text === undefined) {
    text = foldText(build(entry).map(snapText).join(' '));
    library.folded.set(entry, text);
  }
  return text;
}

function entryMatches(words, entry, build) {
  if (!words.length) return true;
  const text = foldedEntry(entry, build);
  return words.every((word) => text.includes(word));
}

function noMatchRow(list, what, query) {
  const row = document.createElement('div');
  row.className = 'libraryNoMatch';
  row.setAttribute('role', 'listitem');
  const line = document.createElement('strong');
  line.textContent = 'No ' + what + ' match';
  const quoted = document.createElement('span');
  quoted.textContent = '“' + snapText(query).trim() + '”';
  row.append(line, quoted);
  list.append(row);
  return row;
}

function setupLibraryFilter(field, clear, render, playFirst) {
  if (!field) return;
  let timer = 0;
  const sync = () => {
    if (clear) clear.hidden = field.value === '';
  };
  field.addEventListener('input', () => {
    sync();
    clearTimeout(timer);
    timer = setTimeout(render, LIBRARY_FILTER_DELAY_MS);
  });
  if (clear) {
    clear.addEventListener('click', () => {
      clearTimeout(timer);
      field.value = '';
      sync();
      render();
      field.focus();
    });
  }
  field.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && field.value !== '') {
      event.preventDefault();
      event.stopPropagation();
      clearTimeout(timer);
      field.value = '';
      sync();
      render();
    } else if (event.key === 'Enter') {
      event.preventDefault();
      clearTimeout(timer);
      render();
      playFirst();
    }
  });
  // Opening a view resets its field without rendering; the opening renders.
  field.resetFilter = () => {
    clearTimeout(timer);
    field.value = '';
    sync();
  };
}

function countLabel(shown, total, word, filtered) {
  const noun = word + (total === 1 ? '' : 'S');
  return filtered ? shown + ' OF ' + total + ' ' + noun : total + ' ' + noun;
}

// A row's own button: what it does (`data-action`), its tip and its face.
function libraryRowButton(className, action, tip, face) {
  const button = document.createElement('button');
  button.type = 'button';
  button.className = className;
  button.dataset.action = action;
  button.title = tip;
  button.textContent = face;
  return button;
}

// A library row: the entry's picture and `lines`, its button, and the way
// back from the row to the entry.
function libraryRowBase(entry, lines, button) {
  const row = listEntry(LIST_ROW, entry.art, lines, button);
  library.entryOf.set(row, entry);
  return row;
}

// One library view drawn from its entries: the empty note, the filter bar,
// the list (or its no-match row) and the count.
function renderLibraryView(view) {
  if (!view.list) return;
  const words = filterWords(view.filter);
  const total = view.entries.length;
  view.empty.hidden = total !== 0;
  view.filterBar.hidden = total === 0;
  view.list.hidden = total === 0;
  const shown = renderLibraryList(view.list, view.entries, words, view.rowFor, view.build);
  if (total && !shown) noMatchRow(view.list, view.what, view.filter.value);
  setText(view.count, countLabel(shown, total, view.unit, words.length > 0));
}
