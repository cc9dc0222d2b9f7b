// The person's fixes on the lyrics card, pressed as a person presses them:
// the timing ("Earlier", "Later", the shown offset that resets it) moving
// the marked line at once, playing and paused, said to a screen reader and
// kept across a restart; an LRC [offset:] tag; and "Other lyrics…", the
// chooser that searches LRCLIB (rows, "No lyrics for this song",
// "Automatic"), by keyboard, with LRCLIB slow or down, a late reply to an
// older query, the poll and a track change while it is open. The real
// service asks a local LRCLIB stand-in, whose request log is read.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  makeSandbox, startBus, FakeSpotify, startServer, launchChromium, waitFor, waitForPage, waitForPlayer, screenshot,
  syncWebFolder,
} from './support/harness.mjs';
import { apply, realSnapshot, withTimedPage } from './support/page-helpers.mjs';
import { startLrclibStandIn } from './lrclib-standin.mjs';

// A line every ten seconds: "Line 0" at 0:00 to "Line 23" at 3:50.
const LINES = Array.from({ length: 24 }, (_, i) => `Line ${i}`);
const SYNCED = LINES.map((text, i) => `[${String(Math.floor(i / 6)).padStart(2, '0')}:${String((i % 6) * 10).padStart(2, '0')}.00]${text}`).join('\n');

const ARTIST = 'Fix Artist';
const song = (title, extra = {}) => ({
  title, artist: ARTIST, album: 'Fix Album', length: 240,
  trackid: `/com/spotify/track/${title.replace(/\W/g, '')}`, ...extra,
});

const stops = [];
let stand;
let spotify;
let sandbox;
let bus;
let server;
let browser;
let page;
// What withTimedPage needs of a stack: another page on the same service.
const stack = {
  newPage: async ({ clock = false } = {}) => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 858 } });
    const timed = await context.newPage();
    if (clock) await timed.clock.install();
    await timed.goto(server.address, { waitUntil: 'load' });
    return timed;
  },
};

async function startService() {
  server = await startServer(sandbox, bus.address);
}

// The service stops and starts again on the same folders, as the next start
// of the program would; the page loads from it anew.
async function restartService() {
  await server.stop();
  await startService();
  await page.goto(server.address);
  await waitForPlayer(page);
}

before(async () => {
  syncWebFolder();
  stand = await startLrclibStandIn();
  stops.push(stand.stop);
  stand.add({ track: 'Timed Song', artist: ARTIST, album: 'Fix Album', duration: 240, plain: LINES.join('\n'), synced: SYNCED });
  stand.add({ track: 'Tagged Song', artist: ARTIST, album: 'Fix Album', duration: 240, synced: '[offset:2000]\n[00:12.00]Tag one\n[00:22.00]Tag two' });
  stand.add({ track: 'Wrong Song', artist: ARTIST, album: 'Fix Album', duration: 240, plain: 'Wrong words' });
  stand.add({ track: 'Wrong Song', artist: ARTIST, album: 'Live at Home', duration: 245, synced: '[00:00.00]Right line one\n[03:00.00]Right line two' });
  stand.add({ track: 'Quiet Song', artist: ARTIST, album: 'Fix Album', duration: 240, plain: 'Quiet words' });
  stand.add({ track: 'Next Song', artist: ARTIST, album: 'Fix Album', duration: 240, plain: 'Next words' });
  stand.add({ track: 'Alpha Tune', artist: 'Search Artist', album: 'Letters', duration: 200, plain: 'alpha' });
  stand.add({ track: 'Beta Tune', artist: 'Search Artist', album: 'Letters', duration: 200, plain: 'beta' });
  // More than a search lists.
  for (let i = 1; i <= 25; i++) {
    stand.add({ track: `Many Tune ${i}`, artist: 'Crowd', album: 'Heaps', duration: 100 + i, synced: '[00:01.00]many' });
  }
  sandbox = makeSandbox({ settings: { onlineLyrics: true } });
  stops.push(async () => sandbox.remove());
  sandbox.env.QUILLMERE_LRCLIB_API = stand.base;
  bus = await startBus(sandbox);
  stops.push(bus.stop);
  spotify = new FakeSpotify({ ...sandbox.env, DBUS_SESSION_BUS_ADDRESS: bus.address });
  await spotify.start(['--paused']);
  stops.push(() => spotify.stop());
  await spotify.load([song('Timed Song')]);
  await startService();
  stops.push(() => server.stop());
  const ch = await launchChromium({ viewport: { width: 1280, height: 858 } });
  browser = ch.browser;
  stops.push(() => ch.browser.close());
  page = ch.page;
  await page.goto(server.address);
  await waitForPlayer(page);
});

