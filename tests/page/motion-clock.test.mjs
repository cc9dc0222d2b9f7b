// Motion on the page's clock: while a song plays nothing keeps the engine
// drawing between the clock's ticks, the endless effects move on the ticks,
// the ambient motion comes to rest a few seconds after the music stops and
// comes back with it, and reduced motion moves the timeline and the time
// together once a second.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';

import { demoTracks, sleep, startStack, waitForPage, waitForPlayer } from './support/harness.mjs';
import { effectTime, waitForEffectMoved } from './support/page-helpers.mjs';

let stack;
let page;

before(async () => {
  stack = await startStack({ tracks: demoTracks(2, 240) });
  page = stack.page;
  await waitForPlayer(page);
  await waitForPage(page, () => state.playing && state.title === 'Test Song 1', undefined, 15000);
});
after(() => stack?.stop());

const look = (prefs) => page.evaluate((p) => applyPreferences(Object.assign({}, savedPreferences, p)), prefs);

// What runs now and keeps running for more than a second (an endless
// animation, a transition restarted all the time): each makes the engine
// draw every frame it can.
const longRunning = () => page.evaluate(() => document.getAnimations()
  .filter((a) => a.playState === 'running')
  .filter((a) => {
    const t = a.effect.getComputedTiming();
    return !Number.isFinite(t.endTime) || t.endTime - (Number(t.localTime) || 0) > 1000;
  })
  .map((a) => a.animationName || a.transitionProperty || 'animation'));

// Every running animation or transition, sampled over `ms`, named with its
// element. A jump of the playhead that a snapshot brought glides as a seek
// does (a loaded machine answers polls late enough for one); that glide is
// the timeline's own short animation, not motion between the ticks.
async function runningOver(ms) {
  const seen = new Set();
  for (let waited = 0; waited < ms; waited += 150) {
    for (const name of await page.evaluate(() => document.getAnimations()
      .filter((a) => a.playState === 'running')
      .filter((a) => !(a.effect.target && a.effect.target.closest('.seekJump')))
      .map((a) => `${a.animationName || a.transitionProperty || 'animation'} on ${a.effect.target && (a.effect.target.id || a.effect.target.className)}`))) seen.add(name);
    await sleep(150);
  }
  return [...seen];
}

const effectTimes = async () => ({
  beat: await effectTime(page, '#motionBars', 'barPulse'),
  drift: await effectTime(page, '.bg', 'orbDrift'),
  breath: await effectTime(page, '.halo', 'haloBreath'),
  ...(await page.evaluate(() => ({
    orb: getComputedStyle(document.querySelector('.orb1')).transform,
    bar: getComputedStyle(document.querySelector('.bar')).transform,
    halo: getComputedStyle(document.querySelector('.halo')).opacity,
    // A changed custom property repaints its element and all it holds.
    written: ['#motionBars', '.bg', '.halo', '.sheen', '#upNext']
      .filter((sel) => [...document.querySelector(sel).style].some((name) => name.startsWith('--fx'))),
  }))),
});

test('while a song plays, at every motion level, nothing animates between the clock\'s ticks', async () => {
  for (const motion of ['full', 'gentle', 'off']) {
    await look({ motion });
    await waitForPage(page, () => state.playing);
    // Starting to play grows the halo and lifts the cover once (half a
    // second); the ticks come after. A transition the clock restarts would
    // still show in the sampling below.
    await waitForPage(page, () => document.getAnimations().every((a) => a.playState !== 'running'
      || !Number.isFinite(a.effect.getComputedTiming().endTime)), undefined, 5000);
    assert.deepEqual(await runningOver(2000), [], `${motion}: running animations or transitions`);
    assert.deepEqual(await longRunning(), [], motion);
  }
  await look({ motion: 'full' });
});

test('the endless effects move on the clock while the music plays, each drawn from its own keyframes', async () => {
  await look({ motion: 'full' });
  await stack.spotify.play();
  await waitForPage(page, () => state.playing);
  await sleep(600);
  const first = await effectTimes();
  await sleep(1300);
  const later = await effectTimes();
  for (const key of ['beat', 'drift', 'breath', 'orb', 'bar']) {
    assert.notEqual(later[key], first[key], `${key} moved`);
  }
  // The clock moved the animations themselves, only forwards.
  assert.ok(later.beat > first.beat, `beat ${first.beat} -> ${later.beat}`);
  assert.ok(later.drift > first.drift, `drift ${first.drift} -> ${later.drift}`);
  assert.deepEqual(later.written, [], 'effect times written as custom properties');
});

test('paused: the bars stop at once, the ambient motion comes to rest within a few seconds and comes back with the music', async () => {
  await look({ motion: 'full' });
  await stack.spotify.play();
  await waitForPage(page, () => state.playing);
  await stack.spotify.pause();
  await waitForPage(page, () => !state.playing, undefined, 5000);
  const beat = (await effectTimes()).beat;
  // Rests within a few seconds; then nothing changes at all.
  await sleep(5000);
  const rest = await effectTimes();
  await sleep(1500);
  assert.deepEqual(await effectTimes(), rest, 'a paused player draws nothing');
  assert.equal(rest.beat, beat, 'the bars stopped with the music');
  assert.deepEqual(await runningOver(1000), []);
  await stack.spotify.play();
  await waitForPage(page, () => state.playing, undefined, 5000);
  await waitForEffectMoved(page, '.bg', 'orbDrift', rest.drift, 3000);
  await waitForEffectMoved(page, '#motionBars', 'barPulse', rest.beat, 3000);
});

test('reduced motion: the timeline and the time move together, once a second; no effect time is written', async () => {
  await look({ motion: 'off' });
  await stack.spotify.play();
  await waitForPage(page, () => state.playing);
  await sleep(1200);
  const effects = await effectTimes();
  const writes = await page.evaluate(() => new Promise((resolve) => {
    const seen = [];
    const fill = document.getElementById('fill');
    const elapsed = document.getElementById('elapsed');
    const note = (what) => seen.push({ what, at: performance.now() });
    const watch = [
      new MutationObserver(() => note('fill')),
      new MutationObserver(() => note('time')),
    ];
    watch[0].observe(fill, { attributes: true, attributeFilter: ['style'] });
    watch[1].observe(elapsed, { childList: true, characterData: true, subtree: true });
    setTimeout(() => { watch.forEach((w) => w.disconnect()); resolve(seen); }, 3600);
  }));
  const fills = writes.filter((w) => w.what === 'fill');
  const times = writes.filter((w) => w.what === 'time');
  assert.ok(fills.length >= 2 && fills.length <= 5, `${fills.length} timeline writes in 3.6 s`);
  // Each timeline write came with a new time on the same tick.
  for (const f of fills) {
    assert.ok(times.some((t) => Math.abs(t.at - f.at) < 5), `timeline written at ${f.at} without the time`);
  }
  // Reduced motion has no endless effects to move.
  assert.deepEqual([effects.beat, effects.drift, effects.breath], [null, null, null]);
  const now = await effectTimes();
  assert.deepEqual([now.beat, now.drift, now.breath], [null, null, null]);
  await look({ motion: 'full' });
});
