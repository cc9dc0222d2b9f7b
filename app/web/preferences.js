'use strict';
/* Preferences, the first-run setup, the recover screen, the Spotify app
   chooser with its connection check, the Spotify account panel and the
   keyboard shortcuts. Runs after app.js and uses its helpers at event time;
   anything from app.js that may not be there yet is called guarded. */

// ==== preferences: defaults, document look, boot ====

const preferencesDefaults = Object.freeze({
  theme: 'midnight',
  accent: 'violet',
  motion: 'full',
  textSize: 'normal',
  ambient: true,
  visualizer: true,
  scrollRows: 1.66666666667,
  smoothScroll: true,
  startupView: 'player',
  launchSpotify: true,
  alwaysOnTop: false,
  rememberWindow: true,
  startFullscreen: false,
  showDetails: true,
  upNext: true,
  shortcuts: true,
  spotifyApp: '',
});

let savedPreferences = Object.assign({}, preferencesDefaults);
let preferencesLoaded = false;
let experienceStarted = false;
let pollTimer = 0;
window.quillmerePrefs = Object.assign({}, preferencesDefaults);

function overlayPreferences(base, values) {
  const out = Object.assign({}, base);
  if (values && typeof values === 'object' && !Array.isArray(values)) {
    for (const key of Object.keys(values)) out[key] = values[key];
  }
  return out;
}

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

async function getJson(path) {
  const res = await fetch(path, { cache: 'no-store' });
  return res.json();
}

async function postJson(path, body) {
  const res = await fetch(path, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body || {}),
  });
  return res.json();
}

function setShellInert(on) {
  const shell = document.getElementById('appShell');
  if (!shell) return;
  if (on) shell.setAttribute('inert', '');
  else shell.removeAttribute('inert');
}

function hideBootScreen() {
  const boot = document.getElementById('bootStatus');
  if (boot) boot.hidden = true;
}

function startExperience() {
  if (experienceStarted) return;
  experienceStarted = true;
  document.body.classList.remove('booting');
  hideBootScreen();
  setShellInert(false);
  if (typeof loadLibrary === 'function') {
    Promise.resolve().then(loadLibrary).catch(() => {});
  }
  if (typeof poll === 'function') {
    poll();
    pollTimer = setInterval(poll, 1200);
  }
  if (typeof wakeClock === 'function') wakeClock();
  if (savedPreferences.launchSpotify) {
    fetch('/api/launch', { method: 'POST' }).catch(() => {
      if (typeof toast === 'function') toast('Could not start Spotify');
    });
  }
  const view = savedPreferences.startupView;
  if (view === 'liked' && typeof openLiked === 'function') openLiked();
  if (view === 'playlists' && typeof openPlaylists === 'function') openPlaylists();
}

function showBootFailure() {
  const message = document.getElementById('bootMessage');
  if (message) message.textContent = 'Could not load your saved preferences. Retry to continue.';
  const retry = document.getElementById('retryBoot');
  if (retry) {
    retry.hidden = false;
    retry.disabled = false;
  }
}

let bootBusy = false;

async function bootPreferences() {
  if (bootBusy || experienceStarted) return;
  bootBusy = true;
  const retry = document.getElementById('retryBoot');
  if (retry) retry.disabled = true;
  let reply = null;
  try {
    reply = await getJson('/api/preferences');
  } catch (err) {
    reply = null;
  }
  bootBusy = false;
  if (!reply || typeof reply !== 'object' || reply.ok !== true) {
    showBootFailure();
    return;
  }
  if (retry) retry.hidden = true;
  const message = document.getElementById('bootMessage');
  if (message) message.textContent = 'Loading your glow…';
  savedPreferences = overlayPreferences(preferencesDefaults, reply.settings);
  preferencesLoaded = true;
  applyPreferences(savedPreferences);
  startExperience();
}

(function wireBoot() {
  const retry = document.getElementById('retryBoot');
  if (retry) retry.addEventListener('click', () => bootPreferences());
  bootPreferences();
})();
