// Keyboard shortcuts and focus: the dialog's focus trap and the page's keys.

// Focuses a field of the settings view and, when the field area has to
// scroll to show it, brings the top of its group into view with it.
function focusField(field) {
  field.focus({ preventScroll: true });
  const area = prefsEl.fields;
  if (!area || !area.contains(field)) return;
  const box = area.getBoundingClientRect();
  const own = field.getBoundingClientRect();
  if (own.top >= box.top && own.bottom <= box.bottom - 22) return;
  const group = field.closest('.preferenceGroup') || field;
  area.scrollTop += group.getBoundingClientRect().top - box.top - 4;
}

function focusFirstIn(container) {
  const list = tabStopsIn(container);
  const chosen = list.find((el) => el.getAttribute('aria-checked') === 'true');
  const target = chosen || list[0];
  if (target) focusField(target);
}

function keyFromTextControl(el) {
  if (!el || !el.closest) return false;
  return !!el.closest('input, textarea, select, button, [contenteditable=""], [contenteditable="true"]');
}

function trapTab(event) {
  const list = tabStopsIn(prefsEl.view);
  if (!list.length) {
    event.preventDefault();
    return;
  }
  const first = list[0];
  const last = list[list.length - 1];
  const active = document.activeElement;
  const inside = list.indexOf(active) >= 0;
  if (event.shiftKey && (active === first || !inside)) {
    event.preventDefault();
    last.focus();
  } else if (!event.shiftKey && (active === last || !inside)) {
    event.preventDefault();
    first.focus();
  }
}

function focusSearchField() {
  const el = libraryEl;
  for (const [view, field] of [[el.likedView, el.likedFilter], [el.playlistView, el.playlistFilter]]) {
    if (libraryViewOpen(view) && focusableNow(field)) {
      field.focus();
      return;
    }
  }
  if (searchEl.input) searchEl.input.focus();
}

function onPreferencesKey(event) {
  if (preferencesBusy) {
    if (event.key === 'Tab') event.preventDefault();
    return;
  }
  if (settingsShown()) {
    if (event.key === 'Escape') closeSettings();
    else if (event.key === 'Tab') trapTab(event);
    return;
  }
  if (!preferencesLoaded || !appliedPreferences().shortcuts) return;
  const ctrl = event.ctrlKey && !event.altKey && !event.metaKey;
  if (ctrl && event.key === ',') {
    event.preventDefault();
    openSettings();
    return;
  }
  if (ctrl && (event.key === 'f' || event.key === 'F')) {
    event.preventDefault();
    focusSearchField();
    return;
  }
  if (keyFromTextControl(event.target)) return;
  if (event.key === ' ' && !event.ctrlKey && !event.altKey && !event.metaKey) {
    event.preventDefault();
    if (!event.repeat) control('playpause');
  }
}
