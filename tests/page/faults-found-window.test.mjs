// Faults a person met in the real window (Qt WebEngine) made as small as it
// goes, 860x560: the first run with reduced motion and its fades, the
// quick-access buttons at every size, 5000 liked songs walked by keyboard
// alone, and the closing fade. Screenshots of the smallest window are kept.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';
import { after, before, test } from 'node:test';

import {
  FakeSpotify, demoTracks, makeSandbox, recordRequests, screenshot, startBus, startWindow, startXvfb,
  syncWebFolder, waitFor, waitForPage, waitForPlayer,
} from './support/harness.mjs';
import { readPrefs, waitForSettings, settingsClosed } from './settings-support.mjs';

const exec = promisify(execFile);
const LIKED = 5000;
const likedTitle = (i) => `Liked Song ${String(i + 1).padStart(4, '0')}`;

const stops = [];
const errors = [];
let stack;
let page;

before(async () => {
  syncWebFolder();
  // A first run (no preferences yet) with 5000 liked songs already stored.
  const sandbox = makeSandbox({ preferences: null });
  stops.push(async () => sandbox.remove());
  const liked = Array.from({ length: LIKED }, (_, i) => ({
    title: likedTitle(i), artist: `Liked Artist ${i % 37}`, album: `Liked Album ${i % 11}`, art: '',
    url: `https://open.spotify.com/track/liked${String(i).padStart(17, '0')}`, addedAt: 1700000000000 - i * 1000,
  }));
  fs.writeFileSync(path.join(sandbox.env.XDG_CONFIG_HOME, 'quillmere', 'liked.json'), JSON.stringify(liked), { mode: 0o600 });
  const bus = await startBus(sandbox);
  stops.push(bus.stop);
  const fake = new FakeSpotify({ ...sandbox.env, DBUS_SESSION_BUS_ADDRESS: bus.address });
  await fake.start();
  stops.push(() => fake.stop());
  await fake.load(demoTracks(2, 240));
  const xvfb = await startXvfb();
  stops.push(xvfb.stop);
  const win = await startWindow(sandbox, bus.address, xvfb.display);
  stops.push(win.stop);
  stack = { sandbox, display: xvfb.display, page: win.page, address: win.address, requests: [] };
  page = win.page;
  page.on('pageerror', (err) => errors.push(String(err)));
  recordRequests(stack);
});

after(async () => {
  while (stops.length) {
    try { await stops.pop()(); } catch { /* keep stopping */ }
  }
});

// Resizes the window as a person dragging its corner would, and waits for
// the page to have the new size.
async function resize(width, height) {
  const env = { ...process.env, DISPLAY: stack.display };
  const { stdout } = await exec('xdotool', ['search', '--name', '^Quillmere$'], { env });
  for (const id of stdout.split('\n').filter(Boolean)) await exec('xdotool', ['windowsize', id, String(width), String(height)], { env });
  await waitForPage(page, ([w, h]) => innerWidth === w && innerHeight === h, [width, height], 10000);
  // One frame for the layout to follow.
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
}

const shot = (name) => screenshot(page, name);

// The fades that run as the page's classes change, as the engine starts
// them: { duration in ms, kind } per watched element.
function watchFades() {
  return page.evaluate(() => {
    for (const watch of window.__fadeWatches || []) watch.disconnect();
    window.__fadeWatches = [];
    window.__fades = [];
    const noted = new Set();
    const note = (what, el, match) => {
      // The first moment each class is on: the fade it started.
      if (noted.has(what)) return;
      noted.add(what);
      for (const a of el.getAnimations()) {
        const kind = a.constructor.name;
        const name = kind === 'CSSTransition' ? a.transitionProperty : a.animationName;
        if (match(name)) window.__fades.push({ what, kind, name, duration: a.effect.getComputedTiming().duration });
      }
    };
    const view = document.getElementById('settingsView');
    const card = view.querySelector('.settingsCard');
    const watch = (el, check) => {
      const observer = new MutationObserver(check);
      observer.observe(el, { attributeFilter: ['class'] });
      window.__fadeWatches.push(observer);
    };
    watch(view, () => {
      if (view.classList.contains('setup-leaving')) note('setup card', card, (n) => n === 'opacity');
    });
    watch(document.body, () => {
      const body = document.body;
      if (body.classList.contains('setup-arrival')) note('player', document.getElementById('appShell'), (n) => n === 'setupArrive');
      if (body.classList.contains('closing')) note('closing', document.getElementById('blackout'), (n) => n === 'opacity');
    });
  });
}

const fades = () => page.evaluate(() => window.__fades);

