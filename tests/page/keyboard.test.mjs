// Keyboard shortcuts with the setting on and off and inside text fields, and
// the settings dialog's keys: Tab stays inside, Escape closes, focus returns.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startStack, waitForPlayer, waitFor, sleep, TEST_SETTINGS } from './support/harness.mjs';
import { restart, openSettingsView, settingsClosed, waitForToast } from './settings-support.mjs';

let stack;
before(async () => { stack = await startStack(); });
after(() => stack?.stop());

function playPauses() {
  return stack.requests.filter((r) => r.method === 'POST' && r.path === '/api/control' && r.search === '?cmd=playpause').length;
}

async function startWith(shortcuts) {
  await restart(stack, { settings: { ...TEST_SETTINGS, shortcuts }, setupComplete: true });
  await waitForPlayer(stack.page);
}

async function reset(page) {
  await page.evaluate(() => {
    closeSettings();
    const search = document.getElementById('searchInput');
    search.value = '';
    search.blur();
    document.activeElement.blur();
  });
}

// The stops Tab goes through in the settings view, as a person finds them:
// enabled buttons, selects and inputs that Tab can reach, are on screen and
// are not inside anything hidden.
function markFocusStops(page) {
  return page.evaluate(() => {
    window.__focusStops = () => Array.from(document.getElementById('settingsView').querySelectorAll('button, select, input'))
      .filter((el) => !el.disabled && el.tabIndex >= 0 && !el.closest('[hidden]') && el.getClientRects().length > 0);
  });
}

const activeId = (page) => page.evaluate(() => document.activeElement && document.activeElement.id);

// [where the focus is, key, shortcuts on, what happens]
const CASES = [
  ['page', 'Space', true, 'playpause'],
  ['page', 'Space', false, 'nothing'],
  ['search', 'Space', true, 'types'],
  ['search', 'Space', false, 'types'],
  ['page', 'Control+Comma', true, 'settings'],
  ['page', 'Control+Comma', false, 'nothing'],
  ['search', 'Control+Comma', true, 'settings'],
  ['page', 'Control+f', true, 'search'],
  ['page', 'Control+Shift+F', true, 'search'],
  ['page', 'Control+f', false, 'nothing'],
];

test('the shortcuts table, with the setting on and off and inside the search field', async () => {
  const { page } = stack;
  for (const shortcuts of [true, false]) {
    await startWith(shortcuts);
    for (const [where, key, on, expected] of CASES.filter((c) => c[2] === shortcuts)) {
      const what = `${key} on ${where} with shortcuts ${on ? 'on' : 'off'}`;
      await reset(page);
      if (where === 'search') await page.focus('#searchInput');
      const before = playPauses();
      await page.keyboard.press(key);
      if (expected === 'playpause') {
        await waitFor(() => playPauses() > before, { what: `${what}: the play/pause request`, timeoutMs: 5000 });
      } else if (expected === 'settings') {
        await page.waitForSelector('#settingsView', { state: 'visible' });
      } else if (expected === 'search') {
        await waitFor(async () => (await activeId(page)) === 'searchInput', { what: `${what}: the search field's focus` });
      } else {
        // Nothing may happen (or nothing but the typed space): give the page a
        // while to do something it should not.
        await sleep(150);
      }
      const opened = await page.isVisible('#settingsView');
      assert.equal(opened, expected === 'settings', `${what}: settings`);
      assert.equal(playPauses() - before, expected === 'playpause' ? 1 : 0, `${what}: play/pause`);
      if (expected === 'types') assert.equal(await page.inputValue('#searchInput'), ' ', what);
      if (expected === 'search') assert.equal(await activeId(page), 'searchInput', what);
      if (expected === 'nothing') assert.notEqual(await activeId(page), 'searchInput', what);
    }
  }
});

