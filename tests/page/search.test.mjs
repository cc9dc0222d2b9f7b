// The header search: search mode and the result strip with its wheel glide,
// the full result list, playing a result, late replies and the error texts.
// The service searches through a signed-in account against a local stand-in
// of Spotify's Web API; everything else it would reach is offline.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { demoTracks, svgCover, waitFor, waitForPage } from './support/harness.mjs';
import { watchToasts } from './support/page-helpers.mjs';
import { CLIENT_ID, pageReady, spotifyTrack, startOfflineStack } from './search-spotify-web.mjs';

const GLOW_ART = svgCover('#0f2027', '#2c5364');
const CATALOGUE = [
  spotifyTrack('glow00000000000000001', 'Glow', 'Neon Rivers', 'After Dark', GLOW_ART),
  spotifyTrack('glow00000000000000002', '<img src=x onerror=alert(1)>', 'Glow Makers', ''),
  spotifyTrack('glow00000000000000003', 'Glowing Hours', 'The Lanterns', 'Night', 'javascript:alert(1)'),
  ...Array.from({ length: 15 }, (_, i) => spotifyTrack(`glowfill${String(i).padStart(13, '0')}`, `Glow filler ${i}`, 'Pad Band')),
];

async function toastAfter(page, action) {
  const count = await page.evaluate(() => window.__toasts.length);
  await action();
  await waitForPage(page, (n) => window.__toasts.length > n, count);
  return page.evaluate((n) => window.__toasts[n], count);
}

