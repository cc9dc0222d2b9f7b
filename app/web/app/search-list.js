// The full search list view, and handing a search to the Spotify app.

function openSearchList(query) {
  if (!query) return;
  const el = searchEl;
  setText(el.title, 'Spotify Search');
  el.view.dataset.q = query;
  setText(el.sub, 'Searching…');
  el.list.replaceChildren();
  el.empty.hidden = true;
  closeLiked();
  closePlaylists();
  revealLibraryView(el.view, () => el.back);
  loadSearchList(query);
}

async function loadSearchList(query) {
  let data;
  if (lastSearch.q === query) {
    data = { results: lastSearch.results, source: lastSearch.source, error: lastSearch.error || '' };
  } else {
    try {
      const raw = await request('/api/search?q=' + encodeURIComponent(query), { limitMs: REQUEST_LIMIT.search });
      if (!raw) throw new Error('unreadable reply');
      data = searchReply(raw);
    } catch (err) {
      data = { results: [], source: '', error: 'Search is unavailable right now.' };
    }
  }
  if (searchEl.view.dataset.q !== query) return;
  renderSearchList(data);
}

function searchRow(item) {
  const row = document.createElement('div');
  row.className = 'likedSong searchRow';
  row.tabIndex = 0;
  const meta = document.createElement('div');
  meta.className = 'likedMeta';
  const title = document.createElement('strong');
  title.textContent = libText(item.title) || 'Unknown track';
  const artist = document.createElement('span');
  artist.textContent = libText(item.artist);
  meta.append(title, artist);
  const album = document.createElement('span');
  album.className = 'likedAlbum';
  album.textContent = libText(item.album);
  const play = document.createElement('button');
  play.type = 'button';
  play.className = 'unlike searchPlay';
  play.textContent = '▶';
  play.title = hasUri(item) ? 'Play in Spotify' : 'Find in Spotify';
  play.setAttribute('aria-label', play.title);
  const img = resultPicture(item);
  img.className = 'likedArt';
  row.append(img, meta, album, play);
  search.items.set(row, item);
  return nameListRow(row, songSentence(libText(item.title) || 'Unknown track', item.artist, item.album));
}

function renderSearchList(data) {
  const el = searchEl;
  const results = Array.isArray(data.results) ? data.results : [];
  const n = results.length;
  const source = libText(data.source);
  let sub = n + (n === 1 ? ' song' : ' songs');
  if (source === 'Spotify') sub += ' · straight from Spotify';
  else sub += ' · matched across ' + (source || 'music catalogues') + ' · ▶ plays it in Spotify';
  const failed = n === 0 && libText(data.error) !== '';
  // A search that failed matched nothing: it says it failed, as the strip does.
  setText(el.sub, failed ? 'Search failed' : sub);
  setText(el.emptyTitle, failed ? 'Could not search' : 'No matches');
  el.empty.hidden = n !== 0;
  setText(el.emptyText, libText(data.error) || SEARCH_LIST_EMPTY_TEXT);
  el.list.hidden = n === 0;
  el.list.replaceChildren(...results.map(searchRow));
  el.list.scrollTop = 0;
}

function closeSearchList() {
  hideLibraryView(searchEl.view);
}

function openSearchInApp() {
  const query = searchEl.view.dataset.q || '';
  if (!query) return;
  toast('Searching Spotify for “' + query + '”…');
  postCommand('/api/open-search?q=' + encodeURIComponent(query), { limitMs: REQUEST_LIMIT.launch }).catch(() => {});
}
