// The player card kept in step with the simulated Spotify: controls, seeking,
// volume, cover, details and the status pill, then the position model with
// snapshots handed to the page directly.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';

import { demoTracks, sleep, startStack, svgCover, waitFor, waitForPage, waitForPlayer } from './support/harness.mjs';
import {
  classLog, hasClass, realSnapshot, recordClasses, startPolling, stopPolling, text,
  withTimedPage,
} from './support/page-helpers.mjs';

const LENGTH = 180;
let stack;
let page;

before(async () => {
  stack = await startStack({ tracks: demoTracks(3, LENGTH) });
  page = stack.page;
  await waitForPlayer(page);
});
after(() => stack?.stop());

const requestsTo = (path, since = 0) => stack.requests.filter((r) => r.path === path && r.at >= since);
const waitText = (selector, wanted, timeoutMs = 10000) =>
  waitForPage(page, ([s, w]) => document.querySelector(s).textContent === w, [selector, wanted], timeoutMs);

test('the playing song is on screen: texts, details, pill and its cover', async () => {
  await waitText('#title', 'Test Song 1');
  assert.equal(await text(page, '#artist'), 'Test Artist 1');
  assert.equal(await text(page, '#albumName'), 'Test Album 1');
  assert.equal(await text(page, '#playState'), 'NOW PLAYING');
  assert.equal(await text(page, '#statusMain'), 'SPOTIFY CONNECTED');
  assert.equal(await page.$eval('#spotifyStatus', (b) => b.disabled), true);
  assert.equal(await text(page, '#aboutArtist'), 'Test Artist 1');
  assert.equal(await text(page, '#aboutCopy'),
    'Test Artist 1 is playing now from Test Album 1. Quillmere keeps the player first, then puts track context underneath when you scroll.');
  assert.equal(await text(page, '#lyricsTitle'), 'Test Song 1 — Spotify lyrics');
  assert.equal(await text(page, '#creditAlbum'), 'Test Album 1');
  assert.equal(await text(page, '#duration'), '3:00');
  assert.equal(await hasClass(page, '.player', 'playing'), true);
  // The cover canvas shows the song's picture (a #1d3557 → #2a9d8f gradient).
  await waitForPage(page, () => cover.shown.startsWith('data:image/svg'));
  const mid = await page.evaluate(() => {
    const c = document.getElementById('cover');
    return Array.from(c.getContext('2d').getImageData(c.width / 2, c.height / 2, 1, 1).data);
  });
  const expected = [0x24, 0x69, 0x73];
  for (let i = 0; i < 3; i++) assert.ok(Math.abs(mid[i] - expected[i]) < 30, `cover pixel ${mid} near ${expected}`);
  // The clock moves the timeline between snapshots.
  const first = await page.$eval('#fill', (f) => Number(f.style.getPropertyValue('--p')));
  await waitForPage(page, (was) => Number(document.getElementById('fill').style.getPropertyValue('--p')) > was, first, 5000);
  await stack.shot('core-player-playing');
});

test('next: one command, the old song leaves and the next one enters', async () => {
  const since = Date.now();
  await recordClasses(page, ['#trackCopy', '.coverWrap']);
  await page.click('[data-cmd="next"]');
  await waitText('#title', 'Test Song 2');
  assert.equal(requestsTo('/api/control', since).map((r) => r.search).join(), '?cmd=next');
  assert.equal((await stack.spotify.describe()).index, 1);
  const log = await classLog(page);
  const added = (sel) => log.filter((e) => e.sel === sel).flatMap((e) => e.added);
  assert.ok(added('#trackCopy').includes('leave'), 'track copy left');
  assert.ok(added('#trackCopy').includes('enter'), 'track copy entered');
  assert.ok(added('.coverWrap').includes('ring'), 'cover ring played');
  await waitForPage(page, () => !document.getElementById('trackCopy').classList.contains('enter'));
});

test('play/pause pauses Spotify and the card says so', async () => {
  await page.click('#playBtn');
  await waitText('#playState', 'PAUSED');
  assert.equal((await stack.spotify.describe()).status, 'Paused');
  assert.equal(await hasClass(page, '.player', 'playing'), false);
  await stack.shot('core-player-paused');
  await page.click('#playBtn');
  await waitText('#playState', 'NOW PLAYING');
});

