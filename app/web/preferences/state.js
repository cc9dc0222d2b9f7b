// What the Settings side holds: the saved preferences, the dialog's modes,
// and its element table.

let savedPreferences = Object.assign({}, preferencesDefaults);
let preferencesLoaded = false;
let preferencesBusy = false;
let setupMode = false;
let recoverMode = false;
let setupStep = 0;
let recoverInfo = { id: '', label: '', count: 0 };
// What the window says of itself beside the settings (never stored):
// `onTopByDesktop`, the preferences reply's alwaysOnTopByDesktop, is whether
// the desktop, not the window, decides what stays on top in this run.
const windowFacts = { onTopByDesktop: false };

function learnWindowFacts(reply) {
  windowFacts.onTopByDesktop = reply.alwaysOnTopByDesktop === true;
}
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
