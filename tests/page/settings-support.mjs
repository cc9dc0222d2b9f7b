// Shared steps of the settings, wizard, keyboard and account tests: the
// stored preferences file of a sandbox, the Spotify installs the service can
// see (stand-in commands on the sandbox's PATH) and the settings view.
import fs from 'node:fs';
import path from 'node:path';
import { waitForPage } from './support/harness.mjs';

export function prefsFile(stack) {
  return path.join(stack.sandbox.env.XDG_CONFIG_HOME, 'quillmere', 'preferences.json');
}

export function readPrefs(stack) {
  const file = prefsFile(stack);
  return fs.existsSync(file) ? JSON.parse(fs.readFileSync(file, 'utf8')) : null;
}

// Replaces the stored preferences (null removes the file) and reloads the page.
export async function restart(stack, prefs) {
  const file = prefsFile(stack);
  if (prefs === null) fs.rmSync(file, { force: true });
  else fs.writeFileSync(file, typeof prefs === 'string' ? prefs : JSON.stringify(prefs), { mode: 0o600 });
  await stack.open();
}

// Which Spotify installs the service finds: 'native' is a `spotify` command on
// PATH, 'launcher' a `spotify-launcher` command, 'flatpak' a `flatpak` command
// with Spotify's per-user Flatpak folder.
export function installSpotify(stack, ids) {
  const stubs = path.join(stack.sandbox.dir, 'stubs');
  const starts = path.join(stack.sandbox.dir, 'spotify-starts');
  const script = `#!/bin/sh\necho "$0 $*" >> '${starts}'\nexit 0\n`;
  const commands = { native: 'spotify', launcher: 'spotify-launcher', flatpak: 'flatpak' };
  for (const [id, command] of Object.entries(commands)) {
    const file = path.join(stubs, command);
    if (ids.includes(id)) fs.writeFileSync(file, script, { mode: 0o755 });
    else fs.rmSync(file, { force: true });
  }
  const flatpakDir = path.join(stack.sandbox.env.HOME, '.local/share/flatpak/app/com.spotify.Client/current/active/files');
  if (ids.includes('flatpak')) fs.mkdirSync(flatpakDir, { recursive: true });
  else fs.rmSync(path.join(stack.sandbox.env.HOME, '.local/share/flatpak'), { recursive: true, force: true });
}

export async function waitForSettings(page) {
  await waitForPage(page, () => {
    const view = document.getElementById('settingsView');
    return view && !view.hidden && document.body.classList.contains('settings-open');
  });
}

export async function openSettingsView(page) {
  await page.click('#settingsBtn');
  await waitForSettings(page);
}

export async function settingsClosed(page) {
  await waitForPage(page, () => document.getElementById('settingsView').hidden
    && !document.body.classList.contains('settings-open'));
}

// The look written on the root element.
export function rootLook(page) {
  return page.evaluate(() => {
    const root = document.documentElement;
    return {
      theme: root.dataset.theme,
      accent: root.dataset.accent,
      motion: root.dataset.motion,
      textSize: root.dataset.textSize,
      noAmbient: root.classList.contains('no-ambient'),
      noVisualizer: root.classList.contains('no-visualizer'),
      noDetails: root.classList.contains('no-details'),
    };
  });
}

export function statusLine(page) {
  return page.textContent('#preferencesStatus');
}

export function countRequests(stack, method, pathname) {
  return stack.requests.filter((r) => r.method === method && r.path === pathname).length;
}

export async function waitForToast(page, text) {
  await waitForPage(page, (t) => {
    const el = document.getElementById('toast');
    return el && el.classList.contains('show') && el.textContent === t;
  }, text);
}
