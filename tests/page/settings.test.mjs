// The settings view against the real service in headless chromium: the
// fields, live preview, closing, restoring defaults, saving (and its
// failures), the connection check, the boot's RETRY and the launch-time
// check that leads to the player or the recover screen.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { startStack, waitForPlayer, waitForPage, sleep, TEST_SETTINGS } from './support/harness.mjs';
import {
  prefsFile, readPrefs, restart, installSpotify, openSettingsView, settingsClosed, waitForSettings,
  rootLook, statusLine, countRequests, waitForToast,
} from './settings-support.mjs';

let stack;
before(async () => { stack = await startStack({ viewport: { width: 1180, height: 800 } }); });
after(() => stack?.stop());

const stored = (settings = {}, extra = { setupComplete: true }) => ({ settings: { ...TEST_SETTINGS, ...settings }, ...extra });

async function freshPlayer(settings = {}) {
  await restart(stack, stored(settings));
  await waitForPlayer(stack.page);
}

// The groups as a person sees them: titles, then each row's label and its
// control (a select's options as value: label, or "switch").
const EXPECTED_GROUPS = [
  ['Your Spotify', []],
  ['Make it yours', [
    ['Theme', ['midnight: Midnight', 'oled: True black', 'warm: Warm studio', 'ocean: Deep ocean']],
    ['Accent colour', ['violet: Violet', 'pink: Rose', 'mint: Mint', 'amber: Amber']],
    ['Text size', ['normal: Standard', 'large: Larger']],
    ['Ambient background', 'switch'],
    ['Music motion bars', 'switch'],
    ['Behind the song panel', 'switch'],
    ['Online lyrics', 'switch'],
    ['Next song popup', 'switch'],
  ]],
  ['Motion & controls', [
    ['Animation intensity', ['full: Full bounce', 'gentle: Gentle', 'off: Reduced motion']],
    ['Songs per wheel step', ['1: 1 song', '1.66666666667: 1⅔ songs', '2: 2 songs', '3: 3 songs']],
    ['Smooth result scrolling', 'switch'],
    ['Keyboard shortcuts', 'switch'],
  ]],
  ['Start your way', [
    ['Open on', ['player: Player', 'liked: Liked Songs', 'playlists: Playlists']],
    ['Launch Spotify with Quillmere', 'switch'],
    ['Keep Quillmere above other windows', 'switch'],
    ['Remember window size and position', 'switch'],
    ['Start in fullscreen', 'switch'],
    ['Icon in the system tray', 'switch'],
    ['Song notifications', 'switch'],
    ['Start with the computer', 'switch'],
  ]],
  ['Spotify account', []],
];

test('every field builds with its label, its accessible name and its options in order', async () => {
  const { page } = stack;
  await freshPlayer();
  await openSettingsView(page);
  const groups = await page.$$eval('#preferenceFields .preferenceGroup', (sections) => sections.map((s) => [
    s.querySelector('h3').textContent,
    Array.from(s.querySelectorAll('.preferenceRow')).map((row) => {
      const control = row.querySelector('select, input');
      const name = document.getElementById(control.getAttribute('aria-labelledby')).textContent;
      if (name !== row.querySelector('.preferenceName').textContent) return ['name mismatch', name];
      return [name, control.tagName === 'SELECT'
        ? Array.from(control.options).map((o) => `${o.value}: ${o.textContent}`)
        : control.getAttribute('role')];
    }),
  ]));
  assert.deepEqual(groups, EXPECTED_GROUPS);
  assert.equal(await page.textContent('#settingsTitle'), 'Settings');
  assert.equal(await page.textContent('#settingsEyebrow'), 'YOUR PLAYER, YOUR WAY');
  assert.equal(await statusLine(page), 'Your preferences are saved on this computer');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'pref-theme');
  assert.equal(await page.isVisible('#setupProgress'), false);
  assert.equal(await page.textContent('#aboutNote'),
    'Quillmere 1.0 A player window for the Spotify app, made with care for Linux desktops.');
  assert.equal(await page.textContent('.premiumHint'), 'Song name before it plays: Spotify Premium only');
  await page.waitForSelector('.spotifyAppCard[data-app="native"][aria-checked="true"]');
  await stack.shot('settings-midnight');
});

