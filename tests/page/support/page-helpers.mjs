// Small page-side helpers shared by the page suites.
import { waitFor } from './processes.mjs';

// Stops the page's periodic state request, so a test can hand it snapshots
// of its own without a real one landing in between.
export async function stopPolling(page) {
  await page.evaluate(() => {
    // The interval's name belongs to the preference boot; take what is there.
    if (typeof experiencePollTimer !== 'undefined') clearInterval(experiencePollTimer);
    else if (typeof pollTimer !== 'undefined') clearInterval(pollTimer);
    else throw new Error('no poll interval found');
  });
  await waitFor(() => page.evaluate(() => !state.pollBusy), { what: 'the last poll to finish' });
}

// Polls again every 1200 ms, as the start of the experience does.
export function startPolling(page) {
  return page.evaluate(() => {
    const timer = setInterval(poll, 1200);
    if (typeof experiencePollTimer !== 'undefined') experiencePollTimer = timer;
    else pollTimer = timer;
  });
}

// Applies a snapshot: `base` (a real one from the service) with `changes`.
export function apply(page, base, changes = {}) {
  return page.evaluate(([b, c]) => applyTrack(Object.assign({}, b, c)), [base, changes]);
}

// A fresh snapshot from the service, read by the page itself.
export function realSnapshot(page) {
  return page.evaluate(async () => (await fetch('/api/state', { cache: 'no-store' })).json());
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
