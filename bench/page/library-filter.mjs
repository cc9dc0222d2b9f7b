// Liked Songs with 5000 entries in the real Quillmere window: the time to
// open the view and the time each filter key press takes (script, style and
// layout of the list, up to the next painted frame's start), p95 over a typed
// and erased query, side by side with the same keys on a 50-entry list.
// Goal: p95 of a key press on 5000 entries within one frame (16 ms).
//   node bench/page/library-filter.mjs
//   QUILLMERE_BENCH_ROUNDS=3 node bench/page/library-filter.mjs
import fs from 'node:fs';
import path from 'node:path';

import { startStack, waitForPlayer } from '../../tests/page/support/harness.mjs';

const ROUNDS = Number(process.env.QUILLMERE_BENCH_ROUNDS || 5);
const QUERIES = ['song 4321', 'artist 17', 'zzz'];

function entries(count) {
  return Array.from({ length: count }, (_, i) => ({
    title: `Song ${i}`, artist: `Artist ${i % 50}`, album: `Album ${i % 300}`,
    art: '/icon.png', url: `https://open.spotify.com/track/${String(i).padStart(22, '0')}`, addedAt: 1700000000000 + i,
  }));
}

function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
}

async function measure(stack, count) {
  const file = path.join(stack.sandbox.env.XDG_CONFIG_HOME, 'quillmere', 'liked.json');
  fs.writeFileSync(file, JSON.stringify(entries(count)));
  await stack.open();
  await waitForPlayer(stack.page, 30000);
  console.error(`${count} entries: page up`);
  await stack.page.waitForFunction((n) => state.likes.length === n, count, { polling: 50 });
  const opens = [];
  const keys = [];
  for (let round = 0; round < ROUNDS; round++) {
    const result = await stack.page.evaluate(async (queries) => {
      // A pause between presses (animation frames may not come in a window
      // on a virtual display that nothing repaints).
      const frame = () => new Promise((r) => setTimeout(r, 20));
      const field = document.getElementById('likedFilter');
      const list = document.getElementById('likedList');
      await frame();
      let t = performance.now();
      openLiked();
      void list.offsetHeight;
      const open = performance.now() - t;
      await new Promise((r) => setTimeout(r, 1000)); // past the cascade
      const times = [];
      for (const query of queries) {
        const steps = [];
        for (let i = 1; i <= query.length; i++) steps.push(query.slice(0, i));
        for (let i = query.length - 1; i >= 0; i--) steps.push(query.slice(0, i));
        for (const value of steps) {
          await frame();
          t = performance.now();
          field.value = value;
          renderLikes();
          void list.offsetHeight;
          times.push(performance.now() - t);
        }
      }
      closeLiked();
      return { open, times };
    }, QUERIES);
    opens.push(result.open);
    keys.push(...result.times);
  }
  return { open: percentile(opens, 50), p95: percentile(keys, 95), presses: keys.length };
}

const stack = await startStack({ engine: 'window', open: false });
try {
  await waitForPlayer(stack.page, 30000);
  const small = await measure(stack, 50);
  const large = await measure(stack, 5000);
  console.log(`50 entries: open ${small.open.toFixed(1)} ms, key press p95 ${small.p95.toFixed(2)} ms (${small.presses} presses)`);
  console.log(`5000 entries: open ${large.open.toFixed(1)} ms, key press p95 ${large.p95.toFixed(2)} ms (${large.presses} presses)`);
  console.log(`library filter: 5000 open ${large.open.toFixed(1)} ms; key p95 ${large.p95.toFixed(2)} ms (target 16); ratio to 50 entries ${(large.p95 / small.p95).toFixed(2)}`);
} finally {
  await stack.stop();
}
