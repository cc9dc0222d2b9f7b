'use strict';
/* Preferences, the first-run setup, the recover screen, the Spotify app
   chooser with its connection check, the Spotify account panel and the
   keyboard shortcuts. Runs after app.js and uses its helpers at event time;
   anything from app.js that may not be there yet is called guarded. */

// ==== preferences: defaults, groups, page state ====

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

const PREMIUM_HINT_DEFAULT = 'Song name before it plays: Spotify Premium only';
const PREMIUM_HINT_WORKING = "Shows the next song's name from your Spotify queue";
const GATE_TEXT = 'Choose your Spotify to continue. Quillmere does not work without it.';

const preferenceGroups = [
  {
    title: 'Your Spotify',
    description: 'Quillmere is a player for the Spotify app on this computer, so it needs one. Choose which Spotify Quillmere should use.',
    wizardLine: 'Quillmere needs the Spotify app. Choose yours to continue.',
    fields: [{ key: 'spotifyApp', kind: 'spotifyApp' }],
  },
  {
    title: 'Make it yours',
    description: 'A familiar glow, in your colours.',
    wizardLine: 'Choose the look that feels like you.',
    fields: [
      { key: 'theme', label: 'Theme', kind: 'select', options: [
        ['midnight', 'Midnight'], ['oled', 'True black'], ['warm', 'Warm studio'], ['ocean', 'Deep ocean']] },
      { key: 'accent', label: 'Accent colour', kind: 'select', options: [
        ['violet', 'Violet'], ['pink', 'Rose'], ['mint', 'Mint'], ['amber', 'Amber']] },
      { key: 'textSize', label: 'Text size', kind: 'select', options: [
        ['normal', 'Standard'], ['large', 'Larger']] },
      { key: 'ambient', label: 'Ambient background', kind: 'switch' },
      { key: 'visualizer', label: 'Music motion bars', kind: 'switch' },
      { key: 'showDetails', label: 'Behind the song panel', kind: 'switch' },
      { key: 'upNext', label: 'Next song popup', kind: 'switch', premiumHint: true },
    ],
  },
  {
    title: 'Motion & controls',
    description: 'Set the pace of your player.',
    wizardLine: 'Make the movement and controls feel right.',
    fields: [
      { key: 'motion', label: 'Animation intensity', kind: 'select', options: [
        ['full', 'Full bounce'], ['gentle', 'Gentle'], ['off', 'Reduced motion']] },
      { key: 'scrollRows', label: 'Songs per wheel step', kind: 'select', options: [
        ['1', '1 song'], ['1.66666666667', '1⅔ songs'], ['2', '2 songs'], ['3', '3 songs']] },
      { key: 'smoothScroll', label: 'Smooth result scrolling', kind: 'switch' },
      { key: 'shortcuts', label: 'Keyboard shortcuts', kind: 'switch' },
    ],
  },
  {
    title: 'Start your way',
    description: 'These choices stay saved between launches.',
    wizardLine: 'Decide how your listening session begins.',
    fields: [
      { key: 'startupView', label: 'Open on', kind: 'select', options: [
        ['player', 'Player'], ['liked', 'Liked Songs'], ['playlists', 'Playlists']] },
      { key: 'launchSpotify', label: 'Launch Spotify with Quillmere', kind: 'switch' },
      { key: 'alwaysOnTop', label: 'Keep Quillmere above other windows', kind: 'switch' },
      { key: 'rememberWindow', label: 'Remember window size and position', kind: 'switch' },
      { key: 'startFullscreen', label: 'Start in fullscreen', kind: 'switch' },
    ],
  },
  {
    title: 'Spotify account',
    description: "Sign in once: search returns exactly what Spotify finds, in your account's region, and the next song popup shows the real next song.",
    wizardLine: 'Optional: connect a Spotify Premium account for extras.',
    fields: [{ key: 'spotifyAccount', kind: 'spotifyAccount' }],
  },
];

let savedPreferences = Object.assign({}, preferencesDefaults);
let preferencesLoaded = false;
let preferencesBusy = false;
let setupMode = false;
let recoverMode = false;
let setupStep = 0;
let recoverInfo = { id: '', label: '', count: 0 };
let experienceStarted = false;
let experiencePollTimer = 0;
let bootBusy = false;
window.quillmerePrefs = Object.assign({}, preferencesDefaults);

