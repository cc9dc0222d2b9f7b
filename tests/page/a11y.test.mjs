// The page by keyboard alone and through a screen reader's eyes: the
// timeline's slider keys, what a full-window view covers, where the focus
// goes back to, the account menu, Escape on the up-next popup, what the
// popup's live region says over a song's end, the controls' states, list
// rows (a long list's places among rows not drawn too), and a failed search
// reported as one.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { demoTracks, waitFor, waitForPage } from './support/harness.mjs';
import { apply, pauseClock, realSnapshot, stopPolling } from './support/page-helpers.mjs';
import { pageReady, startOfflineStack } from './search-spotify-web.mjs';

const LIKED = [1, 2].map((i) => ({
  title: `Kept Song ${i}`, artist: `Kept Artist ${i}`, album: `Kept Album ${i}`, art: '',
  url: `https://open.spotify.com/track/kept${i}`, addedAt: i,
}));
const PLAYLISTS = [{ ok: true, url: 'https://open.spotify.com/playlist/pl1', uri: 'spotify:playlist:pl1', title: 'Road Trip', art: '' }];
const TRACK = { ...demoTracks(1, 190)[0], title: 'Slider Song' };

let stack;
let page;

// Another page on the same service, in a context of its own: with `clock`
// its timers and clocks are Playwright's, moved by page.clock.runFor().
async function newPage({ clock = false } = {}) {
  const context = await stack.browser.newContext({ viewport: { width: 1280, height: 800 } });
  const other = await context.newPage();
  if (clock) await other.clock.install();
  await other.goto(stack.address, { waitUntil: 'load' });
  return other;
}

before(async () => {
  stack = await startOfflineStack({ tracks: [TRACK, ...demoTracks(2, 240)], paused: true, liked: LIKED, playlists: PLAYLISTS });
  page = stack.page;
  await pageReady(page);
});
after(() => stack && stack.stop());

const activeId = () => page.evaluate(() => (document.activeElement ? document.activeElement.id : ''));
const seeks = () => stack.requestsTo('/api/seek');

async function spotifyAt(seconds) {
  await waitFor(async () => Math.abs((await stack.spotify.describe()).position - seconds) < 0.6,
    { what: `Spotify at ${seconds} s`, timeoutMs: 8000 });
}

test('the timeline by keyboard: Tab reaches it, the slider keys seek Spotify, its value reads as the times', async () => {
  await stack.spotify.setPosition(83);
  await waitForPage(page, () => state.title === 'Slider Song' && Math.abs(state.position - 83) < 0.5);
  await page.focus('#searchInput');
  // The pill is disabled (no account): the next stop is the timeline.
  await page.keyboard.press('Tab');
  assert.equal(await activeId(), 'timeline');
  await waitForPage(page, () => document.getElementById('timeline').getAttribute('aria-valuetext') === '1:23 of 3:10');
  // [key, where Spotify is after it]
  const steps = [['ArrowRight', 88], ['PageUp', 118], ['ArrowLeft', 113], ['PageDown', 83], ['ArrowUp', 88], ['ArrowDown', 83], ['Home', 0]];
  for (const [key, expected] of steps) {
    const before = seeks().length;
    await page.keyboard.press(key);
    await spotifyAt(expected);
    assert.equal(seeks().length, before + 1, `${key}: one seek`);
    assert.equal(await page.$eval('#elapsed', (e) => e.textContent), `${Math.floor(expected / 60)}:${String(expected % 60).padStart(2, '0')}`, key);
  }
  assert.equal(await page.getAttribute('#timeline', 'aria-valuetext'), '0:00 of 3:10');
  // A run of presses is one seek, where the run ends.
  const before = seeks().length;
  for (let i = 0; i < 4; i++) await page.keyboard.press('ArrowRight');
  await spotifyAt(20);
  assert.equal(seeks().length, before + 1, 'four presses in a row, one seek');
  assert.equal(seeks().at(-1).search, '?seconds=20');
  assert.equal(await page.getAttribute('#timeline', 'aria-valuetext'), '0:20 of 3:10');
  // End goes to the end, as the slider's last value.
  await page.keyboard.press('End');
  await waitFor(() => seeks().at(-1).search === '?seconds=190', { what: 'the seek to the end' });
});