// Each control, the value to pick, and what the root element shows at once.
const PREVIEWS = [
  ['#pref-theme', 'ocean', { theme: 'ocean' }],
  ['#pref-accent', 'mint', { accent: 'mint' }],
  ['#pref-motion', 'off', { motion: 'off' }],
  ['#pref-textSize', 'large', { textSize: 'large' }],
  ['#pref-ambient', false, { noAmbient: true }],
  ['#pref-visualizer', false, { noVisualizer: true }],
  ['#pref-showDetails', false, { noDetails: true }],
];

test('a change previews at once; closing without saving puts the stored look back', async () => {
  const { page } = stack;
  await freshPlayer();
  const before = await rootLook(page);
  const file = readPrefs(stack);
  for (const closeBy of ['back', 'escape']) {
    await openSettingsView(page);
    let expected = { ...before };
    for (const [selector, value, effect] of PREVIEWS) {
      if (typeof value === 'boolean') await page.setChecked(selector, value);
      else await page.selectOption(selector, value);
      expected = { ...expected, ...effect };
      assert.deepEqual(await rootLook(page), expected, `${selector} previews`);
      assert.equal(await statusLine(page), 'Previewing changes · save to keep them');
    }
    assert.equal(await page.evaluate(() => quillmerePrefs.theme), 'ocean');
    if (closeBy === 'back') await page.click('#settingsBack');
    else await page.keyboard.press('Escape');
    await settingsClosed(page);
    assert.deepEqual(await rootLook(page), before, `closed by ${closeBy}`);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'settingsBtn');
    assert.equal(await page.evaluate(() => document.getElementById('appShell').inert), false);
  }
  assert.deepEqual(readPrefs(stack), file, 'nothing was saved');
});

test('save keeps the choices and closes; restore defaults previews, keeps the Spotify and saves nothing', async () => {
  const { page } = stack;
  await freshPlayer();
  await openSettingsView(page);
  await page.selectOption('#pref-theme', 'warm');
  await page.selectOption('#pref-scrollRows', '3');
  await page.setChecked('#pref-alwaysOnTop', true);
  await page.click('#savePreferences');
  await settingsClosed(page);
  await waitForToast(page, 'Settings saved');
  let file = readPrefs(stack);
  assert.equal(file.settings.theme, 'warm');
  assert.equal(file.settings.scrollRows, 3);
  assert.equal(file.settings.alwaysOnTop, true);
  assert.equal((await rootLook(page)).theme, 'warm');

  await openSettingsView(page);
  await stack.shot('settings-warm');
  await page.click('#defaultsPreferences');
  assert.equal(await statusLine(page), 'Defaults previewed · save to keep them');
  assert.equal((await rootLook(page)).theme, 'midnight');
  assert.equal(await page.inputValue('#pref-theme'), 'midnight');
  assert.equal(await page.inputValue('#pref-spotifyApp'), 'native');
  assert.equal(readPrefs(stack).settings.theme, 'warm', 'nothing saved yet');
  await page.click('#savePreferences');
  await settingsClosed(page);
  file = readPrefs(stack);
  assert.equal(file.settings.theme, 'midnight');
  assert.equal(file.settings.scrollRows, 1.66666666667);
  assert.equal(file.settings.alwaysOnTop, false);
  assert.equal(file.settings.spotifyApp, 'native');
});

// The page keeps its own copy of the defaults; both copies must say the same.
// The service's are what it reports to a home that has never saved anything.
async function serviceDefaults() {
  const file = prefsFile(stack);
  const kept = fs.existsSync(file) ? fs.readFileSync(file) : null;
  fs.rmSync(file, { force: true });
  try {
    const reply = await (await fetch(`${stack.address}api/preferences`)).json();
    assert.equal(reply.ok, true, `GET /api/preferences: ${JSON.stringify(reply)}`);
    assert.equal(reply.setupComplete, false, 'a fresh home is not set up');
    return reply.settings;
  } finally {
    if (kept) fs.writeFileSync(file, kept, { mode: 0o600 });
  }
}

// What the settings view shows for every key, read from its controls.
function shownSettings(page, keys) {
  return page.evaluate((ks) => Object.fromEntries(ks.map((k) => {
    const control = document.getElementById(`pref-${k}`);
    if (!control) return [k, 'no control'];
    return [k, control.type === 'checkbox' ? control.checked : control.value];
  })), keys);
}

const asShown = (settings) => Object.fromEntries(Object.entries(settings)
  .map(([k, v]) => [k, typeof v === 'boolean' ? v : String(v)]));