// Looked up once; the document never replaces these.
const prefsEl = {
  view: document.getElementById('settingsView'),
  card: document.getElementById('settingsCard'),
  recoverMark: document.getElementById('recoverMark'),
  eyebrow: document.getElementById('settingsEyebrow'),
  title: document.getElementById('settingsTitle'),
  intro: document.getElementById('settingsIntro'),
  back: document.getElementById('settingsBack'),
  progress: document.getElementById('setupProgress'),
  stepLabel: document.getElementById('setupStepLabel'),
  dots: document.getElementById('setupDots'),
  form: document.getElementById('preferencesForm'),
  fields: document.getElementById('preferenceFields'),
  shortcutsNote: document.getElementById('shortcutsNote'),
  aboutNote: document.getElementById('aboutNote'),
  previous: document.getElementById('setupPrevious'),
  defaults: document.getElementById('defaultsPreferences'),
  status: document.getElementById('preferencesStatus'),
  next: document.getElementById('setupNext'),
  save: document.getElementById('savePreferences'),
  boot: document.getElementById('bootStatus'),
  bootMessage: document.getElementById('bootMessage'),
  retry: document.getElementById('retryBoot'),
  shell: document.getElementById('appShell'),
  settingsBtn: document.getElementById('settingsBtn'),
};

// ==== preferences: small helpers ====

function overlayPreferences(base, values) {
  const out = Object.assign({}, base);
  if (values && typeof values === 'object' && !Array.isArray(values)) {
    for (const key of Object.keys(values)) out[key] = values[key];
  }
  return out;
}

async function prefsGet(path) {
  const res = await fetch(path, { cache: 'no-store' });
  return res.json();
}

async function prefsPost(path, body, limitMs) {
  const abort = limitMs > 0 ? new AbortController() : null;
  const timer = abort ? setTimeout(() => abort.abort(), limitMs) : 0;
  try {
    const res = await fetch(path, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body || {}),
      signal: abort ? abort.signal : undefined,
    });
    return await res.json();
  } finally {
    clearTimeout(timer);
  }
}

function prefsNode(tag, className, text) {
  const el = document.createElement(tag);
  if (className) el.className = className;
  if (text !== undefined) el.textContent = text;
  return el;
}

