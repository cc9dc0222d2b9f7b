// The shared page helpers: fmt, outside values as text, which pictures are
// drawn, the write-if-changed writers and the toast's placement.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';

import { startStack, waitFor, waitForPage, waitForPlayer } from './support/harness.mjs';
import { classLog, pauseClock, recordClasses, startPolling, stopPolling } from './support/page-helpers.mjs';

let stack;
let page;

before(async () => {
  stack = await startStack({ paused: true });
  page = stack.page;
  await waitForPlayer(page);
  await stopPolling(page);
});
after(() => stack?.stop());

test('fmt: whole minutes and two-digit seconds, no hours', async () => {
  const cases = [
    [0, '0:00'], [65, '1:05'], [3725, '62:05'], [59.99, '0:59'], [-4, '0:00'],
    ['125', '2:05'], ['soon', '0:00'], [null, '0:00'], [undefined, '0:00'], [Infinity, '0:00'], [NaN, '0:00'],
  ];
  for (const [value, wanted] of cases) {
    assert.equal(await page.evaluate((v) => fmt(v), value), wanted, String(value));
  }
});

test('values from outside read as text, and only pictures from the web or inline are drawn', async () => {
  const texts = [
    ['Song', 'Song'], [' a ', ' a '], [42, '42'], [0, '0'], [-1.5, '-1.5'], [true, ''], [false, ''],
    [NaN, ''], [Infinity, ''], [null, ''], [undefined, ''], [{ a: 1 }, ''], [['a'], ''],
  ];
  for (const [value, wanted] of texts) {
    assert.equal(await page.evaluate((v) => snapText(v), value), wanted, String(value));
  }
  const pictures = [
    ['https://i.scdn.co/image/ab67', 'https://i.scdn.co/image/ab67'],
    ['HTTP://art.example/a.png', 'HTTP://art.example/a.png'],
    ['  https://art.example/b.jpg  ', 'https://art.example/b.jpg'],
    ['data:image/png;base64,AAAA', 'data:image/png;base64,AAAA'],
    ['data:text/html,<b>x</b>', ''], ['/icon.png', ''], ['/api/launch', ''], ['//art.example/c.png', ''],
    ['javascript:alert(1)', ''], ['file:///home/me/cover.png', ''], ['', ''], [7, ''], [null, ''],
  ];
  for (const [value, wanted] of pictures) {
    assert.equal(await page.evaluate((v) => pictureAddress(v), value), wanted, String(value));
  }
  // Every list draws what the rule refuses as the app's own picture.
  const drawn = await page.evaluate(() => [
    likedRow({ title: true, artist: 'Band', album: NaN, art: '/api/launch' }),
    searchRow({ title: 'Found', artist: 'Finder', art: '//art.example/c.png' }),
    resultCard({ title: 'Found', artist: 'Finder', art: 'javascript:alert(1)' }),
  ].map((node) => [node.querySelector('img').getAttribute('src'), node.querySelector('strong').textContent]));
  assert.deepEqual(drawn, [['/icon.png', 'Unknown track'], ['/icon.png', 'Found'], ['/icon.png', 'Found']]);
});

test('setText and setFlag write only changes, numbers as their text, lone text nodes in place', async () => {
  const result = await page.evaluate(() => {
    const el = document.createElement('span');
    el.textContent = 'start';
    document.body.appendChild(el);
    const node = el.firstChild;
    let mutations = 0;
    const watch = new MutationObserver((list) => { mutations += list.length; });
    watch.observe(el, { childList: true, characterData: true, subtree: true, attributes: true });
    setText(el, 'one');
    const sameNode = el.firstChild === node;
    setText(el, 'one');
    setText(el, 42);
    const text = el.textContent;
    setFlag(el, 'lit', 1);
    setFlag(el, 'lit', true);
    setFlag(el, 'lit', 'yes');
    const lit = el.classList.contains('lit');
    setFlag(el, 'lit', 0);
    setText(null, 'x');
    setFlag(null, 'x', true);
    mutations += watch.takeRecords().length;
    watch.disconnect();
    el.remove();
    return { sameNode, text, lit, unlit: !el.classList.contains('lit'), mutations };
  });
  // one, 42, add lit, remove lit: four writes, the repeats wrote nothing.
  assert.deepEqual(result, { sameNode: true, text: '42', lit: true, unlit: true, mutations: 4 });
});

