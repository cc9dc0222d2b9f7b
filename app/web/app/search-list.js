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
      data = await fetchSearch(query);
    } catch (err) {
      data = { results: [], source: '', error: 'Search is unavailable right now.' };
    }
  }
  if (searchEl.view.dataset.q !== query) return;
  renderSearchList(data);
}

function searchRow(item) {
  const play = makeElement('button', 'unlike searchPlay', '▶');
  play.type = 'button';
  play.title = hasUri(item) ? 'Play in Spotify' : 'Find in Spotify';
  play.setAttribute('aria-label', play.title);
  const title = snapText(item.title) || 'Unknown track';
  const row = listEntry(LIST_ROW, item.art, [title, snapText(item.artist), snapText(item.album)], play);
  row.classList.add('searchRow');
  search.items.set(row, item);
  return nameListRow(row, songSentence(title, item.artist, item.album));
}

function renderSearchList(data) {
  const el = searchEl;
  const results = Array.isArray(data.results) ? data.results : [];
  const n = results.length;
  const source = snapText(data.source);
  let sub = n + (n === 1 ? ' song' : ' songs');
  if (source === 'Spotify') sub += ' · straight from Spotify';
  else sub += ' · matched across ' + (source || 'music catalogues') + ' · ▶ plays it in Spotify';
  const failed = n === 0 && snapText(data.error) !== '';
  // A search that failed matched nothing: it says it failed, as the strip does.
  setText(el.sub, failed ? 'Search failed' : sub);
  setText(el.emptyTitle, failed ? 'Could not search' : 'No matches');
  el.empty.hidden = n !== 0;
  setText(el.emptyText, snapText(data.error) || SEARCH_LIST_EMPTY_TEXT);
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
