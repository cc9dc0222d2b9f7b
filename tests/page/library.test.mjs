// Liked Songs and Playlists: the heart, the two views with their filter,
// playing an entry, pasting a playlist, the local mirror and how lists move
// from it into the service. Headless chromium against the real service and
// fake-spotify; the service is kept offline (see search-spotify-web.mjs).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { demoTracks, waitFor, waitForPage } from './support/harness.mjs';
import { watchToasts } from './support/page-helpers.mjs';
import { pageReady, startOfflineStack } from './search-spotify-web.mjs';

const TRACKS = demoTracks(3, 240);

function liked(title, artist, extra = {}) {
  return { title, artist, album: '', art: '/icon.png', url: '', addedAt: 1700000000000, ...extra };
}

const TWELVE = [
  liked('šče', 'Ana Lipa'),
  liked('Blue Night', 'Harbour'),
  liked('Night Train', 'Blue Coast'),
  liked('Morning', 'Sun Set', { url: 'https://open.spotify.com/track/test2' }),
  ...Array.from({ length: 8 }, (_, i) => liked(`Filler ${i}`, 'Someone', { album: 'Pad' })),
];

function playlist(id, title) {
  return { ok: true, url: `https://open.spotify.com/playlist/${id}`, uri: `spotify:playlist:${id}`, title, art: '' };
}

async function nextToast(page, before) {
  await waitForPage(page, (n) => window.__toasts.length > n, before);
  return page.evaluate((n) => window.__toasts[n], before);
}

async function toastAfter(page, action) {
  const count = await page.evaluate(() => window.__toasts.length);
  await action();
  return nextToast(page, count);
}