test('a full-window view: what it covers takes no focus; closing it gives the focus back to its opener', async () => {
  await stack.spotify.load([TRACK, ...demoTracks(2, 240)]);
  const views = [
    ['likedSongsBtn', 'likedView', 'Escape'],
    ['playlistsBtn', 'playlistView', 'Back'],
  ];
  for (const [opener, view, how] of views) {
    await page.focus(`#${opener}`);
    await page.keyboard.press('Enter');
    await waitForPage(page, (v) => document.getElementById(v).contains(document.activeElement), view);
    const stops = [];
    for (let i = 0; i < 16; i++) {
      await page.keyboard.press('Tab');
      stops.push(await page.evaluate((v) => {
        const el = document.activeElement;
        if (document.getElementById(v).contains(el)) return 'view';
        if (el && el.id === 'searchInput') return 'search';
        // Past the last stop the focus leaves the document for a moment.
        if (!el || el === document.body) return 'out';
        return el.id || el.className || el.tagName;
      }, view));
    }
    assert.deepEqual([...new Set(stops)].filter((s) => !['view', 'search', 'out'].includes(s)), [], `${view}: Tab stays in the view or the search field`);
    assert.ok(stops.includes('view'), `${view}: Tab walks the view`);
    if (how === 'Escape') {
      await page.focus(`#${view} .libraryBack`);
      await page.keyboard.press('Escape');
    } else {
      await page.focus(`#${view} .libraryBack`);
      await page.keyboard.press('Enter');
    }
    await waitForPage(page, (v) => !document.getElementById(v).classList.contains('open'), view);
    await waitFor(async () => (await activeId()) === opener, { what: `${view}: the focus back on ${opener}` });
    assert.equal(await page.evaluate(() => document.querySelector('.mainArea').hasAttribute('inert')), false);
  }
});

test('the account menu: the pill says it opens a dialog and whether it is open; Tab, Shift+Tab and Escape close it', async () => {
  await page.evaluate(() => {
    window.quillmereSpotify = { ok: true, connected: true, blocked: '', name: 'Ada Listener', clientId: 'x', redirectUri: '' };
    renderStatusPill();
  });
  const pill = () => page.$eval('#spotifyStatus', (b) => [b.getAttribute('aria-haspopup'), b.getAttribute('aria-expanded')]);
  assert.deepEqual(await pill(), ['dialog', 'false']);
  const openMenu = async () => {
    await page.focus('#spotifyStatus');
    await page.keyboard.press('Enter');
    await waitFor(async () => (await activeId()) === 'accountDisconnect', { what: 'the focus in the menu' });
    assert.deepEqual(await pill(), ['dialog', 'true']);
  };
  const closed = async (focus, what) => {
    assert.equal(await page.$eval('#accountMenu', (m) => m.hidden), true, `${what}: the menu closed`);
    await waitFor(async () => (await pill())[1] === 'false', { what: `${what}: aria-expanded false` });
    assert.equal(await activeId(), focus, `${what}: the focus`);
  };
  await openMenu();
  await page.keyboard.press('Tab');
  await closed('timeline', 'Tab');
  await openMenu();
  await page.keyboard.press('Shift+Tab');
  await closed('spotifyStatus', 'Shift+Tab');
  await openMenu();
  await page.keyboard.press('Escape');
  await closed('spotifyStatus', 'Escape');
  await page.evaluate(() => {
    window.quillmereSpotify = { ok: true, connected: false, blocked: '', name: '', clientId: '', redirectUri: '' };
    renderStatusPill();
  });
  assert.deepEqual(await pill(), [null, null], 'without an account the pill opens nothing');
});

