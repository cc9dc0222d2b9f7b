// Small helpers of the Settings side.

function overlayPreferences(base, values) {
  const out = Object.assign({}, base);
  if (values && typeof values === 'object' && !Array.isArray(values)) {
    for (const key of Object.keys(values)) out[key] = values[key];
  }
  return out;
}

// Settings builds its parts with the page's one element builder.
function prefsNode(tag, className, text) {
  return makeElement(tag, className, text);
}

function setShellInert(on) {
  if (!prefsEl.shell) return;
  if (on) prefsEl.shell.setAttribute('inert', '');
  else prefsEl.shell.removeAttribute('inert');
}

function hideBootScreen() {
  if (prefsEl.boot) prefsEl.boot.hidden = true;
}

function settingsShown() {
  return !!prefsEl.view && !prefsEl.view.hidden;
}

function setPreferencesStatus(text) {
  if (prefsEl.status) prefsEl.status.textContent = text;
}

function prefsWait(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}
