// A song or playlist as the lists and the result strip show it: its picture,
// its lines and what it does, built in one place for every list.

// The two shapes. A row of a list (Liked Songs, Playlists, the search list)
// is a tab stop with its title over the second line beside the picture; a
// card of the result strip is a button with every line under the picture.
const LIST_ROW = { tag: 'div', className: 'likedSong', tabStop: true, picture: 'likedArt', meta: 'likedMeta', second: '', third: 'likedAlbum' };
const STRIP_CARD = { tag: 'button', className: 'result', tabStop: false, picture: '', meta: '', second: 'resultArtist', third: 'resultAlbum' };

function listPicture(art, className) {
  const img = makeElement('img', className);
  img.loading = 'lazy';
  img.decoding = 'async';
  img.alt = '';
  img.src = pictureAddress(art) || DEFAULT_COVER;
  return img;
}

// One entry in `shape`: the picture from `art`, the title, second and third
// of `lines`, then `tail` (the row's button, the card's call to action).
function listEntry(shape, art, lines, tail) {
  const node = makeElement(shape.tag, shape.className);
  if (shape.tabStop) node.tabIndex = 0;
  else node.type = 'button';
  const title = makeElement('strong', '', lines[0]);
  const second = makeElement('span', shape.second, lines[1]);
  let top = [title, second];
  if (shape.meta) {
    const meta = makeElement('div', shape.meta);
    meta.append(title, second);
    top = [meta];
  }
  node.append(listPicture(art, shape.picture), ...top, makeElement('span', shape.third, lines[2]), tail);
  return node;
}

// A picture that cannot be loaded (offline, moved) shows the app's own.
function artFallback(event) {
  const img = event.target;
  if (!(img instanceof HTMLImageElement) || img.dataset.fallback) return;
  img.dataset.fallback = '1';
  img.src = DEFAULT_COVER;
}
