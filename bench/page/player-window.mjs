// The player page over time, in the real Quillmere window on a virtual
// display, with fake-spotify playing a queue of short songs: CPU share of the
// window's whole process tree, the JS heap after a forced collection and the
// tree's PSS after the warm-up and at the end, layouts and style
// recalculations per second, and the window hidden. Every figure stands
// beside the same measurement of a page that only polls /api/state and
// draws nothing, run in the same window program.
//
//   node bench/page/player-window.mjs
//
// Durations (seconds) from the environment: BENCH_WARMUP_S (120),
// BENCH_MEASURE_S (600), BENCH_HIDDEN_S (120); BENCH_LEVELS (full,gentle,off).
// The last line printed is the summary.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import {
  binDir, FakeSpotify, makeSandbox, startBus, startWindow, startXvfb, svgCover, sleep, syncWebFolder,
} from '../../tests/page/support/harness.mjs';

const WARMUP_S = Number(process.env.BENCH_WARMUP_S || 120);
const MEASURE_S = Number(process.env.BENCH_MEASURE_S || 600);
const HIDDEN_S = Number(process.env.BENCH_HIDDEN_S || 120);
const LEVELS = (process.env.BENCH_LEVELS || 'full,gentle,off').split(',').filter(Boolean);
const CLK_TCK = Number(execFileSync('getconf', ['CLK_TCK']).toString().trim()) || 100;

// A queue of short songs with pictures, lyrics on every other one.
function shortQueue() {
  const colours = [['#1d3557', '#2a9d8f'], ['#6a0572', '#f72585'], ['#e76f51', '#f4a261'], ['#264653', '#8ab17d']];
  return Array.from({ length: 8 }, (_, i) => ({
    title: `Bench Song ${i + 1}`,
    artist: `Bench Artist ${(i % 3) + 1}`,
    album: `Bench Album ${(i % 2) + 1}`,
    art: svgCover(...colours[i % colours.length]),
    url: `https://open.spotify.com/track/bench${i + 1}`,
    trackid: `/com/spotify/track/bench${i + 1}`,
    length: 25,
    ...(i % 2 ? { lyrics: 'A line to sing\nAnother line to sing\nAnd one more' } : {}),
  }));
}

// The page that only polls: the baseline every figure is set beside.
const POLL_ONLY = `<!DOCTYPE html><html lang="en"><head><meta charset="utf-8"><title>Quillmere</title>
<link rel="icon" href="data:,"></head><body style="background:#000">
<script>
let busy = false;
setInterval(async () => {
  if (busy) return;
  busy = true;
  try { await (await fetch('/api/state', { cache: 'no-store' })).json(); } catch (e) {}
  busy = false;
}, 1200);
</script></body></html>`;

function pollOnlyProgram() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quillmere-bench-app-'));
  for (const name of ['quillmere', 'libquillmere-window.so', 'Quillmere.png']) {
    const from = path.join(binDir, name);
    if (fs.existsSync(from)) fs.copyFileSync(from, path.join(dir, name));
  }
  fs.chmodSync(path.join(dir, 'quillmere'), 0o755);
  fs.mkdirSync(path.join(dir, 'web'));
  fs.writeFileSync(path.join(dir, 'web', 'index.html'), POLL_ONLY);
  return dir;
}

// ---- the process tree ----

function readStat(pid) {
  try {
    const text = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    const rest = text.slice(text.lastIndexOf(')') + 2).split(' ');
    return { ppid: Number(rest[1]), ticks: Number(rest[11]) + Number(rest[12]) };
  } catch {
    return null;
  }
}

function tree(root) {
  const children = new Map();
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    const stat = readStat(name);
    if (!stat) continue;
    if (!children.has(stat.ppid)) children.set(stat.ppid, []);
    children.get(stat.ppid).push(Number(name));
  }
  const all = [];
  const todo = [root];
  while (todo.length) {
    const pid = todo.pop();
    all.push(pid);
    todo.push(...(children.get(pid) || []));
  }
  return all;
}

// CPU ticks of the tree; processes that ended meanwhile are counted up to
// their last reading.
function treeTicks(root, seen) {
  for (const pid of tree(root)) {
    const stat = readStat(pid);
    if (stat) seen.set(pid, stat.ticks);
  }
  let sum = 0;
  for (const t of seen.values()) sum += t;
  return sum;
}

function treePssKiB(root) {
  let sum = 0;
  for (const pid of tree(root)) {
    try {
      const text = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      const m = /^Pss:\s+(\d+) kB/m.exec(text);
      if (m) sum += Number(m[1]);
    } catch { /* gone */ }
  }
  return sum;
}

// ---- one run: a window program, a motion level ----

async function heapAfterCollection(cdp) {
  await cdp.send('HeapProfiler.collectGarbage');
  await sleep(200);
  await cdp.send('HeapProfiler.collectGarbage');
  const { usedSize } = await cdp.send('Runtime.getHeapUsage');
  return usedSize;
}

async function metrics(cdp) {
  const { metrics: list } = await cdp.send('Performance.getMetrics');
  const get = (n) => (list.find((m) => m.name === n) || {}).value || 0;
  return { layouts: get('LayoutCount'), styles: get('RecalcStyleCount') };
}

