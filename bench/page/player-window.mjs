// The player window over time: the real Quillmere window as it ships (it
// picks its renderer by itself) on a virtual display under a window manager,
// with fake-spotify playing songs of a person's length. For every state it
// prints the CPU share of the window's whole process tree, the frames the
// engine drew per second (counted from its own trace, so that counting adds
// no frame), what the display server spent, and what the rest of the machine
// used meanwhile; a state during which other work took more than a third of
// a core is refused, since a starved engine draws fewer frames and so seems
// cheaper. Every figure stands beside a page that only polls /api/state and
// draws nothing, run in the same window program.
//
//   node bench/page/player-window.mjs [--warmup S] [--measure S] [--rest S]
//       [--levels full,gentle,off] [--states playing,upnext,paused,minimised]
//       [--song S] [--no-baseline]
//
// Defaults: warm-up 15 s, measure 45 s per state, rest 6 s (paused: the
// motion's few seconds to come to rest), 180-second songs. A short proof run:
//   node bench/page/player-window.mjs --warmup 3 --measure 5 --levels full
// Also memory: the JS heap after a forced collection and the tree's PSS,
// after the warm-up and after the playing state. The last line is the summary.
import { execFile as execFileCb } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import { parseArgs, promisify } from 'node:util';

import { startXvfb, svgCover, sleep, syncWebFolder, waitFor } from '../../tests/page/support/harness.mjs';
import { startProcess, stopProcess } from '../../tests/page/support/processes.mjs';
import {
  CLK_TCK, loadAverage, pollOnlyProgram, readStat, startPlayerWindow, tree, treePssKiB,
} from './window-bench.mjs';

const execFile = promisify(execFileCb);

const { values: opts } = parseArgs({
  options: {
    warmup: { type: 'string', default: '15' },
    measure: { type: 'string', default: '45' },
    rest: { type: 'string', default: '6' },
    song: { type: 'string', default: '180' },
    levels: { type: 'string', default: 'full,gentle,off' },
    states: { type: 'string', default: 'playing,upnext,paused,minimised' },
    'no-baseline': { type: 'boolean', default: false },
  },
});
function seconds(name) {
  const n = Number(opts[name]);
  if (!Number.isFinite(n) || n < 0) {
    console.error(`player-window: --${name} wants a number of seconds, not ${opts[name]}`);
    process.exit(2);
  }
  return n;
}
const WARMUP_S = seconds('warmup');
const MEASURE_S = Math.max(1, seconds('measure'));
const REST_S = seconds('rest');
const SONG_S = Math.max(40, seconds('song'));
const LEVELS = opts.levels.split(',').filter(Boolean);
const STATES = opts.states.split(',').filter(Boolean);
for (const s of STATES) {
  if (!['playing', 'upnext', 'paused', 'minimised'].includes(s)) {
    console.error(`player-window: unknown state ${s} (playing, upnext, paused, minimised)`);
    process.exit(2);
  }
}
// More than this share of a core used by anything else spoils a state.
const OTHER_LIMIT = 100 / 3;
// The up-next popup shows for the last 10 s of a song and 5.2 s into the next.
const UPNEXT_BEFORE_END_S = 10;
const UPNEXT_WINDOW_S = 14;

// Songs of a person's length with pictures, lyrics on every other one.
function songs() {
  const colours = [['#1d3557', '#2a9d8f'], ['#6a0572', '#f72585'], ['#e76f51', '#f4a261'], ['#264653', '#8ab17d']];
  return Array.from({ length: 24 }, (_, i) => ({
    title: `Bench Song ${i + 1}`,
    artist: `Bench Artist ${(i % 3) + 1}`,
    album: `Bench Album ${(i % 2) + 1}`,
    art: svgCover(...colours[i % colours.length]),
    url: `https://open.spotify.com/track/bench${i + 1}`,
    trackid: `/com/spotify/track/bench${i + 1}`,
    length: SONG_S,
    ...(i % 2 ? { lyrics: 'A line to sing\nAnother line to sing\nAnd one more' } : {}),
  }));
}

// ---- processes and the machine ----

// CPU ticks of the trees under `roots`; processes that ended meanwhile are
// counted up to their last reading.
function treeTicks(roots, seen) {
  for (const root of roots) {
    for (const pid of tree(root)) {
      const stat = readStat(pid);
      if (stat) seen.set(pid, stat.ticks);
    }
  }
  let sum = 0;
  for (const t of seen.values()) sum += t;
  return sum;
}

// Busy ticks of the whole machine (every core).
function machineTicks() {
  const line = fs.readFileSync('/proc/stat', 'utf8').split('\n')[0].trim().split(/\s+/).slice(1).map(Number);
  const [user, nice, system, , , irq, softirq, steal] = line;
  return user + nice + system + irq + softirq + (steal || 0);
}

// ---- frames, from the engine's own trace ----

// The compositor's frame events: DrawFrame is what the DevTools timeline
// counts as a drawn frame; the display compositor's draw is the fallback.
const FRAME_CATEGORIES = 'disabled-by-default-devtools.timeline.frame,viz';
const FRAME_EVENTS = ['DrawFrame', 'Display::DrawAndSwap'];