function prefsToast(text) {
  if (typeof toast === 'function') toast(text);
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

function prefsMotionOff(prefs) {
  return (prefs || window.quillmerePrefs).motion === 'off';
}

function prefsWait(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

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

// ==== preferences: building the field area ====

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
  renderPremiumHints(spotifyAccountWorking());
}

function shownGroups() {
  return prefsEl.fields ? Array.from(prefsEl.fields.querySelectorAll('.preferenceGroup')) : [];
}

// ==== preferences: opening, steps, closing ====

const SETTINGS_TEXTS = {
  eyebrow: 'YOUR PLAYER, YOUR WAY',
  title: 'Settings',
  intro: 'Change your preferences whenever you like.',
  save: 'SAVE CHANGES',
  status: 'Your preferences are saved on this computer',
};
const WIZARD_TEXTS = {
  eyebrow: 'WELCOME TO QUILLMERE',
  title: 'Find your glow.',
  save: 'CONTINUE TO QUILLMERE',
  status: 'One-time setup · saved on this computer',
};

function closeOtherViews() {
  if (typeof closeLiked === 'function') closeLiked();
  if (typeof closePlaylists === 'function') closePlaylists();
  if (typeof closeSearchList === 'function') closeSearchList();
  const menu = document.getElementById('accountMenu');
  if (menu) menu.hidden = true;
}

function showSettingsView(setupLayout) {
  prefsEl.view.hidden = false;
  prefsEl.view.classList.toggle('setup', setupLayout);
  prefsEl.view.scrollTop = 0;
  if (prefsEl.card) prefsEl.card.scrollTop = 0;
  if (prefsEl.fields) prefsEl.fields.scrollTop = 0;
  setShellInert(true);
  document.body.classList.add('settings-open');
}

function openSettings(mode) {
  if (!prefsEl.view || preferencesBusy) return;
  recoverMode = mode === 'missing';
  setupMode = mode === true || recoverMode;
  setupStep = 0;
  closeOtherViews();
  buildPreferences(savedPreferences);
  prefsEl.view.classList.toggle('recover', recoverMode);
  prefsEl.defaults.hidden = recoverMode;
  if (recoverMode) {
    const stored = !!recoverInfo.id;
    prefsEl.recoverMark.textContent = '';
    prefsEl.recoverMark.appendChild(spotifyMark());
    prefsEl.recoverMark.appendChild(prefsNode('span', 'recoverBadge', '?'));
    prefsEl.eyebrow.textContent = stored ? 'SPOTIFY NOT FOUND' : 'ONE MORE STEP';
    prefsEl.title.textContent = stored ? "Couldn't find your Spotify" : 'Choose your Spotify';
    let intro = 'Quillmere controls the Spotify app on this computer. Pick the one you use.';
    if (stored && recoverInfo.count > 0) {
      intro = `Quillmere was set to use ${recoverInfo.label}, but it isn't on this computer anymore. Choose the Spotify you use now.`;
    } else if (stored) {
      intro = `Quillmere was set to use ${recoverInfo.label}, but it isn't on this computer anymore.`;
    }
    prefsEl.intro.textContent = intro;
    prefsEl.back.hidden = true;
    prefsEl.save.textContent = 'USE THIS SPOTIFY';
    setPreferencesStatus('');
    showSettingsView(true);
    hideBootScreen();
    updateSetupStep();
    focusFirstIn(prefsEl.fields);
    return;
  }
  prefsEl.recoverMark.textContent = '';
  const texts = setupMode ? WIZARD_TEXTS : SETTINGS_TEXTS;
  prefsEl.eyebrow.textContent = texts.eyebrow;
  prefsEl.title.textContent = texts.title;
  prefsEl.intro.textContent = setupMode ? preferenceGroups[0].wizardLine : texts.intro;
  prefsEl.back.hidden = setupMode;
  prefsEl.save.textContent = texts.save;
  setPreferencesStatus(texts.status);
  showSettingsView(setupMode);
  updateSetupStep();
  if (!setupMode) {
    const theme = document.getElementById('pref-theme');
    if (theme) focusField(theme);
  }
}

function updateSetupStep() {
  const wizard = setupMode && !recoverMode;
  const groups = shownGroups();
  const last = groups.length - 1;
  setupStep = Math.max(0, Math.min(setupStep, last));
  groups.forEach((group, index) => {
    group.hidden = wizard && index !== setupStep;
  });
  prefsEl.progress.hidden = !wizard;
  prefsEl.previous.hidden = !(wizard && setupStep > 0);
  prefsEl.next.hidden = !(wizard && setupStep < last);
  prefsEl.save.hidden = wizard && setupStep < last;
  prefsEl.shortcutsNote.hidden = setupMode;
  prefsEl.aboutNote.hidden = setupMode;
  prefsEl.stepLabel.textContent = `STEP ${setupStep + 1} OF ${groups.length}`;
  prefsEl.dots.textContent = '';
  groups.forEach((group, index) => {
    const dot = prefsNode('span', 'setupDot');
    if (index === setupStep) dot.classList.add('active');
    else if (index < setupStep) dot.classList.add('done');
    prefsEl.dots.appendChild(dot);
  });
  updateSpotifyGate();
  if (wizard) {
    prefsEl.intro.textContent = preferenceGroups[Number(groups[setupStep].dataset.group)].wizardLine;
    focusFirstIn(groups[setupStep]);
    if (prefsEl.card) prefsEl.card.scrollTop = 0;
  }
}

function changeSetupStep(direction) {
  if (!setupMode || recoverMode || preferencesBusy) return;
  if (direction > 0 && onSpotifyStep() && !spotifyAppChosen()) {
    setPreferencesStatus(GATE_TEXT);
    return;
  }
  const last = shownGroups().length - 1;
  setupStep = Math.max(0, Math.min(setupStep + (direction > 0 ? 1 : -1), last));
  updateSetupStep();
}

function closeSettings() {
  if (!settingsShown() || setupMode || preferencesBusy) return;
  applyPreferences(savedPreferences);
  prefsEl.view.hidden = true;
  setShellInert(false);
  document.body.classList.remove('settings-open');
  if (prefsEl.settingsBtn) prefsEl.settingsBtn.focus();
}

function restoreDefaults() {
  if (!settingsShown() || preferencesBusy) return;
  const chooser = document.getElementById('pref-spotifyApp');
  const app = chooser && chooser.value ? chooser.value : savedPreferences.spotifyApp;
  const p = overlayPreferences(preferencesDefaults, { spotifyApp: app });
  buildPreferences(p);
  applyPreferences(p);
  updateSetupStep();
  setPreferencesStatus('Defaults previewed · save to keep them');
}

// A save that never answers must not hold the dialog, busy and modal, for
// good: the service writes one small file, so 15 s means it is not coming.
const SAVE_LIMIT_MS = 15000;

async function savePreferencesNow() {
  if (preferencesBusy) return;
  const wizard = setupMode && !recoverMode;
  if (wizard && setupStep < shownGroups().length - 1) {
    changeSetupStep(1);
    return;
  }
  if (setupMode && onSpotifyStep() && !spotifyAppChosen()) {
    setPreferencesStatus(GATE_TEXT);
    return;
  }
  preferencesBusy = true;
  prefsEl.save.disabled = true;
  prefsEl.view.setAttribute('aria-busy', 'true');
  const fromSetup = setupMode;
  try {
    let reply;
    try {
      reply = await prefsPost('/api/preferences', { settings: preferenceValues(), complete: fromSetup }, SAVE_LIMIT_MS);
    } catch (err) {
      throw new Error('The service did not answer. Your choices are still here; try again.');
    }
    if (!reply || reply.ok !== true) {
      throw new Error((reply && reply.message) || 'Unable to save preferences');
    }
    savedPreferences = overlayPreferences(preferencesDefaults, reply.settings);
    applyPreferences(savedPreferences);
    if (fromSetup) {
      finishSetupTransition();
    } else {
      preferencesBusy = false;
      closeSettings();
      prefsToast('Settings saved');
    }
  } catch (err) {
    setPreferencesStatus('Could not save. ' + err.message);
  } finally {
    preferencesBusy = false;
    prefsEl.save.disabled = false;
    prefsEl.view.removeAttribute('aria-busy');
    updateSpotifyGate();
    // Disabling the focused save button drops the focus; a dialog that stays
    // open gives it back so the keyboard can go on from there.
    if (settingsShown() && !prefsEl.view.hasAttribute('inert') && !prefsEl.save.disabled
      && document.activeElement === document.body) {
      prefsEl.save.focus();
    }
  }
}

async function finishSetupTransition() {
  const off = prefsMotionOff(savedPreferences);
  prefsEl.view.setAttribute('inert', '');
  prefsEl.view.classList.add('setup-leaving');
  await prefsWait(off ? 120 : 260);
  document.body.classList.add('setup-arrival');
  setupMode = false;
  recoverMode = false;
  prefsEl.view.classList.remove('recover', 'setup');
  prefsEl.view.hidden = true;
  prefsEl.view.removeAttribute('inert');
  prefsEl.view.classList.remove('setup-leaving');
  document.body.classList.remove('settings-open');
  startExperience();
  await prefsWait(off ? 160 : 500);
  document.body.classList.remove('setup-arrival');
}

// ==== preferences: the start of the experience and the boot ====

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
    experiencePollTimer = setInterval(poll, 1200);
  }
  if (typeof wakeClock === 'function') wakeClock();
  if (savedPreferences.launchSpotify) {
    fetch('/api/launch', { method: 'POST' }).catch(() => prefsToast('Could not start Spotify'));
  }
  const view = savedPreferences.startupView;
  if (view === 'liked' && typeof openLiked === 'function') openLiked();
  if (view === 'playlists' && typeof openPlaylists === 'function') openPlaylists();
}

