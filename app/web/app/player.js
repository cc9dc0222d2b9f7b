// The player: the state poll and applying a snapshot (the track copy and
// its swap, leaving on next and previous).

// The track swap's timers; whether the snapshot being applied was asked for
// before the last volume change went out; whether a change notice came during
// a snapshot, so that one more follows it.
const player = {
  staleVolume: false,
  pollAgain: false,
  swapTimer: 0,
  enterTimer: 0,
  swapSeekingTimer: 0,
  leaveGuardTimer: 0,
};

// The timer's poll and every other caller: one snapshot at a time, a call
// while one is under way is dropped (the timer brings the next).
async function poll() {
  if (state.pollBusy) return;
  state.pollBusy = true;
  const asked = performance.now();
  try {
    const snapshot = await request('/api/state', { limitMs: REQUEST_LIMIT.state });
    if (snapshot) {
      player.staleVolume = volumeChangedSince(asked);
      applyTrack(snapshot);
    }
  } catch (err) {
    // The last state stays on screen; the next poll tries again.
  } finally {
    player.staleVolume = false;
    state.pollBusy = false;
    // A change announced during this snapshot may not be in it.
    if (player.pollAgain) {
      player.pollAgain = false;
      poll();
    }
  }
}

// A change notice: the snapshot now, or once more right after the one under
// way, however many notices come meanwhile.
function pollNow() {
  if (state.pollBusy) {
    player.pollAgain = true;
    return;
  }
  poll();
}

// The swap: the old lines leave for SWAP_DELAY_MS, the new ones enter over
// ENTER_MS; the timeline keeps its seek look SWAP_SEEKING_MS after the swap.
const SWAP_DELAY_MS = 90;
const ENTER_MS = 360;
const SWAP_SEEKING_MS = 320;
// After next or previous the old track waits for the new one; when none comes
// (the command failed, or previous restarted the same song) it comes back.
const LEAVE_GUARD_MS = 1600;

function trackKey(snapshot) {
  return snapText(snapshot.title) + '|' + snapText(snapshot.artist);
}

function applyTrack(snapshot) {
  const now = performance.now();
  const playing = snapText(snapshot.status).toLowerCase() === 'playing';
  const key = trackKey(snapshot);
  const changed = state.lastKey !== '' && state.lastKey !== key;
  const newPlayState = playing !== state.playing;

  syncPosition(snapshot.position, now, playing, changed);

  state.running = snapshot.running === true;
  state.playing = playing;
  state.length = Math.max(0, snapNumber(snapshot.duration));
  state.url = snapText(snapshot.url);
  state.title = snapText(snapshot.title);
  state.artist = snapText(snapshot.artist);
  state.album = snapText(snapshot.album);
  state.lyrics = snapText(snapshot.lyrics);
  state.lastKey = key;

  if (snapshot.volume !== undefined && !state.volumeBusy && !player.staleVolume) setVolumeUI(snapshot.volume);

  setFlag(ui.player, 'playing', state.playing);
  renderPlayLabel();
  state.polled = true;
  renderStatusPill();

  const ad = snapshot.ad === true;
  let eyebrow = 'SPOTIFY NOT CONNECTED';
  if (state.running && ad) eyebrow = 'ADVERTISEMENT';
  else if (state.running && state.playing) eyebrow = 'NOW PLAYING';
  else if (state.running) eyebrow = 'PAUSED';
  setText(ui.playState, eyebrow);
  setText(ui.albumName, state.album || 'DESKTOP SESSION');

  state.ad = ad;
  syncCover(snapshot, changed);

  if (changed) swapTrack(snapshot);
  else if (!player.swapTimer) writeTrack(snapshot);

  scheduleEndPoll();
  upNextPlayState();
  updateDetails(snapshot);
  refreshLikeButton();
  wakeClock(clock.jump || newPlayState ? CLOCK_AT_ONCE : CLOCK_NEXT_TICK);
}

function writeTrack(snapshot) {
  const before = ui.title.textContent + '\n' + ui.artist.textContent;
  setText(ui.title, snapText(snapshot.title) || 'Ready when you are');
  setText(ui.artist, snapText(snapshot.artist) || 'Start Spotify and play something');
  // The popup was placed against the old lines; a longer title that still
  // fits on one line does not resize the track copy, so place it again here.
  if (upNext.phase !== UPNEXT_HIDDEN && ui.title.textContent + '\n' + ui.artist.textContent !== before) placeUpNext();
}

function clearLeaving() {
  clearTimeout(player.leaveGuardTimer);
  player.leaveGuardTimer = 0;
}

function swapTrack(snapshot) {
  clearLeaving();
  fxCoverRing();
  upNextTrackChanged(snapshot);
  setFlag(ui.trackCopy, 'enter', false);
  setFlag(ui.trackCopy, 'leave', true);
  setFlag(ui.coverWrap, 'changing', true);
  setGhost(1);
  setFlag(ui.timeline, 'seeking', true);
  clearTimeout(player.swapTimer);
  player.swapTimer = setTimeout(() => {
    player.swapTimer = 0;
    // The newest texts, should another snapshot have come meanwhile.
    writeTrack({ title: state.title, artist: state.artist });
    setFlag(ui.timeline, 'trackReset', true);
    setFlag(ui.motionCursor, 'trackReset', true);
    setProgress(percentAt(currentPos(performance.now())), false, true);
    requestAnimationFrame(() => requestAnimationFrame(() => {
      setFlag(ui.timeline, 'trackReset', false);
      setFlag(ui.motionCursor, 'trackReset', false);
    }));
    setFlag(ui.trackCopy, 'leave', false);
    setFlag(ui.trackCopy, 'enter', true);
    setFlag(ui.coverWrap, 'changing', false);
    clearTimeout(player.enterTimer);
    player.enterTimer = setTimeout(() => setFlag(ui.trackCopy, 'enter', false), ENTER_MS);
    clearTimeout(player.swapSeekingTimer);
    player.swapSeekingTimer = setTimeout(() => setFlag(ui.timeline, 'seeking', false), SWAP_SEEKING_MS);
  }, SWAP_DELAY_MS);
}

// After next or previous: the track copy and cover leave until a snapshot
// brings another track (or the guard gives up and brings them back).
function leaveTrack() {
  setFlag(ui.trackCopy, 'enter', false);
  setFlag(ui.trackCopy, 'leave', true);
  setFlag(ui.coverWrap, 'changing', true);
  setFlag(ui.timeline, 'seeking', true);
  ghostAtFill();
  setProgress(0, true);
  const key = state.lastKey;
  clearLeaving();
  player.leaveGuardTimer = setTimeout(() => {
    player.leaveGuardTimer = 0;
    if (state.lastKey !== key || player.swapTimer) return;
    setFlag(ui.trackCopy, 'leave', false);
    setFlag(ui.coverWrap, 'changing', false);
    setFlag(ui.timeline, 'seeking', false);
    setProgress(percentAt(currentPos(performance.now())), true);
  }, LEAVE_GUARD_MS);
}
