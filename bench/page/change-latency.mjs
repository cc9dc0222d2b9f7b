// From a change in Spotify to the page showing it, in the real Quillmere
// window on a virtual display with fake-spotify on a private bus: a new song
// (its title), play and pause (the play state) and a jump made in Spotify
// (the elapsed time). Each change is timed from the moment fake-spotify sent
// its signal on the bus (the wall clock it notes for each announcement) to
// the moment the page's text changes, stamped in the page by a
// MutationObserver on the three texts (nothing in the page draws for the
// measurement); the command's own start (busctl) is not counted. Run with the change stream (/api/events, the page polls
// at once on a notice) and without it (QUILLMERE_CHANGE_STREAM=off: the
// route answers 404 and only the 1200 ms poll brings changes), and prints
// p50 and p95 per kind and mode.
//
//   node bench/page/change-latency.mjs [--changes N] [--modes stream,poll]
//
// Defaults: 20 changes of each kind, both modes. Between changes it waits a
// random 0.3-1.5 s, so that without the stream the changes fall at every
// point of the poll's cycle.
import fs from 'node:fs';
import { parseArgs } from 'node:util';

import {
  FakeSpotify, makeSandbox, startBus, startWindow, startXvfb, syncWebFolder, waitFor, waitForPlayer,
} from '../../tests/page/support/harness.mjs';

const { values: opts } = parseArgs({
  options: {
    changes: { type: 'string', default: '20' },
    modes: { type: 'string', default: 'stream,poll' },
  },
});
const CHANGES = Math.max(1, Number(opts.changes) || 20);
const MODES = opts.modes.split(',').filter(Boolean);
for (const m of MODES) {
  if (!['stream', 'poll'].includes(m)) {
    console.error(`change-latency: unknown mode ${m} (stream, poll)`);
    process.exit(2);
  }
}

// Long songs, so that none ends on its own during a run.
const TRACKS = Array.from({ length: 8 }, (_, i) => ({
  title: `Latency Song ${i + 1}`,
  artist: `Latency Artist ${i + 1}`,
  album: 'Latency Album',
  trackid: `/com/spotify/track/latency${i + 1}`,
  url: `https://open.spotify.com/track/latency${i + 1}`,
  length: 3600,
}));

const now = () => performance.timeOrigin + performance.now();

// When fake-spotify announced the change the command `since` brought.
async function signalledAt(spotify, since) {
  const at = Number(await spotify.call('LastSignalAt')) / 1000;
  if (!(at >= since - 5)) throw new Error(`no signal on the bus for the change at ${since} (last ${at})`);
  return at;
}
const pause = (ms) => new Promise((r) => setTimeout(r, ms));

function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
}

