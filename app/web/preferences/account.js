// ==== Spotify account panel ====

window.quillmereSpotify = { connected: false, name: '', clientId: '', redirectUri: '', blocked: '' };
let spotifyConnectBusy = false;
let spotifyWaitSeq = 0;
let spotifyWaitText = '';

function spotifyAccountWorking() {
  const s = window.quillmereSpotify;
  return !!(s && s.connected === true && !s.blocked);
}

function spotifyAccountBlocked() {
  const s = window.quillmereSpotify;
  return !!(s && s.connected === true && s.blocked);
}

async function refreshSpotifyStatus() {
  try {
    const reply = await prefsGet('/api/spotify/status');
    if (reply && reply.ok === true) window.quillmereSpotify = reply;
  } catch (err) {
    // The status held stays until a refresh succeeds.
  }
  renderSpotifyAccount();
  if (typeof renderStatusPill === 'function') renderStatusPill();
  return window.quillmereSpotify;
}

async function spotifyPost(path, body) {
  return prefsPost(path, body || {});
}

function buildSpotifyAccount() {
  const panel = prefsNode('div', 'spotifyAccount');
  panel.id = 'spotifyAccount';
  const status = prefsNode('p', 'saStatusLine');
  const statusText = prefsNode('span', '', 'Checking…');
  statusText.id = 'saStatus';
  statusText.setAttribute('role', 'status');
  status.append(prefsNode('span', 'saDot'), statusText);
  const problem = prefsNode('p', 'saProblem');
  problem.id = 'saProblem';
  problem.hidden = true;
  const premium = prefsNode('p', 'saPremium');
  premium.id = 'saPremium';
  premium.append(prefsNode('strong', '', 'Spotify Premium only.'),
    " You need to be signed in to your Spotify Premium account for these. They won't work without Spotify Premium.");
  const features = prefsNode('ul', 'saFeatures');
  for (const text of ['Exact Spotify search inside Quillmere', "The next song's name in the next song popup", 'Search results start exactly that track']) {
    const li = prefsNode('li', 'saFeature locked');
    const icon = prefsNode('span', 'saIcon', '–');
    icon.setAttribute('aria-hidden', 'true');
    li.append(icon, prefsNode('span', '', text));
    features.appendChild(li);
  }
  const clientRow = prefsNode('label', 'saClientRow');
  clientRow.htmlFor = 'saClient';
  const client = prefsNode('input', 'saClient');
  client.id = 'saClient';
  client.type = 'text';
  client.placeholder = "Paste your app's Client ID";
  client.spellcheck = false;
  client.autocomplete = 'off';
  client.maxLength = 40;
  client.setAttribute('autocapitalize', 'off');
  clientRow.append(prefsNode('span', 'saClientLabel', 'Client ID'), client);
  const buttons = prefsNode('div', 'saButtons');
  const connect = prefsNode('button', 'saConnect', 'Connect Spotify');
  connect.type = 'button';
  connect.id = 'saConnect';
  connect.dataset.action = 'spotify-connect';
  const disconnect = prefsNode('button', 'saDisconnect', 'Disconnect');
  disconnect.type = 'button';
  disconnect.id = 'saDisconnect';
  disconnect.dataset.action = 'spotify-disconnect';
  disconnect.hidden = true;
  buttons.append(connect, disconnect);
  const help = prefsNode('details', 'saHelp');
  help.appendChild(prefsNode('summary', '', 'How to get a Client ID (about 2 minutes)'));
  const steps = prefsNode('ol');
  const step1 = prefsNode('li');
  step1.append('Open ', prefsNode('strong', '', 'developer.spotify.com/dashboard'),
    ' and log in. Spotify requires the account that owns the app to have Premium.');
  const step2 = prefsNode('li');
  const redirect = prefsNode('code', 'saRedirect');
  redirect.id = 'saRedirect';
  const copy = prefsNode('button', 'saCopy', 'Copy');
  copy.type = 'button';
  copy.id = 'saCopy';
  copy.dataset.action = 'spotify-copy';
  copy.setAttribute('aria-label', 'Copy the redirect URI');
  step2.append('Create app, any name and description. Redirect URI: ', redirect, ' ', copy);
  const step3 = prefsNode('li');
  step3.append('Tick ', prefsNode('strong', '', 'Web API'),
    ", agree, Save. Open the app's Settings, copy its Client ID, paste it above and press Connect Spotify.");
  steps.append(step1, step2, step3);
  help.appendChild(steps);
  panel.append(status, problem, premium, features, clientRow, buttons, help);
  setTimeout(renderSpotifyAccount, 0);
  return panel;
}