test('first run at 860x560 with reduced motion: the setup card fades out in 0.1 s, the player in over 0.14 s', async () => {
  await waitForSettings(page);
  await resize(860, 560);
  await page.waitForSelector('.spotifyAppCard[data-app="native"]');
  await shot('faults-min-wizard');
  await page.click('.spotifyAppCard[data-app="native"]');
  await page.click('#setupNext');
  await page.click('#setupNext');
  await page.selectOption('#pref-motion', 'off');
  await page.click('#setupNext');
  await page.click('#setupNext');
  assert.equal(await page.textContent('#setupStepLabel'), 'STEP 5 OF 5');
  await watchFades();
  await page.click('#savePreferences');
  await waitForPlayer(page, 20000);
  await waitForPage(page, () => !document.body.classList.contains('setup-arrival'), undefined, 5000);
  assert.equal(readPrefs(stack).settings.motion, 'off');
  const seen = await fades();
  const of = (what) => seen.filter((f) => f.what === what).map((f) => f.duration);
  assert.deepEqual(of('setup card'), [100], `the setup card's fade (${JSON.stringify(seen)})`);
  assert.deepEqual(of('player'), [140], `the player's fade-in (${JSON.stringify(seen)})`);
});

// Each quick-access button: on screen, the topmost element at its centre,
// named and titled.
async function quickButtons() {
  return page.evaluate(() => ['likedSongsBtn', 'playlistsBtn', 'settingsBtn'].map((id) => {
    const button = document.getElementById(id);
    const r = button.getBoundingClientRect();
    const x = r.left + r.width / 2;
    const y = r.top + r.height / 2;
    const top = r.width > 0 && r.height > 0 ? document.elementFromPoint(x, y) : null;
    // Whole, not cut by the panel that holds it.
    let whole = true;
    for (let box = button.parentElement; box && box !== document.body; box = box.parentElement) {
      if (getComputedStyle(box).overflow === 'visible') continue;
      const b = box.getBoundingClientRect();
      whole = whole && r.left >= b.left - 0.5 && r.top >= b.top - 0.5 && r.right <= b.right + 0.5 && r.bottom <= b.bottom + 0.5;
    }
    return {
      id,
      inWindow: whole && r.width >= 24 && r.height >= 24 && r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight,
      onTop: !!top && button.contains(top),
      title: button.title,
    };
  }));
}

// The buttons the page offers under an accessible name, as assistive
// technology computes it.
function namedButtons(name) {
  return page.getByRole('button', { name }).evaluateAll((els) => els.map((e) => e.id));
}

const QUICK = [
  ['likedSongsBtn', 'Liked Songs'],
  ['playlistsBtn', 'Playlists'],
  ['settingsBtn', 'Settings'],
];

async function assertQuick(where) {
  const buttons = await quickButtons();
  for (const [id, name] of QUICK) {
    const b = buttons.find((x) => x.id === id);
    assert.equal(b.inWindow, true, `${id} is whole and in the window at ${where}`);
    assert.equal(b.onTop, true, `${id} is on top at its centre at ${where}`);
    assert.equal(b.title, name, `${id}'s tooltip at ${where}`);
    assert.ok((await namedButtons(name)).includes(id), `${id} is named ${name} at ${where}`);
  }
}

// Opens each view with a click on its button and closes it again.
async function openEach(where) {
  await page.click('#likedSongsBtn');
  await waitForPage(page, () => document.getElementById('likedView').classList.contains('open'));
  await shot(`faults-min-library${where}`);
  await page.keyboard.press('Escape');
  await waitForPage(page, () => !document.body.classList.contains('library-open'));
  await page.click('#playlistsBtn');
  await waitForPage(page, () => document.getElementById('playlistView').classList.contains('open'));
  await page.keyboard.press('Escape');
  await waitForPage(page, () => !document.body.classList.contains('library-open'));
  await page.click('#settingsBtn');
  await waitForSettings(page);
  await shot(`faults-min-settings${where}`);
}

test('at 860x560, standard and larger text, each quick-access button is on top at its centre and opens its view', async () => {
  await waitForPage(page, () => document.getElementById('title').textContent === 'Test Song 1', undefined, 15000);
  await assertQuick('860x560');
  await shot('faults-min-player');
  await openEach('');
  // Larger text, chosen in Settings reached from that button.
  await page.selectOption('#pref-textSize', 'large');
  await page.click('#savePreferences');
  await settingsClosed(page);
  assert.equal(await page.evaluate(() => document.documentElement.dataset.textSize), 'large');
  await assertQuick('860x560, larger text');
  await shot('faults-min-player-large');
  await openEach('-large');
  await page.selectOption('#pref-textSize', 'normal');
  await page.click('#savePreferences');
  await settingsClosed(page);
});

test('from 860x560 up, the three buttons stay visible and clickable', async () => {
  const sizes = [[860, 560], [861, 560], [900, 600], [1000, 560], [1100, 700], [860, 858], [1280, 858], [1600, 1000]];
  for (const [w, h] of sizes) {
    await resize(w, h);
    await assertQuick(`${w}x${h}`);
  }
  await resize(860, 560);
});

