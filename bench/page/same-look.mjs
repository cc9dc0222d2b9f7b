// Does the page look the same as another version of it? Serves two versions
// of the page (each as the service serves it) from the real service, shows
// the same states in each in headless chromium with every animation frozen
// at the same moment, writes the screenshots side by side and counts the
// pixels that differ by more than 8 levels in any channel. A version passes
// when that count stays within 0.5 % of each picture. Beside the pictures it
// compares the computed style of every element (and of its ::before and
// ::after) in each state, which also catches what a still picture cannot
// show: a transition or an animation that one version runs and the other
// does not, as under reduced motion.
//
//   node bench/page/same-look.mjs --before DIR [--after DIR] [--out DIR]
//   node bench/page/same-look.mjs --before-ref REF [...]
//
// DIR is a served page folder (build/bin/web after a build: the default for
// --after); REF is a commit whose page folder is taken from git and joined
// as that commit's build joins it. The pictures
// land in --out (build/same-look), named STATE-before.png, STATE-after.png
// and STATE-diff.png (differing pixels in red). Exit status 1 when a state
// differs too much.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { parseArgs } from 'node:util';

import {
  binDir, demoTracks, launchChromium, repoRoot, sleep, waitFor, waitForPlayer,
} from '../../tests/page/support/harness.mjs';
import { firstLine, startProcess, stopProcess } from '../../tests/page/support/processes.mjs';
import { startPlayer } from './window-bench.mjs';

const { values: opts } = parseArgs({
  options: {
    before: { type: 'string' },
    'before-ref': { type: 'string' },
    after: { type: 'string', default: path.join(binDir, 'web') },
    out: { type: 'string', default: path.join(repoRoot, 'build', 'same-look') },
  },
});
if (!opts.before && !opts['before-ref']) {
  console.error('same-look: give --before DIR or --before-ref REF');
  process.exit(2);
}

// More than this many levels in a channel counts as a different pixel; at
// most this share of a picture's pixels may differ.
const LEVELS = 8;
const SHARE = 0.005;
// Every endless animation is shown at this moment of its run.
const FROZEN_AT_MS = 2300;

// The page of commit `ref`, as the service would serve it: joined by that
// commit's own join script where it has one, else (an older page) its
// script folders joined the way that page's build did.
function pageOfRef(ref) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quillmere-look-'));
  execFileSync('bash', ['-c', 'git -C "$1" archive "$2" app/web | tar -x -C "$3"', 'x', repoRoot, ref, dir]);
  const src = path.join(dir, 'app', 'web');
  if (fs.existsSync(path.join(src, 'join.cmake'))) {
    const out = path.join(dir, 'served');
    execFileSync('cmake', ['-D', `WEB_SOURCE=${src}`, '-D', `WEB_OUT=${out}`, '-P', path.join(src, 'join.cmake')]);
    return out;
  }
  for (const script of ['app', 'preferences']) {
    const list = path.join(src, script, 'files.txt');
    if (!fs.existsSync(list)) continue;
    const names = fs.readFileSync(list, 'utf8').split('\n').map((l) => l.trim()).filter((l) => l && !l.startsWith('#'));
    fs.writeFileSync(path.join(src, `${script}.js`), names.map((n) => fs.readFileSync(path.join(src, script, n), 'utf8')).join('\n'));
  }
  return src;
}

// A copy of the service program that serves `web`.
function programServing(web) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quillmere-look-app-'));
  fs.copyFileSync(path.join(binDir, 'quillmere-serve'), path.join(dir, 'quillmere-serve'));
  fs.chmodSync(path.join(dir, 'quillmere-serve'), 0o755);
  fs.mkdirSync(path.join(dir, 'web'));
  for (const name of fs.readdirSync(web)) {
    const from = path.join(web, name);
    if (fs.statSync(from).isFile()) fs.copyFileSync(from, path.join(dir, 'web', name));
  }
  return dir;
}

// The states compared: each sets itself up on a page showing a playing song.
const STATES = [
  { name: 'playing-full', motion: 'full' },
  { name: 'playing-gentle', motion: 'gentle' },
  { name: 'playing-off', motion: 'off' },
  {
    name: 'up-next',
    motion: 'full',
    position: 171,
    async prepare(page, spotify) {
      await spotify.setPosition(180 - 9.5);
      await page.waitForFunction(() => upNext.phase === 1 && !upNext.el.hidden, undefined, { timeout: 10000 });
      await sleep(700);
    },
  },
  {
    name: 'library',
    motion: 'full',
    async prepare(page) {
      await page.click('#likedSongsBtn');
      await page.waitForFunction(() => document.body.classList.contains('library-open'), undefined, { timeout: 5000 });
      await sleep(1200);
    },
  },
  {
    name: 'settings',
    motion: 'full',
    async prepare(page) {
      await page.click('#settingsBtn');
      await page.waitForFunction(() => document.body.classList.contains('settings-open'), undefined, { timeout: 5000 });
      await sleep(800);
    },
  },
  {
    name: 'library-off',
    motion: 'off',
    async prepare(page) {
      await page.click('#likedSongsBtn');
      await page.waitForFunction(() => document.body.classList.contains('library-open'), undefined, { timeout: 5000 });
      await sleep(400);
    },
  },
  {
    name: 'settings-off',
    motion: 'off',
    async prepare(page) {
      await page.click('#settingsBtn');
      await page.waitForFunction(() => document.body.classList.contains('settings-open'), undefined, { timeout: 5000 });
      await sleep(400);
    },
  },
];

