// Bad input: a service that answers garbage, slowly or not at all, and texts
// that are markup, very long or right-to-left. The page keeps its last state
// and stays alive.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';

import { demoTracks, sleep, startStack, waitFor, waitForPage, waitForPlayer } from './support/harness.mjs';
import { startPolling, stopPolling, text } from './support/page-helpers.mjs';

let stack;
let page;
const errors = [];

before(async () => {
  stack = await startStack({ tracks: demoTracks(1, 200), open: false });
  page = stack.page;
  page.on('pageerror', (err) => errors.push(String(err)));
  await stack.open();
  await waitForPlayer(page);
  await waitForPage(page, () => state.title === 'Test Song 1');
});
after(() => stack?.stop());

const pollOnce = async () => {
  await page.evaluate(() => poll());
  await waitForPage(page, () => !state.pollBusy);
};

test('markup, very long and right-to-left titles show as plain text', async () => {
  const markup = '<img src=x onerror="window.__owned=1">';
  await stack.spotify.load([{ title: markup, artist: '<b>bold</b>', album: 'A & B', length: 200 }]);
  await waitForPage(page, (t) => state.title === t, markup);
  await waitForPage(page, (t) => document.getElementById('title').textContent === t, markup, 5000);
  assert.equal(await text(page, '#artist'), '<b>bold</b>');
  assert.equal(await page.$$eval('#appShell img, #appShell b', (n) => n.length), 0);
  assert.equal(await page.evaluate(() => window.__owned), undefined);

  const long = 'An Extremely Long Title '.repeat(14).trim();
  const rtl = 'أغنية عن البحر والليل الطويل';
  await stack.spotify.load([{ title: long, artist: rtl, album: 'עברית', length: 200 }]);
  await waitForPage(page, (t) => state.title === t, long);
  await waitForPage(page, (t) => document.getElementById('title').textContent === t, long, 5000);
  const title = await page.$eval('#title', (t) => ({ h: t.getBoundingClientRect().height, line: parseFloat(getComputedStyle(t).lineHeight) }));
  assert.ok(title.h <= title.line * 2 + 1, `the title stays within two lines (${title.h})`);
  assert.equal(await page.$eval('#artist', (a) => getComputedStyle(a).direction), 'rtl');
  assert.equal(await page.evaluate(() => document.scrollingElement.scrollHeight <= innerHeight), true, 'nothing grew past the window');
  await stack.shot('core-long-rtl');
});

test('garbage from the state route: the last state stays or the members are read safely', async () => {
  await stopPolling(page);
  const before = await page.evaluate(() => [state.title, document.getElementById('title').textContent]);
  const cases = [
    // [reply body, expected title on screen (null: unchanged), running]
    ['not json at all', null],
    ['[]', null],
    ['null', null],
    ['"text"', null],
    ['{"running":"yes","status":7,"title":5,"artist":null,"position":"x","duration":-3,"volume":"loud","art":{"a":1},"lyrics":[1]}', '5', false],
    ['{}', 'Ready when you are', false],
  ];
  let body = '';
  const garbage = (route) => route.fulfill({ status: 200, contentType: 'application/json', body });
  await page.route('**/api/state', garbage);
  for (const [reply, shown, running] of cases) {
    body = reply;
    await pollOnce();
    if (shown === null) {
      // Nothing may change: give a track swap (90 ms) the time to show one.
      await sleep(150);
      assert.deepEqual(await page.evaluate(() => [state.title, document.getElementById('title').textContent]), before, reply);
    } else {
      await waitForPage(page, (t) => document.getElementById('title').textContent === t, shown, 5000);
      assert.equal(await page.evaluate(() => state.running), running, reply);
      // The times are drawn at the clock's next tick, a quarter second at most.
      await waitForPage(page, () => document.getElementById('duration').textContent === '0:00', undefined, 5000)
        .catch(() => {});
      assert.equal(await text(page, '#duration'), '0:00', reply);
      assert.equal(await text(page, '#playState'), 'SPOTIFY NOT CONNECTED', reply);
    }
  }
  await page.unroute('**/api/state', garbage);
  assert.deepEqual(errors, []);
  await startPolling(page);
  await pollOnce();
  await waitForPage(page, () => state.running);
});

