// The Spotify app chooser: the installations found, the choice, and the
// check at the start that the chosen one is still there.

window.quillmereSpotifyApps = [];
// Only the newest load of the installations may draw.
const appChooser = { loadSeq: 0 };

const SPOTIFY_APP_LABELS = {
  flatpak: 'Spotify (Flatpak)',
  native: 'Spotify (system package)',
  snap: 'Spotify (Snap)',
  launcher: 'Spotify (spotify-launcher)',
};

function spotifyAppLabel(id) {
  return Object.prototype.hasOwnProperty.call(SPOTIFY_APP_LABELS, id) ? SPOTIFY_APP_LABELS[id] : 'your Spotify';
}

function chooserValueEl() {
  return document.getElementById('pref-spotifyApp');
}

function buildSpotifyAppChooser(p) {
  const block = prefsNode('div', 'spotifyApps');
  const value = prefsNode('input');
  value.type = 'hidden';
  value.id = 'pref-spotifyApp';
  value.dataset.preference = 'spotifyApp';
  value.value = (p && typeof p.spotifyApp === 'string') ? p.spotifyApp : '';
  const list = prefsNode('div', 'spotifyAppList');
  list.id = 'spotifyAppList';
  list.setAttribute('role', 'radiogroup');
  list.setAttribute('aria-label', 'Spotify app');
  const note = prefsNode('p', 'spotifyAppNote');
  note.id = 'spotifyAppNote';
  note.setAttribute('aria-live', 'polite');
  const again = prefsNode('button', 'spotifyAppsAgain', 'Check again');
  again.type = 'button';
  again.dataset.action = 'spotify-apps-again';
  block.append(value, list, note, again);
  setTimeout(loadSpotifyApps, 0);
  return block;
}

function spotifyCard(app) {
  const card = prefsNode('button', 'spotifyAppCard');
  card.type = 'button';
  card.setAttribute('role', 'radio');
  card.setAttribute('aria-checked', 'false');
  card.dataset.app = String(app.id);
  card.dataset.action = 'spotify-app';
  const text = prefsNode('span', 'spotifyAppText');
  text.append(prefsNode('span', 'spotifyAppLabel', String(app.label || app.id)),
    prefsNode('span', 'spotifyAppDetail', String(app.detail || '')));
  const tick = prefsNode('span', 'spotifyAppTick', '✓');
  tick.setAttribute('aria-hidden', 'true');
  card.append(spotifyMark(), text, tick);
  return card;
}

function setSpotifyNote(note, count) {
  note.textContent = '';
  note.classList.toggle('missing', count === 0);
  if (count > 1) {
    note.textContent = 'More than one Spotify is installed. Pick the one you use.';
  } else if (count === 1) {
    note.textContent = setupMode ? 'Found your Spotify. Select it to continue.' : 'This is the Spotify that Quillmere uses.';
  } else {
    note.append(prefsNode('strong', '', "Spotify isn't installed on this computer."),
      " Quillmere can't work without it. Install the Spotify app, open it once, then press Check again.",
      prefsNode('span', 'installHint', 'On Duzero: open Discover and search for Spotify, or run: flatpak install flathub com.spotify.Client'));
  }
}

async function loadSpotifyApps() {
  const list = document.getElementById('spotifyAppList');
  const note = document.getElementById('spotifyAppNote');
  if (!list || !note) return;
  const seq = ++appChooser.loadSeq;
  list.textContent = '';
  note.classList.remove('missing');
  note.textContent = 'Looking for Spotify on this computer…';
  let apps = [];
  try {
    const reply = await request('/api/spotify-apps', { limitMs: REQUEST_LIMIT.settings });
    if (reply && Array.isArray(reply.apps)) apps = reply.apps.filter((a) => a && typeof a === 'object');
  } catch (err) {
    apps = [];
  }
  // Only the newest load may draw, so overlapping loads never mix their cards.
  if (seq !== appChooser.loadSeq || !list.isConnected) return;
  window.quillmereSpotifyApps = apps;
  const value = chooserValueEl();
  if (value && !apps.some((a) => a.id === value.value)) value.value = '';
  list.textContent = '';
  for (const app of apps) list.appendChild(spotifyCard(app));
  setSpotifyNote(note, apps.length);
  markSpotifyApps();
  // In setup the chooser is the step's first field: once its cards arrive they
  // take the focus from the placeholder it had while loading.
  const active = document.activeElement;
  const block = list.closest('.spotifyApps');
  const focusLost = !active || active === document.body || (block && block.contains(active));
  if (setupMode && onSpotifyStep() && focusLost && apps.length) focusFirstIn(list);
}

function markSpotifyApps() {
  const value = chooserValueEl();
  const chosen = value ? value.value : '';
  for (const card of document.querySelectorAll('.spotifyAppCard')) {
    const on = chosen !== '' && card.dataset.app === chosen;
    card.classList.toggle('chosen', on);
    card.setAttribute('aria-checked', on ? 'true' : 'false');
    card.tabIndex = on || (!chosen && card === card.parentNode.firstElementChild) ? 0 : -1;
  }
  updateSpotifyGate();
}

function chooseSpotifyApp(card) {
  const value = chooserValueEl();
  if (!value) return;
  value.value = card.dataset.app;
  markSpotifyApps();
  const app = window.quillmereSpotifyApps.find((a) => a.id === card.dataset.app);
  setPreferencesStatus(`Quillmere will use ${app ? app.label : card.dataset.app}.`);
}

function spotifyAppChosen() {
  const value = chooserValueEl();
  if (!value || !value.value) return false;
  return window.quillmereSpotifyApps.some((a) => a.id === value.value);
}

function onSpotifyStep() {
  const groups = shownGroups();
  const current = groups[setupStep];
  return !!current && current.classList.contains('spotifyGroup');
}

function updateSpotifyGate() {
  if (!prefsEl.next || !prefsEl.save) return;
  const blocked = setupMode && onSpotifyStep() && !spotifyAppChosen();
  prefsEl.next.disabled = blocked;
  if (recoverMode) {
    prefsEl.save.disabled = blocked || preferencesBusy;
    prefsEl.save.classList.toggle('gated', blocked);
  } else {
    prefsEl.save.classList.remove('gated');
    if (!preferencesBusy) prefsEl.save.disabled = false;
  }
}

async function spotifyAppReady() {
  let apps;
  try {
    const reply = await request('/api/spotify-apps', { limitMs: REQUEST_LIMIT.settings });
    if (!reply || !Array.isArray(reply.apps)) return true;
    apps = reply.apps.filter((a) => a && typeof a === 'object');
  } catch (err) {
    return true;
  }
  window.quillmereSpotifyApps = apps;
  const chosen = typeof savedPreferences.spotifyApp === 'string' ? savedPreferences.spotifyApp : '';
  if (chosen && apps.some((a) => a.id === chosen)) return true;
  if (!chosen && apps.length === 1) {
    try {
      await storePreferences(Object.assign({}, savedPreferences, { spotifyApp: apps[0].id }), true);
    } catch (err) {
      // The choice stays empty in storage; the next start checks again.
    }
    return true;
  }
  recoverInfo = { id: chosen, label: spotifyAppLabel(chosen), count: apps.length };
  return false;
}