test('Escape dismisses the up-next popup, after the views and never together with Settings', async () => {
  const song = { ...demoTracks(1, 60)[0], title: 'Ending Song' };
  const shown = () => page.evaluate(() => upNext.phase === 1 && !upNext.el.hidden);
  const cue = async () => {
    await stack.spotify.load([song, ...demoTracks(1, 240)]);
    await stack.spotify.pause();
    await stack.spotify.setPosition(48);
    await waitForPage(page, () => state.title === 'Ending Song' && !state.playing);
    await page.evaluate(() => { upNextHide(); upNext.key = ''; });
    await stack.spotify.play();
    await waitForPage(page, () => upNext.phase === 1, undefined, 20000);
  };
  await cue();
  await page.evaluate(() => openLiked());
  await waitForPage(page, () => document.getElementById('likedView').classList.contains('open'));
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => document.getElementById('likedView').classList.contains('open')), false, 'the view first');
  assert.equal(await shown(), true, 'the popup stays');
  await page.keyboard.press('Escape');
  await waitForPage(page, () => upNext.phase === 0 && upNext.el.hidden);
  await cue();
  await page.click('#settingsBtn');
  await page.waitForSelector('#settingsView', { state: 'visible' });
  await page.keyboard.press('Escape');
  await page.waitForSelector('#settingsView', { state: 'hidden' });
  assert.equal(await shown(), true, 'the Escape that closed Settings left the popup');
  await page.keyboard.press('Escape');
  await waitForPage(page, () => upNext.phase === 0);
  await stack.spotify.pause();
});

test('over a song\'s end the popup\'s live region speaks twice: as it appears and at the reveal', async () => {
  const clocked = await newPage({ clock: true });
  try {
    await pageReady(clocked);
    await pauseClock(clocked);
    await stopPolling(clocked);
    const base = await realSnapshot(clocked);
    const song = { ...base, running: true, status: 'Playing', title: 'Counted Song', artist: 'Count Artist', duration: 60, position: 47 };
    await apply(clocked, song);
    const spoken = [];
    const kickers = new Set();
    const listen = async () => {
      spoken.push(await clocked.locator('#upNext').ariaSnapshot().catch(() => ''));
      kickers.add(await clocked.textContent('#upNextKicker'));
    };
    for (let t = 0; t < 12800; t += 250) {
      await clocked.clock.runFor(250);
      await listen();
    }
    await apply(clocked, { ...song, title: 'Following Song', artist: 'Follow Artist', position: 0.3 });
    for (let t = 0; t < 6000; t += 250) {
      await clocked.clock.runFor(250);
      await listen();
    }
    // A polite region speaks each change of what it holds for assistive
    // technology; the popup leaving says nothing.
    const said = spoken.filter((s, i) => s && /: /.test(s) && s !== spoken[i - 1]);
    assert.ok(kickers.size >= 10, `the kicker counted down on screen (${[...kickers].join(', ')})`);
    assert.equal(said.length, 2, `spoke ${said.length} times:\n${said.join('\n')}`);
    assert.match(said[0], /Up next: Next song — Name appears when it starts/);
    assert.match(said[1], /Now playing: Following Song — Follow Artist/);
    assert.doesNotMatch(said.join('\n'), /UP NEXT IN/);
  } finally {
    await clocked.context().close();
  }
});