test('dragging on the timeline follows the pointer and seeks once on release', async () => {
  const box = await page.$eval('#timeline', (t) => { const r = t.getBoundingClientRect(); return { x: r.left, y: r.top, w: r.width, h: r.height }; });
  const y = box.y + box.h / 2;
  const since = Date.now();
  await page.mouse.move(box.x + box.w * 0.2, y);
  await page.mouse.down();
  await page.mouse.move(box.x + box.w * 0.35, y, { steps: 3 });
  await page.mouse.move(box.x + box.w * 0.5, y, { steps: 3 });
  assert.equal(await text(page, '#elapsed'), '1:30');
  assert.equal(requestsTo('/api/seek', since).length, 0, 'nothing sent while dragging');
  await page.mouse.up();
  await waitFor(() => requestsTo('/api/seek', since).length === 1, { what: 'the seek request' });
  // The poll that follows a seek comes after everything the release sends.
  const sent = requestsTo('/api/seek', since)[0].at;
  await waitFor(() => requestsTo('/api/state', sent).length > 0, { what: 'the poll after the seek' });
  const seeks = requestsTo('/api/seek', since);
  assert.equal(seeks.length, 1);
  const seconds = Number(new URLSearchParams(seeks[0].search).get('seconds'));
  assert.ok(Math.abs(seconds - LENGTH / 2) < 1, `seek to ${seconds}`);
  const { position } = await stack.spotify.describe();
  assert.ok(position >= 89 && position < 95, `Spotify at ${position}`);
});

test('moving the volume quickly sends one request, and snapshots meanwhile leave the slider alone', async () => {
  const since = Date.now();
  const base = await realSnapshot(page);
  await page.evaluate(async ([snap]) => {
    const slider = document.getElementById('volumeSlider');
    for (const v of [70, 60, 50, 42, 37]) {
      slider.value = String(v);
      slider.dispatchEvent(new Event('input', { bubbles: true }));
      // Quick moves: well inside the 55 ms, even when timers run late.
      await Promise.resolve();
    }
    applyTrack(Object.assign({}, snap, { volume: 0.9 }));
  }, [base]);
  assert.equal(await page.$eval('#volumeSlider', (s) => s.value), '37');
  assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--volume').trim()), '37');
  await waitFor(() => requestsTo('/api/volume', since).length >= 1, { what: 'the volume request' });
  // The poll that follows the volume request comes after any other it sends.
  await waitFor(() => requestsTo('/api/state', requestsTo('/api/volume', since)[0].at).length > 0, { what: 'the poll after the volume' });
  const sent = requestsTo('/api/volume', since);
  assert.equal(sent.length, 1);
  assert.equal(new URLSearchParams(sent[0].search).get('value'), '0.37');
  await waitFor(async () => Math.abs((await stack.spotify.describe()).volume - 0.37) < 1e-6, { what: 'Spotify at 0.37' });
});

test('Spotify closes and comes back: the pill, one launch for two clicks, the dot burst', async () => {
  await stack.spotify.vanish();
  await waitText('#statusMain', 'SPOTIFY NOT CONNECTED');
  assert.equal(await text(page, '#statusHint'), 'OPEN SPOTIFY TO RECONNECT');
  assert.equal(await text(page, '#playState'), 'SPOTIFY NOT CONNECTED');
  const pill = await page.$eval('#spotifyStatus', (b) => ({ disabled: b.disabled, title: b.title, cls: b.className }));
  assert.deepEqual(pill, { disabled: false, title: 'Click to open Spotify', cls: 'status offline' });
  await stack.shot('core-pill-offline');

  const since = Date.now();
  await page.click('#spotifyStatus');
  await page.click('#spotifyStatus');
  await waitFor(() => stack.sandbox.spotifyStarts().length > 0, { what: 'Spotify to be started', timeoutMs: 30000 });
  assert.equal(requestsTo('/api/launch', since).length, 1, 'one launch for two clicks within 6 s');
  assert.equal(stack.sandbox.spotifyStarts().length, 1, 'Spotify started once');

  await recordClasses(page, ['#spotifyStatus']);
  await stack.spotify.comeBack();
  await waitText('#statusMain', 'SPOTIFY CONNECTED');
  assert.equal(await text(page, '#statusHint'), '');
  assert.equal(await page.$eval('#spotifyStatus', (b) => b.disabled), true);
  const bursts = (await classLog(page)).filter((e) => e.added.includes('justOn'));
  assert.equal(bursts.length, 1, 'the dot flashed once');
});