test('the page\'s defaults are the service\'s: as kept, as RESTORE DEFAULTS shows them, as saved', async () => {
  const { page } = stack;
  const defaults = await serviceDefaults();
  await freshPlayer();
  assert.deepEqual(await page.evaluate(() => preferencesDefaults), defaults, 'the page\'s defaults table');

  // Every setting moved away from its default, as a person would, and saved.
  const keys = Object.keys(defaults).filter((k) => k !== 'spotifyApp');
  await openSettingsView(page);
  for (const key of keys) {
    const selector = `#pref-${key}`;
    if (typeof defaults[key] === 'boolean') {
      await page.setChecked(selector, !defaults[key]);
      continue;
    }
    const other = await page.$eval(selector, (s, d) => Array.from(s.options).map((o) => o.value).find((v) => v !== d), String(defaults[key]));
    assert.ok(other !== undefined, `${key} offers a value besides its default`);
    await page.selectOption(selector, other);
  }
  await page.click('#savePreferences');
  await settingsClosed(page);
  // As the service reports them: "Start with the computer" lives in the
  // autostart entry, not in the settings file.
  const moved = (await (await fetch(`${stack.address}api/preferences`)).json()).settings;
  for (const key of keys) assert.notEqual(String(moved[key]), String(defaults[key]), `${key} saved away from its default`);
  assert.equal('startWithComputer' in readPrefs(stack).settings, false, 'the settings file keeps no copy of the autostart switch');

  await openSettingsView(page);
  await page.click('#defaultsPreferences');
  assert.deepEqual(await shownSettings(page, keys), asShown(Object.fromEntries(keys.map((k) => [k, defaults[k]]))));
  await page.click('#savePreferences');
  await settingsClosed(page);
  const reply = await (await fetch(`${stack.address}api/preferences`)).json();
  assert.deepEqual(reply.settings, { ...defaults, spotifyApp: 'native' }, 'saved defaults, with the chosen Spotify kept');
});

test('two quick clicks on Save send one request', async () => {
  const { page } = stack;
  await freshPlayer();
  await openSettingsView(page);
  const before = countRequests(stack, 'POST', '/api/preferences');
  await page.evaluate(() => {
    const save = document.getElementById('savePreferences');
    save.click();
    save.click();
  });
  await settingsClosed(page);
  // A second request must not follow: give it a while to show up.
  await sleep(200);
  assert.equal(countRequests(stack, 'POST', '/api/preferences') - before, 1);
});

test('a save the service refuses shows its message and keeps the dialog with the choices', async () => {
  const { page } = stack;
  await freshPlayer({ theme: 'purple' });
  const file = readPrefs(stack);
  await openSettingsView(page);
  assert.equal(await page.inputValue('#pref-theme'), 'purple', 'a hand-edited value is kept as it is');
  await page.selectOption('#pref-accent', 'pink');
  await page.click('#savePreferences');
  await waitForPage(page, () => document.getElementById('preferencesStatus').textContent.startsWith('Could not save.'));
  assert.equal(await statusLine(page), 'Could not save. Invalid theme');
  assert.equal(await page.isVisible('#settingsView'), true);
  assert.equal(await page.inputValue('#pref-accent'), 'pink');
  assert.equal(await page.isEnabled('#savePreferences'), true);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'savePreferences', 'the focus is back on Save');
  assert.deepEqual(readPrefs(stack), file, 'nothing was saved');
});

test('a save lost in transit says so and loses nothing', async () => {
  const { page } = stack;
  await freshPlayer();
  await openSettingsView(page);
  await page.route('**/api/preferences', (route) => (route.request().method() === 'POST' ? route.abort() : route.continue()));
  try {
    await page.selectOption('#pref-theme', 'oled');
    await page.click('#savePreferences');
    await waitForPage(page, () => document.getElementById('preferencesStatus').textContent.startsWith('Could not save.'));
    assert.match(await statusLine(page), /^Could not save\. .+/);
    assert.equal(await page.inputValue('#pref-theme'), 'oled');
    assert.equal((await rootLook(page)).theme, 'oled');
    assert.equal(await page.isEnabled('#savePreferences'), true);
  } finally {
    await page.unroute('**/api/preferences');
  }
  await page.click('#savePreferences');
  await settingsClosed(page);
  assert.equal(readPrefs(stack).settings.theme, 'oled');
});

