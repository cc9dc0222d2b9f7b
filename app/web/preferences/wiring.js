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
