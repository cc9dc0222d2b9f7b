// The handlers of the search field, the result strip and the list view.

(function wireSearch() {
  const el = searchEl;
  if (!el.form || !el.strip) return;
  el.form.addEventListener('submit', submitSearch);
  el.input.addEventListener('input', () => {
    if (state.searchMode && !el.input.value.trim()) leaveSearchMode();
  });
  el.strip.addEventListener('wheel', stripWheel, { passive: false });
  el.strip.addEventListener('error', artFallback, true);
  if (el.list) el.list.addEventListener('error', artFallback, true);
  el.strip.addEventListener('pointerdown', () => restGlideAt(el.strip.scrollLeft));
  el.strip.addEventListener('click', (event) => {
    const card = event.target.closest('.result');
    if (!card) return;
    if (card.classList.contains('spotifySearchCard')) {
      openSearchList(card.dataset.q || '');
      return;
    }
    const item = search.items.get(card);
    if (item) openResult(item);
  });
  if (el.view) {
    el.back.addEventListener('click', closeSearchList);
    el.openApp.addEventListener('click', openSearchInApp);
    el.list.addEventListener('click', (event) => {
      const row = event.target.closest('.searchRow');
      const item = row && search.items.get(row);
      if (item) playSearchResult(item);
    });
    el.list.addEventListener('keydown', (event) => {
      if (event.key !== 'Enter' || !event.target.classList.contains('searchRow')) return;
      const item = search.items.get(event.target);
      if (!item) return;
      event.preventDefault();
      playSearchResult(item);
    });
  }
})();
