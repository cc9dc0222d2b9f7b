// The Settings dialog: opening, closing, defaults and saving.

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
  closeLiked();
  closePlaylists();
  closeSearchList();
  hideAccountMenu();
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
    showRecoverScreen();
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

// Stores `settings` and takes what the service kept as the saved and applied
// preferences; rejects with what went wrong when the service did not keep
// them. `complete` ends the first-run setup.
async function storePreferences(settings, complete, failText) {
  const reply = await request('/api/preferences', {
    method: 'POST',
    body: { settings, complete },
    limitMs: REQUEST_LIMIT.settings,
    failText,
  });
  const failure = replyFailure(reply, 'Unable to save preferences');
  if (failure) throw new Error(failure);
  savedPreferences = overlayPreferences(preferencesDefaults, reply.settings);
  learnWindowFacts(reply);
  applyPreferences(savedPreferences);
}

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
    await storePreferences(preferenceValues(), fromSetup,
      'The service did not answer. Your choices are still here; try again.');
    if (fromSetup) {
      finishSetupTransition();
    } else {
      preferencesBusy = false;
      closeSettings();
      toast('Settings saved');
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