function showBootFailure() {
  if (prefsEl.bootMessage) {
    prefsEl.bootMessage.textContent = 'Could not load your saved preferences. Retry to continue.';
  }
  if (prefsEl.retry) {
    prefsEl.retry.hidden = false;
    prefsEl.retry.disabled = false;
    prefsEl.retry.focus();
  }
}

async function bootPreferences() {
  if (bootBusy || experienceStarted || setupMode) return;
  bootBusy = true;
  if (prefsEl.retry) prefsEl.retry.disabled = true;
  let reply = null;
  try {
    reply = await prefsGet('/api/preferences');
  } catch (err) {
    reply = null;
  }
  if (!reply || typeof reply !== 'object' || reply.ok !== true) {
    bootBusy = false;
    showBootFailure();
    return;
  }
  if (prefsEl.retry) prefsEl.retry.hidden = true;
  if (prefsEl.bootMessage) prefsEl.bootMessage.textContent = 'Loading your glow…';
  savedPreferences = overlayPreferences(preferencesDefaults, reply.settings);
  preferencesLoaded = true;
  applyPreferences(savedPreferences);
  refreshSpotifyStatus();
  if (reply.setupComplete === true) {
    const ready = await spotifyAppReady();
    bootBusy = false;
    if (ready) startExperience();
    else openSettings('missing');
    return;
  }
  bootBusy = false;
  hideBootScreen();
  openSettings(true);
}

