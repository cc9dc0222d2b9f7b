// ---- the player: details panel ----

function updateDetails(snapshot) {
  const artist = (snapText(snapshot.artist) || 'Waiting for Spotify').trim();
  const album = (snapText(snapshot.album) || '—').trim();
  const title = snapText(snapshot.title);
  const lyrics = snapText(snapshot.lyrics).trim();
  setText(ui.aboutArtist, artist);
  if (snapshot.running === true) {
    const from = album && album !== '—' ? ' from ' + album : '';
    setText(ui.aboutCopy, artist + ' is playing now' + from +
      '. Quillmere keeps the player first, then puts track context underneath when you scroll.');
  } else {
    setText(ui.aboutCopy, 'Play something and Quillmere will build this space around the current track.');
  }
  setText(ui.lyricsTitle, title ? title + ' — Spotify lyrics' : 'Spotify lyrics');
  setText(ui.lyricsBody, lyrics ||
    'Spotify Desktop is not exposing lyrics for this track to other apps on this computer.');
  setFlag(ui.lyricCard, 'hasLyrics', !!lyrics);
  setText(ui.creditArtist, artist || '—');
  setText(ui.creditAlbum, album || '—');
}
