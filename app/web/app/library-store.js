// ---- persistence ----

function readLocalList(keys) {
  for (const key of keys) {
    try {
      const list = JSON.parse(localStorage.getItem(key));
      if (Array.isArray(list) && list.length) return list;
    } catch (err) { /* unreadable: try the next key */ }
  }
  return [];
}

// A list whose last save was not confirmed, read even when empty (removing
// every entry is a change too); null when the mirror is not marked.
function readUnsavedList(key) {
  try {
    if (localStorage.getItem(key + UNSAVED_SUFFIX) !== '1') return null;
    const list = JSON.parse(localStorage.getItem(key));
    return Array.isArray(list) ? list : null;
  } catch (err) {
    return null;
  }
}

function writeMirror(key, list) {
  try {
    localStorage.setItem(key, JSON.stringify(list));
  } catch (err) { /* storage unavailable or full: the service still has it */ }
}

function markUnsaved(key, unsaved) {
  try {
    if (unsaved) localStorage.setItem(key + UNSAVED_SUFFIX, '1');
    else localStorage.removeItem(key + UNSAVED_SUFFIX);
  } catch (err) { /* ignored like every mirror failure */ }
}

// Fire and forget for the person; only the newest save of a list decides
// whether the mirror is marked as ahead of the service.
function apiSaveLibrary(part) {
  const parts = Object.keys(part).filter((name) => name === 'liked' || name === 'playlists');
  const seqs = {};
  for (const name of parts) seqs[name] = ++library.saveSeq[name];
  const settle = (saved) => {
    for (const name of parts) {
      if (seqs[name] !== library.saveSeq[name]) continue;
      markUnsaved(name === 'liked' ? LIKES_KEY : PLAYLISTS_KEY, !saved);
    }
  };
  libFetchJson('/api/library', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(part),
  }).then((reply) => settle(!!(reply && reply.ok)), () => settle(false));
}

function saveLikes() {
  writeMirror(LIKES_KEY, state.likes);
  apiSaveLibrary({ liked: state.likes });
}

function savePlaylists() {
  writeMirror(PLAYLISTS_KEY, state.playlists);
  apiSaveLibrary({ playlists: state.playlists });
}

function libraryList(value, cap) {
  return (Array.isArray(value) ? value : []).filter(isEntry).slice(0, cap);
}

async function loadLibrary() {
  let answer = null;
  try {
    const reply = await libFetchJson('/api/library');
    if (reply && reply.ok) answer = reply;
  } catch (err) { /* no answer: the mirror stands in */ }
  const mirrorLikes = readLocalList([LIKES_KEY]);
  const mirrorPlaylists = readLocalList(PLAYLIST_READ_KEYS);
  let likes = mirrorLikes;
  let playlists = mirrorPlaylists;
  if (answer) {
    const send = {};
    likes = Array.isArray(answer.liked) ? answer.liked : [];
    playlists = Array.isArray(answer.playlists) ? answer.playlists : [];
    const unsavedLikes = readUnsavedList(LIKES_KEY);
    const unsavedPlaylists = readUnsavedList(PLAYLISTS_KEY);
    if (unsavedLikes) send.liked = likes = unsavedLikes;
    else if (!likes.length && mirrorLikes.length) send.liked = likes = mirrorLikes;
    if (unsavedPlaylists) send.playlists = playlists = unsavedPlaylists;
    else if (!playlists.length && mirrorPlaylists.length) send.playlists = playlists = mirrorPlaylists;
    state.likes = libraryList(likes, LIKES_CAP);
    state.playlists = libraryList(playlists, PLAYLISTS_CAP);
    // The mirror follows the service, so a start without it shows today's lists.
    writeMirror(LIKES_KEY, state.likes);
    writeMirror(PLAYLISTS_KEY, state.playlists);
    if (send.liked) send.liked = state.likes;
    if (send.playlists) send.playlists = state.playlists;
    if (send.liked || send.playlists) apiSaveLibrary(send);
  } else {
    state.likes = libraryList(likes, LIKES_CAP);
    state.playlists = libraryList(playlists, PLAYLISTS_CAP);
  }
  renderLikes();
  refreshLikeButton();
  renderPlaylists();
}
