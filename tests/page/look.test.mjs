// The look: themes, accents, motion levels, text sizes, the ambient and bar
// switches, the motion bars, the one-shot effects and the closing fade.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';

import { demoTracks, screenshot, sleep, startStack, waitForPage, waitForPlayer } from './support/harness.mjs';
import { stopPolling, withTimedPage } from './support/page-helpers.mjs';

let stack;
let page;

before(async () => {
  stack = await startStack({ tracks: demoTracks(2, 240) });
  page = stack.page;
  await waitForPlayer(page);
  await stopPolling(page);
});
after(() => stack?.stop());

// On the suite's page, or on `on` (a page of its own) when given.
const look = (prefs, on = page) => on.evaluate((p) => applyPreferences(Object.assign({}, savedPreferences, p)), prefs);
const rootVar = (name, on = page) => on.evaluate((n) => getComputedStyle(document.documentElement).getPropertyValue(n).trim().toLowerCase(), name);
const style = (selector, prop, on = page) => on.$eval(selector, (e, p) => getComputedStyle(e)[p], prop);

test('each theme sets its palette', async () => {
  const themes = [
    // [theme, --bg, --line, --theme-tint, body background]
    ['midnight', '#07070b', 'rgba(255, 255, 255, .085)', '#8a6bff', 'rgb(7, 7, 11)'],
    ['oled', '#000000', '#ffffff20', '#d9dbe6', 'rgb(0, 0, 0)'],
    ['warm', '#17100e', '#ffe0bd25', '#ff9e6e', 'rgb(23, 16, 14)'],
    ['ocean', '#05151c', '#a9eaff25', '#3fd3e3', 'rgb(5, 21, 28)'],
  ];
  for (const [theme, bg, line, tint, body] of themes) {
    await look({ theme, accent: 'violet' });
    assert.deepEqual([await rootVar('--bg'), await rootVar('--line'), await rootVar('--theme-tint')], [bg, line, tint], theme);
    assert.equal(await style('body', 'backgroundColor'), body, theme);
    assert.equal(await rootVar('--txt'), '#f8f8fb');
    assert.equal(await rootVar('--muted'), '#858997');
    if (theme === 'oled' || theme === 'ocean') await stack.shot(`core-theme-${theme}`);
  }
  await look({ theme: 'midnight' });
});

test('each accent recolours the fill, the orbs and the bars; the halo keeps its colours', async () => {
  const accents = [
    ['violet', '#9b7aff', '#e374cf', '#99afff', 'rgb(155, 122, 255)'],
    ['pink', '#ee6fae', '#ff9ac2', '#e1a9fb', 'rgb(238, 111, 174)'],
    ['mint', '#67dbb4', '#8ee9cb', '#70d4ec', 'rgb(103, 219, 180)'],
    ['amber', '#efb362', '#f6ce8a', '#e9ab8e', 'rgb(239, 179, 98)'],
  ];
  // The bars stand at half way only while no tick of the clock hands them
  // the real progress: a page whose clock stands still.
  await withTimedPage(stack, async (timed) => {
    await look({ theme: 'midnight' }, timed);
    await timed.evaluate(() => updateMotion(50));
    const halo = await style('.halo', 'backgroundImage', timed);
    const reached = new Set();
    for (const [accent, violet, pink, cyan, violetRgb] of accents) {
      await look({ accent }, timed);
      assert.deepEqual([await rootVar('--violet', timed), await rootVar('--pink', timed), await rootVar('--cyan', timed)], [violet, pink, cyan], accent);
      assert.ok((await style('#fill', 'backgroundImage', timed)).startsWith(`linear-gradient(90deg, ${violetRgb}`), `${accent} fill`);
      assert.ok((await style('.orb1', 'backgroundImage', timed)).includes(violetRgb.slice(4, -1)), `${accent} orb`);
      reached.add(await style('.bar.reached', 'backgroundImage', timed));
      assert.equal(await style('.halo', 'backgroundImage', timed), halo, `${accent}: the halo keeps its colours`);
    }
    assert.equal(reached.size, accents.length, 'every accent colours the reached bars its own way');
    // The reached bars mix tint and accent: another theme, another mix.
    const reachMix = () => timed.$eval('.bar.reached', (b) => getComputedStyle(b).getPropertyValue('--bar-reach-0').trim());
    await look({ theme: 'ocean', accent: 'amber' }, timed);
    const ocean = await reachMix();
    await look({ theme: 'warm', accent: 'amber' }, timed);
    assert.notEqual(await reachMix(), ocean);
    await screenshot(timed, 'core-accent-amber-warm');
  });
});