// ==== preferences: keyboard and focus ====

const PREFS_FOCUSABLE = 'button, select, input, textarea, summary, a[href]';

function focusCandidates(container) {
  if (!container) return [];
  return Array.from(container.querySelectorAll(PREFS_FOCUSABLE)).filter((el) => {
    if (el.disabled || el.type === 'hidden' || el.tabIndex < 0) return false;
    if (el.closest('[hidden]')) return false;
    return el.getClientRects().length > 0;
  });
}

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
  const list = focusCandidates(container);
  const chosen = list.find((el) => el.getAttribute('aria-checked') === 'true');
  const target = chosen || list[0];
  if (target) focusField(target);
}

function keyFromTextControl(el) {
  if (!el || !el.closest) return false;
  return !!el.closest('input, textarea, select, button, [contenteditable=""], [contenteditable="true"]');
}

function trapTab(event) {
  const list = focusCandidates(prefsEl.view);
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
  for (const [viewId, fieldId] of [['likedView', 'likedFilter'], ['playlistView', 'playlistFilter']]) {
    const view = document.getElementById(viewId);
    const field = document.getElementById(fieldId);
    if (view && field && view.classList.contains('open') && field.getClientRects().length > 0) {
      field.focus();
      return;
    }
  }
  const search = document.getElementById('searchInput');
  if (search) search.focus();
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
  if (!preferencesLoaded || !window.quillmerePrefs.shortcuts) return;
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
    if (!event.repeat && typeof control === 'function') control('playpause');
  }
}

// ==== Spotify app chooser and connection check ====

window.quillmereSpotifyApps = [];
let spotifyAppsSeq = 0;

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
  const seq = ++spotifyAppsSeq;
  list.textContent = '';
  note.classList.remove('missing');
  note.textContent = 'Looking for Spotify on this computer…';
  let apps = [];
  try {
    const reply = await prefsGet('/api/spotify-apps');
    if (reply && Array.isArray(reply.apps)) apps = reply.apps.filter((a) => a && typeof a === 'object');
  } catch (err) {
    apps = [];
  }
  // Only the newest load may draw, so overlapping loads never mix their cards.
  if (seq !== spotifyAppsSeq || !list.isConnected) return;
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
    const reply = await prefsGet('/api/spotify-apps');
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
      const settings = Object.assign({}, savedPreferences, { spotifyApp: apps[0].id });
      const reply = await prefsPost('/api/preferences', { settings, complete: true });
      if (reply && reply.ok === true) savedPreferences = overlayPreferences(preferencesDefaults, reply.settings);
    } catch (err) {
      // The choice stays empty in storage; the next start checks again.
    }
    return true;
  }
  recoverInfo = { id: chosen, label: spotifyAppLabel(chosen), count: apps.length };
  return false;
}

function buildConnectionCheck() {
  const block = prefsNode('div', 'connCheck');
  const head = prefsNode('div', 'connHead');
  const again = prefsNode('button', 'spotifyAppsAgain', 'Check now');
  again.type = 'button';
  again.dataset.action = 'conn-check';
  head.append(prefsNode('span', 'connTitle', 'CONNECTION CHECK'), again);
  const rows = prefsNode('div', 'connRows');
  rows.id = 'connRows';
  rows.setAttribute('aria-live', 'polite');
  block.append(head, rows);
  setTimeout(loadConnectionCheck, 0);
  return block;
}

function connLine(rows, text) {
  rows.textContent = '';
  rows.appendChild(prefsNode('p', 'connWaiting', text));
}

async function loadConnectionCheck() {
  const rows = document.getElementById('connRows');
  if (!rows || rows.dataset.busy === '1') return;
  rows.dataset.busy = '1';
  connLine(rows, 'Checking…');
  let list = [];
  try {
    const reply = await prefsGet('/api/diagnose');
    if (reply && Array.isArray(reply.rows)) list = reply.rows.filter((r) => r && typeof r === 'object');
  } catch (err) {
    list = [];
  }
  delete rows.dataset.busy;
  if (!rows.isConnected) return;
  if (!list.length) {
    connLine(rows, 'The check could not be run on this computer.');
    return;
  }
  rows.textContent = '';
  for (const item of list) {
    const kind = item.ok === true ? 'yes' : item.ok === false ? 'no' : 'skip';
    const row = prefsNode('div', 'connRow ' + kind);
    const mark = prefsNode('span', 'connMark', kind === 'yes' ? '✓' : kind === 'no' ? '✕' : '–');
    mark.setAttribute('role', 'img');
    mark.setAttribute('aria-label', kind === 'yes' ? 'Yes' : kind === 'no' ? 'No' : 'Not checked');
    const text = prefsNode('span', 'connText');
    text.append(prefsNode('span', 'connLabel', String(item.label === undefined ? '' : item.label)),
      prefsNode('span', 'connDetail', String(item.detail === undefined ? '' : item.detail)));
    row.append(mark, text);
    rows.appendChild(row);
  }
}

