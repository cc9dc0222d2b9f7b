// The core set in the real Quillmere window (Qt WebEngine, the oldest engine
// the page meets) on a virtual display: boot, a snapshot applied, a control
// click, a theme change and the closing fade.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';

import { demoTracks, startStack, waitForPage, waitForPlayer } from './support/harness.mjs';

let stack;
let page;
const errors = [];

before(async () => {
  stack = await startStack({ engine: 'window', tracks: demoTracks(3, 200) });
  page = stack.page;
  page.on('pageerror', (err) => errors.push(String(err)));
});
after(() => stack?.stop());

test('the window boots into the player', async () => {
  await waitForPlayer(page, 30000);
  assert.match(await page.evaluate(() => navigator.userAgent), /QtWebEngine/);
  assert.equal(await page.$eval('#bootStatus', (b) => b.hidden), true);
  assert.equal(await page.evaluate(() => document.body.classList.contains('booting')), false);
  assert.equal(await page.evaluate(() => document.querySelectorAll('#motionBars .bar').length), 76);
  assert.equal(await page.evaluate(() => typeof window.gc), 'function', 'the window exposes gc');
});

test('a snapshot from the simulated Spotify is on screen', async () => {
  await waitForPage(page, () => document.getElementById('title').textContent === 'Test Song 1', undefined, 15000);
  assert.equal(await page.textContent('#artist'), 'Test Artist 1');
  assert.equal(await page.textContent('#playState'), 'NOW PLAYING');
  assert.equal(await page.textContent('#statusMain'), 'SPOTIFY CONNECTED');
  await waitForPage(page, () => cover.shown.startsWith('data:image/svg'), undefined, 10000);
  const mid = await page.evaluate(() => {
    const c = document.getElementById('cover');
    return Array.from(c.getContext('2d').getImageData(c.width / 2, c.height / 2, 1, 1).data);
  });
  const expected = [0x24, 0x69, 0x73];
  for (let i = 0; i < 3; i++) assert.ok(Math.abs(mid[i] - expected[i]) < 30, `cover pixel ${mid}`);
  await stack.shot('core-window-player');
});

test('a control click reaches Spotify', async () => {
  await page.click('[data-cmd="next"]');
  await waitForPage(page, () => document.getElementById('title').textContent === 'Test Song 2', undefined, 15000);
  assert.equal((await stack.spotify.describe()).index, 1);
});

test('a theme change restyles the page at once', async () => {
  await page.evaluate(() => applyPreferences(Object.assign({}, savedPreferences, { theme: 'ocean', accent: 'mint' })));
  const look = await page.evaluate(() => {
    const root = getComputedStyle(document.documentElement);
    return [root.getPropertyValue('--bg').trim(), root.getPropertyValue('--violet').trim(), getComputedStyle(document.body).backgroundColor];
  });
  assert.deepEqual(look, ['#05151c', '#67dbb4', 'rgb(5, 21, 28)']);
  await stack.shot('core-window-ocean-mint');
});

test('the closing fade: on pagehide, and from the window\'s own script', async () => {
  await page.evaluate(() => window.dispatchEvent(new PageTransitionEvent('pagehide')));
  await waitForPage(page, () => getComputedStyle(document.querySelector('.blackout')).opacity === '1');
  await page.reload({ waitUntil: 'load' });
  await waitForPlayer(page, 30000);
  assert.equal(await page.evaluate(() => document.body.classList.contains('closing')), false);
  // Exactly what the window runs when it is asked to close.
  await page.evaluate("document.body.classList.add('closing')");
  await waitForPage(page, () => getComputedStyle(document.querySelector('.blackout')).opacity === '1');
  assert.equal(await page.$eval('.blackout', (b) => getComputedStyle(b).pointerEvents), 'auto');
  await stack.shot('core-window-closing');
  assert.deepEqual(errors, []);
});
