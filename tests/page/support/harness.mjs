// The page's test harness: a private home, a private session bus with the
// simulated Spotify on it, the real service, and the page in either Debian's
// headless chromium or the real Quillmere window on a virtual display.
// Usage and examples: see tests/page/README.md.
import { execFile, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { chromium } from 'playwright-core';

import { fontEnv } from './fonts.mjs';
import { firstLine, freePort, startProcess, stopProcess, waitFor } from './processes.mjs';

export { sleep, waitFor, freePort } from './processes.mjs';

const run = promisify(execFile);

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
export const binDir = process.env.QUILLMERE_BUILD_BIN || path.join(repoRoot, 'build', 'bin');
export const shotDir = process.env.QUILLMERE_PAGE_SHOTS || path.join(repoRoot, 'build', 'page-screenshots');
export const chromiumPath = process.env.QUILLMERE_CHROMIUM || '/usr/bin/chromium';

export const CHROMIUM_ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

// Settings a test starts with unless it says otherwise: set up, the stand-in
// `spotify` command chosen, and no launch at start (a test that wants the
// launch says so).
export const TEST_SETTINGS = { spotifyApp: 'native', launchSpotify: false };

// The page as served is build/bin/web; bring it up to date with app/web so a
// test always sees the sources. The build's own join script does it, so the
// tests serve the same bytes the build and the package do (it replaces a
// file only when it changed, by a rename, so a service that is serving
// meanwhile never reads half a file).
export function syncWebFolder() {
  const from = path.join(repoRoot, 'app', 'web');
  const to = path.join(binDir, 'web');
  // Only our own build's copy: a build elsewhere belongs to someone else.
  if (!binDir.startsWith(repoRoot + path.sep)) return;
  if (!fs.existsSync(from) || !fs.existsSync(binDir)) return;
  execFileSync('cmake', ['-D', `WEB_SOURCE=${from}`, '-D', `WEB_OUT=${to}`, '-P', path.join(from, 'join.cmake')],
    { stdio: ['ignore', 'ignore', 'pipe'] });
}

// A private home: HOME, XDG_CONFIG_HOME and XDG_CACHE_HOME in a temporary
// folder, with a stand-in `spotify` command first on PATH that records each
// start (its path and arguments, one line per start, never empty) in
// <dir>/spotify-starts.
export function makeSandbox({ settings = {}, setupComplete = true, preferences } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quillmere-page-'));
  const home = path.join(dir, 'home');
  const config = path.join(dir, 'config');
  const cache = path.join(dir, 'cache');
  const stubs = path.join(dir, 'stubs');
  for (const d of [home, config, cache, stubs, path.join(config, 'quillmere')]) fs.mkdirSync(d, { recursive: true });
  const starts = path.join(dir, 'spotify-starts');
  fs.writeFileSync(path.join(stubs, 'spotify'),
    `#!/bin/sh\necho "$0 $*" >> '${starts}'\nexit 0\n`, { mode: 0o755 });
  const prefs = preferences === undefined
    ? { settings: { ...TEST_SETTINGS, ...settings }, ...(setupComplete ? { setupComplete: true } : {}) }
    : preferences;
  if (prefs !== null) {
    const file = path.join(config, 'quillmere', 'preferences.json');
    fs.writeFileSync(file, typeof prefs === 'string' ? prefs : JSON.stringify(prefs), { mode: 0o600 });
  }
  const env = {
    PATH: `${stubs}:${process.env.PATH || '/usr/bin:/bin'}`,
    HOME: home,
    XDG_CONFIG_HOME: config,
    XDG_CACHE_HOME: cache,
    LANG: 'C.UTF-8',
    TMPDIR: os.tmpdir(),
    ...fontEnv(),
  };
  return {
    dir, env,
    spotifyStarts() {
      return fs.existsSync(starts) ? fs.readFileSync(starts, 'utf8').split('\n').filter(Boolean) : [];
    },
    remove() { fs.rmSync(dir, { recursive: true, force: true }); },
  };
}

// A private D-Bus session bus; resolves to { address, stop }.
export async function startBus(sandbox) {
  const socket = path.join(sandbox.dir, 'bus');
  const child = startProcess('dbus-daemon', 'dbus-daemon',
    ['--session', '--nofork', '--print-address=1', `--address=unix:path=${socket}`],
    { env: sandbox.env });
  const address = await firstLine(child);
  return { address, child, stop: () => stopProcess(child) };
}

// The simulated Spotify on the bus, steered through its control interface
// (com.quillmere.FakeSpotify) and its MPRIS player with busctl.
export class FakeSpotify {
  constructor(env, name = 'spotify') {
    this.env = env;
    this.name = name;
    this.child = null;
  }

  async start(args = []) {
    this.child = startProcess('fake-spotify', path.join(binDir, 'fake-spotify'), args, { env: this.env });
    await waitFor(async () => (await this.call('Ping')) === 'pong', { what: 'fake-spotify to answer', timeoutMs: 15000 });
    return this;
  }

  async busctl(args) {
    const { stdout } = await run('busctl', ['--user', '--json=short', ...args], { env: this.env, timeout: 5000 });
    const text = stdout.trim();
    if (!text) return undefined;
    const reply = JSON.parse(text);
    return reply.data && reply.data.length === 1 ? reply.data[0] : reply.data;
  }

  // A control method: call('LoadTracks', 's', json).
  call(method, signature = '', ...args) {
    const sig = signature ? [signature, ...args.map(String)] : [];
    return this.busctl(['call', 'com.quillmere.FakeSpotify', '/com/quillmere/FakeSpotify',
      'com.quillmere.FakeSpotify', method, ...sig]);
  }

  // An MPRIS Player method: mpris('Pause'), mpris('Seek', 'x', 1000000).
  mpris(method, signature = '', ...args) {
    const sig = signature ? [signature, ...args.map(String)] : [];
    return this.busctl(['call', `org.mpris.MediaPlayer2.${this.name}`, '/org/mpris/MediaPlayer2',
      'org.mpris.MediaPlayer2.Player', method, ...sig]);
  }

  async describe() { return JSON.parse(await this.call('Describe')); }

  // Replaces the queue with `tracks` (objects with title, artist or artists,
  // album, art, url, trackid, length in seconds, lyrics) and goes to the first.
  // A trackid that is no object path ("spotify:track:<id>") is published as
  // text, as older Spotify versions did; artists [''] with an episode's
  // trackid is a podcast episode as the app publishes it.
  load(tracks) { return this.call('LoadTracks', 's', JSON.stringify(tracks)); }
  play() { return this.mpris('Play'); }
  pause() { return this.mpris('Pause'); }
  next() { return this.mpris('Next'); }
  async setPosition(seconds) {
    const { trackid } = await this.describe();
    return this.mpris('SetPosition', 'ox', trackid || '/org/mpris/MediaPlayer2/TrackList/NoTrack', Math.round(seconds * 1e6));
  }
  setVolume(v) {
    return this.busctl(['set-property', `org.mpris.MediaPlayer2.${this.name}`, '/org/mpris/MediaPlayer2',
      'org.mpris.MediaPlayer2.Player', 'Volume', 'd', String(v)]);
  }
  // Spotify closes: the player leaves the bus (the process stays to come back).
  vanish() { return this.call('Vanish'); }
  // Spotify comes back under its usual name, or an instance name.
  comeBack(name = this.name) { this.name = name; return this.call('Restart', 's', name); }

  async stop() {
    if (!this.child) return;
    await stopProcess(this.child);
    this.child = null;
  }
}

// The real service without a window; resolves to { address, child, stop }.
export async function startServer(sandbox, busAddress) {
  const env = { ...sandbox.env, DBUS_SESSION_BUS_ADDRESS: busAddress };
  const child = startProcess('quillmere-serve', path.join(binDir, 'quillmere-serve'), ['--port', '0'], { env });
  const address = await firstLine(child);
  if (!/^http:\/\/127\.0\.0\.1:\d+\/$/.test(address)) throw new Error(`quillmere-serve printed ${address}`);
  return { address, child, stop: () => stopProcess(child) };
}

// Debian's chromium, headless; resolves to { browser, context, page }.
export async function launchChromium({ viewport = { width: 1280, height: 800 }, deviceScaleFactor = 1 } = {}) {
  const browser = await chromium.launch({
    executablePath: chromiumPath,
    headless: true,
    args: CHROMIUM_ARGS,
    env: { ...process.env, ...fontEnv() },
  });
  const context = await browser.newContext({ viewport, deviceScaleFactor });
  const page = await context.newPage();
  return { browser, context, page };
}

// A private Xvfb; resolves to { display, child, stop }.
export async function startXvfb() {
  // -noreset: otherwise the server starts over when its last client leaves,
  // and resets the connection of a window that starts again meanwhile.
  const child = startProcess('Xvfb', 'Xvfb',
    ['-displayfd', '3', '-noreset', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp'],
    { env: process.env, stdio: ['ignore', 'ignore', 'pipe', 'pipe'] });
  const number = await new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error(`Xvfb did not start: ${child.errText}`)), 15000);
    child.stdio[3].setEncoding('utf8');
    child.stdio[3].on('data', (d) => {
      text += d;
      if (text.includes('\n')) { clearTimeout(timer); resolve(text.trim()); }
    });
    child.on('exit', () => { clearTimeout(timer); reject(new Error(`Xvfb ended: ${child.errText}`)); });
  });
  return { display: `:${number}`, child, stop: () => stopProcess(child) };
}