function renderSpotifyAccount() {
  const panel = document.getElementById('spotifyAccount');
  if (!panel) return;
  const s = window.quillmereSpotify || {};
  const working = spotifyAccountWorking();
  const blocked = spotifyAccountBlocked();
  panel.classList.toggle('working', working);
  panel.classList.toggle('blocked', blocked);
  let text = s.clientId ? 'Not signed in' : 'Not connected';
  if (blocked) text = 'Signed in, but Spotify blocks this app';
  else if (working) text = `Connected as ${s.name || 'your account'}`;
  document.getElementById('saStatus').textContent = spotifyWaitText || text;
  const problem = document.getElementById('saProblem');
  problem.hidden = !blocked;
  problem.textContent = blocked ? String(s.blocked) : '';
  document.getElementById('saPremium').hidden = working || blocked;
  for (const row of panel.querySelectorAll('.saFeature')) {
    row.classList.toggle('on', working);
    row.classList.toggle('locked', !working);
    row.querySelector('.saIcon').textContent = working ? '✓' : '–';
  }
  const client = document.getElementById('saClient');
  client.disabled = blocked;
  if (!client.value && s.clientId) client.value = String(s.clientId);
  document.getElementById('saRedirect').textContent = s.redirectUri ? String(s.redirectUri) : '';
  const connect = document.getElementById('saConnect');
  connect.textContent = blocked ? 'I have Premium now · try again' : working ? 'Sign in again' : 'Connect Spotify';
  document.getElementById('saDisconnect').hidden = s.connected !== true;
  renderPremiumHints(working);
}

function renderPremiumHints(working) {
  for (const hint of document.querySelectorAll('.premiumHint')) {
    hint.textContent = working ? PREMIUM_HINT_WORKING : PREMIUM_HINT_DEFAULT;
    hint.classList.toggle('locked', !working);
  }
}

function setAccountStatusText(text) {
  const el = document.getElementById('saStatus');
  if (el) el.textContent = text;
}

async function connectSpotify() {
  // One sign-in starts at a time; a press while the requests are out is dropped.
  if (spotifyConnectBusy) return;
  spotifyConnectBusy = true;
  const connect = document.getElementById('saConnect');
  if (connect) connect.setAttribute('aria-busy', 'true');
  const seq = ++spotifyWaitSeq;
  try {
    const field = document.getElementById('saClient');
    const id = field ? field.value.trim() : '';
    if (id !== (window.quillmereSpotify.clientId || '')) {
      const reply = await spotifyPost('/api/spotify/client', { clientId: id });
      if (!reply || reply.ok !== true) throw new Error((reply && reply.message) || '');
      window.quillmereSpotify = reply;
    }
    const reply = await spotifyPost('/api/spotify/connect', {});
    if (!reply || reply.ok !== true) throw new Error((reply && reply.message) || '');
  } catch (err) {
    spotifyConnectBusy = false;
    if (connect) connect.removeAttribute('aria-busy');
    spotifyWaitText = '';
    setAccountStatusText(err.message || 'Could not connect');
    return;
  }
  spotifyConnectBusy = false;
  if (connect) connect.removeAttribute('aria-busy');
  spotifyWaitText = 'Approve Quillmere in the browser window that just opened…';
  setAccountStatusText(spotifyWaitText);
  const deadline = Date.now() + 180000;
  while (Date.now() < deadline) {
    await prefsWait(2000);
    // A newer sign-in took over this wait.
    if (seq !== spotifyWaitSeq) return;
    const status = await refreshSpotifyStatus();
    if (seq !== spotifyWaitSeq) return;
    if (status && status.connected === true) {
      spotifyWaitText = '';
      renderSpotifyAccount();
      prefsToast(status.blocked ? 'Signed in, but Spotify blocks this app (see Settings)'
        : `Connected to Spotify as ${status.name || 'your account'}`);
      return;
    }
  }
  if (seq !== spotifyWaitSeq) return;
  spotifyWaitText = '';
  setAccountStatusText('Still waiting. Press Connect Spotify to try again.');
}

async function disconnectSpotify() {
  spotifyWaitSeq++;
  spotifyWaitText = '';
  try {
    await spotifyPost('/api/spotify/disconnect', {});
  } catch (err) {
    // The refreshed status below shows what is true.
  }
  await refreshSpotifyStatus();
  prefsToast('Spotify account disconnected');
}

async function copyText(text) {
  if (navigator.clipboard && window.isSecureContext) {
    try {
      await navigator.clipboard.writeText(text);
      prefsToast('Redirect URI copied');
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
  if (copied) prefsToast('Redirect URI copied');
}
