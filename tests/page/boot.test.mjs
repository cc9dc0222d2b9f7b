// The page's boot and its page-wide rules: the boot screen, RETRY, one start,
// Escape, the wheel, hiding the window and the collection request.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';

import { demoTracks, sleep, startStack, waitFor, waitForPage, waitForPlayer } from './support/harness.mjs';
import {
  effectTime, pauseClock, realSnapshot, startPolling, stopPolling, waitForEffectMoved,
} from './support/page-helpers.mjs';

let stack;

before(async () => {
  stack = await startStack({ tracks: demoTracks(2, 200), open: false });
});
after(() => stack?.stop());

test('the boot screen stays until the preferences arrive; before that only files and the picture are asked for', async () => {
  const { page } = stack;
  let release;
  let asked;
  const held = new Promise((r) => { release = r; });
  const reached = new Promise((r) => { asked = r; });
  await page.route('**/api/preferences', async (route) => { asked(); await held; await route.continue(); });
  await page.addInitScript(() => {
    window.__left = false;
    document.addEventListener('DOMContentLoaded', () => {
      const copy = document.getElementById('trackCopy');
      new MutationObserver(() => { if (copy.classList.contains('leave')) window.__left = true; })
        .observe(copy, { attributes: true, attributeFilter: ['class'] });
    });
  });
  await stack.open();
  await reached;
  // While the preferences are held nothing else may be asked for: give the
  // page a while to do something it should not.
  await sleep(600);
  assert.equal(await page.evaluate(() => document.body.classList.contains('booting')), true);
  assert.equal(await page.$eval('#bootStatus', (b) => !b.hidden && getComputedStyle(b).display !== 'none'), true);
  assert.equal(await page.textContent('#bootMessage'), 'Loading your glow…');
  assert.equal(await page.$eval('#appShell', (s) => getComputedStyle(s).visibility), 'hidden');
  const allowed = new Set(['/', '/style.css', '/preferences.css', '/app.js', '/preferences.js', '/icon.png', '/api/preferences']);
  const early = stack.requests.map((r) => r.path).filter((p) => !allowed.has(p));
  assert.deepEqual(early, [], 'nothing else before the start');
  assert.ok(stack.requests.some((r) => r.path === '/icon.png'), 'the picture was asked for');
  await stack.shot('core-boot');
  release();
  await waitForPlayer(page);
  assert.equal(await page.$eval('#bootStatus', (b) => b.hidden), true);
  assert.equal(await page.$eval('#appShell', (s) => getComputedStyle(s).visibility), 'visible');
  assert.equal(await page.evaluate(() => window.__left), false, 'the first snapshot did not swap the track');
  await page.unroute('**/api/preferences');
});

// Counts the page's state requests.
function countPolls(page) {
  const polls = [];
  page.on('request', (r) => { if (new URL(r.url()).pathname === '/api/state') polls.push(r.url()); });
  return polls;
}

// Moves the page's clock on by `ms`, 100 ms at a time, letting each state
// request finish before time moves on (a poll meeting one in flight would be
// dropped, and a second poll timer would go unseen).
async function runClock(page, ms) {
  for (let done = 0; done < ms; done += 100) {
    await page.clock.runFor(Math.min(100, ms - done));
    await waitFor(() => page.evaluate(() => !state.pollBusy), { what: 'the state request to finish' });
  }
}

test('startExperience runs once: one poll every 1200 ms, however often it is called', async () => {
  const page = await stack.newPage({ clock: true });
  try {
    const polls = countPolls(page);
    await pauseClock(page);
    await waitFor(() => page.evaluate(() => state.polled === true), { what: 'the first snapshot' });
    // A second start half a poll later would show as polls in between.
    await runClock(page, 600);
    await page.evaluate(() => { startExperience(); startExperience(); });
    const from = polls.length;
    for (let i = 0; i < 5; i++) await runClock(page, 1200);
    assert.equal(polls.length - from, 5, 'one state request per 1200 ms');
  } finally {
    await page.context().close();
  }
});

test('the collection request: every 20 s where the engine offers gc, never elsewhere', async () => {
  // An engine whose gc throws: called every 20 s, the error ignored.
  const offered = await stack.newPage({
    clock: true,
    init: () => {
      window.__gcCalls = 0;
      window.gc = () => { window.__gcCalls++; throw new Error('declined'); };
    },
  });
  // An engine without gc: a gc that turns up later is never called.
  const plain = await stack.newPage({ clock: true });
  try {
    for (const page of [offered, plain]) await pauseClock(page);
    await plain.evaluate(() => { window.__gcCalls = 0; window.gc = () => { window.__gcCalls++; }; });
    const calls = (page) => page.evaluate(() => window.__gcCalls);
    // Any 20 s hold exactly one call (the page may have made some before the pause).
    const before = await calls(offered);
    for (const windows of [1, 2]) {
      for (const page of [offered, plain]) await page.clock.runFor(20000);
      assert.equal(await calls(offered), before + windows, `with gc, after ${windows} × 20 s`);
      assert.equal(await calls(plain), 0, `without gc, after ${windows} × 20 s`);
    }
    assert.equal(await offered.evaluate(() => document.body.classList.contains('booting')), false, 'the page runs on');
  } finally {
    await offered.context().close();
    await plain.context().close();
  }
});

