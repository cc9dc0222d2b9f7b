// Faults a person met by using the player: the up-next popup over a new long
// title, a seek Spotify refused or never answered, a settings save that never
// answers, and replies that arrive out of order (the account status, a second
// failed search). Slow, refusing and silent replies come from stand-ins put in
// front of the service with the browser's request routing.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { startStack, svgCover, waitFor, waitForPage, waitForPlayer } from './support/harness.mjs';
import { watchToasts } from './support/page-helpers.mjs';
import { openSettingsView, waitForToast } from './settings-support.mjs';

function track(id, title, length, artist = 'Fault Artist') {
  return {
    title, artist, album: 'Fault Album', art: svgCover('#203a43', '#2c5364'),
    url: `https://open.spotify.com/track/${id}`, trackid: `/com/spotify/track/${id}`, length,
  };
}

const at = (pathname) => (url) => url.pathname === pathname;
const STATE = at('/api/state');
const SEEK = at('/api/seek');
const PREFERENCES = at('/api/preferences');
const STATUS = at('/api/spotify/status');
const DISCONNECT = at('/api/spotify/disconnect');
const SEARCH = at('/api/search');

const json = (body) => ({ status: 200, contentType: 'application/json', body: JSON.stringify(body) });

// A reply held back until release() is called (or never).
function held() {
  let release;
  const gate = new Promise((resolve) => { release = resolve; });
  return { gate, release };
}

// The clock text m:ss in seconds.
function seconds(text) {
  const [m, s] = text.split(':').map(Number);
  return m * 60 + s;
}

