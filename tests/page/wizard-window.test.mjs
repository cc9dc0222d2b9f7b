// The first run in the real window (the shipped engine) from an empty data
// folder: the wizard to the player with the mouse, and the window settings
// chosen in it reaching the window itself.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { startStack, waitForPlayer, waitFor } from './support/harness.mjs';
import { readPrefs, waitForSettings, countRequests } from './settings-support.mjs';

const exec = promisify(execFile);
let stack;

// openbox runs on the display, as a desktop's window manager would: full
// screen and "above" are requests to it, and it records them on the window.
before(async () => { stack = await startStack({ engine: 'window', preferences: null, windowManager: true }); });
after(() => stack?.stop());

// The _NET_WM_STATE atoms of the window titled Quillmere on our display.
async function windowStates() {
  const env = { ...process.env, DISPLAY: stack.display };
  const { stdout } = await exec('xdotool', ['search', '--name', '^Quillmere$'], { env });
  const states = [];
  for (const id of stdout.split('\n').filter(Boolean)) {
    const prop = await exec('xprop', ['-id', id, '_NET_WM_STATE'], { env });
    states.push(prop.stdout.trim());
  }
  return states.join(' ');
}

test('first run in the window: the wizard, the choices stored, the window on top and full screen', async () => {
  const { page } = stack;
  await waitForSettings(page);
  await page.waitForSelector('.spotifyAppCard[data-app="native"]');
  assert.equal(await page.isDisabled('#setupNext'), true);
  await stack.shot('wizard-window-step1');
  await page.click('.spotifyAppCard[data-app="native"]');
  await page.click('#setupNext');
  await page.selectOption('#pref-accent', 'amber');
  await page.click('#setupNext');
  await page.click('#setupPrevious');
  assert.equal(await page.textContent('#setupStepLabel'), 'STEP 2 OF 5');
  await page.click('#setupNext');
  await page.click('#setupNext');
  assert.equal(await page.textContent('#setupStepLabel'), 'STEP 4 OF 5');
  await page.setChecked('#pref-alwaysOnTop', true);
  await page.setChecked('#pref-startFullscreen', true);
  await page.click('#setupNext');
  await stack.shot('wizard-window-step5');
  // The entrance lasts under a second: noted by the page as it happens, so a
  // slow look cannot miss it.
  await page.evaluate(() => {
    window.__arrivalSeen = false;
    new MutationObserver(() => {
      if (document.body.classList.contains('setup-arrival')) window.__arrivalSeen = true;
    }).observe(document.body, { attributes: true, attributeFilter: ['class'] });
  });
  await page.click('#savePreferences');
  await waitForPlayer(page);
  await waitFor(() => page.evaluate(() => window.__arrivalSeen), { what: 'the entrance after the wizard' });
  const file = readPrefs(stack);
  assert.equal(file.setupComplete, true);
  assert.deepEqual([file.settings.spotifyApp, file.settings.accent, file.settings.alwaysOnTop, file.settings.startFullscreen, file.settings.startupView],
    ['native', 'amber', true, true, 'player']);
  // The start asks at once; a second ask would go with it.
  await waitFor(() => countRequests(stack, 'POST', '/api/launch') > 0, { what: 'the launch request' });
  assert.equal(countRequests(stack, 'POST', '/api/launch'), 1);
  assert.equal(await page.isVisible('#settingsView'), false);
  await waitFor(async () => {
    const states = await windowStates();
    return states.includes('_NET_WM_STATE_ABOVE') && states.includes('_NET_WM_STATE_FULLSCREEN');
  }, { what: 'the window on top and full screen', timeoutMs: 5000, stepMs: 200 });
  await stack.shot('wizard-window-player');
});