after(async () => {
  while (stops.length) {
    try { await stops.pop()(); } catch { /* stop the rest */ }
  }
});

// The card in one read, so no tick lands between two of its parts.
const readCard = (on) => on.evaluate(() => {
  const lines = document.getElementById('lyricsLines');
  const shown = (el) => !!el && !el.hidden && !el.closest('[hidden]') && el.getClientRects().length > 0;
  const reset = document.getElementById('lyricsTimingReset');
  return {
    title: document.getElementById('lyricsTitle').textContent,
    body: shown(document.getElementById('lyricsBody')) ? document.getElementById('lyricsBody').textContent : null,
    current: lines.hidden ? null : (Array.from(lines.children).find((li) => li.getAttribute('aria-current') === 'true') || {}).textContent || null,
    timing: shown(document.getElementById('lyricsTiming')),
    offset: shown(reset) ? reset.textContent : null,
    other: shown(document.getElementById('otherLyrics')) ? document.getElementById('otherLyrics').textContent : null,
    voice: document.getElementById('lyricsTimingVoice').textContent,
    chooser: !document.getElementById('lyricsChooser').hidden,
  };
});

async function cardShows(on, check, what, timeoutMs = 10000) {
  const deadline = Date.now() + timeoutMs;
  let last;
  while (Date.now() < deadline) {
    last = await readCard(on);
    if (check(last)) return last;
    await new Promise((r) => setTimeout(r, 50));
  }
  assert.fail(`the lyrics card never showed ${what}: ${JSON.stringify(last)}`);
}

async function playing(track) {
  await spotify.load([track]);
  await waitForPage(page, (t) => state.title === t, track.title);
}

// The fixes file of the data folder, as the service wrote it.
function keptFixes() {
  const file = path.join(sandbox.env.XDG_CONFIG_HOME, 'quillmere', 'lyrics-fixes.json');
  return fs.existsSync(file) ? JSON.parse(fs.readFileSync(file, 'utf8')).songs : [];
}

const press = async (on, selector, key = 'Enter') => {
  await on.focus(selector);
  await on.keyboard.press(key);
};

test('playing: "Later" and "Earlier" move the marked line at once, each change said once, within 30 s', async () => {
  await spotify.play();
  await withTimedPage(stack, async (timed) => {
    // The clock stands still at a position of our own, just past 1:30,
    // playing; a jump this far is taken over whole.
    const base = await realSnapshot(timed);
    await apply(timed, base, { position: 10 });
    await apply(timed, base, { position: 90.3 });
    const first = await cardShows(timed, (c) => c.current === 'Line 9', 'Line 9 current');
    assert.equal(first.timing, true);
    assert.equal(first.offset, null, 'an offset is shown at 0');
    assert.deepEqual(await timed.evaluate(() => Array.from(document.querySelectorAll('#lyricsTiming button'),
      (b) => [b.textContent, b.getAttribute('aria-label')]).filter(([text]) => text !== '')), [
      ['Earlier', 'Lyrics earlier by half a second'], ['Later', 'Lyrics later by half a second']]);

    await press(timed, '[data-lyrics-action="later"]');
    const later = await readCard(timed);
    assert.deepEqual([later.current, later.offset, later.voice], ['Line 8', '+0.5 s', 'Lyrics later by 0.5 s']);
    await press(timed, '[data-lyrics-action="later"]');
    assert.deepEqual(await readCard(timed).then((c) => [c.current, c.offset, c.voice]), ['Line 8', '+1.0 s', 'Lyrics later by 1.0 s']);
    for (let i = 0; i < 3; i++) await press(timed, '[data-lyrics-action="earlier"]');
    assert.deepEqual(await readCard(timed).then((c) => [c.current, c.offset, c.voice]), ['Line 9', '-0.5 s', 'Lyrics earlier by 0.5 s']);
    assert.equal(await timed.locator('#lyricsTimingReset').getAttribute('aria-label'), 'Reset lyrics timing');

    // Each change once: the live region holds one sentence, never a list.
    await press(timed, '#lyricsTimingReset');
    const reset = await readCard(timed);
    assert.deepEqual([reset.current, reset.offset, reset.voice], ['Line 9', null, 'Lyrics timing reset']);
    assert.equal(await timed.evaluate(() => document.activeElement.dataset.lyricsAction), 'later', 'the focus left the card');

    // 61 presses stop at 30 s.
    await timed.evaluate(() => {
      const later = document.querySelector('[data-lyrics-action="later"]');
      for (let i = 0; i < 61; i++) later.click();
    });
    assert.equal((await readCard(timed)).offset, '+30.0 s');
    await press(timed, '[data-lyrics-action="earlier"]');
    assert.equal((await readCard(timed)).offset, '+29.5 s');
    await press(timed, '#lyricsTimingReset');
    await press(timed, '[data-lyrics-action="later"]');
    // One save at a time, the newest last.
    await waitFor(() => keptFixes().length === 1 && keptFixes()[0].offsetMs === 500, { what: 'the timing kept' });
  });
  await spotify.pause();
});