// GNOME's compositor, headless, with Xwayland beside it
// (scripts/lib/headless-mutter.sh); resolves to { display, wayland,
// xauthority, stop }. The helper writes the displays' names once mutter
// listens on them.
export async function startMutter(sandbox) {
  const scratch = path.join(sandbox.dir, 'mutter');
  fs.mkdirSync(scratch, { recursive: true });
  const helper = path.join(repoRoot, 'scripts', 'lib', 'headless-mutter.sh');
  const stop = () => run('bash', ['-c', 'source "$1"; stop_headless_mutter "$2"', 'stop', helper, scratch]);
  try {
    await run('bash', ['-c', 'source "$1"; start_headless_mutter "$2" page-harness', 'start', helper, scratch],
      { env: { ...process.env, PATH: process.env.PATH } });
  } catch (err) {
    await stop();
    throw new Error(`mutter did not start: ${err.stderr || err.message}`);
  }
  const [, wayland, display, xauthority] = fs.readFileSync(path.join(scratch, 'mutter-displays'), 'utf8').split('\n');
  return { display, wayland, xauthority, stop };
}

// The real Quillmere window on `display`, reached through the engine's
// remote debugging; resolves to { address, browser, page, child, stop }.
// With `wayland` (startMutter's result) the window runs on that compositor,
// and its platform is the program's choice unless `env` names one.
export async function startWindow(sandbox, busAddress, display, { program = path.join(binDir, 'quillmere'), env: extraEnv = {}, wayland } = {}) {
  const port = await freePort();
  const env = {
    ...sandbox.env,
    ...extraEnv,
    DBUS_SESSION_BUS_ADDRESS: busAddress,
    DISPLAY: display,
    QT_QPA_PLATFORM: 'xcb',
    QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
  };
  if (wayland) {
    env.WAYLAND_DISPLAY = wayland.wayland;
    env.XAUTHORITY = wayland.xauthority;
    if (extraEnv.QT_QPA_PLATFORM) env.QT_QPA_PLATFORM = extraEnv.QT_QPA_PLATFORM;
    else delete env.QT_QPA_PLATFORM;
  }
  // A suite can be run through either renderer of the window.
  if (process.env.QUILLMERE_RENDERER) env.QUILLMERE_RENDERER = process.env.QUILLMERE_RENDERER;
  // Chromium refuses its sandbox to root; CI runs as root.
  if (process.getuid && process.getuid() === 0) env.QTWEBENGINE_DISABLE_SANDBOX = '1';
  const child = startProcess('quillmere', program, [], { env });
  const address = await firstLine(child, 30000);
  const endpoint = `http://127.0.0.1:${port}`;
  await waitFor(async () => {
    if (child.exited) throw new Error(`quillmere ended: ${child.errText}`);
    const res = await fetch(`${endpoint}/json/version`);
    return res.ok;
  }, { what: 'the window\'s remote debugging', timeoutMs: 30000, stepMs: 100 });
  const browser = await chromium.connectOverCDP(endpoint, { noDefaults: true });
  const page = await waitFor(() => {
    for (const ctx of browser.contexts()) {
      for (const p of ctx.pages()) if (p.url().startsWith(address)) return p;
    }
    return null;
  }, { what: 'the window\'s page', timeoutMs: 30000 });
  return {
    address, browser, page, child, port,
    async stop() {
      try { await browser.close(); } catch { /* the window may be gone */ }
      await stopProcess(child, 5000);
    },
  };
}