// The entry the keyboard is on: { index, onRow, visible } or null when the
// focus is not in the list.
function focusedEntry() {
  return page.evaluate(() => {
    const list = document.getElementById('likedList');
    const active = document.activeElement;
    if (!active || !list.contains(active)) return { outside: active ? (active.id || active.tagName) : 'none' };
    const row = active.closest('.likedSong');
    const title = row.querySelector('strong').textContent;
    // What has the focus is in view (a row, or the button on its row).
    const r = active.getBoundingClientRect();
    const l = list.getBoundingClientRect();
    return { index: Number(title.slice(-4)) - 1, onRow: active === row, visible: r.top >= l.top - 1 && r.bottom <= l.bottom + 1 };
  });
}

async function expectFocus(index, what, onRow = true) {
  let last;
  try {
    await waitFor(async () => {
      last = await focusedEntry();
      return last.index === index && last.onRow === onRow && last.visible;
    }, { timeoutMs: 3000, stepMs: 20, what });
  } catch {
    assert.fail(`${what}: expected entry ${index + 1}${onRow ? '' : ' (its button)'}, in view; the focus is on ${JSON.stringify(last)}`);
  }
}

test('5000 liked songs by keyboard alone: arrows, Home and End keep the focus on the entry and in view; Enter plays it', async () => {
  // A size where the full quick-access aside shows, so this walks the list
  // whatever becomes of the buttons at the smallest size.
  await resize(1000, 600);
  // From the player to the Liked Songs button with Tab, then Enter.
  await page.evaluate(() => document.activeElement && document.activeElement.blur());
  let reached = false;
  for (let i = 0; i < 80 && !reached; i++) {
    await page.keyboard.press('Tab');
    reached = await page.evaluate(() => document.activeElement && document.activeElement.id === 'likedSongsBtn');
  }
  assert.equal(reached, true, 'Tab reaches the Liked Songs button');
  await page.keyboard.press('Enter');
  await waitForPage(page, () => document.activeElement && document.activeElement.id === 'likedFilter');
  assert.equal(await page.textContent('#likedCount'), `${LIKED} SONGS`);
  await page.keyboard.press('Tab');
  await expectFocus(0, 'Tab from the filter');

  const steps = 40;
  for (let i = 1; i <= steps; i++) {
    await page.keyboard.press('ArrowDown');
    await expectFocus(i, `ArrowDown press ${i}`);
  }
  for (let i = steps - 1; i >= 0; i--) {
    await page.keyboard.press('ArrowUp');
    await expectFocus(i, `ArrowUp back, entry ${i + 1}`);
  }
  await page.keyboard.press('ArrowUp');
  await expectFocus(0, 'ArrowUp on the first entry stays');
  await page.keyboard.press('End');
  await expectFocus(LIKED - 1, 'End');
  await page.keyboard.press('ArrowDown');
  await expectFocus(LIKED - 1, 'ArrowDown on the last entry stays');
  for (let i = LIKED - 2; i >= LIKED - 25; i--) {
    await page.keyboard.press('ArrowUp');
    await expectFocus(i, `ArrowUp from the end, entry ${i + 1}`);
  }
  await page.keyboard.press('Home');
  await expectFocus(0, 'Home');

  // Tab and Shift+Tab go from control to control: each row, then its button.
  for (let i = 0; i < 30; i++) {
    await page.keyboard.press('Tab');
    await expectFocus(i, `Tab ${2 * i + 1}`, false);
    await page.keyboard.press('Tab');
    await expectFocus(i + 1, `Tab ${2 * i + 2}`);
  }
  for (let i = 30; i > 0; i--) {
    await page.keyboard.press('Shift+Tab');
    await expectFocus(i - 1, `Shift+Tab to the button of entry ${i}`, false);
    await page.keyboard.press('Shift+Tab');
    await expectFocus(i - 1, `Shift+Tab to entry ${i}`);
  }

  // Enter plays the focused entry.
  for (let i = 0; i < 7; i++) await page.keyboard.press('ArrowDown');
  await expectFocus(7, 'ArrowDown to entry 8');
  const before = stack.requests.length;
  await page.keyboard.press('Enter');
  await waitFor(() => stack.requests.slice(before).find((r) => r.path === '/api/play-uri'), { what: 'the play request' });
  const play = stack.requests.slice(before).find((r) => r.path === '/api/play-uri');
  assert.equal(new URLSearchParams(play.search).get('uri'), 'spotify:track:liked00000000000000007');
  await waitForPage(page, () => !document.body.classList.contains('library-open'));
});

test('the closing fade runs in 0.04 s with reduced motion, and nothing failed on the way', async () => {
  assert.equal(await page.evaluate(() => document.documentElement.dataset.motion), 'off');
  await watchFades();
  // Exactly what the window runs when it is asked to close.
  await page.evaluate("document.body.classList.add('closing')");
  await waitForPage(page, () => getComputedStyle(document.getElementById('blackout')).opacity === '1');
  assert.deepEqual((await fades()).filter((f) => f.what === 'closing').map((f) => f.duration), [40]);
  assert.deepEqual(errors, []);
});
