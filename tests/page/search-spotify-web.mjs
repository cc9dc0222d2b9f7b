// A local stand-in for Spotify's accounts service and Web API (the parts the
// search, the next-song popup and account playback use), and a page stack
// whose service reaches only it: every other HTTPS request of the service goes
// to a closed local port, so nothing leaves the computer (the catalogues then
// answer "no network", as they would offline).
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';

import {
  FakeSpotify, launchChromium, makeSandbox, recordRequests, screenshot, startBus, startServer, stopAll,
  syncWebFolder,
} from './support/harness.mjs';

export const CLIENT_ID = 'a1b2c3d4e5f6a7b8c9d0a1b2c3d4e5f6';

// A Web API track object as Spotify sends it.
export function spotifyTrack(id, name, artist, album = '', art = '') {
  return {
    id,
    name,
    uri: `spotify:track:${id}`,
    artists: [{ name: artist }],
    album: { name: album, images: art ? [{ url: art, width: 300, height: 300 }] : [] },
  };
}

export class SpotifyWebStandIn {
  constructor() {
    this.catalogue = [];
    this.queue = [];
    this.searchStatus = 200; // the first page's status
    this.delays = new Map(); // query -> ms before its pages answer
    this.seen = [];
    this.plays = [];
    this.server = http.createServer((req, res) => this.handle(req, res));
  }

  async start() {
    await new Promise((resolve) => this.server.listen(0, '127.0.0.1', resolve));
    this.base = `http://127.0.0.1:${this.server.address().port}`;
    return this;
  }

  stop() {
    this.server.closeAllConnections?.();
    return new Promise((resolve) => this.server.close(() => resolve()));
  }

  reply(res, status, body) {
    res.writeHead(status, { 'Content-Type': 'application/json' });
    res.end(body === undefined ? '' : JSON.stringify(body));
  }

  async handle(req, res) {
    const url = new URL(req.url, this.base);
    let body = '';
    for await (const chunk of req) body += chunk;
    this.seen.push({ method: req.method, path: url.pathname, search: url.search });
    if (url.pathname === '/accounts/api/token') {
      return this.reply(res, 200, { access_token: 'stand-in-access', token_type: 'Bearer', expires_in: 3600 });
    }
    if (url.pathname === '/v1/me') return this.reply(res, 200, { id: 'tester', display_name: 'Test Listener' });
    if (url.pathname === '/v1/me/player/queue') {
      return this.reply(res, 200, { currently_playing: null, queue: this.queue });
    }
    if (url.pathname === '/v1/me/player/play') {
      this.plays.push(body ? JSON.parse(body) : null);
      return this.reply(res, 204);
    }
    if (url.pathname === '/v1/search') {
      const q = url.searchParams.get('q') || '';
      const offset = Number(url.searchParams.get('offset') || 0);
      const delay = this.delays.get(q) || 0;
      if (delay) await new Promise((r) => setTimeout(r, delay));
      if (offset === 0 && this.searchStatus !== 200) {
        return this.reply(res, this.searchStatus, { error: { status: this.searchStatus, message: 'stand-in refusal' } });
      }
      const matches = this.catalogue.filter((t) => `${t.name} ${t.artists[0].name}`.toLowerCase().includes(q.toLowerCase())
        || q === '*');
      return this.reply(res, 200, { tracks: { items: matches.slice(offset, offset + 10) } });
    }
    return this.reply(res, 404, { error: { status: 404, message: 'not here' } });
  }
}

// Environment that keeps the service's HTTPS on this computer.
export const OFFLINE_ENV = {
  https_proxy: 'http://127.0.0.1:9',
  HTTPS_PROXY: 'http://127.0.0.1:9',
  no_proxy: '127.0.0.1,localhost',
  NO_PROXY: '127.0.0.1,localhost',
};

// The page in headless chromium against the real service and fake-spotify,
// with the service offline but for the stand-in. Options as startStack's, plus
//   account: true to sign the service in to the stand-in
//   liked, playlists: the service's stored lists
export async function startOfflineStack(options = {}) {
  const {
    settings, tracks, paused = false, open = true, viewport, account = false, liked, playlists,
  } = options;
  syncWebFolder();
  const stack = { stops: [], requests: [] };
  const sandbox = makeSandbox({ settings });
  stack.sandbox = sandbox;
  stack.stops.push(async () => sandbox.remove());
  try {
    const web = await new SpotifyWebStandIn().start();
    stack.stops.push(() => web.stop());
    stack.web = web;
    Object.assign(sandbox.env, OFFLINE_ENV, {
      QUILLMERE_SPOTIFY_ACCOUNTS: `${web.base}/accounts`,
      QUILLMERE_SPOTIFY_API: `${web.base}/v1`,
    });
    // The desktop's link opener, recording what it was handed.
    const opened = path.join(sandbox.dir, 'xdg-open-calls');
    fs.writeFileSync(path.join(sandbox.dir, 'stubs', 'xdg-open'),
      `#!/bin/sh\necho "$*" >> '${opened}'\nexit 0\n`, { mode: 0o755 });
    stack.desktopOpened = () => (fs.existsSync(opened) ? fs.readFileSync(opened, 'utf8').split('\n').filter(Boolean) : []);
    const dataDir = path.join(sandbox.env.XDG_CONFIG_HOME, 'quillmere');
    stack.dataDir = dataDir;
    if (account) {
      fs.writeFileSync(path.join(dataDir, 'spotify.json'),
        JSON.stringify({ client_id: CLIENT_ID, refresh_token: 'stand-in-refresh', name: 'Test Listener' }), { mode: 0o600 });
    }
    if (liked) fs.writeFileSync(path.join(dataDir, 'liked.json'), JSON.stringify(liked), { mode: 0o600 });
    if (playlists) fs.writeFileSync(path.join(dataDir, 'playlists.json'), JSON.stringify(playlists), { mode: 0o600 });
    const bus = await startBus(sandbox);
    stack.stops.push(bus.stop);
    const busEnv = { ...sandbox.env, DBUS_SESSION_BUS_ADDRESS: bus.address };
    const fake = new FakeSpotify(busEnv);
    await fake.start(paused ? ['--paused'] : []);
    stack.stops.push(() => fake.stop());
    if (tracks) await fake.load(tracks);
    stack.spotify = fake;
    const server = await startServer(sandbox, bus.address);
    stack.stops.push(server.stop);
    stack.address = server.address;
    const ch = await launchChromium({ viewport });
    stack.stops.push(() => ch.browser.close());
    stack.browser = ch.browser;
    stack.page = ch.page;
    recordRequests(stack);
    stack.open = () => stack.page.goto(stack.address, { waitUntil: 'load' });
    if (open) await stack.open();
  } catch (err) {
    await stopAll(stack);
    throw err;
  }
  stack.shot = (name) => screenshot(stack.page, name);
  stack.library = () => fetch(`${stack.address}api/library`).then((r) => r.json());
  stack.requestsTo = (p) => stack.requests.filter((r) => r.path === p);
  stack.stop = () => stopAll(stack);
  return stack;
}

// The page left `booting` and has applied at least one snapshot (`state` is
// a global lexical binding of the page, not a property of its window).
export function pageReady(page, timeoutMs = 15000) {
  return page.waitForFunction(() => !document.body.classList.contains('booting')
    && typeof state !== 'undefined' && state.polled, undefined, { timeout: timeoutMs, polling: 50 });
}