test('the connection check shows the rows as the service sends them, as plain text', async () => {
  const { page } = stack;
  await freshPlayer();
  const reply = await (await fetch(`${stack.address}api/diagnose`)).json();
  await openSettingsView(page);
  await page.waitForSelector('#connRows .connRow');
  const shown = await page.$$eval('#connRows .connRow', (rows) => rows.map((r) => ({
    kind: r.classList[1], label: r.querySelector('.connLabel').textContent, detail: r.querySelector('.connDetail').textContent,
  })));
  const kind = (ok) => (ok === true ? 'yes' : ok === false ? 'no' : 'skip');
  assert.deepEqual(shown, reply.rows.map((r) => ({ kind: kind(r.ok), label: r.label, detail: r.detail })));

  // Replies the service does not give here: a step not run, markup in a
  // text, and no rows at all.
  const cases = [
    [{ ok: true, rows: [{ label: '<b>Bold</b>', ok: null, detail: '<i>x</i>' }] }, '–', 'Not checked', '<b>Bold</b>'],
    [{ ok: true, rows: [] }, null, null, 'The check could not be run on this computer.'],
    ['not json', null, null, 'The check could not be run on this computer.'],
  ];
  for (const [body, glyph, name, text] of cases) {
    await page.route('**/api/diagnose', (route) => route.fulfill({ contentType: 'application/json', body: typeof body === 'string' ? body : JSON.stringify(body) }));
    await page.click('.connHead button');
    await waitForPage(page, (t) => document.getElementById('connRows').textContent.includes(t), text);
    if (glyph) {
      assert.equal(await page.textContent('.connRow .connMark'), glyph);
      assert.equal(await page.getAttribute('.connRow .connMark', 'aria-label'), name);
      assert.equal(await page.$$eval('#connRows b, #connRows i', (els) => els.length), 0);
    }
    await page.unroute('**/api/diagnose');
  }
  await page.keyboard.press('Escape');
});

test('preferences that cannot be loaded: RETRY after the service answers starts the player once', async () => {
  const { page } = stack;
  // Counts the page's 1200 ms timers: the poll must be started exactly once.
  await page.addInitScript(() => {
    window.pollTimers = 0;
    const setIntervalBefore = window.setInterval;
    window.setInterval = function countingSetInterval(fn, ms, ...rest) {
      if (ms === 1200) window.pollTimers++;
      return setIntervalBefore.call(this, fn, ms, ...rest);
    };
  });
  await page.route('**/api/preferences', (route) => route.abort());
  await stack.open();
  await page.waitForSelector('#retryBoot', { state: 'visible' });
  assert.equal(await page.textContent('#bootMessage'), 'Could not load your saved preferences. Retry to continue.');
  assert.equal(await page.evaluate(() => document.body.classList.contains('booting')), true);
  const statesBefore = countRequests(stack, 'GET', '/api/state');
  await page.click('#retryBoot');
  await page.waitForSelector('#retryBoot', { state: 'visible' });
  assert.equal(countRequests(stack, 'GET', '/api/state'), statesBefore, 'no polling while booting');
  await page.unroute('**/api/preferences');
  await page.click('#retryBoot');
  await waitForPlayer(page);
  assert.equal(await page.isVisible('#bootStatus'), false);
  assert.equal(await page.evaluate(() => window.pollTimers), 1);
  // Booting again (a late second RETRY) starts nothing twice.
  // The boot is done when its promise settles.
  await page.evaluate(() => bootPreferences());
  assert.equal(await page.evaluate(() => window.pollTimers), 1);
});

