// The page is drawn in the faces the run measures with (support/fonts.mjs):
// the first of the page's own font stack the run's fonts hold, with no other
// face filling in for the Latin text. A layout test that passes in another
// face than the run is for proves nothing about it.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';

import { demoTracks, startStack, waitForPlayer } from './support/harness.mjs';
import { pageFontFamilies } from './support/fonts.mjs';

let stack;
let page;

before(async () => {
  stack = await startStack({ tracks: demoTracks(1, 200) });
  page = stack.page;
  await waitForPlayer(page);
});
after(() => stack?.stop());

// The faces the engine drew the element's text with, by family.
async function drawnFamilies(selector) {
  const cdp = await page.context().newCDPSession(page);
  try {
    await cdp.send('DOM.enable');
    await cdp.send('CSS.enable');
    const { root } = await cdp.send('DOM.getDocument');
    const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector });
    const { fonts } = await cdp.send('CSS.getPlatformFontsForNode', { nodeId });
    return fonts.map((f) => f.familyName);
  } finally {
    await cdp.detach();
  }
}

test('the title, the artist and the play state are drawn in the first face of the page\'s stack the run has', async () => {
  const stack = await page.$eval('#title', (t) => getComputedStyle(t).fontFamily);
  const named = stack.split(',').map((f) => f.trim().replace(/^["']|["']$/g, ''));
  const have = pageFontFamilies();
  const wanted = named.find((family) => have.includes(family));
  assert.ok(wanted, `none of ${have.join(', ')} is in the page's stack ${stack}`);
  // A face names its weight after the family (Cantarell Extra Bold).
  const ofWanted = (family) => family === wanted || family.startsWith(`${wanted} `);
  for (const selector of ['#title', '#artist', '#playState']) {
    const drawn = await drawnFamilies(selector);
    assert.ok(drawn.length > 0 && drawn.every(ofWanted), `${selector} drawn in ${drawn.join(', ')}, not ${wanted}`);
  }
});
