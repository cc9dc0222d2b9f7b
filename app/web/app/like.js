// The like button under the player.

function likeKey(entry) {
  const url = snapText(entry && entry.url);
  return (url ? url : snapText(entry && entry.title) + '|' + snapText(entry && entry.artist)).toLowerCase();
}

function currentItem() {
  if (!state.running || !state.title || state.ad) return null;
  return {
    title: snapText(state.title),
    artist: snapText(state.artist),
    album: snapText(state.album),
    art: snapText(state.cover) || DEFAULT_COVER,
    url: snapText(state.url),
    addedAt: Date.now(),
  };
}

function likedIndex(item) {
  const key = likeKey(item);
  return state.likes.findIndex((entry) => likeKey(entry) === key);
}

function currentLiked() {
  const item = currentItem();
  return !!item && likedIndex(item) >= 0;
}

function refreshLikeButton() {
  const btn = ui.likeCurrent;
  const liked = currentLiked();
  if (!btn || liked === library.likeDrawn) return;
  library.likeDrawn = liked;
  btn.classList.toggle('on', liked);
  btn.setAttribute('aria-pressed', String(liked));
  btn.textContent = liked ? '♥' : '♡';
  btn.title = liked ? 'Remove from Quillmere Liked Songs' : 'Save in Quillmere Liked Songs';
}

function pressLike() {
  const item = currentItem();
  if (!item) {
    toast('Play a Spotify track first');
    return;
  }
  const at = likedIndex(item);
  if (at >= 0) {
    state.likes.splice(at, 1);
    toast('Removed from Liked Songs');
  } else if (state.likes.length >= LIKES_CAP) {
    toast('Liked Songs is full (' + LIKES_CAP + ' songs). Remove one to save another.');
    return;
  } else {
    state.likes.unshift(item);
    toast('Saved to Liked Songs');
    fxLikeBurst();
  }
  saveLikes();
  renderLikes();
  refreshLikeButton();
}