test('motion levels: orbs and bars at full and gentle; reduced motion stops everything but the closing fade', async () => {
  const levels = [
    // [motion, orb cycle, bar cycle of bar 0, blackout transition]
    ['full', '9s', '0.62s', '0.08s'],
    ['gentle', '3s', '3s', '0.08s'],
    ['off', '0s', '0s', '0.04s'],
  ];
  for (const [motion, orb, bar, fade] of levels) {
    await look({ motion });
    assert.equal(await style('.orb1', 'animationDuration'), orb, `${motion} orbs`);
    assert.equal(await style('.bar', 'animationDuration'), bar, `${motion} bars`);
    assert.equal(await style('.blackout', 'transitionDuration'), fade, `${motion} fade`);
  }
  // Reduced motion: the bars stand at full height, nothing transitions.
  assert.equal(await style('.bar', 'transform'), 'none');
  assert.equal(await style('.fill', 'transitionDuration'), '0s');
  assert.equal(await style('.coverWrap', 'transitionDuration'), '0s');
  // No hearts, no press ring, no tilt.
  const spawned = await page.evaluate(() => { fxLikeBurst(); fxCoverRing(); return document.querySelectorAll('.fx').length; });
  assert.equal(spawned, 0);
  const box = await page.$eval('.coverWrap', (c) => { const r = c.getBoundingClientRect(); return { x: r.left, y: r.top, w: r.width }; });
  await page.mouse.move(box.x + box.w * 0.8, box.y + 20, { steps: 3 });
  // No tilt may start: give it a while to.
  await sleep(100);
  assert.equal(await page.$eval('.coverWrap', (c) => c.classList.contains('tilting')), false);
  await page.mouse.move(2, 790);
  await look({ motion: 'full' });
});

test('the cover tilts towards the pointer: 9° at full, 4° at gentle, back when it leaves', async () => {
  for (const [motion, k] of [['full', 9], ['gentle', 4]]) {
    await look({ motion });
    const box = await page.$eval('.coverWrap', (c) => { const r = c.getBoundingClientRect(); return { x: r.left, y: r.top, w: r.width, h: r.height }; });
    await page.mouse.move(box.x + box.w * 0.9, box.y + box.h * 0.1, { steps: 4 });
    await waitForPage(page, () => document.querySelector('.coverWrap').classList.contains('tilting'));
    const [rx, ry] = await page.$eval('.coverWrap', (c) => [parseFloat(c.style.getPropertyValue('--rx')), parseFloat(c.style.getPropertyValue('--ry'))]);
    assert.ok(Math.abs(ry - 0.8 * k) < 0.3 && Math.abs(rx - 0.8 * k) < 0.3, `${motion}: ${rx}, ${ry}`);
    await page.mouse.move(2, 790);
    await waitForPage(page, () => !document.querySelector('.coverWrap').classList.contains('tilting'));
  }
});

test('the press ring takes the button\'s shape; the like hearts fan out and go', async () => {
  await look({ motion: 'full' });
  // The ring may be gone before we look on a busy machine: note it as it comes.
  await page.evaluate(() => {
    window.__rings = [];
    new MutationObserver((list) => {
      for (const m of list) {
        for (const n of m.addedNodes) {
          if (n.classList && n.classList.contains('fxPress')) window.__rings.push({ radius: getComputedStyle(n).borderTopLeftRadius, w: parseFloat(n.style.width) });
        }
      }
    }).observe(document.body, { childList: true });
  });
  await page.hover('[data-cmd="next"]');
  await page.mouse.down();
  await page.mouse.up();
  await waitForPage(page, () => window.__rings.length > 0);
  const ring = await page.evaluate(() => window.__rings[0]);
  const button = await page.$eval('[data-cmd="next"]', (b) => ({ radius: getComputedStyle(b).borderTopLeftRadius, w: b.getBoundingClientRect().width }));
  assert.equal(ring.radius, button.radius);
  assert.equal(ring.w, button.w);
  const hearts = await page.evaluate(() => {
    fxLikeBurst();
    return Array.from(document.querySelectorAll('.fxHeart')).map((h) => [parseFloat(h.style.getPropertyValue('--dx')), parseFloat(h.style.getPropertyValue('--dy'))]);
  });
  assert.equal(hearts.length, 7);
  for (const [dx, dy] of hearts) {
    const d = Math.hypot(dx, dy);
    assert.ok(dy < 0 && d >= 33.9 && d <= 60.1, `heart at ${dx}, ${dy}`);
  }
  await waitForPage(page, () => document.querySelectorAll('.fx').length === 0, undefined, 5000);
});