async function measure(root, cdp, seconds) {
  const seen = new Map();
  const m0 = await metrics(cdp);
  const t0 = treeTicks(root, seen);
  const w0 = Date.now();
  await sleep(seconds * 1000);
  const t1 = treeTicks(root, seen);
  const wall = (Date.now() - w0) / 1000;
  const m1 = await metrics(cdp);
  return {
    cpu: ((t1 - t0) / CLK_TCK / wall) * 100,
    layoutsPerS: (m1.layouts - m0.layouts) / wall,
    stylesPerS: (m1.styles - m0.styles) / wall,
  };
}

function setHidden(page, hidden) {
  // The page's own visibility handling, as the engine reports a hidden view.
  return page.evaluate((h) => {
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => h });
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (h ? 'hidden' : 'visible') });
    document.dispatchEvent(new Event('visibilitychange'));
  }, hidden);
}

async function run({ level, program, withHidden }) {
  const sandbox = makeSandbox({ settings: { motion: level } });
  const stops = [async () => sandbox.remove()];
  try {
    const bus = await startBus(sandbox);
    stops.push(bus.stop);
    const spotify = new FakeSpotify({ ...sandbox.env, DBUS_SESSION_BUS_ADDRESS: bus.address });
    await spotify.start();
    stops.push(() => spotify.stop());
    await spotify.load(shortQueue());
    const xvfb = await startXvfb();
    stops.push(xvfb.stop);
    const win = await startWindow(sandbox, bus.address, xvfb.display, program ? { program } : {});
    stops.push(win.stop);
    const cdp = await win.page.context().newCDPSession(win.page);
    await cdp.send('Performance.enable');
    const root = win.child.pid;

    await sleep(WARMUP_S * 1000);
    const heap0 = await heapAfterCollection(cdp);
    const pss0 = treePssKiB(root);
    const live = await measure(root, cdp, MEASURE_S);
    const heap1 = await heapAfterCollection(cdp);
    const pss1 = treePssKiB(root);
    let hidden = null;
    if (withHidden && HIDDEN_S > 0) {
      await setHidden(win.page, true);
      await sleep(1000);
      hidden = await measure(root, cdp, HIDDEN_S);
      await setHidden(win.page, false);
    }
    return { heap0, heap1, pss0, pss1, ...live, hidden };
  } finally {
    while (stops.length) {
      try { await stops.pop()(); } catch { /* keep stopping */ }
    }
  }
}

const f1 = (n) => n.toFixed(1);
const f2 = (n) => n.toFixed(2);
const mib = (kib) => kib / 1024;

async function main() {
  syncWebFolder();
  const baseDir = pollOnlyProgram();
  const program = path.join(baseDir, 'quillmere');
  console.log(`player-window: warm-up ${WARMUP_S} s, measure ${MEASURE_S} s, hidden ${HIDDEN_S} s, levels ${LEVELS.join(',')}`);
  try {
    console.log('poll-only page ...');
    const base = await run({ level: 'full', program, withHidden: true });
    console.log(`  poll-only: cpu ${f1(base.cpu)} % of a core, hidden ${f1(base.hidden.cpu)} %, layouts ${f2(base.layoutsPerS)}/s, style ${f2(base.stylesPerS)}/s, heap ${f1(base.heap0 / 1024)} -> ${f1(base.heap1 / 1024)} KiB, PSS ${f1(mib(base.pss0))} -> ${f1(mib(base.pss1))} MiB`);
    const rows = [];
    for (const level of LEVELS) {
      console.log(`player page, motion ${level} ...`);
      const r = await run({ level, withHidden: level === LEVELS[0] });
      const heapGrowth = ((r.heap1 - r.heap0) / r.heap0) * 100;
      const pssGrowth = mib(r.pss1 - r.pss0);
      rows.push({ level, ...r, heapGrowth, pssGrowth });
      console.log(`  ${level}: cpu ${f1(r.cpu)} % (x${f1(r.cpu / Math.max(base.cpu, 0.1))} of poll-only), layouts ${f2(r.layoutsPerS)}/s (${f2(r.layoutsPerS / 4)} per clock tick), style ${f2(r.stylesPerS)}/s, heap ${f1(r.heap0 / 1024)} -> ${f1(r.heap1 / 1024)} KiB (${f2(heapGrowth)} %), PSS ${f1(mib(r.pss0))} -> ${f1(mib(r.pss1))} MiB (${f2(pssGrowth)} MiB)`);
      if (r.hidden) {
        console.log(`  ${level} hidden: cpu ${f1(r.hidden.cpu)} % (poll-only ${f1(base.hidden.cpu)} %), layouts ${f2(r.hidden.layoutsPerS)}/s, style ${f2(r.hidden.stylesPerS)}/s`);
      }
    }
    const hidden = rows.find((r) => r.hidden);
    console.log(`summary: ${rows.map((r) => `${r.level} cpu ${f1(r.cpu)}%/${f1(base.cpu)}% heap ${f2(r.heapGrowth)}% pss ${f2(r.pssGrowth)}MiB layouts/tick ${f2(r.layoutsPerS / 4)}`).join('; ')}${hidden ? `; hidden cpu ${f1(hidden.hidden.cpu)}%/${f1(base.hidden.cpu)}%` : ''}`);
  } finally {
    fs.rmSync(baseDir, { recursive: true, force: true });
  }
}

main().then(() => process.exit(0), (err) => {
  console.error(`player-window: ${err.stack || err}`);
  process.exit(1);
});
