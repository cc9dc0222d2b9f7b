// Contrast measured from the rendered pixels, where an audit cannot decide
// (text over gradients, the moving background): each text is captured
// three times at the same moment (as it is drawn, without its glyphs, and
// as a white mask of them) and its WCAG contrast taken at the pixels its
// glyphs fully cover, against what lies under each of them, at the worst
// over the themes, accents and moments of the background. 4.5:1 for text,
// 3:1 for the search field's focus indicator against its unfocused look.
import assert from 'node:assert/strict';
import { after, describe, test } from 'node:test';

import { demoTracks, waitForPage } from './support/harness.mjs';
import { apply, realSnapshot, stopPolling, startPolling } from './support/page-helpers.mjs';
import { pageReady, startOfflineStack } from './search-spotify-web.mjs';

const LOOKS = [
  ['midnight', 'violet'], ['midnight', 'pink'], ['midnight', 'mint'], ['midnight', 'amber'],
  ['oled', 'violet'], ['warm', 'violet'], ['ocean', 'violet'],
];
// Moments of the endless background motion, in ms.
const MOMENTS = [0, 3000, 6000];

const LIKED = [{ title: 'Bright Song', artist: 'Bright Artist', album: '', art: '', url: 'https://open.spotify.com/track/bright', addedAt: 1 }];
const PLAYLISTS = [{ ok: true, url: 'https://open.spotify.com/playlist/pc1', uri: 'spotify:playlist:pc1', title: 'Bright Mix', art: '' }];