test('paused: the timing moves the marked line at once and is kept after a restart', async () => {
  // 1:40.7 with the kept half second: Line 10, sung from 1:40. The page
  // reads the timing the other page kept when it loads.
  await spotify.setPosition(100.7);
  await page.reload();
  await waitForPlayer(page);
  const paused = await cardShows(page, (c) => c.current === 'Line 10' && c.offset === '+0.5 s', 'Line 10 with the kept timing');
  assert.equal(paused.title, 'Timed Song — Lyrics from LRCLIB');
  await page.click('[data-lyrics-action="later"]');
  assert.deepEqual(await readCard(page).then((c) => [c.current, c.offset]), ['Line 9', '+1.0 s']);
  await screenshot(page, 'lyrics-timing');
  assert.equal(await page.locator('#lyricsTiming').ariaSnapshot(), [
    '- group "Lyrics timing":',
    '  - button "Lyrics earlier by half a second": Earlier',
    '  - button "Reset lyrics timing": +1.0 s',
    '  - button "Lyrics later by half a second": Later',
  ].join('\n'));
  assert.equal(await page.locator('#otherLyrics').ariaSnapshot(), '- button "Other lyrics…"');

  // Tab reaches the buttons in their order, from the control before them.
  await page.focus('#likeCurrent');
  const reached = [];
  const tools = ['Other lyrics…', 'Lyrics earlier by half a second', 'Reset lyrics timing', 'Lyrics later by half a second'];
  for (let i = 0; i < 12 && reached.at(-1) !== tools.at(-1); i++) {
    await page.keyboard.press('Tab');
    reached.push(await page.evaluate(() => document.activeElement.getAttribute('aria-label') || document.activeElement.textContent));
  }
  assert.deepEqual(reached.slice(-4), tools, reached.join(', '));

  // The smallest window: the card shows its lines and its buttons whole.
  await page.setViewportSize({ width: 860, height: 560 });
  // The rows follow the new height at the next snapshot.
  await waitForPage(page, () => document.querySelectorAll('#lyricsLines li').length === 3);
  const small = await page.evaluate(() => {
    const card = document.querySelector('.lyricCard').getBoundingClientRect();
    const drawn = Array.from(document.querySelectorAll('.lyricCard button, #lyricsLines li')).filter((el) => el.getClientRects().length);
    return drawn.map((el) => {
      const box = el.getBoundingClientRect();
      return box.top >= card.top && box.bottom <= card.bottom && box.left >= card.left && box.right <= card.right;
    });
  });
  await screenshot(page, 'lyrics-timing-small');
  assert.ok(small.length >= 6 && small.every(Boolean), JSON.stringify(small));
  await page.setViewportSize({ width: 1280, height: 858 });
  await waitFor(() => keptFixes()[0].offsetMs === 1000, { what: 'the new timing kept' });

  await restartService();
  const again = await cardShows(page, (c) => c.current === 'Line 9', 'Line 9 after the restart');
  assert.equal(again.offset, '+1.0 s');
  assert.equal(stand.asked('Timed Song'), 1, 'the lyrics came from the cache');
});

