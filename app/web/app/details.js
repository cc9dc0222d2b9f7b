// The details panel beside the player: album, artist and lyrics.

function updateDetails(snapshot) {
  const artist = (snapText(snapshot.artist) || 'Waiting for Spotify').trim();
  const album = (snapText(snapshot.album) || '—').trim();
  setText(ui.aboutArtist, artist);
  if (snapshot.running === true) {
    const from = album && album !== '—' ? ' from ' + album : '';
    setText(ui.aboutCopy, artist + ' is playing now' + from +
      '. Quillmere keeps the player first, then puts track context underneath when you scroll.');
  } else {
    setText(ui.aboutCopy, 'Play something and Quillmere will build this space around the current track.');
  }
  writeLyricsCard(snapshot);
  setText(ui.creditArtist, artist || '—');
  setText(ui.creditAlbum, album || '—');
}
