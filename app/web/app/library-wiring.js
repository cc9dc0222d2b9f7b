// The handlers of the library views: navigation, rows, filters, adding.

function libraryListClick(event, play, remove) {
  const row = event.target.closest('.likedSong');
  const entry = row && library.entryOf.get(row);
  if (!entry) return;
  if (event.target.closest('[data-action]')) {
    event.stopPropagation();
    remove(entry);
    return;
  }
  play(entry);
}

function libraryListKey(event, play) {
  if (moveLibraryFocus(event.currentTarget, event)) return;
  if (event.key !== 'Enter' || !event.target.classList.contains('likedSong')) return;
  const entry = library.entryOf.get(event.target);
  if (!entry) return;
  event.preventDefault();
  play(entry);
}

(function wireLibrary() {
  const el = libraryEl;
  if (ui.likeCurrent) ui.likeCurrent.addEventListener('click', pressLike);
  // One capture listener for the four navigation buttons, so navigation keeps
  // working even if a button's node is replaced.
  document.addEventListener('click', (event) => {
    const target = event.target instanceof Element ? event.target : null;
    const button = target && target.closest('#likedSongsBtn, #playlistsBtn, #likedBack, #playlistBack');
    if (!button) return;
    if (button.id === 'likedSongsBtn') openLiked();
    else if (button.id === 'playlistsBtn') openPlaylists();
    else if (button.id === 'likedBack') closeLiked();
    else closePlaylists();
  }, true);
  for (const list of [el.likedList, el.playlistList]) {
    if (list) list.addEventListener('error', artFallback, true);
  }
  if (el.likedList) {
    el.likedList.addEventListener('click', (event) => libraryListClick(event, playLiked, removeLiked));
    el.likedList.addEventListener('keydown', (event) => libraryListKey(event, playLiked));
  }
  if (el.playlistList) {
    el.playlistList.addEventListener('click', (event) => libraryListClick(event, playPlaylist, removePlaylist));
    el.playlistList.addEventListener('keydown', (event) => libraryListKey(event, playPlaylist));
  }
  setupLibraryFilter(el.likedFilter, el.likedFilterClear, renderLikes, () => {
    const first = firstLibraryMatch(el.likedList);
    if (first) playLiked(first);
  });
  setupLibraryFilter(el.playlistFilter, el.playlistFilterClear, renderPlaylists, () => {
    const first = firstLibraryMatch(el.playlistList);
    if (first) playPlaylist(first);
  });
  window.addEventListener('resize', () => {
    for (const list of [el.likedList, el.playlistList]) {
      if (!list || !list.virtual) continue;
      list.virtual.measured = false;
      libraryScroll(list);
    }
  });
  if (el.playlistAddForm) el.playlistAddForm.addEventListener('submit', addPlaylist);
})();
