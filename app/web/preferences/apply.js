// ==== preferences: the look on the document ====

function applyPreferences(p) {
  const prefs = overlayPreferences(preferencesDefaults, p);
  window.quillmerePrefs = prefs;
  const root = document.documentElement;
  root.setAttribute('data-theme', String(prefs.theme));
  root.setAttribute('data-accent', String(prefs.accent));
  root.setAttribute('data-motion', String(prefs.motion));
  root.setAttribute('data-text-size', String(prefs.textSize));
  root.classList.toggle('no-ambient', !prefs.ambient);
  root.classList.toggle('no-visualizer', !prefs.visualizer);
  root.classList.toggle('no-details', !prefs.showDetails);
  return prefs;
}

function preferenceValues() {
  const values = Object.assign({}, savedPreferences);
  if (!prefsEl.fields) return values;
  for (const control of prefsEl.fields.querySelectorAll('[data-preference]')) {
    const key = control.dataset.preference;
    if (control.type === 'checkbox') values[key] = control.checked;
    else if (key === 'scrollRows') values[key] = Number(control.value);
    else values[key] = control.value;
  }
  return values;
}
