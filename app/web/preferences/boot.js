// The boot: the preferences first, then the player starts (or the wizard,
// or the recover screen).

function startExperience() {
  if (experienceStarted) return;
  experienceStarted = true;
  document.body.classList.remove('booting');
  hideBootScreen();
  setShellInert(false);
  Promise.resolve().then(loadLibrary).catch(() => {});
  poll();
  experiencePollTimer = setInterval(poll, 1200);
  openChangeStream();
  wakeClock();
  if (savedPreferences.launchSpotify) {
    postCommand('/api/launch', { limitMs: REQUEST_LIMIT.launch, failText: 'Could not start Spotify' })
      .catch((err) => toast(err.message));
  }
  const view = savedPreferences.startupView;
  if (view === 'liked') openLiked();
  if (view === 'playlists') openPlaylists();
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
    reply = await request('/api/preferences', { limitMs: REQUEST_LIMIT.settings });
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