test('the play button says what it does now, the like button whether the song is liked', async () => {
  await stack.spotify.load([TRACK]);
  await stack.spotify.play();
  await waitForPage(page, () => state.playing && state.title === 'Slider Song');
  await waitFor(async () => (await page.getAttribute('#playBtn', 'aria-label')) === 'Pause', { what: 'Pause while playing' });
  await stack.spotify.pause();
  await waitFor(async () => (await page.getAttribute('#playBtn', 'aria-label')) === 'Play', { what: 'Play while paused' });
  assert.equal(await page.getAttribute('#likeCurrent', 'aria-pressed'), 'false');
  await page.click('#likeCurrent');
  assert.equal(await page.getAttribute('#likeCurrent', 'aria-pressed'), 'true');
  assert.equal(await page.getAttribute('#likeCurrent', 'aria-label'), 'Like in Quillmere');
  await page.click('#likeCurrent');
  assert.equal(await page.getAttribute('#likeCurrent', 'aria-pressed'), 'false');
});

test('rows are items of a list, named as a sentence and described as played by Enter; arrows are not read', async () => {
  await page.evaluate(() => openLiked());
  await waitForPage(page, () => document.getElementById('likedView').classList.contains('open'));
  const liked = await page.locator('#likedList').ariaSnapshot();
  assert.match(liked, /- list "Liked Songs":\n\s+- listitem "Kept Song 1 by Kept Artist 1, from Kept Album 1"/);
  const hint = await page.$eval('#likedList .likedSong', (row) => document.getElementById(row.getAttribute('aria-describedby')).textContent);
  assert.equal(hint, 'Enter plays it in Spotify.');
  await page.keyboard.press('Escape');
  await page.evaluate(() => openPlaylists());
  await waitForPage(page, () => document.getElementById('playlistView').classList.contains('open'));
  assert.match(await page.locator('#playlistLibraryList').ariaSnapshot(), /- listitem "Road Trip, Spotify playlist"/);
  await page.keyboard.press('Escape');
  // A reply's rows and cards as the search draws them.
  await page.evaluate(() => {
    renderResults([{ title: 'Found', artist: 'Finder', album: '', art: '', uri: 'spotify:track:x' }], 'found');
    renderSearchList({ results: [{ title: 'Found', artist: 'Finder', album: '', art: '' }], source: 'Music catalogue' });
  });
  assert.deepEqual(await page.$eval('#searchList', (list) => [list.getAttribute('role'), ...['role', 'aria-label', 'aria-describedby'].map((a) => list.firstElementChild.getAttribute(a))]),
    ['list', 'listitem', 'Found by Finder', 'rowPlayHint']);
  const names = await page.$$eval('#results button.result', (cards) => cards.map((c) => c.textContent));
  assert.deepEqual(names.map((n) => /[↗→]$/.test(n)), [true, true], 'the arrows are still drawn');
  const spokenCards = await page.evaluate(() => Array.from(document.querySelectorAll('#results button.result')).map((card) => {
    const walk = (node) => (node.nodeType === 3 ? node.data : node.getAttribute && node.getAttribute('aria-hidden') === 'true' ? '' : Array.from(node.childNodes).map(walk).join(''));
    return walk(card).trim();
  }));
  assert.deepEqual(spokenCards.map((n) => /[↗→]/.test(n)), [false, false], `read without arrows: ${spokenCards.join(' | ')}`);
});

