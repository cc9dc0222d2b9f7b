// The real Quillmere window left playing a queue of 30-second songs, so the
// up-next popup counts down, reveals and leaves on every song. After a
// warm-up, the JS heap after a forced collection and the window process
// tree's PSS are read once a minute; goal: from the end of the warm-up to the
// end, growth within 2 % of the heap and within 5 MiB of PSS.
//   node bench/page/upnext-soak.mjs                      (2 + 10 minutes)
//   QUILLMERE_BENCH_WARMUP_S=30 QUILLMERE_BENCH_RUN_S=120 node bench/page/upnext-soak.mjs
//   QUILLMERE_BENCH_UPNEXT=0 ...   the same player with the popup off, for a
//                                  side-by-side baseline
import fs from 'node:fs';

import { sleep, startStack, svgCover, waitForPlayer } from '../../tests/page/support/harness.mjs';

const WARMUP_S = Number(process.env.QUILLMERE_BENCH_WARMUP_S || 120);
const RUN_S = Number(process.env.QUILLMERE_BENCH_RUN_S || 600);
const POPUP = process.env.QUILLMERE_BENCH_UPNEXT !== '0';
const COLOURS = ['#1d3557', '#6a0572', '#e76f51', '#264653', '#2a9d8f', '#f72585'];

const tracks = Array.from({ length: 30 }, (_, i) => ({
  title: `Soak Song ${i + 1}`, artist: `Soak Artist ${i % 7}`, album: `Soak Album ${i % 5}`,
  art: svgCover(COLOURS[i % COLOURS.length], COLOURS[(i + 2) % COLOURS.length]),
  url: `https://open.spotify.com/track/soak${i}`, trackid: `/com/spotify/track/soak${i}`,
  length: 30,
}));

// The process and all its descendants.
function tree(root) {
  const parents = new Map();
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      parents.set(Number(name), ppid);
    } catch { /* gone meanwhile */ }
  }
  const found = new Set([root]);
  let grew = true;
  while (grew) {
    grew = false;
    for (const [pid, ppid] of parents) {
      if (!found.has(pid) && found.has(ppid)) { found.add(pid); grew = true; }
    }
  }
  return [...found];
}

function pssKiB(root) {
  let total = 0;
  for (const pid of tree(root)) {
    try {
      const m = /^Pss:\s+(\d+) kB/m.exec(fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
      if (m) total += Number(m[1]);
    } catch { /* gone meanwhile */ }
  }
  return total;
}

async function sample(stack, cdp) {
  await cdp.send('HeapProfiler.collectGarbage');
  await stack.page.evaluate(() => { if (typeof gc === 'function') gc(); });
  const { usedSize } = await cdp.send('Runtime.getHeapUsage');
  return { heap: usedSize, pss: pssKiB(stack.window.child.pid), popups: await stack.page.evaluate(() => window.__popups || 0) };
}

const stack = await startStack({ engine: 'window', tracks, settings: { upNext: POPUP } });
try {
  await waitForPlayer(stack.page, 30000);
  const cdp = await stack.page.context().newCDPSession(stack.page);
  await stack.page.evaluate(() => {
    window.__popups = 0;
    new MutationObserver(() => { if (!upNext.el.hidden) window.__popups += 1; })
      .observe(upNext.el, { attributeFilter: ['hidden'] });
  });
  await sleep(WARMUP_S * 1000);
  const start = await sample(stack, cdp);
  console.log(`t=0 heap ${(start.heap / 1024).toFixed(0)} KiB, pss ${start.pss} KiB`);
  const samples = [start];
  const minutes = Math.max(1, Math.round(RUN_S / 60));
  for (let m = 1; m <= minutes; m++) {
    await sleep((RUN_S / minutes) * 1000);
    const s = await sample(stack, cdp);
    samples.push(s);
    console.log(`t=${((m * RUN_S) / minutes / 60).toFixed(1)} min heap ${(s.heap / 1024).toFixed(0)} KiB, pss ${s.pss} KiB, popups ${s.popups}`);
  }
  const end = samples.at(-1);
  const heapGrowth = ((end.heap - start.heap) / start.heap) * 100;
  const pssGrowth = (end.pss - start.pss) / 1024;
  console.log(`up-next soak, popup ${POPUP ? 'on' : 'off'} (${WARMUP_S} s warm-up, ${RUN_S} s run, ${end.popups} popups): heap ${(start.heap / 1024).toFixed(0)} -> ${(end.heap / 1024).toFixed(0)} KiB (${heapGrowth.toFixed(2)} %, goal within 2 %); PSS ${start.pss} -> ${end.pss} KiB (${pssGrowth.toFixed(2)} MiB, goal within 5)`);
} finally {
  await stack.stop();
}
