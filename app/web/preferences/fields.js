// The field area of Settings, built from the settings table.

function buildSelect(field, value) {
  const select = prefsNode('select');
  select.id = 'pref-' + field.key;
  select.dataset.preference = field.key;
  const wanted = String(value);
  let known = false;
  for (const [optionValue, optionLabel] of field.options) {
    const option = prefsNode('option', '', optionLabel);
    option.value = optionValue;
    if (optionValue === wanted) known = true;
    select.appendChild(option);
  }
  if (!known) {
    // A hand-edited file can hold a value no option offers; keep it as it is
    // so that opening and saving Settings never changes it unasked.
    const option = prefsNode('option', '', wanted + ' (custom)');
    option.value = wanted;
    select.appendChild(option);
  }
  select.value = wanted;
  return select;
}

function buildSwitch(field, value) {
  const input = prefsNode('input', 'switch');
  input.type = 'checkbox';
  input.setAttribute('role', 'switch');
  input.id = 'pref-' + field.key;
  input.dataset.preference = field.key;
  input.checked = !!value;
  return input;
}

function buildRow(field, p) {
  const row = prefsNode('label', 'preferenceRow');
  row.htmlFor = 'pref-' + field.key;
  const text = prefsNode('span', 'preferenceText');
  const name = prefsNode('span', 'preferenceName', field.label);
  name.id = 'pref-' + field.key + '-label';
  text.appendChild(name);
  const control = field.kind === 'select' ? buildSelect(field, p[field.key]) : buildSwitch(field, p[field.key]);
  control.setAttribute('aria-labelledby', name.id);
  if (field.line) {
    const line = prefsNode('span', 'preferenceLine', field.line);
    line.id = 'pref-' + field.key + '-line';
    text.appendChild(line);
    control.setAttribute('aria-describedby', line.id);
  }
  if (field.desktopLine && windowFacts.onTopByDesktop) {
    const line = prefsNode('span', 'preferenceLine', field.desktopLine);
    line.id = 'pref-' + field.key + '-desktop';
    text.appendChild(line);
    control.disabled = true;
    control.setAttribute('aria-describedby', line.id);
  }
  if (field.premiumHint) {
    const hint = prefsNode('span', 'premiumHint', PREMIUM_HINT_DEFAULT);
    hint.id = 'pref-' + field.key + '-hint';
    text.appendChild(hint);
    control.setAttribute('aria-describedby', hint.id);
  }
  row.append(text, control);
  return row;
}

function buildPreferences(p) {
  if (!prefsEl.fields) return;
  const prefs = overlayPreferences(preferencesDefaults, p);
  prefsEl.fields.textContent = '';
  preferenceGroups.forEach((group, index) => {
    const isSpotify = group.fields[0].kind === 'spotifyApp';
    if (recoverMode && !isSpotify) return;
    const section = prefsNode('section', 'preferenceGroup');
    section.dataset.group = String(index);
    const heading = prefsNode('h3', '', group.title);
    heading.id = 'prefGroup' + index;
    section.setAttribute('aria-labelledby', heading.id);
    section.append(heading, prefsNode('p', 'preferenceDescription', group.description));
    for (const field of group.fields) {
      if (field.kind === 'spotifyApp') {
        if (setupMode) section.classList.add('requiredGroup');
        section.classList.add('spotifyGroup');
        section.appendChild(buildSpotifyAppChooser(prefs));
        if (!setupMode) section.appendChild(buildConnectionCheck());
      } else if (field.kind === 'spotifyAccount') {
        section.classList.add('accountGroup');
        section.appendChild(buildSpotifyAccount());
      } else {
        section.appendChild(buildRow(field, prefs));
      }
    }
    prefsEl.fields.appendChild(section);
  });
  renderPremiumHints(accountUsable());
}

function shownGroups() {
  return prefsEl.fields ? Array.from(prefsEl.fields.querySelectorAll('.preferenceGroup')) : [];
}
