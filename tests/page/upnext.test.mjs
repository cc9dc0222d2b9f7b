// The up-next popup, driven by fake-spotify's real playback: when it shows,
// its countdown, pause, the reveal of the next song, dismissal, the setting,
// the compact form beside a long title, toasts kept off it, and the next
// song named from the account's queue (a local stand-in of Spotify's Web API).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { svgCover, waitFor, waitForPage } from './support/harness.mjs';
import { effectTime, waitForEffectMoved } from './support/page-helpers.mjs';
import { CLIENT_ID, pageReady, spotifyTrack, startOfflineStack } from './search-spotify-web.mjs';

function track(id, title, length, artist = 'Popup Artist') {
  return {
    title, artist, album: 'Popup Album', art: svgCover('#203a43', '#2c5364'),
    url: `https://open.spotify.com/track/${id}`, trackid: `/com/spotify/track/${id}`, length,
  };
}

const FOLLOWER = track('follow', 'Revealed Song', 240, 'Reveal Artist');

describe('up-next popup', () => {
  let stack;
  let page;

  // Loads `first` then FOLLOWER, paused at `left` seconds before the end of
  // `first`, and waits until the page has taken the position over.
  async function cue(first, left) {
    await stack.spotify.load([first, FOLLOWER]);
    await stack.spotify.pause();
    await stack.spotify.setPosition(first.length - left);
    await waitForPage(page, ([t, p]) => state.title === t && !state.playing && Math.abs(state.position - p) < 0.3,
      [first.title, first.length - left]);
    // A poll that read the status before the pause and the position after the
    // seek may have shown the popup already; start from a clean one.
    await page.evaluate(() => {
      upNextHide();
      upNext.key = '';
    });
    await waitForPage(page, () => upNext.el.hidden);
  }

  const shown = () => page.evaluate(() => upNext.phase !== 0 && !upNext.el.hidden);
  const kicker = () => page.textContent('#upNextKicker');

  async function hiddenFor(ms) {
    await page.evaluate(() => {
      window.__upNextSeen = false;
      window.__upNextWatch = new MutationObserver(() => {
        if (!upNext.el.hidden) window.__upNextSeen = true;
      });
      window.__upNextWatch.observe(upNext.el, { attributes: true });
    });
    // The popup must not show at all: watch it for a while.
    await page.waitForTimeout(ms);
    return page.evaluate(() => {
      window.__upNextWatch.disconnect();
      return !window.__upNextSeen && upNext.el.hidden;
    });
  }

  before(async () => {
    stack = await startOfflineStack({ tracks: [FOLLOWER] });
    page = stack.page;
    await pageReady(page);
  });
  after(() => stack && stack.stop());

  test('a 25 s track never shows it; starting 0.5 s before the end shows nothing', async () => {
    await cue(track('short', 'Short Song', 25), 8);
    await stack.spotify.play();
    assert.equal(await hiddenFor(2000), true);
    await cue(track('late', 'Late Song', 60), 0.5);
    await stack.spotify.play();
    assert.equal(await hiddenFor(1800), true);
  });

  test('26 s track started 8 s before the end: shown at once, then the next song revealed for 5200 ms', async () => {
    await cue(track('count', 'Countdown Song', 26), 8);
    // What the popup says the moment it appears (the machine may be slow to look).
    await page.evaluate(() => {
      window.__firstKicker = '';
      const watch = new MutationObserver(() => {
        if (upNext.el.hidden) return;
        window.__firstKicker = document.getElementById('upNextKicker').textContent;
        window.__firstLeft = parseFloat(upNext.el.style.getPropertyValue('--left'));
        watch.disconnect();
      });
      watch.observe(upNext.el, { attributeFilter: ['hidden'] });
    });
    await page.evaluate(() => {
      window.__reveal = null;
      new MutationObserver(() => {
        const el = upNext.el;
        if (!window.__reveal && el.classList.contains('reveal')) {
          window.__reveal = {
            at: performance.now(),
            kicker: document.getElementById('upNextKicker').textContent,
            title: document.getElementById('upNextTitle').textContent,
            sub: document.getElementById('upNextSub').textContent,
            known: el.classList.contains('known'),
          };
        }
        if (window.__reveal && el.hidden && !window.__reveal.hiddenAt) window.__reveal.hiddenAt = performance.now();
      }).observe(upNext.el, { attributeFilter: ['class', 'hidden'] });
    });
    await stack.spotify.play();
    await waitForPage(page, () => upNext.phase === 1, undefined, 20000);
    // Shown on the first tick after the page learns of the start (one poll
    // later, longer on a loaded machine): at most 8 s left, the number rounded
    // up.
    const [first, left] = await page.evaluate(() => [window.__firstKicker, window.__firstLeft]);
    assert.ok(left <= 8 && left > 0.6, `shown with ${left} s left`);
    assert.equal(first, `UP NEXT IN ${Math.ceil(left)}S`);
    assert.equal(await page.textContent('#upNextTitle'), 'Next song');
    assert.equal(await page.textContent('#upNextSub'), 'Name appears when it starts');
    // A short title in a wide window does not reach the popup: full size, nothing shortened.
    assert.equal(await page.evaluate(() => upNext.el.classList.contains('compact')), false);
    assert.equal(await page.evaluate(() => document.getElementById('title').style.maxWidth), '');
    await stack.shot('library-upnext-countdown');

    // Recorded by the page as it happens, so a slow look cannot miss the reveal.
    await waitForPage(page, () => window.__reveal && window.__reveal.hiddenAt, undefined, 30000);
    const reveal = await page.evaluate(() => window.__reveal);
    assert.deepEqual([reveal.kicker, reveal.title, reveal.sub, reveal.known],
      ['NOW PLAYING', 'Revealed Song', 'Reveal Artist', true]);
    const took = reveal.hiddenAt - reveal.at;
    assert.ok(took >= 5200 + 320 - 20 && took < 7000, `hidden ${took} ms after the reveal`);
  });

  test('pausing freezes the bar and the number; resuming continues both', async () => {
    await cue(track('pause', 'Paused Song', 60), 9.5);
    await stack.spotify.play();
    await waitForPage(page, () => upNext.phase === 1, undefined, 20000);
    await stack.spotify.pause();
    await waitForPage(page, () => upNext.el.classList.contains('paused'));
    // The paused snapshot may correct the predicted position once; from the
    // next applied snapshot on it stands.
    const polls = stack.requestsTo('/api/state').length;
    await waitForPage(page, (n) => !state.pollBusy && state.polled, polls);
    await waitFor(() => stack.requestsTo('/api/state').length > polls, { what: 'a poll after the pause' });
    await waitForPage(page, () => !state.pollBusy);
    const frozen = await kicker();
    // The bar is drawn at the played time, which the clock writes.
    const played = () => effectTime(page, '#upNext', 'upNextCount');
    // Nothing may move for a while: the number and the bar stand.
    const frozenBar = await played();
    await page.waitForTimeout(1500);
    assert.equal(await kicker(), frozen);
    assert.equal(await played(), frozenBar);
    await stack.spotify.play();
    await waitForPage(page, () => !upNext.el.classList.contains('paused'));
    await waitForEffectMoved(page, '#upNext', 'upNextCount', frozenBar, 5000);
    await waitForPage(page, (k) => upNext.phase !== 1 || document.getElementById('upNextKicker').textContent !== k, frozen);
    await page.evaluate(() => upNextHide());
  });

  // Each way of putting it away, and it does not come back for that track.
  const dismissals = [
    ['seeking back to 20 s before the end', async (first) => stack.spotify.setPosition(first.length - 20)],
    ['a click on the popup', async () => page.click('#upNext')],
    ['turning the setting off', async () => page.evaluate(() => { window.quillmerePrefs.upNext = false; })],
  ];
  for (const [name, dismiss] of dismissals) {
    test(`put away by ${name}, and not shown again for the track`, async () => {
      const first = track(`gone${name.length}`, `Dismissed ${name}`, 60);
      await cue(first, 9);
      await stack.spotify.play();
      await waitForPage(page, () => upNext.phase === 1, undefined, 20000);
      await dismiss(first);
      await waitForPage(page, () => upNext.el.hidden);
      await page.evaluate(() => { window.quillmerePrefs.upNext = true; });
      await stack.spotify.setPosition(first.length - 7);
      assert.equal(await hiddenFor(1800), true);
    });
  }

  test('narrow window: compact beside the title, which is shortened but never below 120 px', async () => {
    await page.setViewportSize({ width: 720, height: 760 });
    const long = track('long', 'An Extremely Long Song Title That Would Run Right Under The Popup Card', 60);
    await cue(long, 9);
    await stack.spotify.play();
    await waitForPage(page, () => upNext.phase === 1, undefined, 20000);
    // The title where it rests: a song's entry slide may still be moving the
    // track copy, and the popup is placed against the resting lines.
    const layout = await page.evaluate(() => {
      const title = document.getElementById('title');
      const transform = getComputedStyle(document.getElementById('trackCopy')).transform;
      const shift = transform === 'none' ? 0 : new DOMMatrixReadOnly(transform).m41;
      const rect = title.getBoundingClientRect();
      return {
        compact: upNext.el.classList.contains('compact'),
        maxWidth: parseFloat(title.style.maxWidth),
        titleLeft: rect.left - shift,
        titleRight: rect.right - shift,
        popupLeft: parseFloat(upNext.el.style.left),
      };
    });
    assert.equal(layout.compact, true);
    assert.ok(layout.maxWidth >= 120, `max width ${layout.maxWidth}`);
    assert.ok(layout.titleRight <= layout.popupLeft - 14 + 0.5 || layout.maxWidth === 120,
      `title ends at ${layout.titleRight}, popup at ${layout.popupLeft}`);
    await stack.shot('library-upnext-compact');

    // A toast meanwhile stays off the card.
    await page.evaluate(() => toast('Saved to Liked Songs'));
    await waitForPage(page, () => document.getElementById('toast').getAnimations().every((a) => a.playState !== 'running'));
    const meet = await page.evaluate(() => {
      const a = document.getElementById('toast').getBoundingClientRect();
      const b = upNext.el.querySelector('.upNextCard').getBoundingClientRect();
      return !(a.right <= b.left || a.left >= b.right || a.bottom <= b.top || a.top >= b.bottom);
    });
    assert.equal(meet, false);

    await page.click('#upNext');
    await waitForPage(page, () => upNext.el.hidden);
    assert.equal(await page.evaluate(() => document.getElementById('title').style.maxWidth), '');
    await page.setViewportSize({ width: 1280, height: 800 });
  });

  test('with a linked account the queue names the next song, with its picture', async () => {
    fs.writeFileSync(path.join(stack.dataDir, 'spotify.json'),
      JSON.stringify({ client_id: CLIENT_ID, refresh_token: 'stand-in-refresh', name: 'Test Listener' }));
    stack.web.queue = [spotifyTrack('queued000000000000001', 'Queued Song', 'Queue Artist', 'Q', svgCover('#ff0000', '#ff0000'))];
    await page.evaluate(() => refreshSpotifyStatus());
    await waitForPage(page, () => window.quillmereSpotify.connected === true);
    await cue(track('acct', 'Account Song', 60), 9);
    await stack.spotify.play();
    await waitForPage(page, () => upNext.phase === 1, undefined, 20000);
    await waitForPage(page, () => upNext.el.classList.contains('known'));
    assert.equal(await page.textContent('#upNextTitle'), 'Queued Song');
    assert.equal(await page.textContent('#upNextSub'), 'Queue Artist');
    // The queue's picture, drawn sharp: the canvas is red.
    await waitForPage(page, () => {
      const [r, g, b] = document.getElementById('upNextArt').getContext('2d').getImageData(56, 56, 1, 1).data;
      return r > 200 && g < 40 && b < 40;
    });
    await stack.shot('library-upnext-known');
    await page.evaluate(() => upNextHide());
  });
});
