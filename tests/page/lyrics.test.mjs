// Online lyrics in the page: the "Online lyrics" switch, the "Find lyrics
// online" offer (the press is the consent), synced lyrics line by line with
// the current line following the playback position and a seek, plain and
// instrumental answers, Spotify's own lyrics winning, and outside text that
// never becomes markup. The real service asks a local LRCLIB stand-in. A
// lyric file of the person's own, in the Lyrics folder of the music folder
// xdg-user-dirs names, shows with online lyrics off and names its source.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  makeSandbox, startBus, FakeSpotify, startServer, launchChromium, waitFor, waitForPlayer, waitForPage, screenshot,
  syncWebFolder,
} from './support/harness.mjs';
import { openSettingsView, readPrefs } from './settings-support.mjs';
import { startLrclibStandIn } from './lrclib-standin.mjs';

const OFFER_LINE = 'Asks LRCLIB, a free public lyrics library, for the lyrics of each song: ' +
  'it sends the title, artist, album and length.';
const NOT_EXPOSED = 'Spotify Desktop is not exposing lyrics for this track to other apps on this computer.';

// A line every ten seconds: "Line 0" at 0:00 to "Line 23" at 3:50.
const LINES = Array.from({ length: 24 }, (_, i) => `Line ${i}`);
const SYNCED = LINES.map((text, i) => `[${String(Math.floor(i / 6)).padStart(2, '0')}:${String((i % 6) * 10).padStart(2, '0')}.00]${text}`).join('\n');

const song = (title, extra = {}) => ({
  title, artist: 'Lyric Artist', album: 'Lyric Album', length: 240,
  trackid: `/com/spotify/track/${title.replace(/\W/g, '')}`, ...extra,
});

const stops = [];
let page;
let stand;
let spotify;
let stack;

before(async () => {
  syncWebFolder();
  stand = await startLrclibStandIn();
  stops.push(stand.stop);
  stand.add({ track: 'Synced Song', artist: 'Lyric Artist', album: 'Lyric Album', duration: 240, plain: LINES.join('\n'), synced: SYNCED });
  stand.add({ track: 'Plain Song', artist: 'Lyric Artist', album: 'Lyric Album', duration: 240, plain: 'Only words\nand more words' });
  stand.add({ track: 'Drone', artist: 'Lyric Artist', album: 'Lyric Album', duration: 240, instrumental: true });
  stand.add({ track: 'Own Lyrics', artist: 'Lyric Artist', album: 'Lyric Album', duration: 240, plain: 'from LRCLIB' });
  stand.add({
    track: 'Markup', artist: 'Lyric Artist', album: 'Lyric Album', duration: 240,
    synced: '[00:00.00]<img src=x onerror="window.__hacked=1">\n[00:10.00]<b>bold</b>',
  });
  stand.answerRaw('Broken Reply', 500, '{"code":500}');
  const sandbox = makeSandbox();
  stops.push(async () => sandbox.remove());
  fs.writeFileSync(path.join(sandbox.env.XDG_CONFIG_HOME, 'user-dirs.dirs'), 'XDG_MUSIC_DIR="$HOME/Songs"\n');
  const lyricsFolder = path.join(sandbox.env.HOME, 'Songs', 'Lyrics');
  fs.mkdirSync(lyricsFolder, { recursive: true });
  fs.writeFileSync(path.join(lyricsFolder, 'lyric artist - folder song.lrc'), SYNCED);
  sandbox.env.QUILLMERE_LRCLIB_API = stand.base;
  const bus = await startBus(sandbox);
  stops.push(bus.stop);
  spotify = new FakeSpotify({ ...sandbox.env, DBUS_SESSION_BUS_ADDRESS: bus.address });
  await spotify.start(['--paused']);
  stops.push(() => spotify.stop());
  await spotify.load([song('Synced Song')]);
  const server = await startServer(sandbox, bus.address);
  stops.push(server.stop);
  const ch = await launchChromium({ viewport: { width: 1280, height: 860 } });
  stops.push(() => ch.browser.close());
  page = ch.page;
  stack = { sandbox, page };
  await page.goto(server.address);
  await waitForPlayer(page);
});

after(async () => {
  while (stops.length) {
    try { await stops.pop()(); } catch { /* stop the rest */ }
  }
});

const card = () => page.evaluate(() => {
  const lines = document.getElementById('lyricsLines');
  const body = document.getElementById('lyricsBody');
  const offer = document.getElementById('lyricsOffer');
  return {
    title: document.getElementById('lyricsTitle').textContent,
    body: body.hidden ? null : body.textContent,
    rows: lines.hidden ? null : Array.from(lines.children, (li) => li.textContent),
    current: lines.hidden ? null : Array.from(lines.children).findIndex((li) => li.getAttribute('aria-current') === 'true'),
    currentCount: document.querySelectorAll('.lyricCard [aria-current]').length,
    offer: offer.hidden ? null : [document.getElementById('findLyrics').textContent, offer.querySelector('.lyricsOfferLine').textContent],
    hasLyrics: document.querySelector('.lyricCard').classList.contains('hasLyrics'),
  };
});

