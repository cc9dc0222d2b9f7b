// Small page-side helpers shared by the page suites.
import { waitFor } from './processes.mjs';

// Keeps real snapshots from reaching the page, so a test can hand it
// snapshots of its own: every state request fails from now on, which the page
// ignores (it keeps what it shows and asks again at the next poll).
export async function stopPolling(page) {
  await page.route('**/api/state', (route) => route.abort());
  await waitFor(() => page.evaluate(() => !state.pollBusy), { what: 'the last poll to finish' });
}

// Lets the page's state requests through again.
export function startPolling(page) {
  return page.unroute('**/api/state');
}

// Applies a snapshot: `base` (a real one from the service) with `changes`.
export function apply(page, base, changes = {}) {
  return page.evaluate(([b, c]) => applyTrack(Object.assign({}, b, c)), [base, changes]);
}

// A fresh snapshot from the service the page is showing.
export async function realSnapshot(page) {
  const reply = await fetch(new URL('/api/state', page.url()));
  return reply.json();
}

export const text = (page, selector) => page.$eval(selector, (e) => e.textContent);
export const hasClass = (page, selector, name) => page.$eval(selector, (e, n) => e.classList.contains(n), name);

// Records every class the page puts on the elements of `selectors` from now
// on, as { sel, added: [...] } entries in window.__classLog.
export function recordClasses(page, selectors) {
  return page.evaluate((sels) => {
    window.__classLog = [];
    for (const sel of sels) {
      const node = document.querySelector(sel);
      let before = new Set(node.classList);
      new MutationObserver(() => {
        const now = new Set(node.classList);
        const added = [...now].filter((c) => !before.has(c));
        if (added.length) window.__classLog.push({ sel, added, at: performance.now() });
        before = now;
      }).observe(node, { attributes: true, attributeFilter: ['class'] });
    }
  }, selectors);
}

export const classLog = (page) => page.evaluate(() => window.__classLog);

// Records every toast text the page shows, in order.
export async function watchToasts(page) {
  await page.evaluate(() => {
    window.__toasts = [];
    const el = document.getElementById('toast');
    new MutationObserver(() => {
      if (el.textContent) window.__toasts.push(el.textContent);
    }).observe(el, { childList: true, characterData: true, subtree: true });
  });
}

// Stops the clock of a page opened with Playwright's clock: from here on its
// timers fire only as page.clock.runFor() moves time on.
export async function pauseClock(page) {
  // The page's time runs on while we ask: aim a little ahead, further when
  // the machine was slower than that.
  for (let ahead = 250; ; ahead *= 2) {
    const now = await page.evaluate(() => Date.now());
    try {
      await page.clock.pauseAt(now + ahead);
      return;
    } catch (err) {
      if (!/past/.test(String(err)) || ahead > 16000) throw err;
    }
  }
}

// Runs `check(timed)` on a page of its own on the stack's service whose
// timers run only as the test moves its clock (timed.clock.runFor), with
// real snapshots kept away; closes it afterwards. For a test that sets a
// state the page's 250 ms clock or its poll would write over meanwhile.
export async function withTimedPage(stack, check) {
  const timed = await stack.newPage({ clock: true });
  try {
    await waitFor(() => timed.evaluate(() => state.polled === true), { what: 'the first snapshot' });
    await stopPolling(timed);
    await pauseClock(timed);
    return await check(timed);
  } finally {
    await timed.context().close();
  }
}

// How far into its run the clock has moved the endless animation `name` on
// the element `selector` or inside it (milliseconds; null when there is none).
export function effectTime(page, selector, name) {
  return page.evaluate(([sel, anim]) => {
    const element = document.querySelector(sel);
    const found = element && element.getAnimations({ subtree: true }).find((a) => a.animationName === anim);
    return found ? found.currentTime : null;
  }, [selector, name]);
}

// Waits until the clock has moved that animation away from `was`.
export function waitForEffectMoved(page, selector, name, was, timeoutMs = 5000) {
  return page.waitForFunction(([sel, anim, before]) => {
    const element = document.querySelector(sel);
    const found = element && element.getAnimations({ subtree: true }).find((a) => a.animationName === anim);
    return found && found.currentTime !== before;
  }, [selector, name, was], { timeout: timeoutMs, polling: 50 });
}