// ==== Spotify account panel ====

window.quillmereSpotify = { connected: false, name: '', clientId: '', redirectUri: '', blocked: '' };
let spotifyConnectBusy = false;
let spotifyWaitSeq = 0;
let spotifyWaitText = '';

function spotifyAccountWorking() {
  const s = window.quillmereSpotify;
  return !!(s && s.connected === true && !s.blocked);
}

function spotifyAccountBlocked() {
  const s = window.quillmereSpotify;
  return !!(s && s.connected === true && s.blocked);
}

// Account refreshes overlap (the start's, a sign-in wait's, after a
// disconnect); only the newest may write, and a status set meanwhile by
// another request counts as newer too.
let spotifyStatusSeq = 0;

async function refreshSpotifyStatus() {
  const seq = ++spotifyStatusSeq;
  try {
    const reply = await prefsGet('/api/spotify/status');
    if (seq !== spotifyStatusSeq) return window.quillmereSpotify;
    if (reply && reply.ok === true) window.quillmereSpotify = reply;
  } catch (err) {
    // The status held stays until a refresh succeeds.
  }
  if (seq !== spotifyStatusSeq) return window.quillmereSpotify;
  renderSpotifyAccount();
  if (typeof renderStatusPill === 'function') renderStatusPill();
  return window.quillmereSpotify;
}

async function spotifyPost(path, body) {
  return prefsPost(path, body || {});
}

function buildSpotifyAccount() {
  const panel = prefsNode('div', 'spotifyAccount');
  panel.id = 'spotifyAccount';
  const status = prefsNode('p', 'saStatusLine');
  const statusText = prefsNode('span', '', 'Checking…');
  statusText.id = 'saStatus';
  statusText.setAttribute('role', 'status');
  status.append(prefsNode('span', 'saDot'), statusText);
  const problem = prefsNode('p', 'saProblem');
  problem.id = 'saProblem';
  problem.hidden = true;
  const premium = prefsNode('p', 'saPremium');
  premium.id = 'saPremium';
  premium.append(prefsNode('strong', '', 'Spotify Premium only.'),
    " You need to be signed in to your Spotify Premium account for these. They won't work without Spotify Premium.");
  const features = prefsNode('ul', 'saFeatures');
  for (const text of ['Exact Spotify search inside Quillmere', "The next song's name in the next song popup", 'Search results start exactly that track']) {
    const li = prefsNode('li', 'saFeature locked');
    const icon = prefsNode('span', 'saIcon', '–');
    icon.setAttribute('aria-hidden', 'true');
    li.append(icon, prefsNode('span', '', text));
    features.appendChild(li);
  }
  const clientRow = prefsNode('label', 'saClientRow');
  clientRow.htmlFor = 'saClient';
  const client = prefsNode('input', 'saClient');
  client.id = 'saClient';
  client.type = 'text';
  client.placeholder = "Paste your app's Client ID";
  client.spellcheck = false;
  client.autocomplete = 'off';
  client.maxLength = 40;
  client.setAttribute('autocapitalize', 'off');
  clientRow.append(prefsNode('span', 'saClientLabel', 'Client ID'), client);
  const buttons = prefsNode('div', 'saButtons');
  const connect = prefsNode('button', 'saConnect', 'Connect Spotify');
  connect.type = 'button';
  connect.id = 'saConnect';
  connect.dataset.action = 'spotify-connect';
  const disconnect = prefsNode('button', 'saDisconnect', 'Disconnect');
  disconnect.type = 'button';
  disconnect.id = 'saDisconnect';
  disconnect.dataset.action = 'spotify-disconnect';
  disconnect.hidden = true;
  buttons.append(connect, disconnect);
  const help = prefsNode('details', 'saHelp');
  help.appendChild(prefsNode('summary', '', 'How to get a Client ID (about 2 minutes)'));
  const steps = prefsNode('ol');
  const step1 = prefsNode('li');
  step1.append('Open ', prefsNode('strong', '', 'developer.spotify.com/dashboard'),
    ' and log in. Spotify requires the account that owns the app to have Premium.');
  const step2 = prefsNode('li');
  const redirect = prefsNode('code', 'saRedirect');
  redirect.id = 'saRedirect';
  const copy = prefsNode('button', 'saCopy', 'Copy');
  copy.type = 'button';
  copy.id = 'saCopy';
  copy.dataset.action = 'spotify-copy';
  copy.setAttribute('aria-label', 'Copy the redirect URI');
  step2.append('Create app, any name and description. Redirect URI: ', redirect, ' ', copy);
  const step3 = prefsNode('li');
  step3.append('Tick ', prefsNode('strong', '', 'Web API'),
    ", agree, Save. Open the app's Settings, copy its Client ID, paste it above and press Connect Spotify.");
  steps.append(step1, step2, step3);
  help.appendChild(steps);
  panel.append(status, problem, premium, features, clientRow, buttons, help);
  setTimeout(renderSpotifyAccount, 0);
  return panel;
}