describe('library', () => {
  let stack;
  let page;

  // Starts the page again and waits until it has loaded and drawn the
  // library: its answer from the service has arrived, and both views' counts
  // show the lists the page holds (`liked`, `playlists`: how long they must be).
  async function reload({ liked: likedCount, playlists: playlistCount } = {}) {
    stack.requests.length = 0;
    const answered = page.waitForEvent('requestfinished', (r) => new URL(r.url()).pathname === '/api/library' && r.method() === 'GET')
      .catch(() => null);
    const failed = page.waitForEvent('requestfailed', (r) => new URL(r.url()).pathname === '/api/library' && r.method() === 'GET')
      .catch(() => null);
    await page.reload({ waitUntil: 'load' });
    await Promise.race([answered, failed]);
    await pageReady(page);
    await watchToasts(page);
    await waitForPage(page, ([l, p]) => (l === undefined || state.likes.length === l)
      && (p === undefined || state.playlists.length === p)
      && document.getElementById('likedCount').textContent.startsWith(`${state.likes.length} SONG`)
      && document.getElementById('playlistCount').textContent.startsWith(`${state.playlists.length} PLAYLIST`),
    [likedCount, playlistCount]);
  }

  function writeService(name, list) {
    const file = path.join(stack.dataDir, name);
    fs.rmSync(file, { recursive: true, force: true });
    if (list !== undefined) fs.writeFileSync(file, JSON.stringify(list));
  }

  before(async () => {
    stack = await startOfflineStack({ tracks: TRACKS });
    page = stack.page;
    await pageReady(page);
    await watchToasts(page);
  });
  after(() => stack && stack.stop());

  test('the heart saves the playing song, with its link and shown cover, and takes it out again', async () => {
    await waitForPage(page, () => state.title === 'Test Song 1');
    await page.click('#likedSongsBtn');
    await waitForPage(page, () => document.activeElement.id === 'likedBack');
    assert.equal(await page.isVisible('#likedEmpty'), true);
    assert.equal(await page.isVisible('#likedFilterBar'), false);
    await stack.shot('library-liked-empty');
    await page.click('#likedBack');
    const heart = page.locator('#likeCurrent');
    assert.equal(await toastAfter(page, () => heart.click()), 'Saved to Liked Songs');
    assert.equal(await heart.textContent(), '♥');
    assert.equal(await heart.getAttribute('title'), 'Remove from Quillmere Liked Songs');
    await waitFor(async () => (await stack.library()).liked.length === 1, { what: 'the save' });
    const [entry] = (await stack.library()).liked;
    const cover = await page.evaluate(() => state.cover);
    assert.deepEqual({ ...entry, addedAt: typeof entry.addedAt }, {
      title: 'Test Song 1', artist: 'Test Artist 1', album: 'Test Album 1', art: cover,
      url: 'https://open.spotify.com/track/test1', addedAt: 'number',
    });
    assert.equal(JSON.parse(await page.evaluate(() => localStorage.getItem('quillmere.v7.likes')))[0].title, 'Test Song 1');

    assert.equal(await toastAfter(page, () => heart.click()), 'Removed from Liked Songs');
    assert.equal(await heart.textContent(), '♡');
    assert.equal(await heart.getAttribute('title'), 'Save in Quillmere Liked Songs');
    await waitFor(async () => (await stack.library()).liked.length === 0, { what: 'the removal' });
    // An emptied list is no list at the next start.
    assert.equal(await page.evaluate(() => localStorage.getItem('quillmere.v7.likes')), '[]');
  });

  test('the like key: the link when there is one, else title and artist, any letter case', async () => {
    const cases = [
      [{ url: 'https://open.spotify.com/track/X1', title: 'A' }, { url: 'HTTPS://open.spotify.com/TRACK/x1', title: 'B' }, true],
      [{ url: '', title: 'Song', artist: 'Me' }, { title: 'SONG', artist: 'me' }, true],
      [{ url: '', title: 'Song', artist: 'Me' }, { title: 'Song', artist: 'You' }, false],
      [{ url: 'https://open.spotify.com/track/a', title: 'Song', artist: 'Me' }, { title: 'Song', artist: 'Me' }, false],
    ];
    for (const [a, b, same] of cases) {
      assert.equal(await page.evaluate(([x, y]) => likeKey(x) === likeKey(y), [a, b]), same, JSON.stringify([a, b]));
    }
    // A stored song with the playing track's link in other letters counts as liked, whatever its title.
    writeService('liked.json', [liked('Old name', 'Old artist', { url: 'HTTPS://OPEN.SPOTIFY.COM/TRACK/TEST1' })]);
    await reload({ liked: 1 });
    assert.equal(await page.locator('#likeCurrent').textContent(), '♥');
    writeService('liked.json', []);
    await page.evaluate(() => localStorage.clear());
  });

  test('nothing to like: an advert, or Spotify gone', async () => {
    await stack.spotify.load([{ title: 'Advert', artist: 'Spotify', trackid: '/com/spotify/ad/1', length: 30 }]);
    await waitForPage(page, () => state.ad === true);
    assert.equal(await toastAfter(page, () => page.click('#likeCurrent')), 'Play a Spotify track first');
    await stack.spotify.vanish();
    await waitForPage(page, () => state.running === false);
    assert.equal(await toastAfter(page, () => page.click('#likeCurrent')), 'Play a Spotify track first');
    await stack.spotify.comeBack();
    await stack.spotify.load(TRACKS);
    await waitForPage(page, () => state.title === 'Test Song 1');
    assert.equal(stack.requestsTo('/api/library').filter((r) => r.method === 'POST').length, 0);
  });

  test('filter: accents and capitals, words in any order, no-match row, Escape clears first', async () => {
    writeService('liked.json', TWELVE);
    await reload({ liked: 12 });
    await page.click('#likedSongsBtn');
    const count = page.locator('#likedCount');
    await waitForPage(page, () => document.activeElement.id === 'likedFilter');
    assert.equal(await count.textContent(), '12 SONGS');
    await stack.shot('library-liked-full');
    const cases = [
      ['sce', ['šče'], '1 OF 12 SONGS'],
      ['NIGHT blue', ['Blue Night', 'Night Train'], '2 OF 12 SONGS'],
      ['harbour night', ['Blue Night'], '1 OF 12 SONGS'],
      ['zzz', [], '0 OF 12 SONGS'],
    ];
    for (const [query, titles, label] of cases) {
      await page.fill('#likedFilter', query);
      await waitForPage(page, (l) => document.getElementById('likedCount').textContent === l, label);
      const shown = await page.$$eval('#likedList .likedSong strong', (els) => els.map((e) => e.textContent));
      assert.deepEqual(shown, titles, query);
    }
    assert.deepEqual(await page.$$eval('#likedList .libraryNoMatch > *', (els) => els.map((e) => e.textContent)),
      ['No liked songs match', '“zzz”']);
    assert.equal(await page.isVisible('#likedFilterClear'), true);
    await page.keyboard.press('Escape');
    assert.equal(await page.inputValue('#likedFilter'), '');
    assert.equal(await count.textContent(), '12 SONGS');
    assert.equal(await page.getAttribute('#likedView', 'aria-hidden'), 'false');
    await page.keyboard.press('Escape');
    await waitForPage(page, () => !document.body.classList.contains('library-open'));
    assert.equal(await page.getAttribute('#likedView', 'aria-hidden'), 'true');
  });

  test('playing a liked song: which route is asked, and the fallback to a search in Spotify', async () => {
    const cases = [
      // [entry link, requests expected in order]
      ['https://open.spotify.com/intl-de/track/test2?si=x', [['/api/play-uri', '?uri=spotify%3Atrack%3Atest2']]],
      ['', [['/api/open-search', '?q=Lost%20Song%20Nobody']]],
      ['https://example.com/song', [['/api/play-uri', '?uri=https%3A%2F%2Fexample.com%2Fsong'], ['/api/open-search', '?q=Lost%20Song%20Nobody']]],
    ];
    for (const [url, expected] of cases) {
      writeService('liked.json', [liked('Lost Song', 'Nobody', { url })]);
      await reload({ liked: 1 });
      await page.click('#likedSongsBtn');
      stack.requests.length = 0;
      await page.click('#likedList .likedSong');
      assert.equal(await page.getAttribute('#likedView', 'aria-hidden'), 'true', 'the view closes at once');
      const last = expected[expected.length - 1][0];
      await waitFor(() => stack.requestsTo(last).length > 0, { what: `${last} for ${url}`, timeoutMs: 15000 });
      const asked = stack.requests.filter((r) => r.method === 'POST').map((r) => [r.path, r.search]);
      assert.deepEqual(asked, expected, url);
    }
    await waitForPage(page, () => state.title === 'Test Song 2', undefined, 8000);
    // Two plays within 1500 ms start only the first (a fresh start: no play yet).
    await reload({ liked: 1 });
    const opened = page.waitForEvent('requestfinished', (r) => new URL(r.url()).pathname === '/api/open-search');
    await page.evaluate(() => {
      const entry = { title: 'X', artist: 'Y', url: '' };
      playLiked(entry);
      playLiked(entry);
    });
    // Both would have been asked for at once: by the first answer both show.
    await opened;
    assert.equal(stack.requestsTo('/api/open-search').length, 1);
  });

  test('pasting a playlist: the service names it, refusals keep the list', async () => {
    writeService('playlists.json', [playlist('first0000000000000001', 'Kept')]);
    await reload({ playlists: 1 });
    await page.click('#playlistsBtn');
    // The view hands the focus to its Back button a moment after it opens;
    // typed before that, an Enter can land on Back and close the view.
    await waitForPage(page, () => document.activeElement.id === 'playlistBack');
    const good = playlist('37i9dQZF1DXcBWIGoYBM5M', 'Today’s Hits');
    let stub = null;
    await page.route('**/api/playlist?*', (route) => (stub ? stub(route) : route.continue()));
    const cases = [
      // [pasted text, stand-in for the service's read of Spotify, toast]
      ['https://example.com/list', null, 'Paste a Spotify playlist URL.'],
      ['https://open.spotify.com/playlist/37i9dQZF1DXcBWIGoYBM5M', null, 'Could not read playlist.'],
      ['https://open.spotify.com/playlist/37i9dQZF1DXcBWIGoYBM5M', (r) => r.fulfill({ json: good }), 'Playlist added'],
      ['https://open.spotify.com/playlist/37i9dQZF1DXcBWIGoYBM5M?si=2', (r) => r.fulfill({ json: good }), 'Playlist already saved'],
      ['https://open.spotify.com/playlist/x', (r) => r.fulfill({ json: { ok: false } }), 'Invalid playlist'],
      ['https://open.spotify.com/playlist/x', (r) => r.abort(), 'Could not add playlist'],
    ];
    for (const [text, handler, message] of cases) {
      stub = handler;
      await page.fill('#playlistInput', text);
      assert.equal(await toastAfter(page, () => page.press('#playlistInput', 'Enter')), message, text);
    }
    await page.unroute('**/api/playlist?*');
    assert.deepEqual(await page.$$eval('#playlistLibraryList .likedSong strong', (els) => els.map((e) => e.textContent)),
      ['Today’s Hits', 'Kept']);
    assert.equal(await page.textContent('#playlistCount'), '2 PLAYLISTS');
    await stack.shot('library-playlists');
    await waitFor(async () => (await stack.library()).playlists.length === 2, { what: 'the playlist save' });
    assert.deepEqual((await stack.library()).playlists[0], good);

    // Playing: Spotify takes the link, or the desktop gets it.
    const played = await toastAfter(page, () => page.click('#playlistLibraryList .likedSong >> nth=0'));
    assert.equal(played, 'Opening Today’s Hits in Spotify');
    assert.equal(await page.getAttribute('#playlistView', 'aria-hidden'), 'true');
    writeService('playlists.json', [{ ok: true, url: 'https://example.com/p', uri: '', title: 'Odd' }]);
    await reload({ playlists: 1 });
    await page.click('#playlistsBtn');
    await page.click('#playlistLibraryList .likedSong');
    await waitFor(() => stack.requestsTo('/api/open').length === 1, { what: 'the desktop hand-off' });
    assert.equal(stack.requestsTo('/api/open')[0].search, '?uri=https%3A%2F%2Fexample.com%2Fp');
    await waitForPage(page, () => document.getElementById('playlistView').getAttribute('aria-hidden') === 'true');
  });

  test('the mirror: read order of its keys, and lists moved into an empty service', async () => {
    const P = (n) => [playlist(`p${n}`, `Mirror ${n}`)];
    const cases = [
      // [mirror keys, service files, playlists shown, body of the one library POST (or none)]
      [{ 'quillmere.v8.playlists': '[]', 'quillmere.v7.playlists': JSON.stringify(P(7)), 'quillmere.v6.playlists': JSON.stringify(P(6)) },
        {}, ['Mirror 7'], { playlists: P(7) }],
      [{ 'quillmere.v8.playlists': 'not json', 'quillmere.v7.playlists': '{"a":1}', 'quillmere.v6.playlists': '[]', 'quillmere.v4.playlists': JSON.stringify(P(4)) },
        {}, ['Mirror 4'], { playlists: P(4) }],
      [{}, {}, [], null],
      [{ 'quillmere.v7.likes': JSON.stringify([liked('Mirror song', 'A')]), 'quillmere.v8.playlists': JSON.stringify(P(8)) },
        { 'liked.json': [liked('Service song', 'B')] }, ['Mirror 8'], { playlists: P(8) }],
    ];
    for (const [keys, files, shown, body] of cases) {
      writeService('liked.json', files['liked.json'] || []);
      writeService('playlists.json', files['playlists.json'] || []);
      await page.evaluate((k) => {
        localStorage.clear();
        for (const [key, value] of Object.entries(k)) localStorage.setItem(key, value);
      }, keys);
      await reload({ playlists: shown.length });
      assert.deepEqual(await page.evaluate(() => state.playlists.map((p) => p.title)), shown, JSON.stringify(keys));
      if (body) await waitFor(() => stack.requestsTo('/api/library').some((r) => r.method === 'POST'), { what: 'the library sent' });
      const posts = stack.requestsTo('/api/library').filter((r) => r.method === 'POST');
      assert.deepEqual(posts.map((r) => JSON.parse(r.body)), body ? [body] : [], JSON.stringify(keys));
    }
    // The service's own list wins over the mirror's.
    assert.deepEqual(await page.evaluate(() => state.likes.map((e) => e.title)), ['Service song']);
  });

  test('service down at start: both views show the mirror', async () => {
    await page.evaluate(() => {
      localStorage.clear();
      localStorage.setItem('quillmere.v7.likes', JSON.stringify([{ title: 'Offline song', artist: 'A', url: '' }]));
      localStorage.setItem('quillmere.v8.playlists', JSON.stringify([{ ok: true, uri: 'spotify:playlist:o', url: '', title: 'Offline list' }]));
    });
    await page.route('**/api/library', (route) => route.abort());
    await reload({ liked: 1, playlists: 1 });
    await page.unroute('**/api/library');
    await page.click('#likedSongsBtn');
    assert.deepEqual(await page.$$eval('#likedList .likedSong strong', (els) => els.map((e) => e.textContent)), ['Offline song']);
    await page.click('#likedBack');
    await page.click('#playlistsBtn');
    assert.deepEqual(await page.$$eval('#playlistLibraryList .likedSong strong', (els) => els.map((e) => e.textContent)), ['Offline list']);
    await page.click('#playlistBack');
    assert.equal(stack.requestsTo('/api/library').filter((r) => r.method === 'POST').length, 0);
  });

  test('a save the service refused is sent again at the next start, even over an older service list', async () => {
    await page.evaluate(() => localStorage.clear());
    writeService('liked.json', []);
    await reload({ liked: 0 });
    // A folder where the file should be: the service cannot write it.
    writeService('liked.json');
    fs.mkdirSync(path.join(stack.dataDir, 'liked.json', 'blocker'), { recursive: true });
    await waitForPage(page, () => state.title !== '' && state.running);
    const title = await page.evaluate(() => state.title);
    const refused = page.waitForEvent('requestfinished', (r) => new URL(r.url()).pathname === '/api/library' && r.method() === 'POST');
    await page.click('#likeCurrent');
    await refused;
    writeService('liked.json', [liked('Older', 'Someone')]);
    await reload({ liked: 1 });
    assert.deepEqual(await page.evaluate(() => state.likes.map((e) => e.title)), [title]);
    await waitFor(async () => (await stack.library()).liked.map((e) => e.title).join() === title, { what: 'the resend' });
    // Sent once is enough: the next start sends nothing.
    await reload({ liked: 1 });
    assert.equal(stack.requestsTo('/api/library').filter((r) => r.method === 'POST').length, 0, 'nothing sent again');
  });

  test('caps: 5000 liked songs open and filter; the 5001st is refused with a message', async () => {
    const many = Array.from({ length: 5000 }, (_, i) => liked(`Song ${i}`, `Artist ${i % 50}`));
    writeService('liked.json', many);
    await page.evaluate(() => localStorage.clear());
    await reload({ liked: 5000 });
    await page.click('#likedSongsBtn');
    assert.equal(await page.textContent('#likedCount'), '5000 SONGS');
    await page.fill('#likedFilter', 'song 4999');
    await waitForPage(page, () => document.getElementById('likedCount').textContent === '1 OF 5000 SONGS');
    await page.keyboard.press('Escape');
    await page.keyboard.press('Escape');
    stack.requests.length = 0;
    const message = await toastAfter(page, () => page.click('#likeCurrent'));
    assert.equal(message, 'Liked Songs is full (5000 songs). Remove one to save another.');
    assert.equal(stack.requestsTo('/api/library').length, 0);
    writeService('liked.json', []);
    await page.evaluate(() => localStorage.clear());
  });
});