// Every element's computed style, and that of its ::before and ::after where
// they have content, keyed by its place in the document; custom properties
// are left out (a version may name its values differently), what they
// resolve to is not.
function computedStyles() {
  const placeOf = (el) => {
    const steps = [];
    for (let e = el; e; e = e.parentElement) {
      let n = 0;
      for (let s = e.previousElementSibling; s; s = s.previousElementSibling) n += 1;
      steps.unshift(`${e.localName}${e.id ? `#${e.id}` : ''}:${n}`);
    }
    return steps.join('>');
  };
  const out = {};
  for (const el of document.querySelectorAll('*')) {
    for (const pseudo of ['', '::before', '::after']) {
      const cs = getComputedStyle(el, pseudo || null);
      if (pseudo && (cs.content === 'none' || cs.content === 'normal')) continue;
      const props = {};
      for (let i = 0; i < cs.length; i += 1) {
        if (!cs[i].startsWith('--')) props[cs[i]] = cs.getPropertyValue(cs[i]);
      }
      out[placeOf(el) + pseudo] = props;
    }
  }
  return out;
}

// The properties that differ between two sets of computed styles, as lines.
function styleDifferences(a, b) {
  const lines = [];
  for (const key of new Set([...Object.keys(a), ...Object.keys(b)])) {
    if (!a[key] || !b[key]) {
      lines.push(`${key}: only ${a[key] ? 'before' : 'after'}`);
      continue;
    }
    for (const prop of new Set([...Object.keys(a[key]), ...Object.keys(b[key])])) {
      if (a[key][prop] !== b[key][prop]) lines.push(`${key} ${prop}: ${a[key][prop]} -> ${b[key][prop]}`);
    }
  }
  return lines;
}

// Holds the page still: the engine's animations at a playback rate of 0,
// every endless one at the same moment of its run, short ones finished, and
// the clock's motion times held at their start, so two versions that drive
// the same keyframes differently show the same frame.
async function freeze(page, at) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Animation.enable');
  await cdp.send('Animation.setPlaybackRate', { playbackRate: 0 });
  await page.addStyleTag({
    content: '* , *::before, *::after { --fx-drift: 0s !important; --fx-breath: 0s !important; --fx-sweep: 0s !important; --fx-beat: 0s !important; --fx-spin: 0s !important; --fx-count: 0s !important; }',
  });
  await page.evaluate(({ frozenAt, position }) => {
    // The clock stops, and no snapshot on its way moves the playhead.
    window.renderClock = () => {};
    window.setEffectTimes = () => {};
    window.applyTrack = () => {};
    for (const animation of document.getAnimations()) {
      const timing = animation.effect && animation.effect.getComputedTiming();
      const finite = timing && Number.isFinite(timing.endTime);
      if (finite && timing.endTime <= 1000) {
        try { animation.finish(); } catch { /* an endless one */ }
        continue;
      }
      animation.pause();
      animation.currentTime = frozenAt;
    }
  }, { frozenAt: FROZEN_AT_MS, position: at });
  // A tick already on its way still runs (it was handed to its timer before
  // the clock stopped) and moves the playhead a little: the playhead is
  // placed once it has passed.
  await sleep(1100);
  await page.evaluate(placePlayhead, at);
  await sleep(300);
}

// Each run has its own temporary home, whose name the page shows (the
// Spotify app's path in Settings): written the same in both versions.
function sameTextFor(dir) {
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  const same = dir.replace(/[^/]+$/, (name) => name.replace(/[A-Za-z0-9]{6}$/, 'xxxxxx'));
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (node.data.includes(dir)) node.data = node.data.split(dir).join(same);
  }
}

// The playhead where both versions show it.
function placePlayhead(position) {
  state.position = position;
  state.stamp = performance.now();
  setProgress((position / state.length) * 100, false, true);
  setText(ui.elapsed, fmt(position));
  if (upNext.phase === 1) {
    upNextTick(position);
    // The countdown's length is the time left when the popup came, which
    // differs by a few milliseconds between two runs.
    upNext.el.style.setProperty('--left', '9.50s');
  }
}

