// The real window on GNOME's compositor (headless mutter): where the desktop
// decides what stays on top (the person chose native Wayland), the switch
// "Keep Quillmere above other windows" is disabled in Settings and in the
// wizard's step 4, with the line that says why, tied to it for a screen
// reader; where the window can move to Xwayland the switch stays as it is.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { startStack, waitForPage } from './support/harness.mjs';
import { installSpotify, openSettingsView, restart, waitForSettings } from './settings-support.mjs';

const DESKTOP_LINE = 'Your desktop decides which windows stay on top: use its window menu.';
const stacks = [];
after(async () => { for (const stack of stacks) await stack.stop(); });

async function windowOnMutter(windowEnv = {}) {
  const stack = await startStack({ engine: 'window', compositor: 'mutter', windowEnv });
  stacks.push(stack);
  return stack;
}

// The switch as the page has it and as the engine's accessibility tree gives
// it to a screen reader.
async function onTopSwitch(page) {
  const seen = await page.evaluate(() => {
    const input = document.getElementById('pref-alwaysOnTop');
    const described = input.getAttribute('aria-describedby');
    const line = described ? document.getElementById(described) : null;
    return { disabled: input.disabled, line: line ? line.textContent : null };
  });
  const cdp = await page.context().newCDPSession(page);
  try {
    const { root } = await cdp.send('DOM.getDocument', { depth: 0 });
    const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector: '#pref-alwaysOnTop' });
    const { nodes } = await cdp.send('Accessibility.getPartialAXTree', { nodeId, fetchRelatives: false });
    const node = nodes[0];
    const property = (name) => (node.properties || []).find((p) => p.name === name)?.value.value;
    seen.spoken = {
      name: node.name?.value,
      description: node.description?.value ?? null,
      disabled: property('disabled') === true,
    };
  } finally {
    await cdp.detach();
  }
  return seen;
}

test('natively by the person\'s choice: the switch is disabled in Settings and in the wizard, with its line', async () => {
  const stack = await windowOnMutter({ QT_QPA_PLATFORM: 'wayland' });
  const { page } = stack;
  await waitForPage(page, () => !document.body.classList.contains('booting'));
  await openSettingsView(page);
  const settings = await onTopSwitch(page);
  assert.deepEqual(settings, {
    disabled: true,
    line: DESKTOP_LINE,
    spoken: { name: 'Keep Quillmere above other windows', description: DESKTOP_LINE, disabled: true },
  });
  await page.locator('#pref-alwaysOnTop').scrollIntoViewIfNeeded();
  await stack.shot('settings-on-top-by-desktop');

  // The first run: the wizard's step 4 says the same.
  installSpotify(stack, ['native']);
  await restart(stack, null);
  await waitForSettings(page);
  await page.waitForSelector('.spotifyAppCard[data-app="native"]');
  await page.click('.spotifyAppCard[data-app="native"]');
  for (let step = 1; step < 4; step += 1) await page.click('#setupNext');
  assert.equal(await page.textContent('#setupStepLabel'), 'STEP 4 OF 5');
  assert.deepEqual(await onTopSwitch(page), settings);
  await stack.shot('wizard-on-top-by-desktop');
});

test('natively by the program\'s choice, with Xwayland there: the switch is the window\'s to follow', async () => {
  const stack = await windowOnMutter();
  const { page } = stack;
  await waitForPage(page, () => !document.body.classList.contains('booting'));
  await openSettingsView(page);
  const seen = await onTopSwitch(page);
  assert.equal(seen.disabled, false);
  assert.equal(seen.line, null);
  assert.equal(seen.spoken.description, null);
  assert.equal(await page.locator(`text=${DESKTOP_LINE}`).count(), 0);
});
