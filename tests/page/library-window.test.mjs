// The library survives a restart of the real window: a song liked while the
// service cannot save it stays in the web view's storage, is there again
// after the application restarts, and is then sent to the service.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import {
  FakeSpotify, demoTracks, makeSandbox, startBus, startWindow, startXvfb, waitFor, waitForPage,
} from './support/harness.mjs';
import { pageReady } from './search-spotify-web.mjs';

const stops = [];
let sandbox;
let bus;
let xvfb;

before(async () => {
  sandbox = makeSandbox();
  stops.push(async () => sandbox.remove());
  bus = await startBus(sandbox);
  stops.push(bus.stop);
  const fake = new FakeSpotify({ ...sandbox.env, DBUS_SESSION_BUS_ADDRESS: bus.address });
  await fake.start();
  stops.push(() => fake.stop());
  await fake.load(demoTracks(2, 240));
  xvfb = await startXvfb();
  stops.push(xvfb.stop);
});

after(async () => {
  while (stops.length) {
    try { await stops.pop()(); } catch { /* keep stopping */ }
  }
});

test('a like the service refused is still there after a restart, and reaches the service', async () => {
  const dataDir = path.join(sandbox.env.XDG_CONFIG_HOME, 'quillmere');
  const likedFile = path.join(dataDir, 'liked.json');
  // A folder where the file should be: every save of liked songs fails.
  fs.mkdirSync(path.join(likedFile, 'blocker'), { recursive: true });

  let win = await startWindow(sandbox, bus.address, xvfb.display);
  const firstAddress = win.address;
  try {
    await pageReady(win.page, 30000);
    await waitForPage(win.page, () => state.title === 'Test Song 1');
    await win.page.click('#likeCurrent');
    await waitForPage(win.page, () => localStorage.getItem('quillmere.v7.likes.unsaved') === '1');
  } finally {
    await win.stop();
  }
  fs.rmSync(likedFile, { recursive: true, force: true });

  win = await startWindow(sandbox, bus.address, xvfb.display);
  try {
    // Local storage belongs to the origin, port included: on another port the
    // page starts with an empty mirror (run through tests/support/own-loopback.sh).
    assert.equal(win.address, firstAddress, 'the second start got another port: the preferred one was taken');
    await pageReady(win.page, 30000);
    await waitForPage(win.page, () => state.likes.length === 1, undefined, 15000);
    assert.equal(await win.page.evaluate(() => state.likes[0].title), 'Test Song 1');
    assert.equal(await win.page.textContent('#likeCurrent'), '♥');
    await waitFor(() => fs.existsSync(likedFile) && JSON.parse(fs.readFileSync(likedFile, 'utf8')).length === 1,
      { what: 'the song in the service', timeoutMs: 10000 });
    assert.equal(JSON.parse(fs.readFileSync(likedFile, 'utf8'))[0].title, 'Test Song 1');
  } finally {
    await win.stop();
  }
});