test('an [offset:] tag is applied silently: its lines come sooner and no offset is shown', async () => {
  await playing(song('Tagged Song'));
  await spotify.setPosition(10.3);
  // "Tag one" is stamped 0:12 with a tag of 2000 ms: it is sung from 0:10.
  const tagged = await cardShows(page, (c) => c.current === 'Tag one', 'the tagged line current at 0:10');
  assert.equal(tagged.offset, null);
  assert.equal(tagged.timing, true);
});

// The chooser in one read.
const readChooser = () => page.evaluate(() => {
  const shade = document.getElementById('lyricsChooser');
  return {
    open: !shade.hidden,
    field: document.getElementById('lyricsChooserField').value,
    status: document.getElementById('lyricsChooserStatus').textContent,
    rows: Array.from(document.querySelectorAll('#lyricsChooserList [role="option"]'), (o) => o.innerText.replace(/\s*\n\s*/g, ' | ')),
    focus: document.activeElement ? (document.activeElement.id || document.activeElement.innerText || '').split('\n')[0] : '',
  };
});

async function chooserShows(check, what, timeoutMs = 10000) {
  const deadline = Date.now() + timeoutMs;
  let last;
  while (Date.now() < deadline) {
    last = await readChooser();
    if (check(last)) return last;
    await new Promise((r) => setTimeout(r, 50));
  }
  assert.fail(`the chooser never showed ${what}: ${JSON.stringify(last)}`);
}

test('"Other lyrics…" by keyboard: the search, its rows, choosing one; kept offline after a restart', async () => {
  await playing(song('Wrong Song'));
  const wrong = await cardShows(page, (c) => c.body === 'Wrong words', 'the automatic pick');
  assert.equal(wrong.other, 'Other lyrics…');
  await press(page, '#otherLyrics');
  const rows = ['Wrong Song | Fix Artist · Fix Album · 4:00', 'Wrong Song | Fix Artist · Live at Home · 4:05 · synced',
    'No lyrics for this song', 'Automatic'];
  const open = await chooserShows((c) => c.rows.length === 4, 'the search rows');
  assert.deepEqual(open, { open: true, field: 'Wrong Song Fix Artist', status: '2 results from LRCLIB', rows, focus: 'lyricsChooserField' });
  assert.deepEqual(stand.searches().slice(-1), ['Wrong Song Fix Artist']);
  assert.match(stand.seen.at(-1).userAgent, /^Quillmere\/\d/);
  const tree = await page.locator('#lyricsChooser').ariaSnapshot();
  assert.match(tree, /dialog "Other lyrics"/);
  assert.match(tree, /searchbox "Search LRCLIB"/);
  assert.match(tree, /listbox "Lyrics to choose"/);
  assert.match(tree, /option "No lyrics for this song"/);
  assert.deepEqual(await chooserFits(), { panel: true, parts: [], cut: [] });
  await screenshot(page, 'lyrics-chooser');

  // Tab goes round the field, the rows and the close button, and stays inside.
  await page.keyboard.press('Tab');
  assert.equal((await readChooser()).focus, 'Wrong Song');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Close');
  await page.keyboard.press('Tab');
  assert.equal((await readChooser()).focus, 'lyricsChooserField');
  await page.keyboard.press('Shift+Tab');
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Close');
  await page.keyboard.press('Shift+Tab');
  await page.keyboard.press('Shift+Tab');
  assert.equal((await readChooser()).focus, 'lyricsChooserField');

  // Down from the field to the first row, down again, up, down; Enter.
  for (const key of ['ArrowDown', 'ArrowDown', 'ArrowUp', 'ArrowDown']) await page.keyboard.press(key);
  assert.equal((await readChooser()).focus, 'Wrong Song');
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-selected')), 'true');
  const before = stand.seen.length;
  await page.keyboard.press('Enter');
  const chosen = await cardShows(page, (c) => c.title === 'Wrong Song — Lyrics from LRCLIB, chosen' && c.current === 'Right line one', 'the chosen lyrics');
  assert.equal(chosen.chooser, false);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'otherLyrics');
  assert.equal(stand.seen.length, before, 'choosing a row of the search asked LRCLIB again');

  // Offline: the choice is on disk, text and all.
  stand.down = true;
  await restartService();
  const kept = await cardShows(page, (c) => c.current === 'Right line one', 'the chosen lyrics after the restart');
  assert.equal(kept.title, 'Wrong Song — Lyrics from LRCLIB, chosen');
  stand.down = false;
});

