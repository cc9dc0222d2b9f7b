// The keyboard around the full-window views (Liked Songs, Playlists, the
// search list): while one covers the player, what it covers takes no focus
// (the header's search field stays, Ctrl+F goes there); when it closes, the
// focus goes back to the control that opened it.

const viewFocus = {
  views: [byId('likedView'), byId('playlistView'), byId('searchListView')].filter(Boolean),
  // Covered while a view is open; the search form beside them is not.
  covered: [$('.mainArea'), $('.headerActions')].filter(Boolean),
  // Where the focus goes when a view's opener is gone.
  fallback: { likedView: byId('likedSongsBtn'), playlistView: byId('playlistsBtn'), searchListView: byId('searchInput') },
  open: new Set(),
  opener: new Map(),
};

function syncViewFocus() {
  const nowOpen = new Set(viewFocus.views.filter(libraryViewOpen));
  const active = document.activeElement;
  for (const view of nowOpen) {
    if (viewFocus.open.has(view)) continue;
    // Opened from inside a view that closes with it: that view's opener.
    const from = viewFocus.views.find((other) => other !== view && other.contains(active));
    viewFocus.opener.set(view, from ? viewFocus.opener.get(from) : active);
  }
  const closed = [...viewFocus.open].filter((view) => !nowOpen.has(view));
  viewFocus.open = nowOpen;
  const lostIn = closed.filter((view) => document.activeElement === document.body || view.contains(document.activeElement));
  syncClosedViews();
  for (const element of viewFocus.covered) {
    if (nowOpen.size && !element.hasAttribute('inert')) element.setAttribute('inert', '');
    else if (!nowOpen.size && element.hasAttribute('inert')) element.removeAttribute('inert');
  }
  if (nowOpen.size) return;
  for (const view of closed) {
    const lost = lostIn.includes(view);
    const opener = viewFocus.opener.get(view);
    viewFocus.opener.delete(view);
    if (!lost) continue;
    const target = focusableNow(opener) ? opener : viewFocus.fallback[view.id];
    if (focusableNow(target)) target.focus();
  }
}

// A closed view fades out for a moment: nothing in it takes the focus meanwhile.
function syncClosedViews() {
  for (const view of viewFocus.views) {
    const closed = !libraryViewOpen(view);
    if (closed !== view.hasAttribute('inert')) view.toggleAttribute('inert', closed);
  }
}
syncClosedViews();

if (typeof MutationObserver === 'function') {
  const watch = new MutationObserver(syncViewFocus);
  for (const view of viewFocus.views) watch.observe(view, { attributes: true, attributeFilter: ['class'] });
}
