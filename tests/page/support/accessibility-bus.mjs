// The desktop's accessibility side for the real window: at-spi2-core's bus
// launcher on the test's private session bus, its org.a11y.Status switches,
// the window's tree read with pyatspi as a screen reader reads it, and the
// command line the window's engine was started with.
import { execFile } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

import { startProcess, stopProcess, waitFor } from './processes.mjs';

const run = promisify(execFile);
const here = path.dirname(fileURLToPath(import.meta.url));
const launcher = '/usr/libexec/at-spi-bus-launcher';

function busctl(env, args) {
  return run('busctl', ['--user', ...args], { env, timeout: 10000 });
}

// Starts the accessibility bus on the session bus of `env`; its settings stay
// in memory, so nothing reaches anybody's own settings. Resolves to
// { set(property, value), stop() }.
export async function startAccessibilityBus(env) {
  const own = { ...env, GSETTINGS_BACKEND: 'memory' };
  delete own.DISPLAY;
  const child = startProcess('at-spi-bus-launcher', launcher, [], { env: own });
  await waitFor(async () => {
    if (child.exited) throw new Error(`at-spi-bus-launcher ended: ${child.errText}`);
    const { stdout } = await busctl(env, ['call', 'org.freedesktop.DBus', '/org/freedesktop/DBus',
      'org.freedesktop.DBus', 'NameHasOwner', 's', 'org.a11y.Bus']).catch(() => ({ stdout: '' }));
    return stdout.includes('true');
  }, { what: 'the accessibility bus', timeoutMs: 15000, stepMs: 100 });
  return {
    set: (property, value) => busctl(env, ['set-property', 'org.a11y.Bus', '/org/a11y/bus',
      'org.a11y.Status', property, 'b', String(value)]),
    stop: () => stopProcess(child),
  };
}

// The application's tree as pyatspi reads it from the accessibility bus:
// [{ depth, role, name, states, value? }].
export async function accessibilityTree(env, application = 'Quillmere') {
  const { stdout } = await run('/usr/bin/python3', [path.join(here, 'atspi-tree.py'), application],
    { env, timeout: 60000, maxBuffer: 16 * 1024 * 1024 });
  return stdout.split('\n').filter(Boolean).map((line) => JSON.parse(line));
}

// The engine's own command line, as the window's flags made it; the engine
// answers this only when started with --enable-automation among them.
export async function engineCommandLine(browser) {
  const session = await browser.newBrowserCDPSession();
  try {
    return (await session.send('Browser.getBrowserCommandLine')).arguments;
  } finally {
    await session.detach().catch(() => {});
  }
}