function clockText(seconds) {
  const s = Math.floor(seconds);
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

// Stamps every change of the three texts with the wall-clock time.
function watchTexts() {
  window.latencyLog = [];
  const observer = new MutationObserver((records) => {
    const at = performance.timeOrigin + performance.now();
    const seen = new Set();
    for (const r of records) {
      const el = r.target.nodeType === Node.ELEMENT_NODE ? r.target : r.target.parentElement;
      if (!el || seen.has(el.id)) continue;
      seen.add(el.id);
      window.latencyLog.push({ id: el.id, text: el.textContent, at });
    }
  });
  for (const id of ['title', 'playState', 'elapsed']) {
    observer.observe(document.getElementById(id), { childList: true, characterData: true, subtree: true });
  }
  // The song's change begins when the old title starts to leave; the new one
  // is written after the swap's 90 ms.
  const copy = document.getElementById('trackCopy');
  new MutationObserver(() => {
    if (copy.classList.contains('leave')) {
      window.latencyLog.push({ id: 'leave', text: '', at: performance.timeOrigin + performance.now() });
    }
  }).observe(copy, { attributes: true, attributeFilter: ['class'] });
}

// Waits for `id` to show `text` after `since`; its stamp.
async function shownAt(page, id, text, since) {
  return waitFor(() => page.evaluate(([i, t, s]) => {
    const hit = window.latencyLog.find((e) => e.id === i && e.text === t && e.at >= s);
    return hit ? hit.at : null;
  }, [id, text, since]), { what: `${id} to read ${text}`, timeoutMs: 15000, stepMs: 20 });
}

async function runMode(mode) {
  syncWebFolder();
  const sandbox = makeSandbox();
  if (mode === 'poll') sandbox.env.QUILLMERE_CHANGE_STREAM = 'off';
  const stops = [async () => sandbox.remove()];
  try {
    const bus = await startBus(sandbox);
    stops.push(bus.stop);
    const spotify = new FakeSpotify({ ...sandbox.env, DBUS_SESSION_BUS_ADDRESS: bus.address });
    await spotify.start(['--paused']);
    stops.push(() => spotify.stop());
    await spotify.load(TRACKS);
    const xvfb = await startXvfb();
    stops.push(xvfb.stop);
    const win = await startWindow(sandbox, bus.address, xvfb.display);
    stops.push(win.stop);
    const page = win.page;
    await waitForPlayer(page, 30000);
    const streaming = await waitFor(() => page.evaluate((m) => {
      // Without the stream the first try has been refused and the next one
      // waits.
      if (m === 'poll') return changes.stream === null && changes.retryTimer !== 0 ? 'off' : null;
      return changes.stream && changes.stream.readyState === EventSource.OPEN ? 'on' : null;
    }, mode).catch(() => null), { what: 'the change stream to settle', timeoutMs: 20000 });
    console.error(`${mode}: window up, stream ${streaming}`);
    await page.evaluate(watchTexts);
    await pause(1500);

    // When the old song starts to leave, per new song.
    const leaves = [];
    const kinds = {
      title: async () => {
        const { index } = await spotify.describe();
        const want = TRACKS[(index + 1) % TRACKS.length].title;
        const t0 = now();
        await spotify.next();
        const sent = await signalledAt(spotify, t0);
        const shown = await shownAt(page, 'title', want, t0);
        leaves.push((await shownAt(page, 'leave', '', t0)) - sent);
        return shown - sent;
      },
      'play state': async (i) => {
        const playing = i % 2 === 0;
        const t0 = now();
        await (playing ? spotify.play() : spotify.pause());
        const sent = await signalledAt(spotify, t0);
        return shownAt(page, 'playState', playing ? 'NOW PLAYING' : 'PAUSED', t0).then((t1) => t1 - sent);
      },
      position: async (i) => {
        // Paused, so the elapsed time moves only by the jump.
        const seconds = 60 + i * 37;
        const t0 = now();
        await spotify.call('Jump', 'x', seconds * 1e6);
        const sent = await signalledAt(spotify, t0);
        return shownAt(page, 'elapsed', clockText(seconds), t0).then((t1) => t1 - sent);
      },
    };
    const results = {};
    for (const [kind, change] of Object.entries(kinds)) {
      results[kind] = [];
      // An even count leaves the player paused for the jumps.
      const count = kind === 'play state' ? CHANGES + (CHANGES % 2) : CHANGES;
      for (let i = 0; i < count; i++) {
        await pause(300 + Math.random() * 1200);
        results[kind].push(await change(i));
      }
      console.error(`${mode}: ${kind} done`);
    }
    results['song leaves'] = leaves;
    return results;
  } finally {
    while (stops.length) {
      try { await stops.pop()(); } catch { /* keep stopping */ }
    }
  }
}

const load = fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
console.log(`change-latency: ${CHANGES} changes per kind, load average at start ${load}`);
console.log('mode    kind         p50 ms   p95 ms   max ms');
for (const mode of MODES) {
  const results = await runMode(mode);
  for (const [kind, times] of Object.entries(results)) {
    const row = [percentile(times, 50), percentile(times, 95), Math.max(...times)].map((v) => v.toFixed(0).padStart(7));
    console.log(`${mode.padEnd(7)} ${kind.padEnd(11)} ${row.join('  ')}`);
  }
}