// Shows `state` served by `program`, writes its picture to `file` and
// returns every element's computed style.
async function shoot(program, state, file) {
  const player = await startPlayer({ songs: demoTracks(3, 180), settings: { motion: state.motion } });
  const { sandbox, bus, spotify, stops } = player;
  try {
    await spotify.setPosition(60);
    const child = startProcess('quillmere-serve', path.join(program, 'quillmere-serve'), ['--port', '0'],
      { env: { ...sandbox.env, DBUS_SESSION_BUS_ADDRESS: bus.address } });
    stops.push(() => stopProcess(child));
    const address = await firstLine(child);
    const ch = await launchChromium({ viewport: { width: 1280, height: 858 } });
    stops.push(() => ch.browser.close());
    await ch.page.goto(address, { waitUntil: 'load' });
    await waitForPlayer(ch.page);
    await waitFor(() => ch.page.evaluate(() => state.playing && /Test Song/.test(state.title)), { what: 'the song', timeoutMs: 10000 });
    // The cover painted and the entrance settled.
    await sleep(1500);
    if (state.prepare) await state.prepare(ch.page, spotify);
    await freeze(ch.page, state.position || 60);
    await ch.page.evaluate(sameTextFor, sandbox.dir);
    await ch.page.screenshot({ path: file });
    return await ch.page.evaluate(computedStyles);
  } finally {
    await player.stop();
  }
}

// The picture as raw 8-bit RGB, with its size.
function rgbOf(file) {
  const [w, h] = execFileSync('identify', ['-format', '%w %h', file]).toString().trim().split(' ').map(Number);
  const data = execFileSync('convert', [file, '-depth', '8', 'rgb:-'], { maxBuffer: 1 << 28 });
  return { w, h, data };
}

// Pixels of `a` and `b` differing by more than LEVELS in any channel, with a
// picture of where (red) over the darkened `b`.
function differingPixels(a, b, diffFile) {
  const x = rgbOf(a);
  const y = rgbOf(b);
  if (x.w !== y.w || x.h !== y.h) throw new Error(`${a} is ${x.w}x${x.h}, ${b} is ${y.w}x${y.h}`);
  const marks = Buffer.alloc(y.data.length);
  let n = 0;
  for (let i = 0; i < y.data.length; i += 3) {
    const differs = Math.abs(x.data[i] - y.data[i]) > LEVELS || Math.abs(x.data[i + 1] - y.data[i + 1]) > LEVELS ||
      Math.abs(x.data[i + 2] - y.data[i + 2]) > LEVELS;
    if (differs) n += 1;
    marks[i] = differs ? 255 : y.data[i] >> 2;
    marks[i + 1] = differs ? 0 : y.data[i + 1] >> 2;
    marks[i + 2] = differs ? 0 : y.data[i + 2] >> 2;
  }
  execFileSync('convert', ['-size', `${y.w}x${y.h}`, '-depth', '8', 'rgb:-', diffFile], { input: marks });
  return { n, total: y.w * y.h };
}

async function main() {
  const before = opts.before || pageOfRef(opts['before-ref']);
  const programs = { before: programServing(before), after: programServing(opts.after) };
  fs.mkdirSync(opts.out, { recursive: true });
  let failed = 0;
  try {
    for (const state of STATES) {
      const files = {};
      const styles = {};
      for (const which of ['before', 'after']) {
        files[which] = path.join(opts.out, `${state.name}-${which}.png`);
        styles[which] = await shoot(programs[which], state, files[which]);
      }
      const diffFile = path.join(opts.out, `${state.name}-diff.png`);
      const { n, total } = differingPixels(files.before, files.after, diffFile);
      const share = n / total;
      const styleLines = styleDifferences(styles.before, styles.after);
      fs.writeFileSync(path.join(opts.out, `${state.name}-styles.txt`), styleLines.map((l) => `${l}\n`).join(''));
      const ok = share <= SHARE && styleLines.length === 0;
      if (!ok) failed += 1;
      console.log(`${state.name}: ${n} pixels (${(share * 100).toFixed(3)} %) differ by more than ${LEVELS} levels${share <= SHARE ? '' : ' (more than 0.5 %)'}; ` +
        `${styleLines.length} computed style values differ${styleLines.length ? ` (${state.name}-styles.txt)` : ''}`);
    }
  } finally {
    for (const dir of Object.values(programs)) fs.rmSync(dir, { recursive: true, force: true });
  }
  console.log(`same-look: ${STATES.length - failed} of ${STATES.length} states within 0.5 % and with the same computed styles; pictures in ${opts.out}`);
  return failed ? 1 : 0;
}

main().then((code) => process.exit(code), (err) => {
  console.error(`same-look: ${err.stack || err}`);
  process.exit(1);
});
