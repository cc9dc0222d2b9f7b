// A podcast episode as the Spotify app publishes it (no artist, the show as
// the album, an episode's track id and link): the page shows the show as
// its artist and its cover, offers no online lyrics and asks for none,
// likes it as a song, and the up-next popup names it and counts it down.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { svgCover, waitFor, waitForPage } from './support/harness.mjs';
import { pageReady, startOfflineStack } from './search-spotify-web.mjs';

const SHOW = 'The Timetable Podcast';
const EPISODE = {
  title: 'Episode 12: Night Trains', artists: [''], album: SHOW, art: svgCover('#3a1c71', '#ffaf7b'),
  url: 'https://open.spotify.com/episode/5pEp12', trackid: '/com/spotify/episode/5pEp12', length: 26,
};
const SONG = {
  title: 'Before The Show', artist: 'Song Artist', album: 'Song Album', art: svgCover('#203a43', '#2c5364'),
  url: 'https://open.spotify.com/track/4uSong', trackid: '/com/spotify/track/4uSong', length: 26,
};

describe('a podcast episode', () => {
  let stack;
  let page;

  before(async () => {
    stack = await startOfflineStack({ tracks: [EPISODE], paused: true });
    page = stack.page;
    await pageReady(page);
    await waitForPage(page, (t) => state.title === t, EPISODE.title);
  });
  after(() => stack && stack.stop());

  test('shows its show as the artist, its cover, and no online lyrics offer', async () => {
    assert.equal(await page.textContent('#artist'), SHOW);
    assert.equal(await page.textContent('#title'), EPISODE.title);
    await waitForPage(page, (art) => cover.shown === art, EPISODE.art);
    const card = await page.evaluate(() => ({
      offer: document.getElementById('lyricsOffer').hidden,
      body: document.getElementById('lyricsBody').textContent,
    }));
    assert.deepEqual(card, {
      offer: true,
      body: 'Spotify Desktop is not exposing lyrics for this track to other apps on this computer.',
    });
    await stack.shot('core-episode-playing');
    // A song, for comparison, gets the offer (online lyrics are off).
    await stack.spotify.load([SONG]);
    await waitForPage(page, () => !document.getElementById('lyricsOffer').hidden);
    await stack.spotify.load([EPISODE]);
    await waitForPage(page, () => document.getElementById('lyricsOffer').hidden && state.artist === 'The Timetable Podcast');
  });

  test('with online lyrics on, nothing is asked for it', async () => {
    const saved = await page.evaluate(async () => {
      const reply = await request('/api/preferences', {
        method: 'POST', body: { settings: Object.assign({}, savedPreferences, { onlineLyrics: true }), complete: false },
      });
      savedPreferences = overlayPreferences(preferencesDefaults, reply.settings);
      applyPreferences(savedPreferences);
      onlineLyrics.key = '';
      writeLyricsCard(onlineLyrics.snapshot);
      return reply.ok;
    });
    assert.equal(saved, true);
    // The song asked once already, for a lyric file or a choice of the
    // person's own; only requests from here on count.
    const asked = stack.requestsTo('/api/lyrics').length;
    await stack.spotify.load([SONG]);
    await waitFor(() => stack.requestsTo('/api/lyrics').length === asked + 1, { what: 'the song\'s lyrics request' });
    await stack.spotify.load([EPISODE]);
    await waitForPage(page, (t) => state.title === t && state.artist === 'The Timetable Podcast', EPISODE.title);
    // Two more polls with the episode on the card.
    const polls = stack.requestsTo('/api/state').length;
    await waitFor(() => stack.requestsTo('/api/state').length >= polls + 2, { what: 'two polls' });
    assert.equal(stack.requestsTo('/api/lyrics').length, asked + 1);
  });

  test('is liked with its show and its link', async () => {
    await page.click('#likeCurrent');
    await waitFor(async () => (await stack.library()).liked.length === 1, { what: 'the save' });
    const [entry] = (await stack.library()).liked;
    assert.deepEqual({ title: entry.title, artist: entry.artist, album: entry.album, url: entry.url }, {
      title: EPISODE.title, artist: SHOW, album: SHOW, url: EPISODE.url,
    });
    assert.equal(await page.textContent('#likeCurrent'), '♥');
  });

  test('the up-next popup counts it down and reveals it by its show', async () => {
    await stack.spotify.load([SONG, EPISODE]);
    await stack.spotify.setPosition(SONG.length - 8);
    await waitForPage(page, (t) => state.title === t, SONG.title);
    await page.evaluate(() => {
      window.__reveal = null;
      new MutationObserver(() => {
        if (!window.__reveal && upNext.el.classList.contains('reveal')) {
          window.__reveal = {
            title: document.getElementById('upNextTitle').textContent,
            sub: document.getElementById('upNextSub').textContent,
          };
        }
      }).observe(upNext.el, { attributeFilter: ['class'] });
    });
    await stack.spotify.play();
    await waitForPage(page, () => window.__reveal !== null, undefined, 30000);
    assert.deepEqual(await page.evaluate(() => window.__reveal), { title: EPISODE.title, sub: SHOW });
    // The episode ends the same way: its popup shows while it plays.
    await stack.spotify.pause();
    await stack.spotify.setPosition(EPISODE.length - 8);
    await page.evaluate(() => { upNextHide(); upNext.key = ''; });
    await stack.spotify.play();
    await waitForPage(page, (t) => state.title === t && upNext.phase === 1 && !upNext.el.hidden, EPISODE.title, 20000);
  });
});
