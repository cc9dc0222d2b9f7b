// The first-run wizard from an empty data folder, in headless chromium
// against the real service: once with the mouse, once with only the keyboard.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startStack, waitForPlayer, waitFor, waitForPage, sleep } from './support/harness.mjs';
import { readPrefs, restart, waitForSettings, statusLine, countRequests } from './settings-support.mjs';

let stack;
before(async () => { stack = await startStack({ preferences: null, viewport: { width: 1100, height: 760 } }); });
after(() => stack?.stop());

const STEP_LINES = [
  'Quillmere needs the Spotify app. Choose yours to continue.',
  'Choose the look that feels like you.',
  'Make the movement and controls feel right.',
  'Decide how your listening session begins.',
  'Optional: connect a Spotify Premium account for extras.',
];

async function stepShown(page) {
  return page.evaluate(() => ({
    label: document.getElementById('setupStepLabel').textContent,
    intro: document.getElementById('settingsIntro').textContent,
    dots: Array.from(document.querySelectorAll('#setupDots .setupDot')).map((d) => d.className.replace('setupDot', '').trim() || '-'),
    groups: Array.from(document.querySelectorAll('.preferenceGroup')).filter((g) => !g.hidden).map((g) => g.querySelector('h3').textContent),
    previous: !document.getElementById('setupPrevious').hidden,
    next: !document.getElementById('setupNext').hidden,
    save: !document.getElementById('savePreferences').hidden,
  }));
}

function expectStep(shown, n) {
  const titles = ['Your Spotify', 'Make it yours', 'Motion & controls', 'Start your way', 'Spotify account'];
  assert.deepEqual(shown, {
    label: `STEP ${n + 1} OF 5`,
    intro: STEP_LINES[n],
    dots: [0, 1, 2, 3, 4].map((i) => (i < n ? 'done' : i === n ? 'active' : '-')),
    groups: [titles[n]],
    previous: n > 0,
    next: n < 4,
    save: n === 4,
  });
}

// Watches the body for the entrance animation's class.
function watchArrival(page) {
  return page.evaluate(() => {
    window.__arrivalSeen = false;
    new MutationObserver(() => {
      if (document.body.classList.contains('setup-arrival')) window.__arrivalSeen = true;
    }).observe(document.body, { attributes: true, attributeFilter: ['class'] });
  });
}

test('with the mouse: five steps, the gate on step 1, Back and Next, the choices saved', async () => {
  const { page } = stack;
  await waitForSettings(page);
  assert.equal(await page.textContent('#settingsEyebrow'), 'WELCOME TO QUILLMERE');
  assert.equal(await page.textContent('#settingsTitle'), 'Find your glow.');
  assert.equal(await statusLine(page), 'One-time setup · saved on this computer');
  assert.equal(await page.isVisible('#settingsBack'), false);
  assert.equal(await page.isVisible('#shortcutsNote'), false);
  assert.equal(await page.isVisible('.requiredGroup h3'), true);
  await page.waitForSelector('.spotifyAppCard[data-app="native"]');
  expectStep(await stepShown(page), 0);
  assert.equal(await page.textContent('#spotifyAppNote'), 'Found your Spotify. Select it to continue.');
  assert.equal(await page.getAttribute('.spotifyAppCard', 'aria-checked'), 'false', 'one app is not chosen for the person');
  assert.equal(await page.isDisabled('#setupNext'), true);
  await stack.shot('wizard-step1-gate');

  // The gate holds against a forward request and a form submission too.
  await page.evaluate(() => changeSetupStep(1));
  await page.evaluate(() => document.getElementById('preferencesForm').requestSubmit());
  await page.keyboard.press('Escape');
  expectStep(await stepShown(page), 0);
  assert.equal(await page.isVisible('#settingsView'), true, 'Escape does not close the wizard');
  assert.equal(await statusLine(page), 'Choose your Spotify to continue. Quillmere does not work without it.');
  assert.equal(await page.evaluate(() => document.body.classList.contains('booting')), true);
  assert.equal(countRequests(stack, 'POST', '/api/preferences'), 0);

  await page.click('.spotifyAppCard[data-app="native"]');
  assert.equal(await statusLine(page), 'Quillmere will use Spotify (system package).');
  assert.equal(await page.isEnabled('#setupNext'), true);
  await stack.shot('wizard-step1');
  await page.click('#setupNext');
  expectStep(await stepShown(page), 1);
  await page.selectOption('#pref-theme', 'ocean');
  await page.selectOption('#pref-accent', 'mint');
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'ocean');
  await stack.shot('wizard-step2');
  await page.click('#setupPrevious');
  expectStep(await stepShown(page), 0);
  assert.equal(await page.getAttribute('.spotifyAppCard[data-app="native"]', 'aria-checked'), 'true');
  await page.click('#setupNext');
  assert.equal(await page.inputValue('#pref-theme'), 'ocean', 'going back loses nothing');

  // Submitting before the last step moves one step on and saves nothing.
  await page.evaluate(() => document.getElementById('preferencesForm').requestSubmit());
  expectStep(await stepShown(page), 2);
  await page.selectOption('#pref-motion', 'gentle');
  await stack.shot('wizard-step3');
  await page.click('#setupNext');
  expectStep(await stepShown(page), 3);
  await page.selectOption('#pref-startupView', 'playlists');
  await page.setChecked('#pref-launchSpotify', true);
  await stack.shot('wizard-step4');
  await page.click('#setupNext');
  expectStep(await stepShown(page), 4);
  assert.equal(await page.textContent('#savePreferences'), 'CONTINUE TO QUILLMERE');
  assert.equal(await page.textContent('.accountGroup h3'), 'Spotify account');
  await stack.shot('wizard-step5');
  assert.equal(countRequests(stack, 'POST', '/api/preferences'), 0);
  assert.equal(readPrefs(stack), null, 'nothing stored before the last step');

  await watchArrival(page);
  await page.click('#savePreferences');
  await waitForPlayer(page);
  await waitForPage(page, () => !document.body.classList.contains('setup-arrival'));
  assert.equal(await page.evaluate(() => window.__arrivalSeen), true, 'the entrance animation ran');
  assert.equal(await page.isVisible('#settingsView'), false);
  await page.waitForSelector('#playlistView.open');
  const file = readPrefs(stack);
  assert.equal(file.setupComplete, true);
  assert.deepEqual(
    [file.settings.spotifyApp, file.settings.theme, file.settings.accent, file.settings.motion, file.settings.startupView, file.settings.launchSpotify],
    ['native', 'ocean', 'mint', 'gentle', 'playlists', true]);
  // The start asks at once; a second ask would go with it.
  await waitFor(() => countRequests(stack, 'POST', '/api/launch') > 0, { what: 'the launch request' });
  assert.equal(countRequests(stack, 'POST', '/api/launch'), 1, 'Spotify is asked to start once');
  await stack.shot('wizard-arrived-playlists');
});