test('Ctrl+F goes to the filter of an open library view', async () => {
  const { page } = stack;
  // The filter shows once there is something to filter.
  const entry = { title: 'Kept Song', artist: 'Kept Artist', album: '', art: '', url: 'https://open.spotify.com/track/kept', addedAt: 1 };
  const saved = await fetch(`${stack.address}api/library`, {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ liked: [entry] }),
  }).then((r) => r.json());
  assert.equal(saved.ok, true);
  await startWith(true);
  await page.click('#likedSongsBtn');
  await page.waitForSelector('#likedView.open');
  // The view takes the focus as it opens; take it away again.
  await waitFor(() => page.evaluate(() => document.getElementById('likedView').contains(document.activeElement)),
    { what: 'the view to take the focus' });
  await page.evaluate(() => document.activeElement.blur());
  await page.keyboard.press('Control+f');
  assert.equal(await activeId(page), 'likedFilter');
  await page.keyboard.press('Escape');
});

test('in Settings: Tab stays inside with a focus ring on every stop, Escape closes and the focus goes back; the same with shortcuts off', async () => {
  const { page } = stack;
  for (const shortcuts of [true, false]) {
    await startWith(shortcuts);
    await reset(page);
    if (shortcuts) await page.keyboard.press('Control+Comma');
    else await page.click('#settingsBtn');
    await page.waitForSelector('#settingsView', { state: 'visible' });
    await page.waitForSelector('.spotifyAppCard');
    assert.equal(await activeId(page), 'pref-theme', 'the focus moves into the dialog');
    await markFocusStops(page);
    if (shortcuts) {
      const count = await page.evaluate(() => window.__focusStops().length);
      assert.ok(count > 20, `${count} controls to reach`);
      const noRing = [];
      for (let i = 0; i < count + 2; i++) {
        await page.keyboard.press('Tab');
        const stop = await page.evaluate(() => {
          const el = document.activeElement;
          const style = getComputedStyle(el);
          return {
            inside: document.getElementById('settingsView').contains(el),
            id: el.id || el.className || el.tagName,
            ring: style.outlineStyle !== 'none' && style.outlineWidth !== '0px',
          };
        });
        assert.equal(stop.inside, true, `Tab ${i + 1} left the dialog`);
        if (!stop.ring) noRing.push(stop.id);
      }
      assert.deepEqual(noRing, [], 'every stop shows a focus ring');
      await stack.shot('settings-focus-ring');
      // Typing a space in the Client ID field types a space; Space does
      // nothing else while the dialog shows.
      const before = playPauses();
      await page.focus('#saClient');
      await page.keyboard.type('x y');
      assert.equal(await page.inputValue('#saClient'), 'x y');
      await page.evaluate(() => document.activeElement.blur());
      await page.keyboard.press('Space');
      assert.equal(playPauses(), before);
    }
    await page.evaluate(() => window.__focusStops()[0].focus());
    await page.keyboard.press('Shift+Tab');
    assert.equal(await activeId(page), 'savePreferences', 'Shift+Tab on the first goes to the last');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => window.__focusStops()[0] === document.activeElement), true,
      'Tab on the last goes to the first');
    await page.keyboard.press('Escape');
    await settingsClosed(page);
    assert.equal(await activeId(page), 'settingsBtn', 'the focus returns to the Settings button');
  }
});

test('while a save is in flight Tab and Escape do nothing', async () => {
  const { page } = stack;
  await startWith(true);
  await openSettingsView(page);
  // The save is held until the keys have been tried.
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  await page.route('**/api/preferences', async (route) => {
    if (route.request().method() === 'POST') await held;
    await route.continue().catch(() => {});
  });
  try {
    await page.focus('#savePreferences');
    await page.keyboard.press('Enter');
    // The disabled button hands its focus back at the next frame.
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    const focus = await activeId(page);
    await page.keyboard.press('Tab');
    await page.keyboard.press('Escape');
    assert.equal(await activeId(page), focus, 'Tab leaves the focus where it is');
    assert.equal(await page.isVisible('#settingsView'), true, 'Escape does not close');
    assert.equal(await page.isDisabled('#savePreferences'), true);
    release();
    await settingsClosed(page);
    assert.equal(await activeId(page), 'settingsBtn');
    await waitForToast(page, 'Settings saved');
  } finally {
    release();
    await page.unroute('**/api/preferences');
  }
});