describe('faults found by using the player', () => {
  let stack;
  let page;

  before(async () => {
    stack = await startStack({ tracks: [track('first', 'First Song', 200)], viewport: { width: 1280, height: 800 } });
    page = stack.page;
    await waitForPlayer(page);
    await waitForPage(page, () => state.title === 'First Song' && state.playing);
    await watchToasts(page);
  });
  after(() => stack?.stop());

  // Drags the timeline from `from` to `to` (fractions of its width) with the
  // mouse; resolves to what the clock read when the drag began and when.
  async function drag(from, to) {
    const box = await page.$eval('#timeline', (t) => {
      const r = t.getBoundingClientRect();
      return { x: r.left, y: r.top + r.height / 2, w: r.width };
    });
    const began = { at: Date.now(), elapsed: seconds(await page.textContent('#elapsed')) };
    await page.mouse.move(box.x + box.w * from, box.y);
    await page.mouse.down();
    await page.mouse.move(box.x + box.w * ((from + to) / 2), box.y, { steps: 4 });
    await page.mouse.move(box.x + box.w * to, box.y, { steps: 4 });
    await page.mouse.up();
    return began;
  }

  // The state route held: no snapshot may put the timeline right for us.
  async function holdSnapshots() {
    const hold = held();
    await page.route(STATE, async (route) => {
      await hold.gate;
      await route.continue().catch(() => {});
    });
    return async () => {
      await page.unroute(STATE);
      hold.release();
    };
  }

  const seekCases = [
    ['refuses the seek', (route) => route.fulfill(json({ ok: false, message: 'Spotify control failed' })), 'Spotify control failed'],
    ['never answers the seek', () => {}, 'Seek failed'],
  ];
  for (const [name, answer, message] of seekCases) {
    test(`a service that ${name}: the timeline goes back to where Spotify is`, async () => {
      await stack.spotify.setPosition(40);
      await stack.spotify.play();
      await waitForPage(page, () => state.playing && Math.abs(state.position - 40) < 3);
      const release = await holdSnapshots();
      try {
        await page.route(SEEK, answer);
        const toasts = await page.evaluate(() => window.__toasts.length);
        const began = await drag(0.2, 0.9);
        // Right after the release the clock shows the target (about 3:00).
        await waitForPage(page, (n) => window.__toasts.length > n, toasts, 20000);
        assert.equal(await page.evaluate((n) => window.__toasts[n], toasts), message);
        const shown = seconds(await page.textContent('#elapsed'));
        const expected = began.elapsed + (Date.now() - began.at) / 1000;
        assert.ok(Math.abs(shown - expected) <= 2,
          `the clock reads ${shown} s right after the failure; Spotify is at about ${expected.toFixed(1)} s`);
        const bar = await page.evaluate(() => parseFloat(getComputedStyle(document.getElementById('timeline')).getPropertyValue('--progress')) / 100);
        assert.ok(Math.abs(bar - expected / 200) < 0.03, `the bar stands at ${bar}, not at the target`);
      } finally {
        await page.unroute(SEEK);
        await release();
      }
    });
  }

  test('a settings save that never answers gives up after 15 s and gives the controls back', async () => {
    const saves = [];
    await page.route(PREFERENCES, (route) => {
      if (route.request().method() !== 'POST') return route.continue();
      saves.push(Date.now());
      return undefined; // never answered
    });
    try {
      await openSettingsView(page);
      await page.selectOption('#pref-theme', 'ocean');
      await page.click('#savePreferences');
      await waitForPage(page, () => document.getElementById('savePreferences').disabled);
      await waitForPage(page, () => !document.getElementById('savePreferences').disabled, undefined, 25000);
      const took = Date.now() - saves[0];
      assert.ok(took >= 14000 && took < 20000, `gave up after ${took} ms`);
      assert.equal(await page.textContent('#preferencesStatus'),
        'Could not save. The service did not answer. Your choices are still here; try again.');
      assert.equal(await page.inputValue('#pref-theme'), 'ocean', 'the choice is still there');
      assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'ocean');
      // The keyboard works again: Tab moves, Escape closes (and drops the preview).
      const before = await page.evaluate(() => document.activeElement && document.activeElement.id);
      await page.keyboard.press('Tab');
      assert.notEqual(await page.evaluate(() => document.activeElement && document.activeElement.id), before);
      await page.keyboard.press('Escape');
      await waitForPage(page, () => document.getElementById('settingsView').hidden);
      assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'midnight');
      assert.equal(saves.length, 1);
    } finally {
      await page.unroute(PREFERENCES);
    }
  });

  test('the account status: an older reply landing after a newer one changes nothing', async () => {
    const connected = { ok: true, clientId: 'a1b2c3', connected: true, name: 'Old Listener', blocked: '', redirectUri: '' };
    const signedOut = { ok: true, clientId: 'a1b2c3', connected: false, name: '', blocked: '', redirectUri: '' };
    let answer = connected;
    let slow = null;
    let slowTaken = false;
    await page.route(STATUS, async (route) => {
      if (slow) {
        // The older request, answered with the account as it was then.
        const wait = slow;
        slow = null;
        slowTaken = true;
        await wait.gate;
        return route.fulfill(json(connected));
      }
      return route.fulfill(json(answer));
    });
    await page.route(DISCONNECT, (route) => route.fulfill(json({ ok: true, message: '' })));
    try {
      await page.evaluate(() => refreshSpotifyStatus());
      await waitForPage(page, () => document.getElementById('statusMain').textContent === 'SPOTIFY ACCOUNT CONNECTED');
      // An account refresh already on its way (the start's, a sign-in wait's)
      // is answered slowly.
      const late = held();
      slow = late;
      const first = page.evaluate(() => refreshSpotifyStatus());
      await waitFor(() => slowTaken, { what: 'the slow status request' });
      // The person disconnects meanwhile; that refresh is answered at once.
      answer = signedOut;
      await page.click('#spotifyStatus');
      await page.click('#accountDisconnect');
      await waitForToast(page, 'Spotify account disconnected');
      assert.equal(await page.textContent('#statusMain'), 'SPOTIFY CONNECTED');
      late.release();
      await first;
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
      assert.equal(await page.textContent('#statusMain'), 'SPOTIFY CONNECTED', 'the older reply was dropped');
      assert.equal(await page.evaluate(() => window.quillmereSpotify.connected), false);
    } finally {
      await page.unroute(STATUS);
      await page.unroute(DISCONNECT);
      await page.evaluate(() => refreshSpotifyStatus());
    }
  });

  test('a second, failed search of the same words: the list asks again, not the first search\'s results', async () => {
    const asked = [];
    let mode = 'slow';
    await page.route(SEARCH, async (route) => {
      asked.push(mode);
      if (mode === 'slow') {
        await new Promise((r) => setTimeout(r, 1200));
        return route.fulfill(json({ results: [{ title: 'Old Result', artist: 'First Search', album: '', art: '' }], source: 'Music catalogue' }));
      }
      if (mode === 'fail') return route.abort('connectionrefused');
      return route.fulfill(json({ results: [{ title: 'Fresh Result', artist: 'Second Look', album: '', art: '' }], source: 'Music catalogue' }));
    });
    try {
      await page.fill('#searchInput', 'lanterns');
      await page.press('#searchInput', 'Enter');
      await waitForPage(page, () => document.getElementById('searchHint').textContent.startsWith('1 matches'));
      mode = 'fail';
      await page.press('#searchInput', 'Enter');
      await waitForPage(page, () => document.getElementById('searchHint').textContent === 'Search failed');
      mode = 'fast';
      await page.click('#results .spotifySearchCard');
      await waitForPage(page, () => document.getElementById('searchListView').classList.contains('open'));
      await waitForPage(page, () => document.getElementById('searchListSub').textContent !== 'Searching…');
      assert.deepEqual(await page.$$eval('#searchList .searchRow strong', (els) => els.map((e) => e.textContent)), ['Fresh Result']);
      assert.deepEqual(asked, ['slow', 'fail', 'fast']);
    } finally {
      await page.unroute(SEARCH);
      await page.keyboard.press('Escape');
      await page.fill('#searchInput', '');
      await page.press('#searchInput', 'Enter');
    }
  });

  test('the up-next reveal of a long title in a narrow window: no frame with the title under the card', async () => {
    await page.setViewportSize({ width: 900, height: 700 });
    const short = track('brief', 'Brief', 30, 'Short Artist');
    // A title that stays on one line (so the track copy keeps its size) yet
    // runs far under the card's corner: measured in the page's own type.
    const title = await page.evaluate(() => {
      const heading = document.getElementById('title');
      const probe = heading.cloneNode(false);
      probe.removeAttribute('id');
      probe.style.cssText = 'position:absolute;visibility:hidden;display:inline-block;white-space:nowrap;max-width:none;width:auto';
      heading.parentNode.append(probe);
      const player = document.querySelector('.player').getBoundingClientRect();
      const reach = player.right - 16 - 292 - heading.getBoundingClientRect().left;
      const words = ['Nights', 'Over', 'The', 'Harbour', 'Lights', 'And', 'Long', 'Roads', 'Home', 'Again', 'Slowly', 'Tonight', 'Forever'];
      let text = 'Longer';
      let best = '';
      for (const word of words) {
        text += ' ' + word;
        probe.textContent = text;
        if (probe.offsetWidth >= heading.clientWidth - 8) break;
        if (probe.offsetWidth > reach + 60) best = text;
      }
      probe.remove();
      return best;
    });
    assert.ok(title, 'a one-line title that reaches under the card');
    const long = track('longer', title, 240, 'Next Artist');
    await stack.spotify.load([short, long]);
    await stack.spotify.setPosition(30 - 4);
    await stack.spotify.play();
    await waitForPage(page, () => upNext.phase === 1, undefined, 20000);
    // Every frame until the reveal has settled: the layout boxes of the
    // title's and the artist's text (without the copy's entry slide) against
    // the card's placed box.
    const frames = await page.evaluate(() => new Promise((resolve) => {
      const seen = [];
      const range = document.createRange();
      const card = upNext.el.querySelector('.upNextCard');
      const copy = document.getElementById('trackCopy');
      let revealAt = 0;
      function sample() {
        if (upNext.phase !== 0 && !upNext.el.hidden) {
          const left = parseFloat(upNext.el.style.left) + card.offsetLeft;
          const top = parseFloat(upNext.el.style.top) + card.offsetTop;
          const box = { left, top, right: left + card.offsetWidth, bottom: top + card.offsetHeight };
          const shift = new DOMMatrixReadOnly(getComputedStyle(copy).transform === 'none' ? undefined : getComputedStyle(copy).transform);
          for (const id of ['title', 'artist']) {
            range.selectNodeContents(document.getElementById(id));
            for (const r of range.getClientRects()) {
              const l = r.left - shift.e;
              const rt = r.right - shift.e;
              const t = r.top - shift.f;
              const b = r.bottom - shift.f;
              if (r.width > 0 && l < box.right && rt > box.left && t < box.bottom && b > box.top) {
                seen.push({ id, phase: upNext.phase, text: document.getElementById(id).textContent, over: Math.round(Math.min(rt, box.right) - Math.max(l, box.left)) });
              }
            }
          }
        }
        if (upNext.phase === 2 && !revealAt) revealAt = performance.now();
        if (revealAt && performance.now() - revealAt > 1500) resolve({ seen, revealed: true, title: document.getElementById('title').textContent });
        else requestAnimationFrame(sample);
      }
      requestAnimationFrame(sample);
      setTimeout(() => resolve({ seen, revealed: false }), 20000);
    }));
    assert.equal(frames.revealed, true, 'the reveal came');
    assert.equal(frames.title, long.title);
    assert.deepEqual(frames.seen.slice(0, 3), [], `${frames.seen.length} frames with text under the card`);
    await page.evaluate(() => upNextHide());
    await page.setViewportSize({ width: 1280, height: 800 });
  });
});