test('"No lyrics for this song" asks LRCLIB nothing more, also after a restart; "Automatic" undoes it', async () => {
  await playing(song('Quiet Song'));
  await cardShows(page, (c) => c.body === 'Quiet words', 'the automatic lyrics');
  await page.click('#otherLyrics');
  await chooserShows((c) => c.rows.length >= 3, 'the rows');
  await page.getByRole('option', { name: 'No lyrics for this song' }).click();
  const none = await cardShows(page, (c) => c.body === 'You chose no lyrics for this song.', 'the person\'s choice');
  assert.equal(none.current, null);
  const asked = stand.seen.length;
  await restartService();
  await cardShows(page, (c) => c.body === 'You chose no lyrics for this song.', 'the choice after the restart');
  await new Promise((r) => setTimeout(r, 2600));
  assert.deepEqual(stand.seen.slice(asked), [], 'LRCLIB was asked about a song with no lyrics chosen');

  await page.click('#otherLyrics');
  await chooserShows((c) => c.status !== 'Searching LRCLIB…' && c.rows.length >= 2, 'the rows');
  await page.getByRole('option', { name: 'Automatic' }).click();
  const automatic = await cardShows(page, (c) => c.body === 'Quiet words', 'the automatic lyrics again');
  assert.equal(automatic.title, 'Quiet Song — Lyrics from LRCLIB');
});

test('LRCLIB down and slow in the chooser say what failed; Escape closes it and gives the focus back', async () => {
  await press(page, '#otherLyrics');
  stand.down = true;
  await page.fill('#lyricsChooserField', 'anything at all');
  const down = await chooserShows((c) => c.status === 'LRCLIB could not be reached', 'the unreachable message');
  assert.deepEqual(down.rows, ['No lyrics for this song', 'Automatic']);
  stand.down = false;

  stand.slowSearch('a slow one', 6500);
  await page.fill('#lyricsChooserField', 'a slow one');
  await chooserShows((c) => c.status === 'Searching LRCLIB…', 'the search under way');
  await chooserShows((c) => c.status === 'LRCLIB did not answer in time', 'the time-out message', 12000);
  await page.keyboard.press('Escape');
  const closed = await readCard(page);
  assert.equal(closed.chooser, false);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'otherLyrics');
  // Escape closed only the chooser: the card is as it was.
  assert.equal(closed.body, 'Quiet words');
});

test('a late reply to an older query is dropped: one request at a time, the newest query wins', async () => {
  await page.click('#otherLyrics');
  await chooserShows((c) => c.status !== 'Searching LRCLIB…', 'the first search done');
  await page.evaluate(() => {
    window.__shownRows = [];
    new MutationObserver(() => {
      for (const o of document.querySelectorAll('#lyricsChooserList [data-choice="lrclib"]')) window.__shownRows.push(o.innerText.split('\n')[0]);
    }).observe(document.getElementById('lyricsChooserList'), { childList: true });
  });
  stand.slowSearch('alpha', 1500);
  const from = stand.searches().length;
  await page.fill('#lyricsChooserField', 'alpha');
  await waitFor(() => stand.searches().length > from, { what: 'the search for alpha' });
  await page.fill('#lyricsChooserField', 'beta');
  const beta = await chooserShows((c) => c.rows[0] && c.rows[0].startsWith('Beta Tune'), 'the newest query\'s rows');
  assert.equal(beta.rows.length, 3);
  assert.deepEqual(stand.searches().slice(from), ['alpha', 'beta']);
  assert.deepEqual(await page.evaluate(() => window.__shownRows.filter((t) => t === 'Alpha Tune')), []);
  await page.keyboard.press('Escape');
});

