// The real window as a screen reader meets it: with the desktop's
// accessibility on (at-spi2-core's bus on the private session bus), the page's
// controls are on the accessibility bus with their names, roles and states;
// with it off, the engine is not asked to build the page's tree at all.
import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import { demoTracks, startStack, waitFor, waitForPlayer } from './support/harness.mjs';
import { accessibilityTree, engineCommandLine, startAccessibilityBus } from './support/accessibility-bus.mjs';

const FLAG = '--force-renderer-accessibility';
// A flag of the person's own, which the window keeps; it also has the engine
// tell its command line.
const OWN_FLAGS = '--enable-automation';

// A window on a desktop whose accessibility bus runs with IsEnabled set as
// given; `windowEnv` goes to the window only.
async function windowOnDesktop({ isEnabled, windowEnv = {} }) {
  let a11y;
  const stack = await startStack({
    engine: 'window',
    tracks: demoTracks(3, 200),
    windowEnv: { QTWEBENGINE_CHROMIUM_FLAGS: OWN_FLAGS, ...windowEnv },
    beforeWindow: async (s) => {
      a11y = await startAccessibilityBus({ ...s.sandbox.env, DBUS_SESSION_BUS_ADDRESS: s.busAddress });
      s.stops.push(() => a11y.stop());
      await a11y.set('IsEnabled', isEnabled);
    },
  });
  stack.busEnv = { ...stack.sandbox.env, DBUS_SESSION_BUS_ADDRESS: stack.busAddress };
  return stack;
}

async function engineFlagsOf(stack) {
  const args = await engineCommandLine(stack.browser);
  assert.ok(args.includes(OWN_FLAGS) && args.includes('--js-flags=--expose-gc'), `the engine's flags: ${args.join(' ')}`);
  return args;
}

function logOf(stack) {
  return fs.readFileSync(path.join(stack.sandbox.env.HOME, '.cache', 'quillmere', 'native-window.log'), 'utf8');
}

describe('the desktop\'s accessibility is on', () => {
  let stack;
  after(() => stack?.stop());

  test('the player\'s controls are on the accessibility bus', async () => {
    stack = await windowOnDesktop({ isEnabled: true });
    await waitForPlayer(stack.page, 30000);
    await stack.page.waitForFunction(() => document.getElementById('title').textContent === 'Test Song 1', undefined, { timeout: 15000 });

    // The engine sends its tree over a moment after the page is laid out.
    const named = (tree, name) => tree.filter((n) => n.name === name);
    const tree = await waitFor(async () => {
      const t = await accessibilityTree(stack.busEnv);
      return named(t, 'Song progress').length > 0 && named(t, 'Next').length > 0 ? t : null;
    }, { what: 'the page\'s controls on the accessibility bus', timeoutMs: 60000, stepMs: 1000 })
      .catch(async (err) => {
        const t = await accessibilityTree(stack.busEnv).catch(() => []);
        throw new Error(`${err.message}; the tree: ${JSON.stringify(t.slice(0, 20))}`);
      });

    assert.equal(tree[0].role, 'application');
    assert.ok(tree.some((n) => n.role === 'document web'), 'the page is a web document');
    // The play button is named for what it does now: Spotify plays here.
    for (const name of ['Previous', 'Pause', 'Next', 'Volume up', 'Volume down', 'Like in Quillmere']) {
      const [node] = named(tree, name);
      assert.ok(node, `${name} is on the bus`);
      assert.equal(node.role, 'push button', `${name}'s role`);
      for (const state of ['enabled', 'focusable', 'showing', 'visible']) {
        assert.ok(node.states.includes(state), `${name} is ${state}: ${node.states}`);
      }
    }
    const [timeline] = named(tree, 'Song progress');
    assert.equal(timeline.role, 'slider');
    assert.ok(timeline.states.includes('showing'), `the timeline is showing: ${timeline.states}`);
    assert.ok(timeline.states.includes('focusable'), `the timeline takes the focus: ${timeline.states}`);
    assert.equal(timeline.value.min, 0);
    assert.equal(timeline.value.max, 100);
    assert.ok((await engineFlagsOf(stack)).includes(FLAG), 'the engine was asked for the page\'s tree');
    assert.match(logOf(stack), /renderer accessibility: on \(the desktop's accessibility is on\)/);
  });
});

describe('the desktop\'s accessibility is off', () => {
  let stack;
  after(() => stack?.stop());

  test('the engine is not asked for the page\'s tree', async () => {
    stack = await windowOnDesktop({ isEnabled: false });
    await waitForPlayer(stack.page, 30000);
    const flags = await engineFlagsOf(stack);
    assert.ok(!flags.includes(FLAG), `no renderer accessibility: ${flags.join(' ')}`);
    assert.match(logOf(stack), /renderer accessibility: off \(the desktop's accessibility is off\)/);
  });
});

describe('QT_LINUX_ACCESSIBILITY_ALWAYS_ON is set', () => {
  let stack;
  after(() => stack?.stop());

  test('the engine builds the page\'s tree whatever the bus says', async () => {
    stack = await windowOnDesktop({ isEnabled: false, windowEnv: { QT_LINUX_ACCESSIBILITY_ALWAYS_ON: '1' } });
    await waitForPlayer(stack.page, 30000);
    assert.ok((await engineFlagsOf(stack)).includes(FLAG));
    const tree = await waitFor(async () => {
      const t = await accessibilityTree(stack.busEnv);
      return t.some((n) => n.name === 'Pause') ? t : null;
    }, { what: 'the page\'s controls on the accessibility bus', timeoutMs: 60000, stepMs: 1000 });
    assert.equal(tree.find((n) => n.name === 'Pause').role, 'push button');
  });
});
