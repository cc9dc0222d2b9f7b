// The Playlists view: its rows, adding a link, playing and removing.

function playlistURI(entry) {
  return snapText(entry && entry.uri) || snapText(entry && entry.url) || '';
}

function playlistFields(entry) {
  return [entry.title, 'Spotify playlist'];
}

function playlistRow(entry) {
  const remove = libraryRowButton('unlike playlistRemove', 'remove', 'Remove from Quillmere', 'Remove');
  const row = libraryRowBase(entry, [snapText(entry.title) || 'Spotify playlist',
    'Spotify playlist', 'OPEN IN SPOTIFY'], remove);
  row.classList.add('playlistSong');
  return nameListRow(row, (snapText(entry.title) || 'Spotify playlist') + ', Spotify playlist');
}

function renderPlaylists() {
  const el = libraryEl;
  renderLibraryView({
    list: el.playlistList, filter: el.playlistFilter, empty: el.playlistEmpty, filterBar: el.playlistFilterBar,
    count: el.playlistCount, entries: state.playlists, rowFor: playlistRow, build: playlistFields,
    what: 'playlists', unit: 'PLAYLIST',
  });
}

function openPlaylists() {
  const el = libraryEl;
  if (!el.playlistView) return;
  if (el.playlistFilter && el.playlistFilter.resetFilter) el.playlistFilter.resetFilter();
  renderPlaylists();
  showLibraryView(el.playlistView, el.playlistList, () => el.playlistBack);
}

function closePlaylists() {
  hideLibraryView(libraryEl.playlistView);
}

async function playPlaylist(entry) {
  const uri = playlistURI(entry);
  if (!uri) return;
  try {
    const reply = await postCommand('/api/play-uri?uri=' + encodeURIComponent(uri), { limitMs: REQUEST_LIMIT.launch });
    if (reply && reply.ok) {
      toast('Opening ' + (snapText(entry.title) || 'playlist') + ' in Spotify');
      closePlaylists();
      setTimeout(poll, 300);
      return;
    }
  } catch (err) { /* hand the link to the desktop instead */ }
  try {
    await postCommand('/api/open?uri=' + encodeURIComponent(uri), { limitMs: REQUEST_LIMIT.launch });
  } catch (err) { /* nothing more to try */ }
  closePlaylists();
}

function removePlaylist(entry) {
  const at = state.playlists.indexOf(entry);
  if (at < 0) return;
  state.playlists.splice(at, 1);
  savePlaylists();
  renderPlaylists();
  toast('Playlist removed');
}

async function addPlaylist(event) {
  event.preventDefault();
  const el = libraryEl;
  const link = el.playlistInput.value.trim();
  if (!link || library.adding) return;
  library.adding = true;
  let reply;
  try {
    reply = await request('/api/playlist?url=' + encodeURIComponent(link), { failText: 'Could not add playlist' });
  } catch (err) {
    toast(err.message);
    return;
  } finally {
    library.adding = false;
  }
  if (!isEntry(reply) || !reply.ok) {
    toast(snapText(reply && reply.message) || 'Invalid playlist');
    return;
  }
  const address = playlistURI(reply);
  if (state.playlists.some((entry) => playlistURI(entry) === address)) {
    toast('Playlist already saved');
    return;
  }
  if (state.playlists.length >= PLAYLISTS_CAP) {
    toast('Playlists are full (' + PLAYLISTS_CAP + '). Remove one to add another.');
    return;
  }
  state.playlists.unshift(reply);
  savePlaylists();
  renderPlaylists();
  el.playlistInput.value = '';
  toast('Playlist added');
}