test('with a usable account the pill opens the account menu; a press outside closes it and still acts', async () => {
  await page.evaluate(() => {
    window.quillmereSpotify = { ok: true, connected: true, blocked: '', name: 'Ada Listener', clientId: 'x', redirectUri: '' };
    renderStatusPill();
  });
  assert.equal(await text(page, '#statusMain'), 'SPOTIFY ACCOUNT CONNECTED');
  assert.deepEqual(await page.$eval('#spotifyStatus', (b) => [b.disabled, b.title, ['on', 'account', 'offline'].filter((c) => b.classList.contains(c))]),
    [false, 'Spotify account · click to disconnect', ['on', 'account']]);
  await page.click('#spotifyStatus');
  assert.equal(await page.$eval('#accountMenu', (m) => m.hidden), false);
  assert.equal(await text(page, '#accountMenuName'), 'Ada Listener');
  await waitForPage(page, () => document.activeElement && document.activeElement.id === 'accountDisconnect');
  const place = await page.evaluate(() => {
    const p = document.getElementById('spotifyStatus').getBoundingClientRect();
    const m = document.getElementById('accountMenu').getBoundingClientRect();
    return { top: Math.round(m.top - p.bottom), right: Math.round(m.right - p.right) };
  });
  assert.equal(place.top, 12);
  await stack.shot('core-account-menu');
  // A press on Liked Songs closes the menu and still opens Liked Songs.
  await page.click('#likedSongsBtn');
  assert.equal(await page.$eval('#accountMenu', (m) => m.hidden), true);
  await waitForPage(page, () => document.getElementById('likedView').classList.contains('open'));
  await page.keyboard.press('Escape');
  await waitForPage(page, () => !document.getElementById('likedView').classList.contains('open'));
  // Any other pill state hides the menu.
  await page.click('#spotifyStatus');
  assert.equal(await page.$eval('#accountMenu', (m) => m.hidden), false);
  await page.evaluate(() => { window.quillmereSpotify = { connected: false, blocked: '', name: '' }; renderStatusPill(); });
  assert.equal(await page.$eval('#accountMenu', (m) => m.hidden), true);
  assert.equal(await text(page, '#statusMain'), 'SPOTIFY CONNECTED');
});

test('Disconnect account: one request with an empty JSON body, the menu closes, the person is told', async () => {
  await page.evaluate(() => { window.quillmereSpotify = { connected: true, blocked: '', name: 'Ada' }; renderStatusPill(); });
  await page.click('#spotifyStatus');
  const sent = page.waitForRequest((r) => r.url().endsWith('/api/spotify/disconnect'));
  await page.click('#accountDisconnect');
  const request = await sent;
  assert.equal(request.method(), 'POST');
  assert.equal(request.postData(), '{}');
  assert.equal(request.headers()['content-type'], 'application/json');
  await waitForPage(page, () => document.getElementById('toast').textContent === 'Spotify account disconnected');
  assert.equal(await page.$eval('#accountMenu', (m) => m.hidden), true);
  // The refreshed status (no account linked here) decides the pill.
  await waitForPage(page, () => document.getElementById('statusMain').textContent === 'SPOTIFY CONNECTED');
});

test('an advertisement shows as one, with the default picture at once', async () => {
  await stack.spotify.load([{ title: 'Advertisement', artist: 'Spotify', trackid: '/com/spotify/ad/1', length: 30, art: svgCover('#ff0000', '#00ff00') }]);
  await waitText('#playState', 'ADVERTISEMENT');
  assert.equal(await page.evaluate(() => state.cover), '/icon.png');
  assert.equal(await page.evaluate(() => state.ad), true);
});

