// The status pill and its account menu.

// A second press on "open Spotify" within this many milliseconds is dropped.
const REOPEN_GUARD_MS = 6000;
const statusPill = {
  // 'off', 'on' or 'account', as last drawn.
  mode: '',
  lastOpenAttempt: -Infinity,
  menuFocusTimer: 0,
};

function accountUsable() {
  const account = window.quillmereSpotify;
  return !!(account && account.connected === true && !account.blocked);
}

function renderStatusPill() {
  if (!state.polled) return;
  const off = !state.running;
  const account = !off && accountUsable();
  const mode = off ? 'off' : account ? 'account' : 'on';
  const pill = ui.pill;
  setFlag(pill, 'offline', off);
  setFlag(pill, 'on', !off);
  setFlag(pill, 'account', account);
  setText(ui.statusMain, off ? 'SPOTIFY NOT CONNECTED' : account ? 'SPOTIFY ACCOUNT CONNECTED' : 'SPOTIFY CONNECTED');
  setText(ui.statusHint, off ? 'OPEN SPOTIFY TO RECONNECT' : '');
  if (mode !== statusPill.mode) {
    pill.disabled = mode === 'on';
    if (mode === 'off') pill.title = 'Click to open Spotify';
    else if (mode === 'account') pill.title = 'Spotify account · click to disconnect';
    else pill.removeAttribute('title');
    // Only the account state opens something: the menu.
    if (mode === 'account') {
      pill.setAttribute('aria-haspopup', 'dialog');
      pill.setAttribute('aria-controls', 'accountMenu');
      pill.setAttribute('aria-expanded', String(accountMenuOpen()));
    } else {
      for (const name of ['aria-haspopup', 'aria-controls', 'aria-expanded']) pill.removeAttribute(name);
    }
  }
  if (statusPill.mode === 'off' && mode !== 'off') fxOnce(pill, 'justOn', 1000);
  if (mode !== 'account') hideAccountMenu();
  statusPill.mode = mode;
}

async function openSpotifyNow() {
  const now = performance.now();
  if (now - statusPill.lastOpenAttempt < REOPEN_GUARD_MS) return;
  statusPill.lastOpenAttempt = now;
  toast('Opening Spotify…');
  const failed = 'Could not open Spotify. Open it yourself to reconnect.';
  try {
    const reply = await postCommand('/api/launch', { limitMs: REQUEST_LIMIT.launch, failText: failed });
    if (reply && reply.message) toast(reply.message);
    else if (!reply || reply.ok !== true) toast(failed);
  } catch (err) {
    toast(err.message);
  }
}

function hideAccountMenu() {
  if (!ui.accountMenu || ui.accountMenu.hidden) return;
  // Hiding the focused menu would leave the focus nowhere: back to the pill.
  const hadFocus = ui.accountMenu.contains(document.activeElement);
  ui.accountMenu.hidden = true;
  if (hadFocus && !ui.pill.disabled) ui.pill.focus();
}

function openAccountMenu() {
  const menu = ui.accountMenu;
  if (!menu) return;
  const account = window.quillmereSpotify || {};
  setText(ui.accountMenuName, snapText(account.name) || 'your account');
  const box = ui.pill.getBoundingClientRect();
  menu.style.top = Math.round(box.bottom + 12) + 'px';
  menu.style.right = Math.round(window.innerWidth - box.right - 6) + 'px';
  menu.hidden = false;
  clearTimeout(statusPill.menuFocusTimer);
  statusPill.menuFocusTimer = setTimeout(() => ui.accountDisconnect && ui.accountDisconnect.focus(), 30);
}

ui.pill.addEventListener('click', () => {
  if (statusPill.mode === 'off') {
    openSpotifyNow();
    return;
  }
  if (statusPill.mode !== 'account') return;
  if (accountMenuOpen()) hideAccountMenu();
  else openAccountMenu();
});

// A press anywhere else closes the menu and still reaches its target.
document.addEventListener('pointerdown', (event) => {
  if (!accountMenuOpen()) return;
  if (ui.accountMenu.contains(event.target) || ui.pill.contains(event.target)) return;
  hideAccountMenu();
}, true);

if (ui.accountDisconnect) {
  ui.accountDisconnect.addEventListener('click', async () => {
    try {
      await request('/api/spotify/disconnect', { method: 'POST', body: {}, limitMs: REQUEST_LIMIT.account });
    } catch (err) {
      // The refreshed account status decides what the pill shows.
    }
    hideAccountMenu();
    try { await refreshSpotifyStatus(); } catch (err) { /* the pill stays as it is */ }
    toast('Spotify account disconnected');
  });
}