describe('search', () => {
  let stack;
  let page;

  async function search(query) {
    await page.fill('#searchInput', query);
    await page.press('#searchInput', 'Enter');
  }

  async function searchDone(query) {
    await search(query);
    await waitForPage(page, () => !/^Searching/.test(document.getElementById('searchHint').textContent));
  }

  function cardTitles() {
    return page.$$eval('#results .result strong', (els) => els.map((e) => e.textContent));
  }

  before(async () => {
    stack = await startOfflineStack({ tracks: demoTracks(2, 240), account: true });
    stack.web.catalogue = CATALOGUE;
    page = stack.page;
    await pageReady(page);
    await watchToasts(page);
  });
  after(() => stack && stack.stop());

  test('a search fills the strip with text-only cards, led by the Spotify Search card', async () => {
    assert.equal(await page.isVisible('#detailsView'), true);
    await searchDone('glow');
    assert.equal(await page.evaluate(() => document.body.classList.contains('search-mode')), true);
    assert.equal(await page.isVisible('#discoverView'), true);
    assert.equal(await page.isVisible('#detailsView'), false);
    assert.equal(await page.textContent('#searchHint'), '18 matches · Spotify');
    const titles = await cardTitles();
    assert.deepEqual(titles.slice(0, 4), ['Spotify Search', 'Glow', '<img src=x onerror=alert(1)>', 'Glowing Hours']);
    const srcs = await page.$$eval('#results .result:not(.spotifySearchCard) img', (els) => els.slice(0, 3).map((e) => e.getAttribute('src')));
    assert.deepEqual(srcs, [GLOW_ART, '/icon.png', '/icon.png']);
    assert.deepEqual(await page.$$eval('#results .resultCta', (els) => els.slice(0, 2).map((e) => e.textContent)),
      ['OPEN LIST →', 'OPEN IN SPOTIFY ↗']);
    await stack.shot('library-search-strip');
  });

  test('the wheel moves the strip by whole cards, per scrollRows, gliding or jumping', async () => {
    await searchDone('glow');
    const strip = page.locator('#results');
    const box = await strip.boundingBox();
    // One card as the strip lays it out: the first card and the gap after it.
    const stride = await page.$eval('#results', (el) => {
      const style = getComputedStyle(el);
      const gap = parseFloat(style.columnGap) || parseFloat(style.gap) || 10;
      return el.firstElementChild.getBoundingClientRect().width + gap;
    });
    const offset = () => page.$eval('#results', (el) => el.scrollLeft);
    const cases = [
      // [scrollRows, smoothScroll, motion]
      [1, true, 'full'], [1.66666666667, true, 'full'], [2, false, 'full'], [3, true, 'off'], [0, false, 'full'],
    ];
    for (const [rows, smooth, motion] of cases) {
      // Back to the start; a press on the strip stops any glide there.
      await page.evaluate(([r, s, m]) => {
        Object.assign(window.quillmerePrefs, { scrollRows: r, smoothScroll: s, motion: m });
        const el = document.getElementById('results');
        el.scrollLeft = 0;
        el.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
      }, [rows, smooth, motion]);
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.wheel(0, 100);
      const expected = stride * (rows || 1.66666666666);
      const jumps = !smooth || motion === 'off';
      if (jumps) assert.ok(Math.abs(await offset() - expected) < 1, `jumped to ${await offset()} for ${rows}`);
      await waitForPage(page, (e) => Math.abs(document.getElementById('results').scrollLeft - e) < 1, expected);
    }
    // At the end the strip stays at its last offset; a notch back moves it back from there.
    await page.evaluate(() => Object.assign(window.quillmerePrefs, { scrollRows: 3, smoothScroll: false, motion: 'full' }));
    for (let i = 0; i < 12; i++) {
      await page.mouse.wheel(0, 100);
      // A person's notches: further apart than the 10 ms the strip takes as one.
      await page.waitForTimeout(15);
    }
    const end = await page.$eval('#results', (el) => ({ left: el.scrollLeft, max: el.scrollWidth - el.clientWidth }));
    assert.ok(Math.abs(end.left - end.max) < 1, `at the end: ${end.left} of ${end.max}`);
    await page.mouse.wheel(0, -100);
    assert.ok(Math.abs(await offset() - (end.max - stride * 3)) < 1, 'a notch back from the end');
    await page.evaluate(() => Object.assign(window.quillmerePrefs, { scrollRows: 1.66666666667, smoothScroll: true }));
  });

  test('the Spotify Search card opens the list from the last search without asking again', async () => {
    await searchDone('glow');
    stack.requests.length = 0;
    await page.click('#results .spotifySearchCard');
    await waitForPage(page, () => document.getElementById('searchList').children.length > 0);
    assert.equal(stack.requestsTo('/api/search').length, 0);
    assert.equal(await page.textContent('#searchListSub'), '18 songs · straight from Spotify');
    assert.equal(await page.getAttribute('#searchListView', 'data-q'), 'glow');
    assert.equal(await page.evaluate(() => document.body.classList.contains('library-open')), true);
    await waitForPage(page, () => document.activeElement.id === 'searchListBack');
    await stack.shot('library-search-list');
    await page.keyboard.press('Escape');
    assert.equal(await page.getAttribute('#searchListView', 'aria-hidden'), 'true');
  });

  test('playing a result: the exact track with a Spotify address, Spotify\'s own search without', async () => {
    await searchDone('glow');
    const catalogueReply = {
      results: [{ title: 'Glow', artist: 'Catalogue Band', album: 'Found', art: '' }], source: 'Apple catalogue',
    };
    const cases = [
      // [reply stand-in (null: the service's), path asked, query asked, call to action]
      [null, '/api/play-uri', '?uri=spotify%3Atrack%3Aglow00000000000000001', 'OPEN IN SPOTIFY ↗'],
      [catalogueReply, '/api/open-search', '?q=Glow%20Catalogue%20Band', 'FIND IN SPOTIFY ↗'],
    ];
    for (const [reply, route, search, cta] of cases) {
      if (reply) await page.route('**/api/search?*', (r) => r.fulfill({ json: reply }));
      await searchDone('glow');
      if (reply) await page.unroute('**/api/search?*');
      const card = page.locator('#results .result:not(.spotifySearchCard)').first();
      assert.equal(await card.locator('.resultCta').textContent(), cta);
      stack.requests.length = 0;
      assert.equal(await toastAfter(page, () => card.click()), 'Opening Glow in Spotify…');
      await waitFor(() => stack.requestsTo(route).length === 1, { what: route });
      assert.equal(stack.requestsTo(route)[0].search, search);
    }
    assert.deepEqual(stack.web.plays.at(-1), { uris: ['spotify:track:glow00000000000000001'] });
    assert.deepEqual(stack.desktopOpened().at(-1), 'spotify:search:Glow%20Catalogue%20Band');

    // From the list: the same request, then the list closes and a poll follows.
    await searchDone('glow');
    await page.click('#results .spotifySearchCard');
    await page.waitForSelector('#searchList .searchRow');
    assert.equal(await page.getAttribute('#searchList .searchRow .searchPlay >> nth=0', 'title'), 'Play in Spotify');
    stack.requests.length = 0;
    await page.click('#searchList .searchRow .searchPlay >> nth=0');
    await waitForPage(page, () => document.getElementById('searchListView').getAttribute('aria-hidden') === 'true');
    await waitFor(() => stack.requests.some((r) => r.path === '/api/state'), { what: 'the poll after playing' });
    assert.equal(stack.requestsTo('/api/play-uri').length, 1);

    // Failures: the service's message, else the fixed text.
    const failures = [
      [(r) => r.fulfill({ json: { ok: false, message: 'Spotify could not be started' } }), 'Spotify could not be started'],
      [(r) => r.fulfill({ json: { ok: false } }), 'Could not open Spotify'],
      [(r) => r.abort(), 'Could not open Spotify'],
    ];
    for (const [handler, message] of failures) {
      await page.route('**/api/play-uri?*', handler);
      const first = page.locator('#results .result:not(.spotifySearchCard)').first();
      const count = await page.evaluate(() => window.__toasts.length);
      await first.click();
      await waitForPage(page, (n) => window.__toasts.length > n + 1, count);
      assert.equal(await page.evaluate((n) => window.__toasts[n + 1], count), message);
      await page.unroute('**/api/play-uri?*');
    }
  });

  test('late replies never overwrite a newer search; leaving search mode drops them', async () => {
    stack.web.delays.set('glow', 1200);
    const lateReply = () => page.waitForEvent('requestfinished', (r) => r.url().includes('/api/search?') && r.url().includes('q=glow'), { timeout: 15000 });
    let late = lateReply();
    await search('glow');
    await waitFor(() => stack.requestsTo('/api/search').some((r) => r.search.includes('q=glow')), { what: 'the first search to be sent' });
    await searchDone('hours');
    assert.deepEqual((await cardTitles()).slice(1), ['Glowing Hours']);
    await late;
    // The late reply has arrived: nothing may change for a while.
    await page.waitForTimeout(200);
    assert.deepEqual((await cardTitles()).slice(1), ['Glowing Hours']);
    assert.equal(await page.textContent('#searchHint'), '1 matches · Spotify');

    stack.requests.length = 0;
    late = lateReply();
    await search('glow');
    await waitFor(() => stack.requestsTo('/api/search').some((r) => r.search.includes('q=glow')), { what: 'the search to be sent' });
    await page.fill('#searchInput', '   ');
    await page.dispatchEvent('#searchInput', 'input');
    await waitForPage(page, () => !state.searchMode);
    await late;
    // The late reply has arrived: nothing may change for a while.
    await page.waitForTimeout(200);
    assert.equal(await page.textContent('#searchHint'), '0 matches');
    assert.deepEqual(await cardTitles(), ['Search without leaving the player.']);
    assert.equal(await page.isVisible('#detailsView'), true);
    stack.web.delays.clear();

    // Spaces alone out of search mode leave the player in front.
    await search('   ');
    assert.equal(await page.evaluate(() => state.searchMode), false);
  });

  test('the service\'s error texts appear as a toast and, with no results, in the strip', async () => {
    const cases = [
      // [first page status, error text, source in the hint]
      [429, 'Spotify search rate limit reached. Try again in a minute.', 'Spotify'],
      [500, 'Spotify search is unavailable right now.', 'Spotify'],
      // Spotify blocks the app: the service turns to the catalogues, which are offline here.
      [403, 'Search is unavailable. Check your internet connection and try again.', 'Music catalogue'],
    ];
    for (const [status, text, source] of cases) {
      stack.web.searchStatus = status;
      assert.equal(await toastAfter(page, () => search(`err${status}`)), text);
      assert.equal(await page.textContent('#searchHint'), `0 matches · ${source}`);
      assert.deepEqual(await cardTitles(), ['Spotify Search', text]);
    }
    stack.web.searchStatus = 200;
    fs.writeFileSync(path.join(stack.dataDir, 'spotify.json'),
      JSON.stringify({ client_id: CLIENT_ID, refresh_token: 'stand-in-refresh', name: 'Test Listener' }));

    // A failed request: its own texts, and the list asks again.
    await page.route('**/api/search?*', (r) => r.abort());
    assert.equal(await toastAfter(page, () => search('broken')), 'Search failed');
    assert.equal(await page.textContent('#searchHint'), 'Search failed');
    assert.deepEqual(await cardTitles(), ['Spotify Search', 'Search unavailable. Please try again.']);
    stack.requests.length = 0;
    await page.click('#results .spotifySearchCard');
    await waitForPage(page, () => !document.getElementById('searchListEmpty').hidden);
    assert.equal(stack.requestsTo('/api/search').length, 1);
    assert.equal(await page.textContent('#searchListEmptyText'), 'Search is unavailable right now.');
    // A failure is not reported as an empty result.
    assert.equal(await page.textContent('#searchListSub'), 'Search failed');
    assert.equal(await page.textContent('#searchListEmptyTitle'), 'Could not search');
    await page.unroute('**/api/search?*');
    await page.click('#searchListBack');
  });
});