function renderSpotifyAccount() {
  const panel = document.getElementById('spotifyAccount');
  if (!panel) return;
  const s = window.quillmereSpotify || {};
  const working = spotifyAccountWorking();
  const blocked = spotifyAccountBlocked();
  panel.classList.toggle('working', working);
  panel.classList.toggle('blocked', blocked);
  let text = s.clientId ? 'Not signed in' : 'Not connected';
  if (blocked) text = 'Signed in, but Spotify blocks this app';
  else if (working) text = `Connected as ${s.name || 'your account'}`;
  document.getElementById('saStatus').textContent = spotifyWaitText || text;
  const problem = document.getElementById('saProblem');
  problem.hidden = !blocked;
  problem.textContent = blocked ? String(s.blocked) : '';
  document.getElementById('saPremium').hidden = working || blocked;
  for (const row of panel.querySelectorAll('.saFeature')) {
    row.classList.toggle('on', working);
    row.classList.toggle('locked', !working);
    row.querySelector('.saIcon').textContent = working ? '✓' : '–';
  }
  const client = document.getElementById('saClient');
  client.disabled = blocked;
  if (!client.value && s.clientId) client.value = String(s.clientId);
  document.getElementById('saRedirect').textContent = s.redirectUri ? String(s.redirectUri) : '';
  const connect = document.getElementById('saConnect');
  connect.textContent = blocked ? 'I have Premium now · try again' : working ? 'Sign in again' : 'Connect Spotify';
  document.getElementById('saDisconnect').hidden = s.connected !== true;
  renderPremiumHints(working);
}

function renderPremiumHints(working) {
  for (const hint of document.querySelectorAll('.premiumHint')) {
    hint.textContent = working ? PREMIUM_HINT_WORKING : PREMIUM_HINT_DEFAULT;
    hint.classList.toggle('locked', !working);
  }
}

function setAccountStatusText(text) {
  const el = document.getElementById('saStatus');
  if (el) el.textContent = text;
}

async function connectSpotify() {
  // One sign-in starts at a time; a press while the requests are out is dropped.
  if (spotifyConnectBusy) return;
  spotifyConnectBusy = true;
  const connect = document.getElementById('saConnect');
  if (connect) connect.setAttribute('aria-busy', 'true');
  const seq = ++spotifyWaitSeq;
  try {
    const field = document.getElementById('saClient');
    const id = field ? field.value.trim() : '';
    if (id !== (window.quillmereSpotify.clientId || '')) {
      const reply = await spotifyPost('/api/spotify/client', { clientId: id });
      if (!reply || reply.ok !== true) throw new Error((reply && reply.message) || '');
      spotifyStatusSeq++;
      window.quillmereSpotify = reply;
    }
    const reply = await spotifyPost('/api/spotify/connect', {});
    if (!reply || reply.ok !== true) throw new Error((reply && reply.message) || '');
  } catch (err) {
    spotifyConnectBusy = false;
    if (connect) connect.removeAttribute('aria-busy');
    spotifyWaitText = '';
    setAccountStatusText(err.message || 'Could not connect');
    return;
  }
  spotifyConnectBusy = false;
  if (connect) connect.removeAttribute('aria-busy');
  spotifyWaitText = 'Approve Quillmere in the browser window that just opened…';
  setAccountStatusText(spotifyWaitText);
  const deadline = Date.now() + 180000;
  while (Date.now() < deadline) {
    await prefsWait(2000);
    // A newer sign-in took over this wait.
    if (seq !== spotifyWaitSeq) return;
    const status = await refreshSpotifyStatus();
    if (seq !== spotifyWaitSeq) return;
    if (status && status.connected === true) {
      spotifyWaitText = '';
      renderSpotifyAccount();
      prefsToast(status.blocked ? 'Signed in, but Spotify blocks this app (see Settings)'
        : `Connected to Spotify as ${status.name || 'your account'}`);
      return;
    }
  }
  if (seq !== spotifyWaitSeq) return;
  spotifyWaitText = '';
  setAccountStatusText('Still waiting. Press Connect Spotify to try again.');
}

