// Search from the player: the field, the result strip, and handing a result
// to Spotify.

const SEARCH_REST_TITLE = 'Search without leaving the player.';
const SEARCH_REST_TEXT = 'Choose a result and Quillmere sends it to your installed Spotify.';
const SEARCH_LIST_EMPTY_TEXT = 'Try other words, or open the search in the Spotify app.';

let searchSequence = 0;
let lastSearch = { q: '', results: [], source: '' };

const searchEl = {
  form: document.getElementById('searchForm'),
  input: document.getElementById('searchInput'),
  hint: document.getElementById('searchHint'),
  strip: document.getElementById('results'),
  discover: document.getElementById('discoverView'),
  details: document.getElementById('detailsView'),
  view: document.getElementById('searchListView'),
  back: document.getElementById('searchListBack'),
  title: document.getElementById('searchListTitle'),
  sub: document.getElementById('searchListSub'),
  openApp: document.getElementById('searchListOpenApp'),
  list: document.getElementById('searchList'),
  empty: document.getElementById('searchListEmpty'),
  emptyText: document.getElementById('searchListEmptyText'),
  lower: document.getElementById('lowerArea'),
  emptyTitle: document.getElementById('searchListEmptyTitle'),
};

// The result each card and list row stands for.
const search = { items: new WeakMap() };

// The main area holds the player and the lower area; search mode scrolls it.
function searchScroller() {
  const lower = searchEl.lower;
  let node = lower && lower.parentElement;
  while (node && node !== document.body) {
    if (node.scrollHeight > node.clientHeight + 1) {
      const overflow = getComputedStyle(node).overflowY;
      if (overflow === 'auto' || overflow === 'scroll' || overflow === 'hidden') return node;
    }
    node = node.parentElement;
  }
  return null;
}

function scrollMainArea(toBottom) {
  const node = searchScroller();
  if (!node) return;
  node.scrollTo({ top: toBottom ? node.scrollHeight : 0, behavior: fxOff() ? 'auto' : 'smooth' });
}

function searchCard(title, text) {
  const card = makeElement('div', 'result resultEmpty');
  card.append(makeElement('strong', '', title));
  if (text) card.append(makeElement('span', '', text));
  return card;
}

function restStrip(title, text) {
  searchEl.strip.replaceChildren(searchCard(title, text));
  searchEl.strip.scrollLeft = 0;
  restGlideAt(0);
}

function spotifySearchCard(query) {
  const card = makeElement('button', 'result spotifySearchCard');
  card.type = 'button';
  card.dataset.q = query;
  const cta = makeElement('em', 'resultCta', 'OPEN LIST ');
  cta.append(silentGlyph('→'));
  card.append(spotifyMark(), makeElement('strong', '', 'Spotify Search'),
    makeElement('span', 'resultArtist', 'See every song that matches'), cta);
  return card;
}

function hasUri(item) {
  return typeof item.uri === 'string' && item.uri !== '';
}

function resultCard(item) {
  const cta = makeElement('em', 'resultCta', hasUri(item) ? 'OPEN IN SPOTIFY ' : 'FIND IN SPOTIFY ');
  cta.append(silentGlyph('↗'));
  const card = listEntry(STRIP_CARD, item.art, [snapText(item.title), snapText(item.artist), snapText(item.album)], cta);
  search.items.set(card, item);
  return card;
}

function renderResults(items, query) {
  const cards = [];
  if (query) cards.push(spotifySearchCard(query));
  for (const item of items) cards.push(resultCard(item));
  searchEl.strip.replaceChildren(...cards);
  restGlideAt(searchEl.strip.scrollLeft);
}

function enterSearchMode() {
  if (state.searchMode) return;
  state.searchMode = true;
  document.body.classList.add('search-mode');
  searchEl.discover.hidden = false;
  searchEl.details.hidden = true;
  requestAnimationFrame(() => scrollMainArea(true));
}

function leaveSearchMode() {
  searchSequence += 1;
  state.searchMode = false;
  document.body.classList.remove('search-mode');
  searchEl.discover.hidden = true;
  searchEl.details.hidden = false;
  setText(searchEl.hint, '0 matches');
  restStrip(SEARCH_REST_TITLE, SEARCH_REST_TEXT);
  scrollMainArea(false);
}

// The service's search for `query`: its results, source and error; rejects
// when the service cannot be reached or its reply cannot be read.
async function fetchSearch(query) {
  const reply = await request('/api/search?q=' + encodeURIComponent(query), { limitMs: REQUEST_LIMIT.search });
  if (!isEntry(reply)) throw new Error('unreadable reply');
  return {
    results: (Array.isArray(reply.results) ? reply.results : []).filter(isEntry),
    source: snapText(reply.source),
    error: snapText(reply.error),
  };
}

async function submitSearch(event) {
  event.preventDefault();
  const query = searchEl.input.value.trim();
  const seq = ++searchSequence;
  if (!query) {
    leaveSearchMode();
    return;
  }
  // The strip no longer shows the last search: a list opened from this one
  // must ask again, whatever came of it.
  lastSearch = { q: '', results: [], source: '' };
  enterSearchMode();
  setText(searchEl.hint, 'Searching…');
  restStrip('Searching…', 'Finding every match from your source.');
  let data;
  try {
    data = await fetchSearch(query);
  } catch (err) {
    if (seq !== searchSequence) return;
    setText(searchEl.hint, 'Search failed');
    searchEl.strip.replaceChildren(spotifySearchCard(query), searchCard('Search unavailable. Please try again.'));
    restGlideAt(searchEl.strip.scrollLeft);
    toast('Search failed');
    return;
  }
  if (seq !== searchSequence || !state.searchMode) return;
  // A failure is kept with it: a list taken from it says so too.
  lastSearch = { q: query, results: data.results, source: data.source, error: data.error };
  renderResults(data.results, query);
  setText(searchEl.hint, data.results.length + ' matches · ' + (data.source || 'Music catalogue'));
  if (data.error) {
    toast(data.error);
    if (!data.results.length) {
      for (const card of searchEl.strip.querySelectorAll('.resultEmpty')) card.remove();
      searchEl.strip.append(searchCard(data.error));
    }
  }
}

// Hands a result to Spotify: the exact track when it has a Spotify address,
// else Spotify's own search for it. Resolves once the service answered.
async function openResult(item) {
  const title = snapText(item.title);
  toast('Opening ' + title + ' in Spotify…');
  const path = hasUri(item)
    ? '/api/play-uri?uri=' + encodeURIComponent(item.uri)
    : '/api/open-search?q=' + encodeURIComponent(title + ' ' + snapText(item.artist));
  try {
    const reply = await postCommand(path, { limitMs: REQUEST_LIMIT.launch, failText: 'Could not open Spotify' });
    toastFailure(reply, 'Could not open Spotify');
  } catch (err) {
    toast(err.message);
  }
}

async function playSearchResult(item) {
  await openResult(item);
  closeSearchList();
  setTimeout(poll, 350);
}