async function startFrameTrace(session) {
  const events = [];
  const onData = ({ value }) => { for (const e of value) if (FRAME_EVENTS.includes(e.name)) events.push(e); };
  session.on('Tracing.dataCollected', onData);
  await session.send('Tracing.start', { categories: FRAME_CATEGORIES, transferMode: 'ReportEvents' });
  return async () => {
    const done = new Promise((resolve) => session.once('Tracing.tracingComplete', resolve));
    await session.send('Tracing.end');
    await done;
    session.off('Tracing.dataCollected', onData);
    const counts = {};
    for (const name of FRAME_EVENTS) counts[name] = events.filter((e) => e.name === name && e.ph !== 'E' && e.ph !== 'e').length;
    return counts;
  };
}

// ---- one state ----

async function heapAfterCollection(cdp) {
  await cdp.send('HeapProfiler.collectGarbage');
  await sleep(200);
  await cdp.send('HeapProfiler.collectGarbage');
  const { usedSize } = await cdp.send('Runtime.getHeapUsage');
  return usedSize;
}

// Measures `secs` seconds of the window's tree (`root`) while `helpers`
// (display server, window manager, bus, fake player) are counted apart from
// the rest of the machine.
async function measure({ root, xvfbPid, helpers, traceSession }, secs) {
  const seenWin = new Map();
  const seenX = new Map();
  const seenHelpers = new Map();
  const stopTrace = await startFrameTrace(traceSession);
  const m0 = machineTicks();
  const self0 = process.cpuUsage();
  const w0 = treeTicks([root], seenWin);
  const x0 = treeTicks([xvfbPid], seenX);
  const h0 = treeTicks(helpers, seenHelpers);
  const t0 = Date.now();
  await sleep(secs * 1000);
  const m1 = machineTicks();
  const w1 = treeTicks([root], seenWin);
  const x1 = treeTicks([xvfbPid], seenX);
  const h1 = treeTicks(helpers, seenHelpers);
  const self = process.cpuUsage(self0);
  const wall = (Date.now() - t0) / 1000;
  const frames = await stopTrace();
  const pct = (ticks) => ((ticks / CLK_TCK) / wall) * 100;
  const selfPct = ((self.user + self.system) / 1e6 / wall) * 100;
  const window = pct(w1 - w0);
  const display = pct(x1 - x0);
  const ours = pct(h1 - h0) + selfPct;
  const other = Math.max(0, pct(m1 - m0) - window - display - ours);
  const drawn = frames.DrawFrame || frames['Display::DrawAndSwap'];
  return {
    window, display, other, wall, load: loadAverage(),
    fps: drawn / wall,
    // Both counts, so a trace that lacks one kind shows it.
    counts: `DrawFrame ${frames.DrawFrame}, Display::DrawAndSwap ${frames['Display::DrawAndSwap']} in ${wall.toFixed(1)} s`,
  };
}

async function windowId(pid, display) {
  return waitFor(async () => {
    try {
      const { stdout } = await execFile('xdotool', ['search', '--all', '--onlyvisible', '--pid', String(pid), '--name', '^Quillmere$'],
        { env: { ...process.env, DISPLAY: display } });
      return stdout.trim().split('\n')[0] || null;
    } catch {
      return null;
    }
  }, { what: 'the window on the display', timeoutMs: 30000, stepMs: 200 });
}

