// The Spotify account panel in Settings: sign-in, status, sign-out.

window.quillmereSpotify = { connected: false, name: '', clientId: '', redirectUri: '', blocked: '' };
// A sign-in waits this long for the person to approve it in the browser,
// asking for the status every so often (both in milliseconds).
const SIGN_IN_WAIT_MS = 180000;
const SIGN_IN_POLL_MS = 2000;

const accountPanel = {
  // A sign-in's requests are out.
  connectBusy: false,
  // The sign-in wait that may still write (a newer one takes over).
  waitSeq: 0,
  // Shown instead of the status while a sign-in waits.
  waitText: '',
  // Account refreshes overlap (the start's, a sign-in wait's, after a
  // disconnect); only the newest may write, and a status set meanwhile by
  // another request counts as newer too.
  statusSeq: 0,
};

// The panel's parts, from its last build (Settings builds it anew each time
// it opens); empty until the first.
const accountPanelEl = {};

function spotifyAccountBlocked() {
  const s = window.quillmereSpotify;
  return !!(s && s.connected === true && s.blocked);
}

async function refreshSpotifyStatus() {
  const seq = ++accountPanel.statusSeq;
  try {
    const reply = await request('/api/spotify/status', { limitMs: REQUEST_LIMIT.account });
    if (seq !== accountPanel.statusSeq) return window.quillmereSpotify;
    if (reply && reply.ok === true) window.quillmereSpotify = reply;
  } catch (err) {
    // The status held stays until a refresh succeeds.
  }
  if (seq !== accountPanel.statusSeq) return window.quillmereSpotify;
  renderSpotifyAccount();
  renderStatusPill();
  return window.quillmereSpotify;
}

// The panel, built anew each time Settings opens; it is drawn right after
// the current event, once it is in the document.
function buildSpotifyAccount() {
  const panel = prefsNode('div', 'spotifyAccount');
  panel.id = 'spotifyAccount';
  const status = accountStatusLine();
  const problem = prefsNode('p', 'saProblem');
  problem.id = 'saProblem';
  problem.hidden = true;
  const premium = accountPremiumNote();
  const client = accountClientRow();
  const actions = accountActions();
  const help = accountHelp();
  panel.append(status.line, problem, premium, accountFeatures(), client.row, actions.row, help.details);
  Object.assign(accountPanelEl, {
    panel, status: status.text, problem, premium, client: client.field, redirect: help.redirect,
    connect: actions.connect, disconnect: actions.disconnect,
  });
  setTimeout(renderSpotifyAccount, 0);
  return panel;
}

// The dot and the status the panel reads out when it changes.
function accountStatusLine() {
  const line = prefsNode('p', 'saStatusLine');
  const text = prefsNode('span', '', 'Checking…');
  text.id = 'saStatus';
  text.setAttribute('role', 'status');
  line.append(prefsNode('span', 'saDot'), text);
  return { line, text };
}

function accountPremiumNote() {
  const premium = prefsNode('p', 'saPremium');
  premium.id = 'saPremium';
  premium.append(prefsNode('strong', '', 'Spotify Premium only.'),
    " You need to be signed in to your Spotify Premium account for these. They won't work without Spotify Premium.");
  return premium;
}

// What the account adds, each line locked until it works.
function accountFeatures() {
  const features = prefsNode('ul', 'saFeatures');
  for (const text of ['Exact Spotify search inside Quillmere', "The next song's name in the next song popup", 'Search results start exactly that track']) {
    const li = prefsNode('li', 'saFeature locked');
    const icon = prefsNode('span', 'saIcon', '–');
    icon.setAttribute('aria-hidden', 'true');
    li.append(icon, prefsNode('span', '', text));
    features.appendChild(li);
  }
  return features;
}

function accountClientRow() {
  const row = prefsNode('label', 'saClientRow');
  row.htmlFor = 'saClient';
  const field = prefsNode('input', 'saClient');
  field.id = 'saClient';
  field.type = 'text';
  field.placeholder = "Paste your app's Client ID";
  field.spellcheck = false;
  field.autocomplete = 'off';
  field.maxLength = 40;
  field.setAttribute('autocapitalize', 'off');
  row.append(prefsNode('span', 'saClientLabel', 'Client ID'), field);
  return { row, field };
}

// A button of the panel, found by its id and handled by its `data-action`.
function accountButton(className, text, action) {
  const button = prefsNode('button', className, text);
  button.type = 'button';
  button.id = className;
  button.dataset.action = action;
  return button;
}

function accountActions() {
  const row = prefsNode('div', 'saButtons');
  const connect = accountButton('saConnect', 'Connect Spotify', 'spotify-connect');
  const disconnect = accountButton('saDisconnect', 'Disconnect', 'spotify-disconnect');
  disconnect.hidden = true;
  row.append(connect, disconnect);
  return { row, connect, disconnect };
}

// The steps to a Client ID, with the redirect address to register.
function accountHelp() {
  const details = prefsNode('details', 'saHelp');
  details.appendChild(prefsNode('summary', '', 'How to get a Client ID (about 2 minutes)'));
  const steps = prefsNode('ol');
  const step1 = prefsNode('li');
  step1.append('Open ', prefsNode('strong', '', 'developer.spotify.com/dashboard'),
    ' and log in. Spotify requires the account that owns the app to have Premium.');
  const step2 = prefsNode('li');
  const redirect = prefsNode('code', 'saRedirect');
  redirect.id = 'saRedirect';
  const copy = accountButton('saCopy', 'Copy', 'spotify-copy');
  copy.setAttribute('aria-label', 'Copy the redirect URI');
  step2.append('Create app, any name and description. Redirect URI: ', redirect, ' ', copy);
  const step3 = prefsNode('li');
  step3.append('Tick ', prefsNode('strong', '', 'Web API'),
    ", agree, Save. Open the app's Settings, copy its Client ID, paste it above and press Connect Spotify.");
  steps.append(step1, step2, step3);
  details.appendChild(steps);
  return { details, redirect };
}