test('text sizes, the ambient background and the bar switch', async () => {
  const sizes = [
    // [textSize, card text, card title, kicker, quick title]
    ['normal', '9px', '17px', '10.5px', '10px'],
    ['large', '15px', '18px', '12.5px', '14px'],
  ];
  for (const [textSize, card, title, kicker, quick] of sizes) {
    await look({ textSize });
    assert.deepEqual([
      await style('#aboutCopy', 'fontSize'), await style('#aboutArtist', 'fontSize'),
      await style('.cardKicker', 'fontSize'), await style('.quickTitle', 'fontSize'),
    ], [card, title, kicker, quick], textSize);
  }
  await stack.shot('core-text-large');
  await look({ textSize: 'normal', ambient: false, visualizer: false, showDetails: false });
  assert.equal(await style('.orb1', 'display'), 'none');
  assert.equal(await style('.grid', 'display'), 'none');
  assert.equal(await style('.grain', 'display'), 'none');
  assert.ok((await style('.bg', 'backgroundImage')).startsWith('radial-gradient'), 'the gradient stays');
  assert.equal(await style('#motionVibrance', 'visibility'), 'hidden');
  assert.ok(await page.$eval('#motionVibrance', (m) => m.getBoundingClientRect().height) >= 36, 'the bars keep their space');
  assert.equal(await style('#detailsView', 'visibility'), 'hidden');
  await stack.shot('core-switches-off');
  await look({ ambient: true, visualizer: true, showDetails: true });
});

test('the motion bars follow the progress: 0 %, 100 % and back', async () => {
  // A page of its own whose clock stands still, so that no tick hands the
  // bars the real progress meanwhile.
  await withTimedPage(stack, async (timed) => {
    const bars = () => timed.evaluate(() => {
      const all = Array.from(document.querySelectorAll('#motionBars .bar'));
      return { count: all.length, reached: all.filter((b) => b.classList.contains('reached')).length, current: all.findIndex((b) => b.classList.contains('current')), currents: all.filter((b) => b.classList.contains('current')).length };
    });
    const cases = [
      // [percent, reached, current]
      [0, 0, 0],
      [100, 76, 75],
      [60, 45, 44],
      [30, 22, 21],
      [0.5, 0, 0],
      [2, 1, 0],
    ];
    for (const [percent, reached, current] of cases) {
      await timed.evaluate((p) => updateMotion(p), percent);
      assert.deepEqual(await bars(), { count: 76, reached, current, currents: 1 }, `${percent} %`);
    }
    const heights = await timed.$$eval('#motionBars .bar', (all) => all.map((b) => b.style.getPropertyValue('--h')));
    assert.equal(heights[0], '14px');
    assert.equal(heights[1], '36px');
    assert.ok(heights.every((h) => parseFloat(h) >= 14 && parseFloat(h) <= 47));
  });
});

test('pagehide starts the closing fade once; a second one changes nothing', async () => {
  await page.evaluate(() => window.dispatchEvent(new PageTransitionEvent('pagehide')));
  assert.equal(await page.evaluate(() => document.body.className.split(' ').filter((c) => c === 'closing').length), 1);
  await waitForPage(page, () => getComputedStyle(document.querySelector('.blackout')).opacity === '1');
  assert.equal(await style('.blackout', 'pointerEvents'), 'auto');
  await waitForPage(page, () => getComputedStyle(document.getElementById('appShell')).opacity === '0.18');
  const before = await page.evaluate(() => document.body.className);
  await page.evaluate(() => { window.dispatchEvent(new PageTransitionEvent('pagehide')); triggerBlackout(); });
  assert.equal(await page.evaluate(() => document.body.className), before);
  await stack.shot('core-closing');
});
