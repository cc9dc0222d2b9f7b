// The Spotify account panel against the real service, with a local stand-in
// for Spotify's accounts service and Web API and a recording stand-in for
// xdg-open first on PATH (the "browser"; the test plays the person who
// approves the sign-in in it).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  makeSandbox, startBus, FakeSpotify, startServer, launchChromium, waitForPlayer, waitForPage, waitFor, sleep, screenshot,
} from './support/harness.mjs';
import { openSettingsView, waitForToast } from './settings-support.mjs';
import { startSpotifyStandIn } from './account-standin.mjs';

const CLIENT_ID = 'a1b2c3d4e5f6a7b8c9d0e1f2a3b4c5d6';
const stops = [];
let page;
let stand;
let opened;

before(async () => {
  stand = await startSpotifyStandIn({ clientId: CLIENT_ID });
  stops.push(stand.stop);
  const sandbox = makeSandbox({ settings: { launchSpotify: false } });
  stops.push(async () => sandbox.remove());
  opened = path.join(sandbox.dir, 'xdg-open-calls');
  fs.writeFileSync(path.join(sandbox.dir, 'stubs', 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$*" >> '${opened}'\nexit 0\n`, { mode: 0o755 });
  sandbox.env.QUILLMERE_SPOTIFY_ACCOUNTS = stand.accounts;
  sandbox.env.QUILLMERE_SPOTIFY_API = stand.api;
  const bus = await startBus(sandbox);
  stops.push(bus.stop);
  const spotify = new FakeSpotify({ ...sandbox.env, DBUS_SESSION_BUS_ADDRESS: bus.address });
  await spotify.start();
  stops.push(() => spotify.stop());
  const server = await startServer(sandbox, bus.address);
  stops.push(server.stop);
  const ch = await launchChromium({ viewport: { width: 1180, height: 820 } });
  stops.push(() => ch.browser.close());
  page = ch.page;
  await page.goto(server.address);
  await waitForPlayer(page);
  await openSettingsView(page);
  await page.evaluate(() => document.querySelector('.accountGroup').scrollIntoView());
});

after(async () => {
  while (stops.length) {
    try { await stops.pop()(); } catch { /* stop the rest */ }
  }
});

function browserCalls() {
  return fs.existsSync(opened) ? fs.readFileSync(opened, 'utf8').split('\n').filter(Boolean) : [];
}

const panel = () => page.evaluate(() => ({
  status: document.getElementById('saStatus').textContent,
  problem: document.getElementById('saProblem').hidden ? null : document.getElementById('saProblem').textContent,
  premiumNote: !document.getElementById('saPremium').hidden,
  features: Array.from(document.querySelectorAll('.saFeature')).map((f) => (f.classList.contains('on') ? 'on' : 'locked')),
  clientDisabled: document.getElementById('saClient').disabled,
  connect: document.getElementById('saConnect').textContent,
  disconnect: !document.getElementById('saDisconnect').hidden,
  hint: document.querySelector('.premiumHint').textContent,
  hintLocked: document.querySelector('.premiumHint').classList.contains('locked'),
  redirect: document.getElementById('saRedirect').textContent,
}));

const statusIs = (text) => waitForPage(page, (t) => document.getElementById('saStatus').textContent === t, text, 15000);

// The person approves in the browser: follow the address xdg-open got to the
// stand-in, which redirects to the service's /callback.
async function approveInBrowser(call) {
  const consent = await fetch(call, { redirect: 'manual' });
  assert.equal(consent.status, 302);
  const callback = await fetch(consent.headers.get('location'));
  return callback.text();
}

test('not connected: the status, the locked features, the hint, and the service\'s word on bad Client IDs', async () => {
  await statusIs('Not connected');
  const shown = await panel();
  assert.deepEqual({ ...shown, redirect: undefined }, {
    status: 'Not connected', problem: null, premiumNote: true, features: ['locked', 'locked', 'locked'],
    clientDisabled: false, connect: 'Connect Spotify', disconnect: false,
    hint: 'Song name before it plays: Spotify Premium only', hintLocked: true, redirect: undefined,
  });
  assert.match(shown.redirect, /^http:\/\/127\.0\.0\.1:\d+\/callback$/);
  await screenshot(page, 'account-not-connected');
  const cases = [
    ['', 'Paste your Spotify Client ID first.'],
    ['  not-a-client-id  ', 'That does not look like a Spotify Client ID (32 letters and numbers).'],
    [CLIENT_ID.slice(1), 'That does not look like a Spotify Client ID (32 letters and numbers).'],
  ];
  for (const [typed, message] of cases) {
    await page.fill('#saClient', typed);
    await page.click('#saConnect');
    await statusIs(message);
  }
  assert.deepEqual(browserCalls(), []);
});

test('Connect: one sign-in in the browser, then the panel, the hint and the header pill show the account', async () => {
  await page.fill('#saClient', `  ${CLIENT_ID} `);
  // A double click starts one sign-in.
  await page.dblclick('#saConnect');
  await statusIs('Approve Quillmere in the browser window that just opened…');
  await waitFor(() => browserCalls().length >= 1, { what: 'the browser to be asked', timeoutMs: 5000 });
  // A second sign-in must not follow: give it a while to show up.
  await sleep(500);
  const calls = browserCalls();
  assert.equal(calls.length, 1, calls.join('\n'));
  const url = new URL(calls[0]);
  assert.equal(url.origin, stand.accounts);
  assert.equal(url.searchParams.get('client_id'), CLIENT_ID, 'blanks around the Client ID are trimmed');
  assert.equal(await page.inputValue('#saClient'), `  ${CLIENT_ID} `, 'a typed value survives the refreshes');
  const result = await approveInBrowser(calls[0]);
  assert.match(result, /Connected to Spotify/);
  await statusIs('Connected as Test Listener');
  await waitForToast(page, 'Connected to Spotify as Test Listener');
  assert.deepEqual(await panel(), {
    status: 'Connected as Test Listener', problem: null, premiumNote: false, features: ['on', 'on', 'on'],
    clientDisabled: false, connect: 'Sign in again', disconnect: true,
    hint: "Shows the next song's name from your Spotify queue", hintLocked: false,
    redirect: (await panel()).redirect,
  });
  await screenshot(page, 'account-connected');
  await page.keyboard.press('Escape');
  await waitForPage(page, () => document.getElementById('statusMain').textContent === 'SPOTIFY ACCOUNT CONNECTED');
  await openSettingsView(page);
  await page.evaluate(() => document.querySelector('.accountGroup').scrollIntoView());
});

test('Disconnect: not signed in, the Client ID kept, the pill back to plain Spotify', async () => {
  await page.click('#saDisconnect');
  await waitForToast(page, 'Spotify account disconnected');
  await statusIs('Not signed in');
  const shown = await panel();
  assert.equal(shown.disconnect, false);
  assert.equal(shown.connect, 'Connect Spotify');
  assert.deepEqual(shown.features, ['locked', 'locked', 'locked']);
  assert.equal(shown.hintLocked, true);
  await page.keyboard.press('Escape');
  await waitForPage(page, () => document.getElementById('statusMain').textContent === 'SPOTIFY CONNECTED');
  await openSettingsView(page);
  await page.evaluate(() => document.querySelector('.accountGroup').scrollIntoView());
});

test('blocked: the reason from Spotify\'s refusal, the Client ID locked, try again offered', async () => {
  stand.forbidden = JSON.stringify({ error: { status: 403, message: 'Active premium subscription required for the owner of the app.' } });
  await page.click('#saConnect');
  await statusIs('Approve Quillmere in the browser window that just opened…');
  await waitFor(() => browserCalls().length >= 2, { what: 'the browser to be asked again', timeoutMs: 5000 });
  const calls = browserCalls();
  assert.equal(calls.length, 2, 'the same Client ID goes straight to a new sign-in');
  await approveInBrowser(calls[1]);
  await statusIs('Signed in, but Spotify blocks this app');
  await waitForToast(page, 'Signed in, but Spotify blocks this app (see Settings)');
  const shown = await panel();
  assert.equal(shown.problem, 'Spotify only allows this for Premium accounts: the account that owns your developer app needs Premium.');
  assert.equal(shown.premiumNote, false);
  assert.deepEqual(shown.features, ['locked', 'locked', 'locked']);
  assert.equal(shown.clientDisabled, true);
  assert.equal(shown.connect, 'I have Premium now · try again');
  assert.equal(shown.disconnect, true);
  assert.equal(shown.hintLocked, true);
  await screenshot(page, 'account-blocked');
});

test('Copy puts the redirect URI on the clipboard, also through the fallback when the clipboard refuses', async () => {
  await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
  const redirect = await page.textContent('#saRedirect');
  await page.evaluate(() => { document.querySelector('.saHelp').open = true; });
  for (const refuse of [false, true]) {
    await page.evaluate(async (r) => {
      await navigator.clipboard.writeText('before');
      window.__copied = [];
      if (r) navigator.clipboard.writeText = () => Promise.reject(new DOMException('refused', 'NotAllowedError'));
      window.__exec = window.__exec || document.execCommand.bind(document);
      const exec = window.__exec;
      document.execCommand = (cmd) => {
        window.__copied.push(document.activeElement.value);
        return exec(cmd);
      };
    }, refuse);
    await page.click('#saCopy');
    await waitForToast(page, 'Redirect URI copied');
    const [clip, viaCommand, leftOver] = await page.evaluate(async () => [
      await navigator.clipboard.readText(), window.__copied, document.querySelectorAll('body > textarea').length,
    ]);
    assert.equal(clip, redirect, `refused ${refuse}`);
    assert.deepEqual(viaCommand, refuse ? [redirect] : [], `refused ${refuse}`);
    assert.equal(leftOver, 0);
    await waitFor(async () => !(await page.isVisible('#toast.show')), { what: 'the toast to go', timeoutMs: 4000 });
  }
});