// Relative luminance and contrast, as WCAG defines them.
function luminance([r, g, b]) {
  const lin = (c) => {
    const s = c / 255;
    return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}
function contrast(a, b) {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

// The pixels of a screenshot, decoded by the page's own engine.
async function pixels(page, png) {
  return page.evaluate(async (b64) => {
    const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
    const canvas = document.createElement('canvas');
    canvas.width = bitmap.width;
    canvas.height = bitmap.height;
    const ctx = canvas.getContext('2d');
    ctx.drawImage(bitmap, 0, 0);
    return Array.from(ctx.getImageData(0, 0, bitmap.width, bitmap.height).data);
  }, png.toString('base64'));
}

// How the text of `selector` (or its placeholder) is drawn for a capture.
const DRAW = {
  bare: 'color: transparent !important; -webkit-text-fill-color: transparent !important; text-shadow: none !important;',
  mask: 'color: #fff !important; -webkit-text-fill-color: #fff !important; -webkit-text-stroke: 1.2px #fff !important;',
  text: '-webkit-text-stroke-width: 1.2px !important;',
};

async function capture(page, selector, how, clip) {
  await page.evaluate(([sel, rule]) => {
    let style = document.getElementById('__contrast');
    if (!style) {
      style = document.createElement('style');
      style.id = '__contrast';
      document.head.append(style);
    }
    style.textContent = rule ? `${sel}, ${sel} *, ${sel}::placeholder { ${rule} }` : '';
  }, [selector, how ? DRAW[how] : '']);
  return page.screenshot({ clip });
}

// The worst contrast of the text of `selector` as it stands now.
async function textContrast(page, selector) {
  const box = await page.$eval(selector, (el) => {
    const r = el.getBoundingClientRect();
    return { x: Math.floor(r.left), y: Math.floor(r.top), width: Math.ceil(r.width) + 1, height: Math.ceil(r.height) + 1 };
  });
  assert.ok(box.width > 2 && box.height > 2, `${selector} is shown`);
  const bare = await pixels(page, await capture(page, selector, 'bare', box));
  const mask = await pixels(page, await capture(page, selector, 'mask', box));
  const text = await pixels(page, await capture(page, selector, 'text', box));
  await capture(page, selector, null, box);
  const cover = [];
  let most = 0;
  for (let i = 0; i < bare.length; i += 4) {
    let a = 0;
    for (let c = 0; c < 3; c++) {
      const room = 255 - bare[i + c];
      if (room > 24) a = Math.max(a, (mask[i + c] - bare[i + c]) / room);
    }
    cover.push(a);
    most = Math.max(most, a);
  }
  assert.ok(most > 0.5, `${selector}: glyphs found`);
  let worst = Infinity;
  for (let p = 0; p < cover.length; p++) {
    // Only pixels the glyphs cover whole: an edge pixel is part background.
    if (cover[p] < most * 0.98) continue;
    const i = p * 4;
    worst = Math.min(worst, contrast([text[i], text[i + 1], text[i + 2]], [bare[i], bare[i + 1], bare[i + 2]]));
  }
  return worst;
}

// The worst contrast between the search field's focused and unfocused look,
// at the pixels its focus indicator changes most.
async function focusContrast(page) {
  const box = await page.$eval('#searchForm', (el) => {
    const r = el.getBoundingClientRect();
    return { x: Math.floor(r.left) - 6, y: Math.floor(r.top) - 6, width: Math.ceil(r.width) + 12, height: Math.ceil(r.height) + 12 };
  });
  await page.evaluate(() => document.activeElement && document.activeElement.blur());
  await page.evaluate(() => new Promise((r) => setTimeout(r, 400)));
  const off = await pixels(page, await page.screenshot({ clip: box }));
  await page.focus('#searchInput');
  await page.evaluate(() => new Promise((r) => setTimeout(r, 400)));
  const on = await pixels(page, await page.screenshot({ clip: box }));
  await page.evaluate(() => document.activeElement.blur());
  // Caret and text sit inside the field; the indicator is its frame.
  const change = [];
  let most = 0;
  for (let i = 0; i < on.length; i += 4) {
    const d = contrast([on[i], on[i + 1], on[i + 2]], [off[i], off[i + 1], off[i + 2]]);
    change.push(d);
    most = Math.max(most, d);
  }
  // The indicator's own pixels: those it changes most, along its length.
  const strong = change.filter((d) => d >= Math.max(1.2, most * 0.6)).sort((a, b) => a - b);
  return strong.length ? strong[Math.floor(strong.length * 0.1)] : 1;
}

// Holds the page still: no snapshots, nothing playing, the clock at rest,
// the endless background motion at `ms`.
async function holdAt(page, ms) {
  await page.evaluate((t) => {
    for (const a of document.getAnimations()) {
      const timing = a.effect && a.effect.getComputedTiming();
      if (timing && timing.endTime === Infinity) {
        a.pause();
        a.currentTime = t;
      }
    }
  }, ms);
}

async function look(page, theme, accent) {
  await page.evaluate(([t, a]) => applyPreferences(Object.assign({}, savedPreferences, { theme: t, accent: a })), [theme, accent]);
  // Colour transitions settle.
  await page.evaluate(() => new Promise((r) => setTimeout(r, 450)));
}

const SCENES = {
  async player() {},
  async search(page) {
    await page.fill('#searchInput', 'bright song');
    await page.keyboard.press('Enter');
    await page.waitForSelector('#results .spotifySearchCard');
  },
  async liked(page) {
    await page.evaluate(() => openLiked());
    await waitForPage(page, () => document.getElementById('likedView').classList.contains('open'));
    await page.evaluate(() => document.activeElement && document.activeElement.blur());
  },
  async playlists(page) {
    await page.evaluate(() => openPlaylists());
    await waitForPage(page, () => document.getElementById('playlistView').classList.contains('open'));
  },
  async upnext(page) {
    const base = await realSnapshot(page);
    await apply(page, base, { status: 'Playing', position: base.duration - 8 });
    await waitForPage(page, () => upNext.phase === 1 && !upNext.el.hidden);
    await apply(page, base, { status: 'Paused', position: base.duration - 7.5 });
    await waitForPage(page, () => clock.timer === 0, undefined, 20000);
    // Its entrance has run.
    await page.evaluate(() => new Promise((r) => setTimeout(r, 900)));
  },
  async list(page) {
    await page.evaluate(() => openSearchList('bright song'));
    await waitForPage(page, () => document.getElementById('searchListSub').textContent !== 'Searching…');
  },
  // The lyrics chooser with one row; LRCLIB's answer is the page's own, so
  // nothing leaves the computer.
  async chooser(page) {
    const row = { id: 1, title: 'Bright Song', artist: 'Someone', album: 'Some Album', duration: 200, synced: true, instrumental: false, found: true };
    await page.route('**/api/lyrics/search', (route) => route.fulfill({
      contentType: 'application/json', body: JSON.stringify({ ok: true, message: '', rows: [row] }),
    }));
    await page.evaluate(() => openLyricsChooser());
    await waitForPage(page, () => document.getElementById('lyricsChooserStatus').textContent === '1 result from LRCLIB');
  },
};
const CLOSE = {
  search: (page) => page.evaluate(() => { document.getElementById('searchInput').value = ''; leaveSearchMode(); }),
  liked: (page) => page.evaluate(() => closeLiked()),
  playlists: (page) => page.evaluate(() => closePlaylists()),
  list: (page) => page.evaluate(() => closeSearchList()),
  upnext: (page) => page.evaluate(() => upNextHide()),
  chooser: async (page) => {
    await page.evaluate(() => closeLyricsChooser());
    await page.unroute('**/api/lyrics/search');
  },
};

// [what, scene, selector, sizes]
const PAIRS = [
  ['"See every song that matches"', 'search', '.spotifySearchCard > .resultArtist', ['1280x858', '860x560']],
  ['the album in the eyebrow', 'player', '#albumName', ['1280x858', '860x560']],
  ['the lyrics offer\'s line', 'player', '#lyricsOfferLine', ['860x560']],
  ['the elapsed time', 'player', '#elapsed', ['860x560']],
  ['the duration', 'player', '#duration', ['860x560']],
  ['the Liked Songs count', 'liked', '#likedCount', ['860x560']],
  ['the Liked Songs filter\'s placeholder', 'liked', '#likedFilter', ['860x560']],
  ['the Playlists count', 'playlists', '#playlistCount', ['860x560']],
  ['the Playlists filter\'s placeholder', 'playlists', '#playlistFilter', ['860x560']],
  ['the search list\'s line', 'list', '#searchListSub', ['860x560']],
  ['the up-next popup\'s line', 'upnext', '#upNextSub', ['1280x858']],
  ['the lyrics chooser\'s line', 'chooser', '#lyricsChooserLine', ['860x560']],
  ['the lyrics chooser\'s status', 'chooser', '#lyricsChooserStatus', ['860x560']],
  ['a lyrics row\'s names', 'chooser', '.lyricsChoice span', ['860x560']],
];

for (const size of (process.env.CONTRAST_SIZES || '1280x858,860x560').split(',')) {
  const [width, height] = size.split('x').map(Number);
  describe(`contrast at ${size}`, () => {
    let stack;
    let page;
    after(() => stack && stack.stop());

    test('every pair at or over its bar, at its worst', async () => {
      stack = await startOfflineStack({ viewport: { width, height }, tracks: demoTracks(1, 190), paused: true, liked: LIKED, playlists: PLAYLISTS });
      page = stack.page;
      await pageReady(page);
      await page.waitForSelector('#lyricsOffer:not([hidden])');
      await stopPolling(page);
      await apply(page, await realSnapshot(page), { status: 'Paused', position: 83 });
      await waitForPage(page, () => clock.timer === 0, undefined, 20000);
      const worst = new Map();
      const note = (what, value, where) => {
        const was = worst.get(what);
        if (!was || value < was.value) worst.set(what, { value, where });
      };
      for (const scene of Object.keys(SCENES)) {
        const pairs = PAIRS.filter((p) => p[1] === scene && p[3].includes(size));
        if (!pairs.length && scene !== 'player') continue;
        await SCENES[scene](page);
        for (const [theme, accent] of LOOKS) {
          await look(page, theme, accent);
          for (const ms of MOMENTS) {
            await holdAt(page, ms);
            for (const [what, , selector] of pairs) note(what, await textContrast(page, selector), `${theme}/${accent} at ${ms} ms`);
            if (scene === 'player' && ms === 0) note('the search field\'s focus indicator', await focusContrast(page), `${theme}/${accent}`);
          }
        }
        if (CLOSE[scene]) await CLOSE[scene](page);
      }
      await page.evaluate(() => applyPreferences(savedPreferences));
      await startPolling(page);
      const lines = [];
      const failing = [];
      for (const [what, { value, where }] of worst) {
        const bar = /focus indicator/.test(what) ? 3 : 4.5;
        lines.push(`${what}: ${value.toFixed(2)}:1 (${where})`);
        if (value < bar) failing.push(`${what}: ${value.toFixed(2)}:1 < ${bar}:1 (${where})`);
      }
      console.log(`contrast at ${size}, worst of each:\n${lines.join('\n')}`);
      assert.deepEqual(failing, [], `below the bar:\n${failing.join('\n')}`);
    });
  });
}