test('later starts: the player, the recover screen, or a silent choice of the one Spotify', async () => {
  const { page } = stack;
  // A later start opens the stored start view.
  await restart(stack, stored({ startupView: 'playlists' }));
  await waitForPlayer(page);
  await page.waitForSelector('#playlistView.open');
  // [installed, stored app, expected path, recover texts]
  const cases = [
    [['native'], 'native', 'player'],
    [['native'], 'flatpak', 'recover', ['SPOTIFY NOT FOUND', "Couldn't find your Spotify",
      "Quillmere was set to use Spotify (Flatpak), but it isn't on this computer anymore. Choose the Spotify you use now."]],
    [[], 'launcher', 'recover', ['SPOTIFY NOT FOUND', "Couldn't find your Spotify",
      "Quillmere was set to use Spotify (spotify-launcher), but it isn't on this computer anymore."]],
    [['native', 'launcher'], '', 'recover', ['ONE MORE STEP', 'Choose your Spotify',
      'Quillmere controls the Spotify app on this computer. Pick the one you use.']],
    [['native'], '', 'silent'],
  ];
  try {
    for (const [installed, app, expected, texts] of cases) {
      const what = `${installed.join('+') || 'none'} installed, ${app || 'nothing'} stored`;
      installSpotify(stack, installed);
      await restart(stack, stored({ spotifyApp: app }));
      if (expected !== 'recover') {
        await waitForPlayer(page);
        assert.equal(await page.isVisible('#settingsView'), false, what);
        assert.equal(readPrefs(stack).settings.spotifyApp, 'native', what);
        continue;
      }
      await waitForSettings(page);
      await page.waitForSelector('#spotifyAppNote:not(:empty)');
      await waitForPage(page, () => !document.getElementById('spotifyAppNote').textContent.startsWith('Looking'));
      assert.deepEqual([await page.textContent('#settingsEyebrow'), await page.textContent('#settingsTitle'),
        await page.textContent('#settingsIntro')], texts, what);
      assert.equal(await page.isVisible('#setupProgress'), false, what);
      assert.equal(await page.isVisible('#defaultsPreferences'), false, what);
      assert.equal(await page.textContent('#savePreferences'), 'USE THIS SPOTIFY', what);
      assert.equal(await page.isDisabled('#savePreferences'), true, what);
      await page.keyboard.press('Escape');
      assert.equal(await page.isVisible('#settingsView'), true, `${what}: Escape does nothing here`);
      assert.equal(await page.$$eval('.spotifyAppCard', (c) => c.length), installed.length, what);
      assert.equal(await page.$$eval('.spotifyAppCard[aria-checked="true"]', (c) => c.length), 0, what);
      if (!installed.length) {
        assert.equal(await page.getAttribute('#spotifyAppNote', 'class'), 'spotifyAppNote missing');
        assert.match(await page.textContent('#spotifyAppNote'), /^Spotify isn't installed on this computer\. .*flatpak install flathub com\.spotify\.Client$/);
        await stack.shot('settings-recover-none');
        // Installing Spotify and checking again brings its card.
        installSpotify(stack, ['native']);
        await page.click('.spotifyAppsAgain');
        await page.waitForSelector('.spotifyAppCard[data-app="native"]');
        assert.equal(await page.getAttribute('#spotifyAppNote', 'class'), 'spotifyAppNote');
      } else if (app) {
        await stack.shot('settings-recover');
      }
      await page.click('.spotifyAppCard[data-app="native"]');
      assert.equal(await statusLine(page), 'Quillmere will use Spotify (system package).');
      await page.click('#savePreferences');
      await waitForPlayer(page);
      await settingsClosed(page);
      const file = readPrefs(stack);
      assert.equal(file.settings.spotifyApp, 'native', what);
      assert.equal(file.setupComplete, true, what);
    }
  } finally {
    installSpotify(stack, ['native']);
  }
});

test('an app list that cannot be loaded never locks the player out; the chooser then shows no Spotify', async () => {
  const { page } = stack;
  await page.route('**/api/spotify-apps', (route) => route.abort());
  try {
    await restart(stack, stored({ spotifyApp: 'flatpak' }));
    await waitForPlayer(page);
    assert.equal(await page.isVisible('#settingsView'), false);
    await openSettingsView(page);
    await page.waitForSelector('#spotifyAppNote.missing');
    assert.equal(await page.$$eval('.spotifyAppCard', (c) => c.length), 0);
    assert.equal(await page.inputValue('#pref-spotifyApp'), '', 'a choice that cannot be confirmed is cleared');
  } finally {
    await page.unroute('**/api/spotify-apps');
  }
  await page.click('.spotifyAppsAgain');
  await page.waitForSelector('.spotifyAppCard[data-app="native"]');
  await page.keyboard.press('Escape');
  await settingsClosed(page);
});

test('a launch request that cannot be sent says so, and the player runs anyway', async () => {
  const { page } = stack;
  const launches = countRequests(stack, 'POST', '/api/launch');
  await page.route('**/api/launch', (route) => route.abort());
  try {
    await restart(stack, stored({ launchSpotify: true }));
    await waitForToast(page, 'Could not start Spotify');
    await waitForPlayer(page);
    assert.equal(countRequests(stack, 'POST', '/api/launch') - launches, 1);
  } finally {
    await page.unroute('**/api/launch');
  }
});