test('a long list holds only some of its rows, and each says its place among them all', async () => {
  const BANDS = ['Alpha', 'Bravo', 'Charlie', 'Delta', 'Echo', 'Foxtrot', 'Golf'];
  // Each row as read: its title, its place and the number of rows there are.
  const rows = () => page.$$eval('#likedList .likedSong', (list) => list.map((row) => ({
    title: row.querySelector('strong').textContent,
    place: row.getAttribute('aria-posinset'),
    of: row.getAttribute('aria-setsize'),
  })));
  const expectPlaces = async (what, total, placeOf) => {
    const shown = await rows();
    assert.ok(shown.length > 0 && shown.length < total, `${what}: ${shown.length} of ${total} rows in the document`);
    for (const row of shown) {
      const n = Number(row.title.replace('Long Song ', ''));
      assert.deepEqual([row.place, row.of], [String(placeOf(n)), String(total)], `${what}: ${row.title}`);
    }
    return shown;
  };
  const kept = await page.evaluate(() => state.likes.slice());
  try {
    await page.evaluate((bands) => {
      state.likes = Array.from({ length: 400 }, (_, i) => ({
        title: `Long Song ${i + 1}`, artist: bands[i % bands.length], album: '', art: '', url: '', addedAt: i,
      }));
      openLiked();
    }, BANDS);
    await waitForPage(page, () => document.getElementById('likedView').classList.contains('open'));
    const top = await expectPlaces('the top', 400, (n) => n);
    assert.equal(top[0].place, '1');
    // Scrolled to the middle: other rows, each still at its own place.
    await page.$eval('#likedList', (list) => { list.scrollTop = list.scrollHeight / 2; });
    await waitForPage(page, () => {
      const title = document.querySelector('#likedList .likedSong strong');
      return !!title && title.textContent !== 'Long Song 1';
    });
    const middle = await expectPlaces('the middle', 400, (n) => n);
    assert.ok(Number(middle[0].place) > 100, `the middle starts at ${middle[0].place}`);
    // Filtered: the places count the rows that match, not the whole list.
    await page.fill('#likedFilter', 'delta');
    await waitForPage(page, () => document.getElementById('likedCount').textContent === '57 OF 400 SONGS');
    await page.$eval('#likedList', (list) => { list.scrollTop = 0; });
    await waitForPage(page, () => {
      const row = document.querySelector('#likedList .likedSong');
      return !!row && row.getAttribute('aria-posinset') === '1';
    });
    await expectPlaces('filtered', 57, (n) => (n - 4) / 7 + 1);
  } finally {
    await page.evaluate((likes) => {
      document.getElementById('likedFilter').value = '';
      state.likes = likes;
      renderLikes();
      closeLiked();
    }, kept);
  }
});

test('a search the catalogues could not answer: the list says it failed, as the strip does', async () => {
  const before = stack.requestsTo('/api/search').length;
  await page.fill('#searchInput', 'nowhere song');
  await page.keyboard.press('Enter');
  // The resting card says "Searching…" until the reply is in.
  await waitForPage(page, () => document.getElementById('searchHint').textContent !== 'Searching…');
  const stripError = await page.textContent('#results .resultEmpty');
  assert.match(stripError, /unavailable/i);
  await page.click('#results .spotifySearchCard');
  await waitForPage(page, () => document.getElementById('searchListView').classList.contains('open'));
  await waitForPage(page, () => document.getElementById('searchListSub').textContent !== 'Searching…');
  assert.equal(stack.requestsTo('/api/search').length, before + 1, 'the list took the strip\'s search');
  assert.equal(await page.textContent('#searchListSub'), 'Search failed');
  assert.equal(await page.textContent('#searchListEmptyTitle'), 'Could not search');
  assert.equal(await page.textContent('#searchListEmptyText'), stripError);
  // Closing it gives the focus back to the card that opened it.
  await page.keyboard.press('Escape');
  await waitFor(() => page.evaluate(() => document.activeElement && document.activeElement.classList.contains('spotifySearchCard')),
    { what: 'the focus back on the card' });
  await page.fill('#searchInput', '');
  await page.evaluate(() => leaveSearchMode());
});

test('the boot failure: its message is announced and describes RETRY', async () => {
  const failing = await newPage();
  try {
    await failing.route('**/api/preferences', (route) => route.abort());
    await failing.reload({ waitUntil: 'load' });
    await failing.waitForSelector('#retryBoot', { state: 'visible' });
    assert.equal(await failing.getAttribute('#bootMessage', 'role'), 'status');
    assert.equal(await failing.getAttribute('#retryBoot', 'aria-describedby'), 'bootMessage');
    assert.match(await failing.locator('#bootStatus').ariaSnapshot(), /region "Starting Quillmere"[\s\S]*status[\s\S]*Could not load your saved preferences/);
  } finally {
    await failing.context().close();
  }
});