async function startDesktop() {
  const xvfb = await startXvfb();
  const wm = startProcess('openbox', 'openbox', [], { env: { ...process.env, HOME: os.tmpdir(), DISPLAY: xvfb.display }, stdio: ['ignore', 'ignore', 'pipe'] });
  await waitFor(async () => {
    try {
      const { stdout } = await execFile('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { env: { ...process.env, DISPLAY: xvfb.display } });
      return stdout.includes('window id');
    } catch {
      return false;
    }
  }, { what: 'openbox', timeoutMs: 15000, stepMs: 100 });
  return { xvfb, wm, stop: async () => { await stopProcess(wm); await xvfb.stop(); } };
}

// One window program with one motion level through the asked states.
async function run({ level, program, states }) {
  const stops = [];
  const rows = [];
  try {
    const desktop = await startDesktop();
    stops.push(desktop.stop);
    const player = await startPlayerWindow({ songs: songs(), settings: { motion: level }, program, display: desktop.xvfb.display });
    stops.push(player.stop);
    const { bus, spotify, win } = player;
    const cdp = await win.page.context().newCDPSession(win.page);
    const traceSession = await win.browser.newBrowserCDPSession();
    const ctx = {
      root: win.child.pid,
      xvfbPid: desktop.xvfb.child.pid,
      helpers: [desktop.wm.pid, bus.child.pid, spotify.child.pid],
      traceSession,
    };
    const xid = await windowId(win.child.pid, desktop.xvfb.display);
    const xdo = (...args) => execFile('xdotool', args, { env: { ...process.env, DISPLAY: desktop.xvfb.display } });

    // Away from the song's end, so no popup shows in the plain states.
    await spotify.setPosition(5);
    await sleep(WARMUP_S * 1000);
    const heap0 = await heapAfterCollection(cdp);
    const pss0 = treePssKiB(ctx.root);
    for (const state of states) {
      if (state === 'playing') {
        await spotify.setPosition(5);
        await spotify.play();
        await sleep(1500);
        const r = await measure(ctx, MEASURE_S);
        r.heap = [heap0, await heapAfterCollection(cdp)];
        r.pss = [pss0, treePssKiB(ctx.root)];
        rows.push({ state: 'playing', ...r });
      } else if (state === 'upnext') {
        // Each song gets one popup: the next song, near its end, repeatedly.
        const parts = [];
        for (let left = MEASURE_S; left > 0; left -= UPNEXT_WINDOW_S) {
          await spotify.next();
          await spotify.play();
          await sleep(1500);
          await spotify.setPosition(SONG_S - UPNEXT_BEFORE_END_S - 0.5);
          await waitFor(() => win.page.evaluate(() => typeof upNext !== 'undefined' && upNext.phase === 1), { what: 'the up-next popup', timeoutMs: 10000 });
          parts.push(await measure(ctx, Math.min(UPNEXT_WINDOW_S, left)));
        }
        rows.push({ state: 'up-next popup', ...combine(parts) });
      } else if (state === 'paused') {
        await spotify.setPosition(5);
        await spotify.pause();
        await sleep((REST_S + 1.5) * 1000);
        rows.push({ state: 'paused', ...(await measure(ctx, MEASURE_S)) });
        await spotify.play();
      } else if (state === 'minimised') {
        await spotify.setPosition(5);
        await spotify.play();
        await xdo('windowminimize', '--sync', xid);
        await waitFor(() => win.page.evaluate(() => document.hidden), { what: 'the page to learn it is hidden', timeoutMs: 10000 });
        await sleep(1000);
        rows.push({ state: 'minimised', ...(await measure(ctx, MEASURE_S)) });
        await xdo('windowactivate', '--sync', xid);
      }
    }
    return rows;
  } finally {
    while (stops.length) {
      try { await stops.pop()(); } catch { /* keep stopping */ }
    }
  }
}

function combine(parts) {
  const wall = parts.reduce((s, p) => s + p.wall, 0);
  const avg = (k) => parts.reduce((s, p) => s + p[k] * p.wall, 0) / wall;
  return {
    window: avg('window'), display: avg('display'), other: Math.max(...parts.map((p) => p.other)), fps: avg('fps'), wall,
    load: parts.map((p) => p.load).join(' / '),
    counts: parts.map((p) => p.counts).join(' / '),
  };
}

const f1 = (n) => n.toFixed(1);
const f2 = (n) => n.toFixed(2);
const mib = (kib) => kib / 1024;

function line(label, r, base) {
  const refused = r.other > OTHER_LIMIT;
  const text = `  ${label.padEnd(22)} window ${f1(r.window).padStart(6)} % of a core, ${f2(r.fps).padStart(6)} frames/s (${r.counts}), display server ${f1(r.display)} %, other work ${f1(r.other)} %, load ${r.load}`
    + (base ? ` (poll-only ${f1(base.window)} %)` : '')
    + (r.heap ? `, heap ${f1(r.heap[0] / 1024)} -> ${f1(r.heap[1] / 1024)} KiB, PSS ${f1(mib(r.pss[0]))} -> ${f1(mib(r.pss[1]))} MiB` : '');
  console.log(refused ? `${text}\n  REFUSED: other work took ${f1(r.other)} % of a core (more than a third); measure again on a quiet machine` : text);
  return !refused;
}

async function main() {
  syncWebFolder();
  console.log(`player-window: warm-up ${WARMUP_S} s, measure ${MEASURE_S} s, rest ${REST_S} s, songs ${SONG_S} s, levels ${LEVELS.join(',')}, states ${STATES.join(',')}; load ${loadAverage()}`);
  const summary = [];
  let baseline = null;
  try {
    let base = null;
    if (!opts['no-baseline']) {
      baseline = pollOnlyProgram();
      console.log('poll-only page ...');
      [base] = await run({ level: 'full', program: baseline.program, states: ['playing'] });
      if (line('poll-only', base)) summary.push(`poll-only ${f1(base.window)}% ${f2(base.fps)}fps`);
    }
    for (const [i, level] of LEVELS.entries()) {
      // The popup and the minimised window once, at the first level.
      const states = STATES.filter((s) => i === 0 || s === 'playing' || s === 'paused');
      console.log(`player page, motion ${level} ...`);
      for (const r of await run({ level, states })) {
        const label = `${level}, ${r.state}`;
        if (line(label, r, base)) summary.push(`${label} ${f1(r.window)}% ${f2(r.fps)}fps`);
        else summary.push(`${label} refused`);
      }
    }
    console.log(`summary (load ${loadAverage()}): ${summary.join('; ')}`);
  } finally {
    if (baseline) baseline.remove();
  }
}

main().then(() => process.exit(0), (err) => {
  console.error(`player-window: ${err.stack || err}`);
  process.exit(1);
});
