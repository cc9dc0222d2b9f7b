// What the window benchmarks share: the process tree of a window and what it
// costs, the page that only polls (the baseline every figure stands beside)
// and a window program serving it, and one window with its own bus, player
// and display started and stopped as a unit.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import {
  binDir, FakeSpotify, makeSandbox, startBus, startWindow, startXvfb,
} from '../../tests/page/support/harness.mjs';

export const CLK_TCK = Number(execFileSync('getconf', ['CLK_TCK']).toString().trim()) || 100;

export function readStat(pid) {
  try {
    const text = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    const rest = text.slice(text.lastIndexOf(')') + 2).split(' ');
    return { ppid: Number(rest[1]), ticks: Number(rest[11]) + Number(rest[12]) };
  } catch {
    return null;
  }
}

// The process and all its descendants.
export function tree(root) {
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

export function treePssKiB(root) {
  let sum = 0;
  for (const pid of tree(root)) {
    try {
      const m = /^Pss:\s+(\d+) kB/m.exec(fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
      if (m) sum += Number(m[1]);
    } catch { /* gone meanwhile */ }
  }
  return sum;
}

export function loadAverage() {
  return fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
}

export function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

// The page that only polls /api/state every 1200 ms and draws nothing.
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

// The window program in a folder of its own that serves the poll-only page;
// returns { program, remove }.
export function pollOnlyProgram() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quillmere-bench-app-'));
  for (const name of ['quillmere', 'libquillmere-window.so', 'Quillmere.png']) {
    const from = path.join(binDir, name);
    if (fs.existsSync(from)) fs.copyFileSync(from, path.join(dir, name));
  }
  fs.chmodSync(path.join(dir, 'quillmere'), 0o755);
  fs.mkdirSync(path.join(dir, 'web'));
  fs.writeFileSync(path.join(dir, 'web', 'index.html'), POLL_ONLY);
  return { program: path.join(dir, 'quillmere'), remove: () => fs.rmSync(dir, { recursive: true, force: true }) };
}

// A private home, bus and simulated Spotify playing `songs`, with
// `settings` stored; returns the parts, `stops` (to push more on) and
// `stop()`, which stops everything in reverse.
export async function startPlayer({ songs, settings = {} }) {
  const sandbox = makeSandbox({ settings });
  const stops = [async () => sandbox.remove()];
  const stop = async () => {
    while (stops.length) {
      try { await stops.pop()(); } catch { /* keep stopping */ }
    }
  };
  try {
    const bus = await startBus(sandbox);
    stops.push(bus.stop);
    const spotify = new FakeSpotify({ ...sandbox.env, DBUS_SESSION_BUS_ADDRESS: bus.address });
    await spotify.start();
    stops.push(() => spotify.stop());
    await spotify.load(songs);
    await spotify.play();
    return { sandbox, bus, spotify, stops, stop };
  } catch (err) {
    await stop();
    throw err;
  }
}

// That player with the window on its own display (or `display` when
// given); `program` runs another window program.
export async function startPlayerWindow({ songs, settings = {}, program, display } = {}) {
  const player = await startPlayer({ songs, settings });
  try {
    let xvfb = null;
    if (!display) {
      xvfb = await startXvfb();
      player.stops.push(() => xvfb.stop());
    }
    const win = await startWindow(player.sandbox, player.bus.address, display || xvfb.display, program ? { program } : {});
    player.stops.push(win.stop);
    return { ...player, xvfb, win };
  } catch (err) {
    await player.stop();
    throw err;
  }
}