test('Escape closes the account menu first, then the open view; also with shortcuts off', async () => {
  const { page } = stack;
  const open = (id) => page.evaluate((i) => document.getElementById(i).classList.contains('open'), id);
  for (const shortcuts of [true, false]) {
    await page.evaluate((on) => { window.quillmerePrefs = Object.assign({}, window.quillmerePrefs, { shortcuts: on }); }, shortcuts);
    // Account menu over Liked Songs: the menu goes first. (A view that
    // opens takes the focus, which closes a menu it leaves; so the menu
    // opens second here, as it would from the pill's own handler.)
    await page.evaluate(() => {
      window.quillmereSpotify = { connected: true, blocked: '', name: 'Ada' };
      renderStatusPill();
    });
    await page.evaluate(() => openLiked());
    await waitForPage(page, () => document.getElementById('likedView').contains(document.activeElement));
    await page.evaluate(() => openAccountMenu());
    await waitForPage(page, () => document.activeElement && document.activeElement.id === 'accountDisconnect');
    assert.equal(await page.$eval('#accountMenu', (m) => m.hidden), false, 'menu still open over Liked Songs');
    await page.keyboard.press('Escape');
    assert.equal(await page.$eval('#accountMenu', (m) => m.hidden), true, 'menu closed');
    assert.equal(await open('likedView'), true, 'Liked Songs still open');
    await page.keyboard.press('Escape');
    await waitFor(async () => !(await open('likedView')), { what: 'Liked Songs to close' });
    // Each view alone.
    for (const [opener, id] of [['openPlaylists', 'playlistView'], ['openLiked', 'likedView']]) {
      await page.evaluate((f) => window[f](), opener);
      await waitFor(() => open(id), { what: `${id} to open` });
      await page.keyboard.press('Escape');
      await waitFor(async () => !(await open(id)), { what: `${id} to close (shortcuts ${shortcuts})` });
    }
  }
  await page.evaluate(() => { window.quillmereSpotify = { connected: false, blocked: '', name: '' }; renderStatusPill(); });
});

test('the wheel scrolls only the pools', async () => {
  const { page } = stack;
  const cases = [
    // [selector, let through]
    ['.player', false],
    ['.topBar', false],
    ['.quickBubble', false],
    ['#title', false],
    ['.detailScroller', true],
    ['.lyricCard p', true],
    ['.likedList', true],
    ['#settingsView', true],
  ];
  for (const [selector, through] of cases) {
    const passed = await page.$eval(selector, (node) =>
      node.dispatchEvent(new WheelEvent('wheel', { bubbles: true, cancelable: true, deltaY: 120 })));
    assert.equal(passed, through, selector);
  }
  // A real turn over long lyrics scrolls them.
  await stopPolling(page);
  await page.evaluate(() => {
    const lines = Array.from({ length: 40 }, (_, i) => `Line ${i + 1} of a long song`).join('\n');
    applyTrack({ running: true, status: 'Paused', title: 'Long', artist: 'Lyricist', duration: 100, position: 1, lyrics: lines });
  });
  const box = await page.$eval('.lyricCard p', (p) => { const r = p.getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 }; });
  await page.mouse.move(box.x, box.y);
  await page.mouse.wheel(0, 120);
  await waitForPage(page, () => document.querySelector('.lyricCard p').scrollTop > 0);
  assert.equal(await page.evaluate(() => document.scrollingElement.scrollTop), 0);
});

test('hidden: animations pause and the clock stops while polling goes on; shown: the clock runs at once', async () => {
  const { page } = stack;
  await startPolling(page);
  await waitForPage(page, () => state.playing && state.title === 'Test Song 1', undefined, 15000);
  const setHidden = (hidden) => page.evaluate((h) => {
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => h });
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (h ? 'hidden' : 'visible') });
    document.dispatchEvent(new Event('visibilitychange'));
  }, hidden);
  const fill = () => page.$eval('#fill', (f) => f.style.getPropertyValue('--p'));
  await setHidden(true);
  assert.equal(await page.evaluate(() => document.documentElement.classList.contains('app-hidden')), true);
  assert.equal(await page.$eval('.bar', (b) => getComputedStyle(b).animationPlayState), 'paused');
  assert.equal(await page.$eval('.orb1', (b) => getComputedStyle(b).animationPlayState), 'paused');
  const polls = stack.requests.filter((r) => r.path === '/api/state').length;
  await waitFor(() => stack.requests.filter((r) => r.path === '/api/state').length > polls, { what: 'a poll while hidden' });
  // A snapshot applied while hidden redraws the timeline once; between
  // snapshots nothing moves.
  await stopPolling(page);
  const snapshot = await realSnapshot(page);
  const before = await fill();
  await page.evaluate((s) => applyTrack({ ...s, position: s.position > 100 ? 20 : 150 }), snapshot);
  await waitForPage(page, (was) => document.getElementById('fill').style.getPropertyValue('--p') !== was, before, 5000);
  const settled = await fill();
  // Nothing may move for a while: three of the clock's 250 ms ticks.
  await sleep(900);
  assert.equal(await fill(), settled, 'the timeline stands still while hidden');
  await startPolling(page);
  await setHidden(false);
  assert.equal(await page.evaluate(() => document.documentElement.classList.contains('app-hidden')), false);
  const shown = await fill();
  await waitForPage(page, (was) => document.getElementById('fill').style.getPropertyValue('--p') !== was, shown, 5000);
  // The bars pulse again, moved by the clock.
  const beat = await effectTime(page, '#motionBars', 'barPulse');
  await waitForEffectMoved(page, '#motionBars', 'barPulse', beat, 5000);
});
