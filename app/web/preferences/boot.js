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