// Everything a page test needs, started in order and stopped in reverse.
//   engine: 'chromium' (default) or 'window'
//   settings: stored settings over TEST_SETTINGS; setupComplete: default true
//   preferences: the whole preferences file instead (null: none at all)
//   spotify: false for no player on the bus; tracks: a queue to load;
//   paused: start paused
//   windowManager: window only, run openbox on the display too
//   compositor: window only, 'mutter' for GNOME's compositor (headless, with
//   Xwayland) instead of Xvfb
//   windowEnv: window only, more environment for the window
//   beforeWindow: window only, async (stack) => {} run once the bus and the
//   display are there and before the window starts
//   open: false to leave the page unopened (attach listeners first, then
//   call stack.open())
// The result: { page, address, spotify, sandbox, requests, open(), shot(),
// state(), stop() }. `requests` lists every request the page made to the
// service, as { method, path, search, at } (path without the query).
export async function startStack(options = {}) {
  const {
    engine = 'chromium', settings, setupComplete, preferences, spotify = true,
    tracks, paused = false, open = true, viewport, windowManager = false,
    windowEnv, beforeWindow, compositor,
  } = options;
  syncWebFolder();
  const stack = { stops: [], requests: [] };
  const sandbox = makeSandbox({ settings, setupComplete, preferences });
  stack.sandbox = sandbox;
  stack.stops.push(async () => sandbox.remove());
  try {
    const bus = await startBus(sandbox);
    stack.stops.push(bus.stop);
    stack.busAddress = bus.address;
    const busEnv = { ...sandbox.env, DBUS_SESSION_BUS_ADDRESS: bus.address };
    if (spotify) {
      const fake = new FakeSpotify(busEnv);
      await fake.start(paused ? ['--paused'] : []);
      stack.stops.push(() => fake.stop());
      if (tracks) await fake.load(tracks);
      stack.spotify = fake;
    }
    if (engine === 'window') {
      const wayland = compositor === 'mutter' ? await startMutter(sandbox) : undefined;
      const xvfb = wayland || await startXvfb();
      stack.stops.push(xvfb.stop);
      stack.display = xvfb.display;
      if (windowManager) {
        // openbox, so that the window can be asked to close as a desktop does.
        const wm = startProcess('openbox', 'openbox', ['--sm-disable'], { env: { ...sandbox.env, DISPLAY: xvfb.display } });
        stack.stops.push(() => stopProcess(wm));
        // It manages the display once it names itself on the root window.
        await waitFor(async () => {
          if (wm.exited) throw new Error(`openbox ended: ${wm.errText}`);
          const { stdout } = await run('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { env: { ...sandbox.env, DISPLAY: xvfb.display } })
            .catch(() => ({ stdout: '' }));
          return stdout.includes('window id');
        }, { what: 'openbox to manage the display', timeoutMs: 15000, stepMs: 100 });
      }
      if (beforeWindow) await beforeWindow(stack);
      const win = await startWindow(sandbox, bus.address, xvfb.display, { env: windowEnv, wayland });
      stack.stops.push(win.stop);
      stack.window = win;
      stack.address = win.address;
      stack.page = win.page;
      stack.browser = win.browser;
    } else {
      const server = await startServer(sandbox, bus.address);
      stack.stops.push(server.stop);
      stack.server = server;
      stack.address = server.address;
      const ch = await launchChromium({ viewport });
      stack.stops.push(() => ch.browser.close());
      stack.browser = ch.browser;
      stack.page = ch.page;
    }
    recordRequests(stack);
    stack.open = async () => {
      if (engine === 'window') await stack.page.reload({ waitUntil: 'load' });
      else await stack.page.goto(stack.address, { waitUntil: 'load' });
    };
    if (open && engine !== 'window') await stack.open();
  } catch (err) {
    await stopAll(stack);
    throw err;
  }
  // Another page on the same service (chromium only), in a context of its
  // own: with `clock` its timers and clocks are Playwright's, moved by
  // page.clock.runFor(); `init` runs before the page's scripts.
  stack.newPage = async ({ clock = false, init, initArg } = {}) => {
    const context = await stack.browser.newContext({ viewport: viewport || { width: 1280, height: 800 }, deviceScaleFactor: 1 });
    const page = await context.newPage();
    if (clock) await page.clock.install();
    if (init) await page.addInitScript(init, initArg);
    await page.goto(stack.address, { waitUntil: 'load' });
    return page;
  };
  stack.shot = (name) => screenshot(stack.page, name);
  stack.state = () => fetch(`${stack.address}api/state`).then((r) => r.json());
  stack.stop = () => stopAll(stack);
  return stack;
}

// Notes every request the page sends to the service, in order, on
// stack.requests.
export function recordRequests(stack) {
  stack.page.on('request', (req) => {
    if (!req.url().startsWith(stack.address)) return;
    const url = new URL(req.url());
    stack.requests.push({ method: req.method(), path: url.pathname, search: url.search, body: req.postData(), at: Date.now() });
  });
}

// Runs every stop in reverse order of start, whatever fails on the way.
export async function stopAll(stack) {
  while (stack.stops.length) {
    const stop = stack.stops.pop();
    try { await stop(); } catch { /* keep stopping the rest */ }
  }
}

// Saves a screenshot under the screenshot folder; returns its path.
// Entry fades and slides that end within a second are let finish first, so
// the picture shows what a person sees once the view has settled; endless
// motion and longer runs (a countdown, a toast's stay) are not waited for.
export async function screenshot(page, name) {
  fs.mkdirSync(shotDir, { recursive: true });
  const file = path.join(shotDir, `${name}.png`);
  await page.evaluate(() => {
    const settling = document.getAnimations().filter((animation) => {
      const timing = animation.effect && animation.effect.getComputedTiming();
      if (!timing || !Number.isFinite(timing.endTime)) return false;
      const now = Number(timing.localTime) || 0;
      return timing.endTime - now <= 1000;
    });
    return Promise.race([
      Promise.all(settling.map((animation) => animation.finished.catch(() => {}))),
      new Promise((resolve) => setTimeout(resolve, 1200)),
    ]);
  });
  await page.screenshot({ path: file });
  return file;
}

// Waits until the page has applied a snapshot in which `check(snapshot-ish
// page state)` holds; the page's `state` record is read in the page.
export function waitForPage(page, fn, arg, timeoutMs = 10000) {
  return page.waitForFunction(fn, arg, { timeout: timeoutMs, polling: 50 });
}

// The page left `booting` and has applied at least one snapshot.
export function waitForPlayer(page, timeoutMs = 15000) {
  return waitForPage(page, () => !document.body.classList.contains('booting') && typeof state !== 'undefined' && state.polled, undefined, timeoutMs);
}

// A handful of short songs with drawn covers, for tests that need a queue
// they know. `length` in seconds.
export function demoTracks(count = 3, length = 180) {
  const colours = [['#1d3557', '#2a9d8f'], ['#6a0572', '#f72585'], ['#e76f51', '#f4a261'], ['#264653', '#8ab17d']];
  return Array.from({ length: count }, (_, i) => ({
    title: `Test Song ${i + 1}`,
    artist: `Test Artist ${i + 1}`,
    album: `Test Album ${i + 1}`,
    art: svgCover(...colours[i % colours.length]),
    url: `https://open.spotify.com/track/test${i + 1}`,
    trackid: `/com/spotify/track/test${i + 1}`,
    length,
  }));
}

export function svgCover(from, to) {
  const svg = `<svg xmlns='http://www.w3.org/2000/svg' width='300' height='300'><defs><linearGradient id='g' x1='0' y1='0' x2='1' y2='1'><stop offset='0' stop-color='${from}'/><stop offset='1' stop-color='${to}'/></linearGradient></defs><rect width='300' height='300' fill='url(#g)'/></svg>`;
  return `data:image/svg+xml;base64,${Buffer.from(svg).toString('base64')}`;
}
