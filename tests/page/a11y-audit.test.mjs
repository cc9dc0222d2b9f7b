// axe-core over the page's main states at the window's usual size and at
// its smallest, with its default rules and nothing left out: any violation
// fails, named with the state it was found in.
import assert from 'node:assert/strict';
import { after, describe, test } from 'node:test';

import { demoTracks, waitForPage } from './support/harness.mjs';
import { axeViolations, describeViolations } from './support/axe.mjs';
import { pageReady, startOfflineStack } from './search-spotify-web.mjs';

const LIKED = [1, 2, 3].map((i) => ({
  title: `Audit Song ${i}`, artist: `Audit Artist ${i}`, album: `Audit Album ${i}`, art: '',
  url: `https://open.spotify.com/track/audit${i}`, addedAt: i,
}));
const PLAYLISTS = [{ ok: true, url: 'https://open.spotify.com/playlist/pa1', uri: 'spotify:playlist:pa1', title: 'Audit Mix', art: '' }];

function report(found) {
  return found.map(({ state, violations }) => `${state}:\n${describeViolations(violations)}`).join('\n');
}

for (const viewport of [{ width: 1280, height: 858 }, { width: 860, height: 560 }]) {
  describe(`at ${viewport.width}x${viewport.height}`, () => {
    let stack;
    after(() => stack && stack.stop());

    async function otherPage(prepare) {
      const context = await stack.browser.newContext({ viewport });
      const page = await context.newPage();
      if (prepare) await prepare(page);
      await page.goto(stack.address, { waitUntil: 'load' });
      return page;
    }

    test('axe finds no violation in any main state', async () => {
      stack = await startOfflineStack({ viewport, tracks: demoTracks(2, 60), paused: true, liked: LIKED, playlists: PLAYLISTS });
      const { page } = stack;
      await pageReady(page);
      const found = [];
      const audit = async (state, on = page) => {
        const violations = await axeViolations(on);
        if (violations.length) found.push({ state, violations });
      };
      await audit('player');
      await page.click('#settingsBtn');
      await page.waitForSelector('.spotifyAppCard');
      await audit('settings');
      await page.keyboard.press('Escape');
      await page.evaluate(() => openLiked());
      await waitForPage(page, () => document.getElementById('likedView').classList.contains('open'));
      await audit('liked songs');
      await page.keyboard.press('Escape');
      await page.evaluate(() => openPlaylists());
      await waitForPage(page, () => document.getElementById('playlistView').classList.contains('open'));
      await audit('playlists');
      await page.keyboard.press('Escape');
      await page.fill('#searchInput', 'audit song');
      await page.keyboard.press('Enter');
      await page.waitForSelector('#results .resultEmpty');
      await audit('search strip');
      await page.click('#results .spotifySearchCard');
      await waitForPage(page, () => document.getElementById('searchListSub').textContent !== 'Searching…');
      await audit('search list');
      await page.keyboard.press('Escape');
      await page.evaluate(() => {
        window.quillmereSpotify = { ok: true, connected: true, blocked: '', name: 'Audit Listener', clientId: 'x', redirectUri: '' };
        renderStatusPill();
      });
      await page.click('#spotifyStatus');
      await waitForPage(page, () => !document.getElementById('accountMenu').hidden);
      await audit('account menu');
      await page.keyboard.press('Escape');
      await page.evaluate(() => {
        window.quillmereSpotify = { ok: true, connected: false, blocked: '', name: '', clientId: '', redirectUri: '' };
        renderStatusPill();
      });
      await stack.spotify.setPosition(52);
      await stack.spotify.play();
      await waitForPage(page, () => upNext.phase === 1, undefined, 20000);
      await audit('up-next popup');
      await stack.spotify.pause();

      const recover = await otherPage();
      await pageReady(recover);
      await recover.evaluate(() => openSettings('missing'));
      await recover.waitForSelector('.spotifyAppCard');
      await audit('recover screen', recover);
      await recover.evaluate(() => {
        setupMode = false;
        recoverMode = false;
        openSettings(true);
      });
      await recover.waitForSelector('.spotifyAppCard');
      await recover.click('.spotifyAppCard');
      for (let step = 1; step <= 5; step++) {
        await audit(`wizard step ${step}`, recover);
        if (step < 5) await recover.click('#setupNext');
      }
      await recover.context().close();

      const boot = await otherPage((p) => p.route('**/api/preferences', (route) => route.abort()));
      await boot.waitForSelector('#retryBoot', { state: 'visible' });
      await audit('boot failure', boot);
      await boot.context().close();

      assert.equal(found.length, 0, `axe found:\n${report(found)}`);
    });
  });
}
