// The Liked Songs view: its rows, opening and closing, playing and removing.

function likedFields(entry) {
  return [entry.title, entry.artist, entry.album];
}

function likedRow(entry) {
  const unlike = libraryRowButton('unlike', 'unlike', 'Remove from Liked Songs', '♥');
  unlike.setAttribute('aria-label', 'Remove from Liked Songs');
  const row = libraryRowBase(entry, [snapText(entry.title) || 'Unknown track',
    snapText(entry.artist) || 'Unknown artist', snapText(entry.album)], unlike);
  return nameListRow(row, songSentence(snapText(entry.title) || 'Unknown track',
    snapText(entry.artist) || 'Unknown artist', entry.album));
}

function renderLikes() {
  const el = libraryEl;
  renderLibraryView({
    list: el.likedList, filter: el.likedFilter, empty: el.likedEmpty, filterBar: el.likedFilterBar,
    count: el.likedCount, entries: state.likes, rowFor: likedRow, build: likedFields,
    what: 'liked songs', unit: 'SONG',
  });
}

// Whether a full-window view is open: its class, which revealLibraryView and
// hideLibraryView write together with its aria-hidden.
function libraryViewOpen(view) {
  return !!view && view.classList.contains('open');
}

function showLibraryView(view, list, focusTarget) {
  for (const other of [libraryEl.likedView, libraryEl.playlistView]) {
    if (other && other !== view && libraryViewOpen(other)) hideLibraryView(other);
  }
  closeSearchList();
  fxOnce(list, 'cascade', 900);
  revealLibraryView(view, focusTarget);
}

// Puts `view` over the player (Liked Songs, Playlists, the search list);
// once it has come in, `focusTarget()` takes the focus.
function revealLibraryView(view, focusTarget) {
  document.body.classList.add('library-open');
  view.classList.add('open');
  view.setAttribute('aria-hidden', 'false');
  clearTimeout(library.focusTimer);
  library.focusTimer = setTimeout(() => {
    const target = focusTarget();
    if (target && libraryViewOpen(view)) target.focus();
  }, LIBRARY_FOCUS_DELAY_MS);
}

function hideLibraryView(view) {
  if (!view) return;
  view.classList.remove('open');
  view.setAttribute('aria-hidden', 'true');
  // Closing a view that was not open must not uncover one that is.
  const anyOpen = [libraryEl.likedView, libraryEl.playlistView, searchEl.view]
    .some((other) => libraryViewOpen(other));
  if (!anyOpen) document.body.classList.remove('library-open');
}

function openLiked() {
  const el = libraryEl;
  if (!el.likedView) return;
  if (el.likedFilter && el.likedFilter.resetFilter) el.likedFilter.resetFilter();
  renderLikes();
  showLibraryView(el.likedView, el.likedList,
    () => (state.likes.length ? el.likedFilter : el.likedBack));
}

function closeLiked() {
  hideLibraryView(libraryEl.likedView);
}

function spotifyURI(link) {
  const text = snapText(link).trim();
  if (!text) return '';
  if (text.startsWith('spotify:')) return text;
  const track = /^https?:\/\/open\.spotify\.com\/(?:[^?#]*\/)?track\/([A-Za-z0-9]+)/i.exec(text);
  return track ? 'spotify:track:' + track[1] : text;
}

async function playLiked(entry) {
  const now = performance.now();
  if (now - library.likedStartedAt < LIKED_PLAY_GUARD_MS) return;
  library.likedStartedAt = now;
  closeLiked();
  const uri = spotifyURI(entry.url);
  if (uri) {
    try {
      const reply = await postCommand('/api/play-uri?uri=' + encodeURIComponent(uri), { limitMs: REQUEST_LIMIT.launch });
      if (reply && reply.ok) {
        poll();
        setTimeout(poll, 350);
        return;
      }
    } catch (err) { /* falls back to a search in Spotify */ }
  }
  const query = snapText(entry.title) + ' ' + snapText(entry.artist);
  postCommand('/api/open-search?q=' + encodeURIComponent(query), { limitMs: REQUEST_LIMIT.launch }).catch(() => {});
}

function removeLiked(entry) {
  const at = state.likes.indexOf(entry);
  if (at < 0) return;
  state.likes.splice(at, 1);
  saveLikes();
  renderLikes();
  refreshLikeButton();
}
