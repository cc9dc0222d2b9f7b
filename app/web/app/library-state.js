// Liked Songs and Playlists: their storage keys, caps, elements and shared
// record, and how an entry's values are read.

const LIKES_KEY = 'quillmere.v7.likes';
const PLAYLISTS_KEY = 'quillmere.v8.playlists';
// Older page versions kept playlists under these; read in this order.
const PLAYLIST_READ_KEYS = [PLAYLISTS_KEY, 'quillmere.v7.playlists', 'quillmere.v6.playlists', 'quillmere.v4.playlists'];
// Marks a list whose last save the service did not confirm, so the next start
// trusts the mirror over the service's older copy instead of losing the change.
const UNSAVED_SUFFIX = '.unsaved';
// The service stores no more than this; the page holds the same, so what the
// person sees is exactly what comes back at the next start.
const LIKES_CAP = 5000;
const PLAYLISTS_CAP = 500;
// A filter renders this many milliseconds after the last key press; an opened
// view takes the focus after this many, once it has come in; a second song
// within this many milliseconds of the first is not started.
const LIBRARY_FILTER_DELAY_MS = 70;
const LIBRARY_FOCUS_DELAY_MS = 220;
const LIKED_PLAY_GUARD_MS = 1500;

// The like button is the player's (ui.likeCurrent).
const libraryEl = {
  likedView: document.getElementById('likedView'),
  likedBack: document.getElementById('likedBack'),
  likedCount: document.getElementById('likedCount'),
  likedFilterBar: document.getElementById('likedFilterBar'),
  likedFilter: document.getElementById('likedFilter'),
  likedFilterClear: document.getElementById('likedFilterClear'),
  likedList: document.getElementById('likedList'),
  likedEmpty: document.getElementById('likedEmpty'),
  playlistView: document.getElementById('playlistView'),
  playlistBack: document.getElementById('playlistBack'),
  playlistCount: document.getElementById('playlistCount'),
  playlistFilterBar: document.getElementById('playlistFilterBar'),
  playlistFilter: document.getElementById('playlistFilter'),
  playlistFilterClear: document.getElementById('playlistFilterClear'),
  playlistList: document.getElementById('playlistLibraryList'),
  playlistEmpty: document.getElementById('playlistEmpty'),
  playlistAddForm: document.getElementById('playlistAddForm'),
  playlistInput: document.getElementById('playlistInput'),
};

const library = {
  likeDrawn: null,
  likedStartedAt: -Infinity,
  focusTimer: 0,
  saveSeq: { liked: 0, playlists: 0 },
  // Rows are built once per entry and reused, so filtering a long list only
  // re-attaches nodes; the maps lead from a row back to its entry.
  rows: new WeakMap(),
  entryOf: new WeakMap(),
  folded: new WeakMap(),
  adding: false,
};

function isEntry(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}