test('with only the keyboard: through the wizard to the player, Liked Songs as the start view', async () => {
  const { page } = stack;
  await restart(stack, null);
  await waitForSettings(page);
  await page.waitForSelector('.spotifyAppCard[data-app="native"]');
  const launchesBefore = countRequests(stack, 'POST', '/api/launch');
  const focused = () => page.evaluate(() => document.activeElement && (document.activeElement.id || document.activeElement.dataset.app || document.activeElement.className));
  // Focus starts inside the dialog, on the Spotify card; Space chooses it.
  assert.equal(await focused(), 'native');
  await page.keyboard.press('Space');
  assert.equal(await page.getAttribute('.spotifyAppCard[data-app="native"]', 'aria-checked'), 'true');
  // Tab goes to "Check again", RESTORE DEFAULTS, then NEXT; Enter moves on.
  for (let i = 0; i < 3; i++) await page.keyboard.press('Tab');
  assert.equal(await focused(), 'setupNext');
  await page.keyboard.press('Enter');
  expectStep(await stepShown(page), 1);
  assert.equal(await focused(), 'pref-theme', 'each step puts the focus on its first field');
  // Step 2: leave the look; switch the motion bars off with Space.
  for (let i = 0; i < 4; i++) await page.keyboard.press('Tab');
  assert.equal(await focused(), 'pref-visualizer');
  await page.keyboard.press('Space');
  assert.equal(await page.evaluate(() => document.documentElement.classList.contains('no-visualizer')), true);
  // Enter on a select does not submit; the form's submit moves on through NEXT.
  await page.keyboard.press('Shift+Tab');
  await page.keyboard.press('Shift+Tab');
  await page.keyboard.press('Shift+Tab');
  await page.keyboard.press('Shift+Tab');
  await page.keyboard.press('Shift+Tab');
  assert.equal(await focused(), 'setupNext', 'Shift+Tab from the first control wraps to the last');
  await page.keyboard.press('Enter');
  expectStep(await stepShown(page), 2);
  await page.keyboard.press('Tab');
  await page.keyboard.press('Tab');
  await page.keyboard.press('Tab');
  // The keyboard-shortcuts switch, then on to NEXT.
  assert.equal(await focused(), 'pref-shortcuts');
  await page.keyboard.press('Tab');
  await page.keyboard.press('Tab');
  await page.keyboard.press('Tab');
  assert.equal(await focused(), 'setupNext');
  await page.keyboard.press('Enter');
  expectStep(await stepShown(page), 3);
  // Step 4: open on Liked Songs, do not launch Spotify.
  await page.keyboard.press('ArrowDown');
  assert.equal(await page.inputValue('#pref-startupView'), 'liked');
  await page.keyboard.press('Tab');
  await page.keyboard.press('Space');
  assert.equal(await page.isChecked('#pref-launchSpotify'), false);
  await page.evaluate(() => document.getElementById('setupNext').focus());
  await page.keyboard.press('Enter');
  expectStep(await stepShown(page), 4);
  // Step 5: the Client ID field has the focus; a space types a space; Enter
  // in it submits the form, which on the last step saves and finishes.
  assert.equal(await focused(), 'saClient');
  await page.keyboard.type('a b');
  assert.equal(await page.inputValue('#saClient'), 'a b');
  await page.keyboard.press('Control+A');
  await page.keyboard.press('Delete');
  await page.keyboard.press('Enter');
  await waitForPlayer(page);
  await page.waitForSelector('#likedView.open');
  const file = readPrefs(stack);
  assert.equal(file.setupComplete, true);
  assert.equal(file.settings.startupView, 'liked');
  assert.equal(file.settings.launchSpotify, false);
  assert.equal(file.settings.visualizer, false);
  // No launch may follow: give it a while to show up.
  await sleep(500);
  assert.equal(countRequests(stack, 'POST', '/api/launch'), launchesBefore, 'no launch when switched off');
});