test('the toast: a free spot in the player card, top centre over a library view, clear of the up-next card', async () => {
  const place = () => page.$eval('#toast', (t) => { const r = t.getBoundingClientRect(); return { x: r.left, y: r.top, w: r.width, h: r.height }; });
  const box = (sel) => page.$eval(sel, (e) => { const r = e.getBoundingClientRect(); return { left: r.left, top: r.top, right: r.right, bottom: r.bottom }; });
  await page.evaluate(() => toast('Saved in Quillmere'));
  const inCard = await place();
  const player = await box('.player');
  const track = await box('.trackZone');
  assert.ok(inCard.x >= player.left && inCard.x + inCard.w <= player.right && inCard.y >= player.top, 'inside the player card');
  assert.ok(inCard.y + inCard.h <= track.top - 8 || inCard.y >= track.bottom + 8 || inCard.x + inCard.w <= track.left - 6, 'clear of the track texts');
  await stack.shot('core-toast');

  for (const cls of ['library-open', 'settings-open']) {
    await page.evaluate((c) => { document.body.classList.add(c); toast('Top centre'); }, cls);
    const top = await page.$eval('#toast', (t) => ({ x: parseFloat(t.style.left), y: parseFloat(t.style.top), w: t.offsetWidth }));
    assert.equal(top.y, 4, cls);
    assert.ok(Math.abs(top.x + top.w / 2 - 640) <= 1, `${cls}: centred`);
    await page.evaluate((c) => document.body.classList.remove(c), cls);
  }

  // The up-next card covering every candidate: the toast goes top centre.
  const spots = await page.evaluate(() => {
    const t = document.getElementById('toast');
    t.textContent = 'Avoid the popup';
    const w = t.offsetWidth;
    const h = t.offsetHeight;
    const all = playerSpots(w, h);
    const free = pickSpot(w, h, ['above', 'aboveArt', 'below', 'underArt', 'overArt'], null);
    const blockAll = { left: -1, top: -1, right: 99999, bottom: 99999 };
    const blocked = pickSpot(w, h, ['above', 'aboveArt', 'below', 'underArt', 'overArt'], blockAll);
    const blockFirst = free ? { left: free.x, top: free.y, right: free.x + w, bottom: free.y + h } : null;
    const second = blockFirst ? pickSpot(w, h, ['above', 'aboveArt', 'below', 'underArt', 'overArt'], blockFirst) : null;
    return { names: Object.keys(all), free: !!free, blocked, moved: !second || second.x !== free.x || second.y !== free.y };
  });
  assert.deepEqual(spots, { names: ['above', 'aboveArt', 'below', 'underArt', 'overArt'], free: true, blocked: null, moved: true });
  assert.equal(await page.evaluate(() => boxesMeet({ left: 0, top: 0, right: 10, bottom: 10 }, { left: 10, top: 0, right: 20, bottom: 10 })), false, 'touching edges do not meet');
});

test('two toasts 1 s apart: the second shows a full 2200 ms after its call', async () => {
  // A page of its own whose timers run only as the test moves its clock.
  const timed = await stack.newPage({ clock: true });
  try {
    await pauseClock(timed);
    const shown = () => timed.$eval('#toast', (t) => [t.classList.contains('show'), t.textContent]);
    await timed.evaluate(() => toast('First'));
    await timed.clock.runFor(1000);
    await timed.evaluate(() => toast('Second'));
    const steps = [
      // [clock moved on by (ms), the toast shown, its text]
      [2199, true, 'Second'],
      [1, false, 'Second'],
    ];
    for (const [ms, show, text] of steps) {
      await timed.clock.runFor(ms);
      assert.deepEqual(await shown(), [show, text], `after ${ms} ms more`);
    }
  } finally {
    await timed.context().close();
  }
});

test('previous that restarts the same song: the leaving state ends by itself', async () => {
  await startPolling(page);
  await stack.spotify.play();
  await waitForPage(page, () => state.playing && currentPos() > 4, undefined, 40000);
  await recordClasses(page, ['#trackCopy']);
  await page.click('[data-cmd="previous"]');
  await waitFor(async () => (await classLog(page)).some((e) => e.added.includes('leave')), { what: 'the track copy to leave' });
  await waitForPage(page, () => !document.getElementById('trackCopy').classList.contains('leave'), undefined, 10000);
  assert.equal(await page.textContent('#title'), (await stack.spotify.describe()).title);
  assert.equal(await page.evaluate(() => document.querySelector('.coverWrap').classList.contains('changing')), false);
});