test('nothing to play: 0:00 / 0:00, the timeline at 0 and a press on it sends nothing', async () => {
  await stack.spotify.load([{ title: 'Silence', artist: 'Nobody', length: 0 }]);
  await waitText('#title', 'Silence');
  await waitText('#duration', '0:00');
  assert.equal(await text(page, '#elapsed'), '0:00');
  assert.equal(await page.$eval('#fill', (f) => f.style.getPropertyValue('--p')), '0.00000');
  const since = Date.now();
  await page.click('#timeline', { position: { x: 200, y: 3 } });
  // Nothing may be sent: give a seek a while to show up.
  await sleep(500);
  assert.equal(requestsTo('/api/seek', since).length, 0);
});

test('a new song whose artwork comes one snapshot late never shows the default picture', async () => {
  const A = { title: 'Art Now', artist: 'Painter', length: 200, art: svgCover('#112233', '#445566') };
  await stack.spotify.load([A]);
  await waitForPage(page, (a) => state.cover === a, A.art);
  // "One snapshot late" is a count of snapshots: the test hands them to the
  // page itself, or a poll of its own (a loaded machine, a change notice)
  // could bring a second snapshot without artwork first, after which the
  // default picture is right.
  await stopPolling(page);
  try {
    await page.evaluate(() => {
      window.__painted = [];
      const paint = paintCover;
      window.paintCover = (address, force) => { window.__painted.push(address); return paint(address, force); };
    });
    const B = { title: 'Art Later', artist: 'Painter', length: 200 };
    const L = svgCover('#aa0000', '#00aa00');
    await stack.spotify.load([B]);
    await applyRealSnapshot((s) => s.title === B.title);
    assert.equal(await page.evaluate(() => state.title), B.title);
    assert.equal(await page.evaluate(() => state.cover), A.art, 'the old cover stays for one snapshot');
    await stack.spotify.load([{ ...B, art: L }]);
    await applyRealSnapshot((s) => s.title === B.title && !!s.art);
    await waitForPage(page, (l) => state.cover === l, L, 10000);
    const painted = await page.evaluate(() => window.__painted);
    assert.ok(!painted.includes('/icon.png'), `painted ${painted.map((p) => p.slice(0, 30))}`);
  } finally {
    await startPolling(page);
  }
});

// Hands the page the service's next snapshot that `wanted` accepts.
async function applyRealSnapshot(wanted) {
  let snapshot;
  await waitFor(async () => wanted(snapshot = await realSnapshot(page)), { what: 'the snapshot the test hands over' });
  await page.evaluate((s) => applyTrack(s), snapshot);
}

// ---- the position model, with snapshots handed to the page ----

let realBase;
async function modelBase(changes) {
  if (!realBase) realBase = await realSnapshot(page);
  return { ...realBase, running: true, status: 'Playing', artist: 'Tester', ad: false, ...changes };
}

test('the position model: drift, zero guard, pauses and track changes', async () => {
  await stopPolling(page);
  const base = await modelBase({ title: 'Model', duration: 200 });
  const cases = [
    // [name, previous position, reported, snapshot changes, expected position]
    ['3 s ahead jumps', 50, 53, {}, 53],
    ['1 s ahead eases by 0.08 s', 50, 51, {}, 50.08],
    ['1 s behind eases back by 0.08 s', 50, 49, {}, 49.92],
    ['0 while past 2 s keeps the prediction', 50, 0, {}, 50],
    ['0 near the start is an ordinary drift', 1.5, 0, {}, 1.38],
    ['paused takes the report', 50, 47, { status: 'Paused' }, 47],
    ['another track takes the report', 50, 12, { title: 'Other' }, 12],
    ['wrong-kind position counts as 0', 50, 'soon', { status: 'Paused' }, 0],
  ];
  for (const [name, previous, reported, changes, expected] of cases) {
    const got = await page.evaluate(([snap, prev, rep, ch]) => {
      applyTrack(Object.assign({}, snap, { position: prev }));
      state.position = prev;
      state.stamp = performance.now();
      // The prediction must not move while we compare: pretend no time passed.
      const now = state.stamp;
      const changed = state.lastKey !== '' && state.lastKey !== (Object.assign({}, snap, ch).title + '|' + snap.artist);
      const playing = (ch.status || snap.status).toLowerCase() === 'playing';
      syncPosition(rep, now, playing, changed);
      return state.position;
    }, [base, previous, reported, changes]);
    assert.ok(Math.abs(got - expected) < 1e-6, `${name}: ${got} (wanted ${expected})`);
  }
  // The first snapshot after load never swaps the track.
  // The cases above swapped tracks: let their leave phase end first, so only
  // this snapshot can set the class.
  await waitForPage(page, () => !document.getElementById('trackCopy').classList.contains('leave'), undefined, 5000);
  const swapped = await page.evaluate(([snap]) => {
    state.lastKey = '';
    applyTrack(Object.assign({}, snap, { title: 'Fresh start' }));
    return document.getElementById('trackCopy').classList.contains('leave');
  }, [base]);
  assert.equal(swapped, false);
});

