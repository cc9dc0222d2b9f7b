// The first-run wizard's steps.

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

async function finishSetupTransition() {
  // The saved preferences are the applied ones by now.
  const off = fxOff();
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