async function playing(track) {
  await spotify.load([track]);
  await waitForPage(page, (t) => state.title === t, track.title);
}

async function cardShows(check, what, timeoutMs = 10000) {
  const deadline = Date.now() + timeoutMs;
  let last;
  while (Date.now() < deadline) {
    last = await card();
    if (check(last)) return last;
    await new Promise((r) => setTimeout(r, 50));
  }
  assert.fail(`the lyrics card never showed ${what}: ${JSON.stringify(last)}`);
}

test('the "Online lyrics" switch sits in "Make it yours" after "Behind the song panel", off, with its line', async () => {
  await openSettingsView(page);
  const rows = await page.evaluate(() => {
    const group = document.querySelector('.preferenceGroup[data-group="1"]');
    return Array.from(group.querySelectorAll('.preferenceRow'), (row) => ({
      name: row.querySelector('.preferenceName').textContent,
      line: row.querySelector('.preferenceLine') ? row.querySelector('.preferenceLine').textContent : null,
      on: row.querySelector('input') ? row.querySelector('input').checked : null,
    }));
  });
  const names = rows.map((r) => r.name);
  assert.equal(names.indexOf('Online lyrics'), names.indexOf('Behind the song panel') + 1, names.join(', '));
  const row = rows.find((r) => r.name === 'Online lyrics');
  assert.deepEqual(row, { name: 'Online lyrics', line: OFFER_LINE, on: false });
  await page.keyboard.press('Escape');
  await waitForPage(page, () => document.getElementById('settingsView').hidden);
});

test('off: the card offers "Find lyrics online" and nothing is asked; the press turns it on and shows synced lyrics', async () => {
  await spotify.setPosition(95);
  const off = await cardShows((c) => c.offer !== null, 'the offer');
  assert.equal(off.title, 'Synced Song — Spotify lyrics');
  assert.equal(off.body, NOT_EXPOSED);
  assert.deepEqual(off.offer, ['Find lyrics online', OFFER_LINE]);
  assert.equal(stand.seen.length, 0, 'LRCLIB was asked while the setting was off');
  await screenshot(page, 'lyrics-offer');

  await page.click('#findLyrics');
  // Line 9 is sung from 1:30 to 1:40: two lines before it, four after.
  const on = await cardShows((c) => c.rows !== null && c.current === 2, 'synced lines');
  assert.equal(on.title, 'Synced Song — Lyrics from LRCLIB');
  assert.deepEqual(on.rows, ['Line 7', 'Line 8', 'Line 9', 'Line 10', 'Line 11', 'Line 12', 'Line 13']);
  assert.equal(on.currentCount, 1);
  assert.equal(on.offer, null);
  assert.equal(on.hasLyrics, true);
  assert.equal(readPrefs(stack).settings.onlineLyrics, true);
  assert.equal(stand.asked('Synced Song'), 1);
  const asked = stand.seen[0];
  assert.deepEqual(asked.query, { track_name: 'Synced Song', artist_name: 'Lyric Artist', album_name: 'Lyric Album', duration: '240' });
  await screenshot(page, 'lyrics-synced');
});

test('the highlighted line follows a seek in Spotify and on the timeline, moving by whole lines without animation', async () => {
  await spotify.setPosition(42);
  const back = await cardShows((c) => c.rows && c.rows[c.current] === 'Line 4', 'Line 4 current');
  assert.deepEqual(back.rows, ['Line 2', 'Line 3', 'Line 4', 'Line 5', 'Line 6', 'Line 7', 'Line 8']);

  // Near the start the first line stays on top; before it nothing is lit.
  await spotify.setPosition(12);
  const start = await cardShows((c) => c.rows && c.rows[c.current] === 'Line 1', 'Line 1 current');
  assert.deepEqual(start.rows.slice(0, 2), ['Line 0', 'Line 1']);
  assert.equal(start.current, 1);

  // A seek on the page's own timeline: 3:55 of 4:00, the last line.
  const box = await page.locator('#timeline').boundingBox();
  await page.mouse.click(box.x + box.width * (235 / 240), box.y + box.height / 2);
  const end = await cardShows((c) => c.rows && c.rows[c.current] === 'Line 23', 'the last line current');
  assert.deepEqual(end.rows, ['Line 17', 'Line 18', 'Line 19', 'Line 20', 'Line 21', 'Line 22', 'Line 23']);
  // The page shows the target before Spotify is there; a later seek in
  // Spotify must not be overtaken by this one.
  await waitFor(async () => (await spotify.describe()).position >= 234, { what: 'Spotify at the page\'s seek' });

  const motion = await page.evaluate(() => {
    const list = document.getElementById('lyricsLines');
    const style = getComputedStyle(list);
    return {
      animations: document.getAnimations().filter((a) => list.contains(a.effect && a.effect.target)).length,
      transition: style.transitionDuration,
      scrollTop: list.scrollTop,
    };
  });
  assert.deepEqual(motion, { animations: 0, transition: '0s', scrollTop: 0 });
});

