// axe-core over the page: that it runs, in Debian's chromium and in the real
// window's engine, over the player view at the window's first size.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { demoTracks, startStack, waitForPage, waitForPlayer } from './support/harness.mjs';
import { axeViolations, describeViolations } from './support/axe.mjs';

const PLAYER_VIEWPORT = { width: 1280, height: 858 };

describe('in chromium', () => {
  let stack;
  before(async () => {
    stack = await startStack({ tracks: demoTracks(3, 200), viewport: PLAYER_VIEWPORT });
    await stack.page.setViewportSize(PLAYER_VIEWPORT);
    await waitForPlayer(stack.page);
    await waitForPage(stack.page, () => document.getElementById('title').textContent === 'Test Song 1');
  });
  after(() => stack?.stop());

  test('the player view has no violations', async () => {
    const violations = await axeViolations(stack.page);
    assert.deepEqual(violations, [], describeViolations(violations));
  });
});

// The window's engine is the oldest the page meets (Chromium 102): axe's own
// build must run there too.
describe('in the real window', () => {
  let stack;
  before(async () => {
    stack = await startStack({ engine: 'window', tracks: demoTracks(3, 200) });
    await waitForPlayer(stack.page, 30000);
    await waitForPage(stack.page, () => document.getElementById('title').textContent === 'Test Song 1', undefined, 15000);
  });
  after(() => stack?.stop());

  test('axe runs in the engine, and the player view has no violations', async () => {
    assert.match(await stack.page.evaluate(() => navigator.userAgent), /Chrome\/\d+/);
    const size = await stack.page.evaluate(() => [innerWidth, innerHeight]);
    const violations = await axeViolations(stack.page);
    assert.equal(await stack.page.evaluate(() => window.axe.version), '4.14.1');
    assert.deepEqual(violations, [], `at ${size.join('x')}:\n${describeViolations(violations)}`);
  });
});
