// The boot: the preferences first, then the player starts (or the wizard,
// or the recover screen).

// The player's poll runs every this many milliseconds once it has started.
const POLL_INTERVAL_MS = 1200;

const boot = {
  // A load of the preferences is under way.
  busy: false,
  experienceStarted: false,
  pollTimer: 0,
};

function startExperience() {
  if (boot.experienceStarted) return;
  boot.experienceStarted = true;
  document.body.classList.remove('booting');
  hideBootScreen();
  setShellInert(false);
  Promise.resolve().then(loadLibrary).catch(() => {});
  poll();
  boot.pollTimer = setInterval(poll, POLL_INTERVAL_MS);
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
  if (boot.busy || boot.experienceStarted || setupMode) return;
  boot.busy = true;
  if (prefsEl.retry) prefsEl.retry.disabled = true;
  let reply = null;
  try {
    reply = await request('/api/preferences', { limitMs: REQUEST_LIMIT.settings });
  } catch (err) {
    reply = null;
  }
  if (!reply || typeof reply !== 'object' || reply.ok !== true) {
    boot.busy = false;
    showBootFailure();
    return;
  }
  if (prefsEl.retry) prefsEl.retry.hidden = true;
  if (prefsEl.bootMessage) prefsEl.bootMessage.textContent = 'Loading your glow…';
  savedPreferences = overlayPreferences(preferencesDefaults, reply.settings);
  learnWindowFacts(reply);
  preferencesLoaded = true;
  applyPreferences(savedPreferences);
  refreshSpotifyStatus();
  if (reply.setupComplete === true) {
    const ready = await spotifyAppReady();
    boot.busy = false;
    if (ready) startExperience();
    else openSettings('missing');
    return;
  }
  boot.busy = false;
  hideBootScreen();
  openSettings(true);
}
