// Page-wide rules: Escape, the wheel, visibility, collection, leaving.

function accountMenuOpen() {
  return !!ui.accountMenu && !ui.accountMenu.hidden;
}

document.addEventListener('keydown', (event) => {
  if (event.key !== 'Escape' || event.defaultPrevented) return;
  if (accountMenuOpen()) {
    hideAccountMenu();
    return;
  }
  if (libraryViewOpen(searchEl.view)) {
    closeSearchList();
    return;
  }
  if (libraryViewOpen(libraryEl.likedView)) {
    closeLiked();
    return;
  }
  if (libraryViewOpen(libraryEl.playlistView)) {
    closePlaylists();
    return;
  }
  // Last: the popup asks nothing of the person, and an Escape that closes
  // Settings is Settings' own.
  if (upNext.phase !== UPNEXT_HIDDEN && !document.body.classList.contains('settings-open')) upNextHide();
});

// The document never scrolls; only these pools take the wheel.
const SCROLL_POOLS = '.settingsView, .results, .detailScroller, .likedList, .playlistLibraryList, .lyricCard p';
document.addEventListener('wheel', (event) => {
  const target = event.target;
  if (target && target.closest && target.closest(SCROLL_POOLS)) return;
  event.preventDefault();
}, { capture: true, passive: false });

function syncVisibility() {
  setFlag(ui.root, 'app-hidden', document.hidden);
  if (!document.hidden) wakeClock();
}
document.addEventListener('visibilitychange', syncVisibility);

// The engine reclaims short-lived style and layout objects poorly on its own;
// the window starts it with a collection function exposed for this.
const GC_INTERVAL_MS = 20000;
if (typeof window.gc === 'function') {
  setInterval(() => {
    try { window.gc(); } catch (err) { /* the engine declined; try next time */ }
  }, GC_INTERVAL_MS);
}

window.addEventListener('pagehide', () => triggerBlackout());