test('the poll leaves the open chooser alone; a track change closes it without choosing', async () => {
  await page.click('#otherLyrics');
  await chooserShows((c) => c.status !== 'Searching LRCLIB…', 'the search done');
  await page.fill('#lyricsChooserField', 'my own words');
  await chooserShows((c) => c.status === 'LRCLIB has no lyrics for this search.', 'the search for the typed words');
  await page.keyboard.press('ArrowDown');
  const typed = await readChooser();
  assert.equal(typed.focus, 'No lyrics for this song');
  // Three polls and more, each writing the card.
  await new Promise((r) => setTimeout(r, 4000));
  const later = await readChooser();
  assert.deepEqual(later, typed);

  const before = keptFixes().length;
  await playing(song('Next Song'));
  const next = await cardShows(page, (c) => !c.chooser && c.body === 'Next words', 'the next song with the chooser closed');
  assert.equal(next.title, 'Next Song — Lyrics from LRCLIB');
  assert.equal(keptFixes().length, before, 'a choice was kept');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'otherLyrics');
});

test('"Other lyrics…" is there with online lyrics off and nothing found; the chooser fits the smallest window', async () => {
  await page.evaluate(() => storePreferences(Object.assign({}, savedPreferences, { onlineLyrics: false }), false));
  await playing(song('Nowhere Song'));
  const off = await cardShows(page, (c) => c.other === 'Other lyrics…' && c.title === 'Nowhere Song — Spotify lyrics', 'the button with online lyrics off');
  assert.equal(off.body, 'Spotify Desktop is not exposing lyrics for this track to other apps on this computer.');
  assert.equal(stand.asked('Nowhere Song'), 0);
  await page.setViewportSize({ width: 860, height: 560 });
  await page.click('#otherLyrics');
  await chooserShows((c) => c.status !== 'Searching LRCLIB…' && c.status !== '', 'the search done');
  assert.deepEqual(await chooserFits(), { panel: true, parts: [], cut: [] });
  await screenshot(page, 'lyrics-chooser-small');

  // Twenty rows, the most a search lists, and the two of its own: the panel
  // stays inside the window and its list scrolls.
  await page.fill('#lyricsChooserField', 'many crowd');
  const many = await chooserShows((c) => c.rows.length === 22, 'twenty rows');
  assert.equal(many.rows[0], 'Many Tune 1 | Crowd · Heaps · 1:41 · synced');
  assert.deepEqual(await chooserFits(), { panel: true, parts: [], cut: [] });
  assert.ok(await page.$eval('#lyricsChooserList', (list) => list.scrollHeight > list.clientHeight), 'the rows do not scroll');
  for (let i = 0; i < 21; i++) await page.keyboard.press('ArrowDown');
  assert.equal((await readChooser()).focus, 'No lyrics for this song');
  await page.keyboard.press('Home');
  assert.equal((await readChooser()).focus, 'Many Tune 1');
  await page.keyboard.press('End');
  assert.equal((await readChooser()).focus, 'Automatic');
  const last = await page.$eval('#lyricsChooserList', (list) => {
    const box = list.getBoundingClientRect();
    const row = list.lastElementChild.getBoundingClientRect();
    return row.top >= box.top && row.bottom <= box.bottom + 0.5;
  });
  assert.ok(last, 'the focused last row is not scrolled into view');
  await screenshot(page, 'lyrics-chooser-small-many');
  await page.keyboard.press('Escape');
  await page.setViewportSize({ width: 1280, height: 858 });
  await page.evaluate(() => storePreferences(Object.assign({}, savedPreferences, { onlineLyrics: true }), false));
});

// The chooser's panel inside the window and every part of it inside the
// panel, with no text cut sideways.
function chooserFits() {
  return page.evaluate(() => {
    const panel = document.querySelector('.lyricsChooserPanel').getBoundingClientRect();
    const inside = (el) => {
      const box = el.getBoundingClientRect();
      return box.left >= panel.left && box.right <= panel.right && box.top >= panel.top - 0.5 && box.bottom <= panel.bottom + 0.5;
    };
    const parts = ['#lyricsChooserTitle', '#lyricsChooserLine', '#lyricsChooserField', '#lyricsChooserStatus', '.lyricsChooserClose', '.lyricsChooserLabel'];
    return {
      panel: panel.left >= 0 && panel.top >= 0 && panel.right <= innerWidth && panel.bottom <= innerHeight,
      parts: parts.filter((sel) => !inside(document.querySelector(sel))),
      // Texts wrap, never cut: no part holds more than it shows sideways.
      cut: Array.from(document.querySelectorAll('.lyricsChooserPanel *')).filter((el) => el.scrollWidth > el.clientWidth + 1 && getComputedStyle(el).overflowX !== 'visible').map((el) => el.className),
    };
  });
}