test('end of track: two extra polls just after the predicted end, none with 3 s left', async () => {
  const base = await modelBase({ title: 'Ending', duration: 100 });
  await withTimedPage(stack, async (timed) => {
    const cases = [
      // [seconds left, clock steps (ms), polls counted after each step]
      [2.0, [2119, 1, 449, 1, 3000], [0, 1, 1, 2, 2]],
      [3.0, [6000], [0]],
    ];
    for (const [left, steps, expected] of cases) {
      await timed.evaluate(([snap, position]) => {
        window.__polls = 0;
        window.poll = () => { window.__polls++; };
        applyTrack(Object.assign({}, snap, { title: `Ending ${position}`, position }));
      }, [base, 100 - left]);
      const counted = [];
      for (const ms of steps) {
        await timed.clock.runFor(ms);
        counted.push(await timed.evaluate(() => window.__polls));
      }
      assert.deepEqual(counted, expected, `${left} s left: polls after ${steps} ms`);
    }
  });
});

test('the cover keeps a song\'s picture one snapshot when artwork is missing, then the default', async () => {
  const base = await modelBase({ duration: 100 });
  const art = svgCover('#203040', '#405060');
  const steps = [
    // [snapshot changes, expected state.cover ('A': the first art)]
    [{ title: 'One', art }, 'A'],
    [{ title: 'Two', art: '' }, 'A'],
    [{ title: 'Two', art: '' }, '/icon.png'],
    [{ title: 'Three', art: 'javascript:alert(1)' }, '/icon.png'],
    [{ title: 'Four', art }, 'A'],
    [{ title: 'Five', art: 'file:///etc/passwd' }, 'A'],
    [{ title: 'Five', art: 'file:///etc/passwd' }, '/icon.png'],
    [{ title: 'Ad', art, ad: true }, '/icon.png'],
  ];
  for (const [changes, expected] of steps) {
    const cover = await page.evaluate(([snap, ch]) => { applyTrack(Object.assign({}, snap, ch)); return state.cover; }, [base, changes]);
    assert.equal(cover, expected === 'A' ? art : expected, `after ${changes.title}`);
  }
});

test('a jump or a new play state is drawn with its snapshot, not at the clock\'s next tick', async () => {
  const base = await modelBase({ title: 'Drawn at once', duration: 200 });
  await withTimedPage(stack, async (timed) => {
    const cases = [
      // [name, snapshot changes, elapsed text 1 ms later]
      ['a jump in Spotify', { position: 120 }, '2:00'],
      // Within the model's drift, so only the new play state draws it.
      ['paused', { position: 121.3, status: 'Paused' }, '2:01'],
      ['playing again after a jump back', { position: 30 }, '0:30'],
    ];
    await timed.evaluate((snap) => applyTrack(Object.assign({}, snap, { position: 10 })), base);
    await timed.clock.runFor(300);
    for (const [name, changes, shown] of cases) {
      // Between two of the clock's ticks, 74 ms before the next.
      await timed.clock.runFor(125);
      await timed.evaluate(([snap, ch]) => applyTrack(Object.assign({}, snap, ch)), [base, changes]);
      await timed.clock.runFor(1);
      assert.equal(await text(timed, '#elapsed'), shown, name);
      await timed.clock.runFor(300);
    }
  });
});

test('the state requests leave no timing entries behind in a window left open', async () => {
  await startPolling(page);
  const since = Date.now();
  await waitFor(() => requestsTo('/api/state', since).length >= 3, { what: 'three polls' });
  await waitForPage(page, () => !state.pollBusy);
  const kept = await page.evaluate(() => performance.getEntriesByType('resource')
    .filter((e) => e.name.includes('/api/')).map((e) => e.name));
  assert.deepEqual(kept, []);
});
