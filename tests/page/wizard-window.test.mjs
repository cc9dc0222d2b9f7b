// The first run in the real window (the shipped engine) from an empty data
// folder: the wizard to the player with the mouse, and the window settings
// chosen in it reaching the window itself.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import {
  makeSandbox, startBus, FakeSpotify, startXvfb, startWindow, waitForPlayer, waitFor, sleep, screenshot,
} from './support/harness.mjs';
import { startProcess, stopProcess } from './support/processes.mjs';
import { waitForSettings } from './settings-support.mjs';
import fs from 'node:fs';
import path from 'node:path';

const exec = promisify(execFile);
const stops = [];
let sandbox;
let display;
let win;
const requests = [];

before(async () => {
  sandbox = makeSandbox({ preferences: null });
  stops.push(async () => sandbox.remove());
  const bus = await startBus(sandbox);
  stops.push(bus.stop);
  const spotify = new FakeSpotify({ ...sandbox.env, DBUS_SESSION_BUS_ADDRESS: bus.address });
  await spotify.start();
  stops.push(() => spotify.stop());
  const xvfb = await startXvfb();
  stops.push(xvfb.stop);
  display = xvfb.display;
  // A window manager, as on any desktop: full screen and "above" are requests
  // to it, and it records them on the window.
  const wm = startProcess('openbox', 'openbox', ['--sm-disable'], { env: { ...sandbox.env, DISPLAY: display } });
  stops.push(() => stopProcess(wm));
  await waitFor(async () => {
    const { stdout } = await exec('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { env: { ...process.env, DISPLAY: display } });
    return stdout.includes('window id');
  }, { what: 'the window manager', timeoutMs: 10000, stepMs: 100 });
  win = await startWindow(sandbox, bus.address, display);
  stops.push(win.stop);
  win.page.on('request', (req) => {
    const url = new URL(req.url());
    if (req.url().startsWith(win.address)) requests.push({ method: req.method(), path: url.pathname });
  });
});

after(async () => {
  while (stops.length) {
    try { await stops.pop()(); } catch { /* stop the rest */ }
  }
});

// The _NET_WM_STATE atoms of the window titled Quillmere on our display.
async function windowStates() {
  const env = { ...process.env, DISPLAY: display };
  const { stdout } = await exec('xdotool', ['search', '--name', '^Quillmere$'], { env });
  const states = [];
  for (const id of stdout.split('\n').filter(Boolean)) {
    const prop = await exec('xprop', ['-id', id, '_NET_WM_STATE'], { env });
    states.push(prop.stdout.trim());
  }
  return states.join(' ');
}

test('first run in the window: the wizard, the choices stored, the window on top and full screen', async () => {
  const { page } = win;
  await waitForSettings(page);
  await page.waitForSelector('.spotifyAppCard[data-app="native"]');
  assert.equal(await page.isDisabled('#setupNext'), true);
  await screenshot(page, 'wizard-window-step1');
  await page.click('.spotifyAppCard[data-app="native"]');
  await page.click('#setupNext');
  await page.selectOption('#pref-accent', 'amber');
  await page.click('#setupNext');
  await page.click('#setupPrevious');
  assert.equal(await page.textContent('#setupStepLabel'), 'STEP 2 OF 5');
  await page.click('#setupNext');
  await page.click('#setupNext');
  assert.equal(await page.textContent('#setupStepLabel'), 'STEP 4 OF 5');
  await page.setChecked('#pref-alwaysOnTop', true);
  await page.setChecked('#pref-startFullscreen', true);
  await page.click('#setupNext');
  await screenshot(page, 'wizard-window-step5');
  await page.click('#savePreferences');
  await page.waitForFunction(() => document.body.classList.contains('setup-arrival'), undefined, { timeout: 5000, polling: 20 });
  await waitForPlayer(page);
  const file = JSON.parse(fs.readFileSync(path.join(sandbox.env.XDG_CONFIG_HOME, 'quillmere', 'preferences.json'), 'utf8'));
  assert.equal(file.setupComplete, true);
  assert.deepEqual([file.settings.spotifyApp, file.settings.accent, file.settings.alwaysOnTop, file.settings.startFullscreen, file.settings.startupView],
    ['native', 'amber', true, true, 'player']);
  await sleep(1000);
  assert.equal(requests.filter((r) => r.method === 'POST' && r.path === '/api/launch').length, 1);
  assert.equal(await page.isVisible('#settingsView'), false);
  await waitFor(async () => {
    const states = await windowStates();
    return states.includes('_NET_WM_STATE_ABOVE') && states.includes('_NET_WM_STATE_FULLSCREEN');
  }, { what: 'the window on top and full screen', timeoutMs: 5000, stepMs: 200 });
  await screenshot(page, 'wizard-window-player');
});