async function disconnectSpotify() {
  spotifyWaitSeq++;
  spotifyWaitText = '';
  try {
    await spotifyPost('/api/spotify/disconnect', {});
  } catch (err) {
    // The refreshed status below shows what is true.
  }
  await refreshSpotifyStatus();
  prefsToast('Spotify account disconnected');
}

async function copyText(text) {
  if (navigator.clipboard && window.isSecureContext) {
    try {
      await navigator.clipboard.writeText(text);
      prefsToast('Redirect URI copied');
      return;
    } catch (err) {
      // Refused: fall through to the copy command.
    }
  }
  const area = document.createElement('textarea');
  area.value = text;
  area.setAttribute('readonly', '');
  area.setAttribute('aria-hidden', 'true');
  area.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;opacity:0;pointer-events:none;';
  const back = document.activeElement;
  document.body.appendChild(area);
  area.select();
  let copied = false;
  try {
    copied = document.execCommand('copy');
  } catch (err) {
    copied = false;
  }
  area.remove();
  if (back && back.focus) back.focus();
  if (copied) prefsToast('Redirect URI copied');
}

// ==== wiring ====

(function wirePreferences() {
  if (prefsEl.retry) prefsEl.retry.addEventListener('click', () => bootPreferences());
  if (prefsEl.settingsBtn) prefsEl.settingsBtn.addEventListener('click', () => openSettings());
  if (prefsEl.back) prefsEl.back.addEventListener('click', () => closeSettings());
  if (prefsEl.previous) prefsEl.previous.addEventListener('click', () => changeSetupStep(-1));
  if (prefsEl.next) prefsEl.next.addEventListener('click', () => changeSetupStep(1));
  if (prefsEl.defaults) prefsEl.defaults.addEventListener('click', () => restoreDefaults());
  if (prefsEl.form) {
    prefsEl.form.addEventListener('submit', (event) => {
      event.preventDefault();
      savePreferencesNow();
    });
    prefsEl.form.addEventListener('change', (event) => {
      const control = event.target;
      if (!control || !control.dataset || !control.dataset.preference || control.type === 'hidden') return;
      applyPreferences(preferenceValues());
      setPreferencesStatus('Previewing changes · save to keep them');
    });
    prefsEl.form.addEventListener('click', (event) => {
      const target = event.target.closest('[data-action]');
      if (!target || !prefsEl.form.contains(target)) return;
      const action = target.dataset.action;
      if (action === 'spotify-app') chooseSpotifyApp(target);
      else if (action === 'spotify-apps-again') loadSpotifyApps();
      else if (action === 'conn-check') loadConnectionCheck();
      else if (action === 'spotify-connect') connectSpotify();
      else if (action === 'spotify-disconnect') disconnectSpotify();
      else if (action === 'spotify-copy') copyText(window.quillmereSpotify.redirectUri || '');
    });
    // Arrow keys move between the Spotify cards, as in any radio group.
    prefsEl.form.addEventListener('keydown', (event) => {
      const card = event.target.closest && event.target.closest('.spotifyAppCard');
      if (!card || !['ArrowDown', 'ArrowUp', 'ArrowLeft', 'ArrowRight'].includes(event.key)) return;
      const cards = Array.from(card.parentNode.children);
      const step = event.key === 'ArrowDown' || event.key === 'ArrowRight' ? 1 : -1;
      const next = cards[(cards.indexOf(card) + step + cards.length) % cards.length];
      event.preventDefault();
      next.focus();
      chooseSpotifyApp(next);
    });
  }
  document.addEventListener('keydown', onPreferencesKey);
  bootPreferences();
})();