// The panel as last built, while it is in the document.
function shownAccountPanel() {
  const el = accountPanelEl;
  return el.panel && el.panel.isConnected ? el : null;
}

function renderSpotifyAccount() {
  const el = shownAccountPanel();
  if (!el) return;
  const panel = el.panel;
  const s = window.quillmereSpotify || {};
  const working = accountUsable();
  const blocked = spotifyAccountBlocked();
  panel.classList.toggle('working', working);
  panel.classList.toggle('blocked', blocked);
  let text = s.clientId ? 'Not signed in' : 'Not connected';
  if (blocked) text = 'Signed in, but Spotify blocks this app';
  else if (working) text = `Connected as ${s.name || 'your account'}`;
  el.status.textContent = accountPanel.waitText || text;
  el.problem.hidden = !blocked;
  el.problem.textContent = blocked ? String(s.blocked) : '';
  el.premium.hidden = working || blocked;
  for (const row of panel.querySelectorAll('.saFeature')) {
    row.classList.toggle('on', working);
    row.classList.toggle('locked', !working);
    row.querySelector('.saIcon').textContent = working ? '✓' : '–';
  }
  el.client.disabled = blocked;
  if (!el.client.value && s.clientId) el.client.value = String(s.clientId);
  el.redirect.textContent = s.redirectUri ? String(s.redirectUri) : '';
  el.connect.textContent = blocked ? 'I have Premium now · try again' : working ? 'Sign in again' : 'Connect Spotify';
  el.disconnect.hidden = s.connected !== true;
  renderPremiumHints(working);
}

function renderPremiumHints(working) {
  for (const hint of document.querySelectorAll('.premiumHint')) {
    hint.textContent = working ? PREMIUM_HINT_WORKING : PREMIUM_HINT_DEFAULT;
    hint.classList.toggle('locked', !working);
  }
}

function setAccountStatusText(text) {
  const el = shownAccountPanel();
  if (el) el.status.textContent = text;
}

async function connectSpotify() {
  // One sign-in starts at a time; a press while the requests are out is dropped.
  if (accountPanel.connectBusy) return;
  accountPanel.connectBusy = true;
  const el = shownAccountPanel();
  const connect = el && el.connect;
  if (connect) connect.setAttribute('aria-busy', 'true');
  const seq = ++accountPanel.waitSeq;
  try {
    const id = el ? el.client.value.trim() : '';
    if (id !== (window.quillmereSpotify.clientId || '')) {
      const reply = await request('/api/spotify/client',
        { method: 'POST', body: { clientId: id }, limitMs: REQUEST_LIMIT.account, failText: 'Could not connect' });
      if (!reply || reply.ok !== true) throw new Error((reply && reply.message) || '');
      accountPanel.statusSeq++;
      window.quillmereSpotify = reply;
    }
    const reply = await request('/api/spotify/connect',
      { method: 'POST', body: {}, limitMs: REQUEST_LIMIT.account, failText: 'Could not connect' });
    if (!reply || reply.ok !== true) throw new Error((reply && reply.message) || '');
  } catch (err) {
    accountPanel.connectBusy = false;
    if (connect) connect.removeAttribute('aria-busy');
    accountPanel.waitText = '';
    setAccountStatusText(err.message || 'Could not connect');
    return;
  }
  accountPanel.connectBusy = false;
  if (connect) connect.removeAttribute('aria-busy');
  accountPanel.waitText = 'Approve Quillmere in the browser window that just opened…';
  setAccountStatusText(accountPanel.waitText);
  const deadline = Date.now() + SIGN_IN_WAIT_MS;
  while (Date.now() < deadline) {
    await prefsWait(SIGN_IN_POLL_MS);
    // A newer sign-in took over this wait.
    if (seq !== accountPanel.waitSeq) return;
    const status = await refreshSpotifyStatus();
    if (seq !== accountPanel.waitSeq) return;
    if (status && status.connected === true) {
      accountPanel.waitText = '';
      renderSpotifyAccount();
      toast(status.blocked ? 'Signed in, but Spotify blocks this app (see Settings)'
        : `Connected to Spotify as ${status.name || 'your account'}`);
      return;
    }
  }
  if (seq !== accountPanel.waitSeq) return;
  accountPanel.waitText = '';
  setAccountStatusText('Still waiting. Press Connect Spotify to try again.');
}

async function disconnectSpotify() {
  accountPanel.waitSeq++;
  accountPanel.waitText = '';
  try {
    await request('/api/spotify/disconnect', { method: 'POST', body: {}, limitMs: REQUEST_LIMIT.account });
  } catch (err) {
    // The refreshed status below shows what is true.
  }
  await refreshSpotifyStatus();
  toast('Spotify account disconnected');
}

async function copyText(text) {
  if (navigator.clipboard && window.isSecureContext) {
    try {
      await navigator.clipboard.writeText(text);
      toast('Redirect URI copied');
      return;
    } catch (err) {
      // Refused: fall through to the copy command.
    }
  }
  const area = document.createElement('textarea');
  area.value = text;
  area.setAttribute('readonly', '');
  area.setAttribute('aria-hidden', 'true');
  area.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;opacity:0;pointer-events:none;';
  const back = document.activeElement;
  document.body.appendChild(area);
  area.select();
  let copied = false;
  try {
    copied = document.execCommand('copy');
  } catch (err) {
    copied = false;
  }
  area.remove();
  if (back && back.focus) back.focus();
  if (copied) toast('Redirect URI copied');
}
