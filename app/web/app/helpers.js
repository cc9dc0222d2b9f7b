// Small helpers every part uses, the writers that touch the document only
// when a text or class really changes, and the rules every part shares: the
// applied preferences, an outside value as text, which pictures are drawn,
// what takes the focus.

function $(selector) { return document.querySelector(selector); }
// No part calls $$ yet; it stays one of the helpers every part may use,
// which the lint of unused names is told here.
/* exported $$ */
function $$(selector) { return Array.from(document.querySelectorAll(selector)); }

// A new element of `tag` with its class and its text (as plain text).
function makeElement(tag, className, text) {
  const element = document.createElement(tag);
  if (className) element.className = className;
  if (text !== undefined) element.textContent = text;
  return element;
}

function clamp(value, low, high) { return Math.min(high, Math.max(low, value)); }

// Whole minutes and two-digit seconds, no hours field: 3725 reads 62:05.
function fmt(seconds) {
  let s = Number(seconds);
  if (!Number.isFinite(s)) s = 0;
  s = Math.max(0, Math.floor(s));
  const rest = s % 60;
  return Math.floor(s / 60) + ':' + (rest < 10 ? '0' : '') + rest;
}

// The engine keeps every style and layout object a write invalidates for a
// long time, so texts, classes and custom properties are written only when
// they change. What we wrote is remembered on the element; an element goes
// through these always or never.
const writtenTexts = new WeakMap();
const writtenFlags = new WeakMap();
const writtenProps = new WeakMap();

// Notes `value` as written under `key` for `element`; false when it is what
// was written there last.
function noteWrite(store, element, key, value) {
  let written = store.get(element);
  if (!written) {
    written = new Map();
    store.set(element, written);
  }
  if (written.get(key) === value) return false;
  written.set(key, value);
  return true;
}

function setText(element, text) {
  const value = String(text);
  if (!element || writtenTexts.get(element) === value) return;
  writtenTexts.set(element, value);
  const only = element.childNodes.length === 1 ? element.firstChild : null;
  if (only && only.nodeType === Node.TEXT_NODE) only.data = value;
  else element.textContent = value;
}

function setFlag(element, className, on) {
  const value = !!on;
  if (!element || !noteWrite(writtenFlags, element, className, value)) return;
  element.classList.toggle(className, value);
}

// Custom properties read by transforms.
function writeProp(element, name, value) {
  if (!element || !noteWrite(writtenProps, element, name, value)) return;
  element.style.setProperty(name, value);
}

// A value from outside (a snapshot's or a reply's member, a stored entry's)
// as text: a text as it is, a finite number as its digits, anything else
// (missing, true, NaN, an object) empty; a missing or wrong-kind number is 0.
function snapText(value) {
  if (typeof value === 'string') return value;
  if (typeof value === 'number' && Number.isFinite(value)) return String(value);
  return '';
}

function snapNumber(value) {
  const n = typeof value === 'string' && value.trim() !== '' ? Number(value) : value;
  return typeof n === 'number' && Number.isFinite(n) ? n : 0;
}

// The applied preferences (Settings keeps them in quillmerePrefs); before
// Settings has run there are none, and each reader takes its own default.
function appliedPreferences() {
  const prefs = window.quillmerePrefs;
  return prefs && typeof prefs === 'object' ? prefs : {};
}

// Pictures from outside (a snapshot, a reply, a stored entry) are drawn only
// from the web or inline images; anything else is no picture.
function pictureAddress(value) {
  const address = snapText(value).trim();
  return /^(https?:|data:image\/)/i.test(address) ? address : '';
}

// Whether `element` can take the focus now: in the document, enabled, drawn,
// and not inside anything inert or hidden.
function focusableNow(element) {
  return !!element && element.isConnected && !element.disabled && !element.closest('[inert], [hidden]') &&
    element.getClientRects().length > 0;
}

// What Tab reaches inside `container` now, in document order.
const TAB_STOPS = 'button, input, select, textarea, summary, a[href], [tabindex]';
function tabStopsIn(container) {
  if (!container) return [];
  return Array.from(container.querySelectorAll(TAB_STOPS)).filter((el) => el.tabIndex >= 0 && focusableNow(el));
}
