// Texts for screen readers: list rows named as a sentence, and glyphs that
// are drawn but not read.

// "Title by Artist, from Album", leaving out what is empty.
function songSentence(title, artist, album) {
  let text = snapText(title);
  if (snapText(artist)) text += ' by ' + snapText(artist);
  if (snapText(album)) text += ', from ' + snapText(album);
  return text;
}

// A row of a list: an item of it, named by `sentence`, and described by the
// one hint that Enter plays it.
function nameListRow(row, sentence) {
  row.setAttribute('role', 'listitem');
  row.setAttribute('aria-label', sentence);
  row.setAttribute('aria-describedby', 'rowPlayHint');
  return row;
}

// An arrow or mark beside a word: seen, not read aloud.
function silentGlyph(glyph) {
  const span = document.createElement('span');
  span.setAttribute('aria-hidden', 'true');
  span.textContent = glyph;
  return span;
}
