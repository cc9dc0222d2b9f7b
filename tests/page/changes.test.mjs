// Spotify's change notices in the page: a notice brings a snapshot at once,
// one that arrives during a snapshot brings exactly one more right after it,
// and a broken or missing stream leaves the poll to carry on alone while the
// page tries again later and later.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';

import { demoTracks, startStack, waitFor, waitForPage, waitForPlayer } from './support/harness.mjs';
import { text } from './support/page-helpers.mjs';

let stack;
let page;

before(async () => {
  stack = await startStack({ tracks: demoTracks(3, 180), paused: true });
  page = stack.page;
  await waitForPlayer(page);
  await waitForPage(page, () => changes.stream !== null && changes.stream.readyState === EventSource.OPEN);
});
after(() => stack?.stop());

const requestsTo = (path, since) => stack.requests.filter((r) => r.path === path && r.at >= since);

// Without its timer the page asks for the state only when something else
// makes it: here, the notices.
const stopTimer = () => page.evaluate(() => clearInterval(boot.pollTimer));
const startTimer = () => page.evaluate(() => { boot.pollTimer = setInterval(poll, 1200); });

// Counts the notices the page receives, beside its own listener.
const countNotices = () => page.evaluate(() => {
  window.noticesSeen = 0;
  changes.stream.addEventListener('change', () => { window.noticesSeen += 1; });
});
const noticesSeen = (n) => waitForPage(page, (wanted) => window.noticesSeen >= wanted, n);

const settled = () => waitForPage(page, () => !state.pollBusy && !player.pollAgain);

test('a change in Spotify reaches the page at once, without the timer', async (t) => {
  await stopTimer();
  t.after(startTimer);
  await settled();
  const cases = [
    { what: 'a new song', change: () => stack.spotify.next(), shown: ['#title', 'Test Song 2'] },
    { what: 'play', change: () => stack.spotify.play(), shown: ['#playState', 'NOW PLAYING'] },
    { what: 'pause', change: () => stack.spotify.pause(), shown: ['#playState', 'PAUSED'] },
    { what: 'a jump in Spotify', change: () => stack.spotify.call('Jump', 'x', 125_000_000), shown: ['#elapsed', '2:05'] },
  ];
  for (const c of cases) {
    const since = Date.now();
    await c.change();
    await waitFor(() => requestsTo('/api/state', since).length > 0, { what: `a snapshot after ${c.what}` });
    await waitForPage(page, ([s, w]) => document.querySelector(s).textContent === w, c.shown);
    assert.equal(await text(page, c.shown[0]), c.shown[1], c.what);
    await settled();
  }
});

test('notices during a snapshot bring exactly one more, right after it', async (t) => {
  await stopTimer();
  t.after(startTimer);
  await settled();
  await countNotices();
  const held = [];
  // Only the first is held.
  await page.route('**/api/state', (route) => {
    if (held.length === 0) held.push(route);
    else route.continue();
  });
  t.after(() => page.unroute('**/api/state'));

  const since = Date.now();
  await page.evaluate(() => { poll(); });
  await waitFor(() => held.length === 1, { what: 'the snapshot to be held' });
  // Three separate notices while it is under way.
  for (let n = 1; n <= 3; n += 1) {
    await stack.spotify.call('Jump', 'x', n * 10_000_000);
    await noticesSeen(n);
  }
  assert.equal(await page.evaluate(() => player.pollAgain), true);
  assert.equal(requestsTo('/api/state', since).length, 1, 'nothing asked while the snapshot is under way');

  await held[0].continue();
  await waitFor(() => requestsTo('/api/state', since).length >= 2, { what: 'the one more snapshot' });
  await settled();
  assert.equal(requestsTo('/api/state', since).length, 2);
  // It brought the last jump.
  await waitForPage(page, () => document.getElementById('elapsed').textContent === '0:30');
});

test('a refused or broken stream is tried again later and later while the poll goes on', async (t) => {
  const breaks = [
    { what: 'refused', act: (route) => route.fulfill({ status: 404, contentType: 'text/plain', body: 'Not found\n' }) },
    { what: 'broken', act: (route) => route.abort('connectionreset') },
  ];
  for (const b of breaks) {
    await page.route('**/api/events', b.act);
    const since = Date.now();
    // The open stream breaks, as a lost connection makes it.
    await page.evaluate(() => changes.stream.dispatchEvent(new Event('error')));
    await waitFor(() => requestsTo('/api/events', since).length >= 3,
      { what: `three tries at a ${b.what} stream`, timeoutMs: 20000, stepMs: 50 });
    const tries = requestsTo('/api/events', since).map((r) => r.at);
    // Timers never fire early: each wait is at least double the one before
    // (1 s, then 2 s), however slow the machine.
    const waits = tries.slice(1).map((at, i) => at - tries[i]);
    waits.slice(0, 2).forEach((ms, i) => assert.ok(ms >= 0.9 * 1000 * 2 ** i, `${b.what}: wait ${i} was ${ms} ms`));
    const polls = requestsTo('/api/state', tries[0]).filter((r) => r.at <= tries[2]).length;
    assert.ok(polls >= 2, `${b.what}: ${polls} polls meanwhile`);
    await page.unroute('**/api/events');
    // The next try (4 s on) opens it; a delivered notice starts the waits
    // over.
    await waitForPage(page, () => changes.stream !== null && changes.stream.readyState === EventSource.OPEN, undefined, 30000);
    await countNotices();
    await stack.spotify.call('Jump', 'x', 50_000_000);
    await noticesSeen(1);
    assert.equal(await page.evaluate(() => changes.retryMs), 1000, b.what);
  }
});

test('without EventSource the page polls as before and asks for no stream', async () => {
  const other = await stack.newPage({ init: () => { delete window.EventSource; } });
  try {
    await waitForPlayer(other);
    await stack.spotify.next();
    const title = (await stack.spotify.describe()).title;
    await waitForPage(other, (w) => document.getElementById('title').textContent === w, title);
    assert.equal(await other.evaluate(() => changes.stream), null);
  } finally {
    await other.context().close();
  }
});