test('a slow service (5 s): one request at a time, the page answers meanwhile, the reply still lands', async () => {
  // The page's own poll keeps running, so only a request asked while another
  // is in flight is a fault; once the late reply has landed, the next poll
  // may ask again (answered at once).
  let asked = 0;
  let inFlight = false;
  let askedInFlight = 0;
  const reply = JSON.stringify({ running: true, status: 'Paused', title: 'Late Reply', artist: 'Slow', duration: 60, position: 10 });
  const slow = async (route) => {
    asked += 1;
    if (inFlight) askedInFlight += 1;
    const late = asked === 1 || inFlight;
    inFlight = true;
    // The stand-in of a slow service: it answers 5 s late.
    if (late) await sleep(5000);
    await route.fulfill({ status: 200, contentType: 'application/json', body: reply });
    inFlight = false;
  };
  await page.route('**/api/state', slow);
  try {
    const started = Date.now();
    await page.evaluate(() => { poll(); poll(); poll(); });
    const t0 = Date.now();
    await page.evaluate(() => toast('still here'));
    assert.ok(Date.now() - t0 < 2000, 'the page answers while the request waits');
    await waitForPage(page, () => document.getElementById('title').textContent === 'Late Reply', undefined, 15000);
    assert.ok(Date.now() - started >= 4900);
    assert.ok(asked >= 1);
    assert.equal(askedInFlight, 0, 'polls met the request in flight and were dropped');
  } finally {
    await page.unroute('**/api/state', slow);
  }
});

test('a foreign page cannot show the player in a frame', async () => {
  const context = await stack.browser.newContext();
  try {
    const foreign = await context.newPage();
    // The same page with both framing headers taken off: proves that a frame
    // of it would load here, so the refusal below comes from the headers.
    const unguarded = `${stack.address}?unguarded`;
    await context.route((url) => url.href === unguarded, async (route) => {
      const reply = await route.fetch();
      const headers = reply.headers();
      assert.equal(headers['content-security-policy'], "frame-ancestors 'none'");
      assert.equal(headers['x-frame-options'], 'DENY');
      delete headers['content-security-policy'];
      delete headers['x-frame-options'];
      await route.fulfill({ response: reply, headers });
    });
    await context.route((url) => url.hostname === 'foreign.test', (route) => route.fulfill({
      status: 200,
      contentType: 'text/html',
      body: `<!DOCTYPE html><iframe id="guarded" src="${stack.address}"></iframe>`
        + `<iframe id="unguarded" src="${unguarded}"></iframe>`,
    }));
    await foreign.goto('http://foreign.test/', { waitUntil: 'domcontentloaded' });
    const urlOf = async (id) => (await (await foreign.$(`#${id}`)).contentFrame()).url();
    await waitFor(async () => (await urlOf('unguarded')) === unguarded, { what: 'the unguarded frame loads' });
    await waitFor(async () => (await urlOf('guarded')).startsWith('chrome-error:'), { what: 'the guarded frame is refused' });
    const guarded = await (await foreign.$('#guarded')).contentFrame();
    assert.equal(await guarded.$('#appShell'), null, 'no control of the player inside the frame');
  } finally {
    await context.close();
  }
});

test('a service that is gone: the last state stays, commands say so, the page lives', async () => {
  await pollOnce();
  // The title on screen changes only after the track swap's delay: wait for
  // it too, so nothing but a poll could change it from here on.
  await waitForPage(page, () => state.title === 'An Extremely Long Title '.repeat(14).trim()
    && document.getElementById('title').textContent === state.title);
  await stack.server.stop();
  const shown = await text(page, '#title');
  await pollOnce();
  assert.equal(await text(page, '#title'), shown);
  await page.click('[data-cmd="next"]');
  await waitForPage(page, () => document.getElementById('toast').classList.contains('show'));
  assert.equal(await text(page, '#toast'), 'Could not reach Spotify');
  // Still there for the person: the search field takes what is typed.
  await page.fill('#searchInput', 'still alive');
  assert.equal(await page.inputValue('#searchInput'), 'still alive');
  assert.deepEqual(errors, []);
});
