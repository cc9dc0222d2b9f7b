// The real Quillmere window left playing a queue of 30-second songs, so the
// up-next popup counts down, reveals and leaves on every song, side by side
// with the same window program serving a page that only polls /api/state
// (each on its own bus, player and display, in the same run). Every 30 s it
// reads the JS heap after a forced collection and the PSS of each window's
// whole process tree. Growth is the median of the last sixth of the run
// (minutes 10-12 of 12) less the median of the second sixth (minutes 2-4),
// so the engine's start-up and a single reading's noise count for nothing.
// Goals: the player's PSS growth within 5 MiB of the poll-only page's, and
// its heap growth within 2 %. The heap is also given without the engine's
// compiled code, which grows while functions that run once per song are
// compiled and optimised.
//   node bench/page/upnext-soak.mjs                       (12 minutes)
//   QUILLMERE_BENCH_MINUTES=3 node bench/page/upnext-soak.mjs   (a proof run)
//   QUILLMERE_BENCH_UPNEXT=0 ...   the player with the popup off
import { sleep, svgCover, waitForPlayer } from '../../tests/page/support/harness.mjs';
import { loadAverage, median, pollOnlyProgram, startPlayerWindow, treePssKiB } from './window-bench.mjs';

const MINUTES = Number(process.env.QUILLMERE_BENCH_MINUTES || 12);
const POPUP = process.env.QUILLMERE_BENCH_UPNEXT !== '0';
// Every sixth of the run holds at least four readings.
const SAMPLE_S = Math.min(30, (MINUTES * 60) / 24);
const COLOURS = ['#1d3557', '#6a0572', '#e76f51', '#264653', '#2a9d8f', '#f72585'];

if (!(MINUTES >= 1)) {
  console.error(`upnext-soak: QUILLMERE_BENCH_MINUTES wants a number of minutes, not ${process.env.QUILLMERE_BENCH_MINUTES}`);
  process.exit(2);
}

const tracks = Array.from({ length: 30 }, (_, i) => ({
  title: `Soak Song ${i + 1}`, artist: `Soak Artist ${i % 7}`, album: `Soak Album ${i % 5}`,
  art: svgCover(COLOURS[i % COLOURS.length], COLOURS[(i + 2) % COLOURS.length]),
  url: `https://open.spotify.com/track/soak${i}`, trackid: `/com/spotify/track/soak${i}`,
  length: 30,
}));

async function heapAfterCollection(cdp) {
  await cdp.send('HeapProfiler.collectGarbage');
  await sleep(200);
  await cdp.send('HeapProfiler.collectGarbage');
  return (await cdp.send('Runtime.getHeapUsage')).usedSize;
}

// The heap's size without the engine's compiled code (machine code,
// bytecode, feedback): a function that runs once per song is compiled, then
// optimised, minutes into the run, which grows the heap without a byte of
// the page's own data. From a heap snapshot's own node types.
async function heapDataBytes(cdp) {
  await cdp.send('HeapProfiler.collectGarbage');
  const chunks = [];
  const onChunk = (e) => chunks.push(e.chunk);
  cdp.on('HeapProfiler.addHeapSnapshotChunk', onChunk);
  try {
    await cdp.send('HeapProfiler.takeHeapSnapshot', { reportProgress: false });
  } finally {
    cdp.off('HeapProfiler.addHeapSnapshotChunk', onChunk);
  }
  const snap = JSON.parse(chunks.join(''));
  const fields = snap.snapshot.meta.node_fields;
  const types = snap.snapshot.meta.node_types[0];
  const type = fields.indexOf('type');
  const size = fields.indexOf('self_size');
  let bytes = 0;
  for (let i = 0; i < snap.nodes.length; i += fields.length) {
    if (types[snap.nodes[i + type]] !== 'code') bytes += snap.nodes[i + size];
  }
  return bytes;
}

// Growth over the run: last sixth's median less the second sixth's.
function growth(samples, key) {
  const span = MINUTES * 60;
  const within = (from, to) => samples.filter((s) => s.t >= from * span && s.t <= to * span).map((s) => s[key]);
  const early = median(within(1 / 6, 2 / 6));
  const late = median(within(5 / 6, 1));
  return { early, late, grown: late - early };
}

const kib = (n) => (n / 1024).toFixed(1);

const baseline = pollOnlyProgram();
const windows = [];
try {
  const player = await startPlayerWindow({ songs: tracks, settings: { upNext: POPUP } });
  windows.push(player);
  const poller = await startPlayerWindow({ songs: tracks, program: baseline.program });
  windows.push(poller);
  await waitForPlayer(player.win.page, 30000);
  const cdp = {
    player: await player.win.page.context().newCDPSession(player.win.page),
    poller: await poller.win.page.context().newCDPSession(poller.win.page),
  };
  await player.win.page.evaluate(() => {
    window.__popups = 0;
    new MutationObserver(() => { if (!upNext.el.hidden) window.__popups += 1; })
      .observe(upNext.el, { attributeFilter: ['hidden'] });
  });
  console.log(`upnext-soak: ${MINUTES} minutes, popup ${POPUP ? 'on' : 'off'}, a reading every ${SAMPLE_S.toFixed(1)} s; load ${loadAverage()}`);
  const samples = [];
  const start = Date.now();
  for (let t = 0; t <= MINUTES * 60; t += SAMPLE_S) {
    await sleep(Math.max(0, start + t * 1000 - Date.now()));
    // Memory first: a heap snapshot leaves buffers behind in the renderer.
    const s = { t, pss: treePssKiB(player.win.child.pid), pollPss: treePssKiB(poller.win.child.pid) };
    s.heap = await heapAfterCollection(cdp.player);
    s.pollHeap = await heapAfterCollection(cdp.poller);
    s.data = await heapDataBytes(cdp.player);
    s.popups = await player.win.page.evaluate(() => window.__popups);
    samples.push(s);
    console.log(`  t=${(t / 60).toFixed(1)} min: player heap ${kib(s.heap)} KiB (without compiled code ${kib(s.data)} KiB), PSS ${kib(s.pss)} MiB; poll-only PSS ${kib(s.pollPss)} MiB; popups ${s.popups}; load ${loadAverage()}`);
  }
  const pss = growth(samples, 'pss');
  const pollPss = growth(samples, 'pollPss');
  const heap = growth(samples, 'heap');
  const heapPct = (heap.grown / heap.early) * 100;
  const data = growth(samples, 'data');
  const dataPct = (data.grown / data.early) * 100;
  const beyond = (pss.grown - pollPss.grown) / 1024;
  console.log(`upnext-soak (${MINUTES} min, popup ${POPUP ? 'on' : 'off'}, ${samples.at(-1).popups} popups, load ${loadAverage()}): `
    + `player PSS ${kib(pss.early)} -> ${kib(pss.late)} MiB (${(pss.grown / 1024).toFixed(2)} MiB), `
    + `poll-only PSS ${kib(pollPss.early)} -> ${kib(pollPss.late)} MiB (${(pollPss.grown / 1024).toFixed(2)} MiB), `
    + `beyond poll-only ${beyond.toFixed(2)} MiB (goal within 5); `
    + `heap ${kib(heap.early)} -> ${kib(heap.late)} KiB (${heapPct.toFixed(2)} %, goal within 2), `
    + `without compiled code ${kib(data.early)} -> ${kib(data.late)} KiB (${dataPct.toFixed(2)} %)`);
} finally {
  while (windows.length) await windows.pop().stop();
  baseline.remove();
}
process.exit(0);