test('at the larger text size the card shows four lines', async () => {
  await spotify.setPosition(95);
  await page.evaluate(() => applyPreferences(Object.assign({}, savedPreferences, { textSize: 'large' })));
  const large = await cardShows((c) => c.rows && c.rows.length === 4 && c.rows[c.current] === 'Line 9', 'four lines');
  assert.deepEqual(large.rows, ['Line 8', 'Line 9', 'Line 10', 'Line 11']);
  const fits = await page.evaluate(() => {
    const list = document.getElementById('lyricsLines');
    return list.scrollHeight <= list.clientHeight + 1;
  });
  assert.ok(fits, 'the four lines do not fit the list');
  await page.evaluate(() => applyPreferences(savedPreferences));
  await cardShows((c) => c.rows && c.rows.length === 7, 'seven lines again');
});

test('plain and instrumental answers; Spotify\'s own lyrics win; a failed lookup keeps the usual text', async () => {
  await playing(song('Plain Song'));
  const plain = await cardShows((c) => c.body === 'Only words\nand more words', 'the plain lyrics');
  assert.equal(plain.title, 'Plain Song — Lyrics from LRCLIB');
  assert.equal(plain.rows, null);

  await playing(song('Drone'));
  const drone = await cardShows((c) => c.body === 'Instrumental: no lyrics.', 'the instrumental text');
  assert.equal(drone.title, 'Drone — Lyrics from LRCLIB');
  assert.equal(drone.hasLyrics, false);

  await playing(song('Own Lyrics', { lyrics: 'from Spotify' }));
  const own = await cardShows((c) => c.body === 'from Spotify', 'Spotify\'s lyrics');
  assert.equal(own.title, 'Own Lyrics — Spotify lyrics');
  assert.equal(stand.asked('Own Lyrics'), 0);

  const answered = page.waitForResponse((r) => r.url().endsWith('/api/lyrics'));
  await playing(song('Broken Reply'));
  assert.equal((await (await answered).json()).message, 'LRCLIB could not be reached');
  const broken = await cardShows((c) => c.title === 'Broken Reply — Spotify lyrics' && c.body === NOT_EXPOSED, 'the usual text');
  assert.equal(broken.offer, null);
  // With the album, without it, and a search: every step answered nothing.
  assert.equal(stand.asked('Broken Reply'), 3);
});

test('lyrics text is never markup', async () => {
  await playing(song('Markup'));
  const shown = await cardShows((c) => c.rows && c.rows[c.current] === '<img src=x onerror="window.__hacked=1">', 'the markup as text');
  assert.equal(shown.rows[1], '<b>bold</b>');
  const elements = await page.evaluate(() => ({
    inside: Array.from(document.querySelectorAll('.lyricCard *'), (e) => e.tagName.toLowerCase())
      .filter((t) => !['span', 'h3', 'p', 'ol', 'li', 'div', 'button'].includes(t)),
    hacked: window.__hacked === 1,
  }));
  assert.deepEqual(elements, { inside: [], hacked: false });
});

test('a lyric file of the person\'s own shows with online lyrics off, named as from the Lyrics folder', async () => {
  const saved = await page.evaluate(() =>
    storePreferences(Object.assign({}, savedPreferences, { onlineLyrics: false }), false).then(() => savedPreferences.onlineLyrics));
  assert.equal(saved, false);
  await playing(song('Folder Song'));
  const own = await cardShows((c) => c.rows !== null && c.rows[0] === 'Line 0', 'the file\'s lines');
  assert.equal(own.title, 'Folder Song — Lyrics from your Lyrics folder');
  assert.equal(own.offer, null);
  assert.equal(own.hasLyrics, true);
  assert.equal(stand.asked('Folder Song'), 0);
  await screenshot(page, 'lyrics-own-file');

  // Another song without a file keeps the usual texts and the offer.
  await playing(song('Plain Song'));
  const other = await cardShows((c) => c.offer !== null, 'the offer');
  assert.equal(other.title, 'Plain Song — Spotify lyrics');
  assert.equal(other.body, NOT_EXPOSED);
});
