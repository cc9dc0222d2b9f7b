// The recover screen: the chosen Spotify is no longer on this computer (or
// none was ever chosen), so the person picks the one they use before the
// player starts. Shown in the Settings dialog, in its setup layout.

function showRecoverScreen() {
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
}
