// ---- shared helpers ----

function $(selector) { return document.querySelector(selector); }
function $$(selector) { return Array.from(document.querySelectorAll(selector)); }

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
// long time, so texts and classes are written only when they change. What we
// wrote is remembered on the element; an element goes through these always
// or never.
const writtenTexts = new WeakMap();
const writtenFlags = new WeakMap();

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
  if (!element) return;
  let flags = writtenFlags.get(element);
  if (!flags) {
    flags = new Map();
    writtenFlags.set(element, flags);
  }
  if (flags.get(className) === value) return;
  flags.set(className, value);
  element.classList.toggle(className, value);
}

// Snapshot members: a missing or wrong-kind text is empty, a missing or
// wrong-kind number is 0.
function snapText(value) {
  if (typeof value === 'string') return value;
  if (typeof value === 'number' && Number.isFinite(value)) return String(value);
  return '';
}

function snapNumber(value) {
  const n = typeof value === 'string' && value.trim() !== '' ? Number(value) : value;
  return typeof n === 'number' && Number.isFinite(n) ? n : 0;
}
