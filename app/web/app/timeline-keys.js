// The timeline by keyboard: the slider's keys move the preview as a drag
// does, and the seek goes out once the keys rest, through the drag's own
// ending; the value text reads as the times do.

const TIMELINE_STEP_S = 5;
const TIMELINE_PAGE_S = 30;
// A held key repeats about thirty times a second: one seek for the run.
const TIMELINE_KEY_REST_MS = 250;
const timelineKeys = { timer: 0, valueText: '' };

function timelineKeyTarget(key, from) {
  if (key === 'ArrowRight' || key === 'ArrowUp') return from + TIMELINE_STEP_S;
  if (key === 'ArrowLeft' || key === 'ArrowDown') return from - TIMELINE_STEP_S;
  if (key === 'PageUp') return from + TIMELINE_PAGE_S;
  if (key === 'PageDown') return from - TIMELINE_PAGE_S;
  if (key === 'Home') return 0;
  if (key === 'End') return state.length;
  return null;
}

// "1:23 of 3:10", written when the shown second changes.
function writeTimelineValueText(position) {
  const text = fmt(position) + ' of ' + fmt(state.length);
  if (text === timelineKeys.valueText) return;
  timelineKeys.valueText = text;
  ui.timeline.setAttribute('aria-valuetext', text);
}

ui.timeline.addEventListener('keydown', (event) => {
  if (event.altKey || event.ctrlKey || event.metaKey) return;
  const wanted = timelineKeyTarget(event.key, currentPos(performance.now()));
  if (wanted === null) return;
  event.preventDefault();
  if (!(state.length > 0)) return;
  const target = clamp(wanted, 0, state.length);
  state.seeking = true;
  state.preview = target;
  const box = ui.timeline.getBoundingClientRect();
  animateSeek((target / state.length) * 100, (target / state.length) * box.width);
  setText(ui.elapsed, fmt(target));
  writeTimelineValueText(target);
  clearTimeout(timelineKeys.timer);
  timelineKeys.timer = setTimeout(() => {
    timelineKeys.timer = 0;
    if (state.seeking) commitSeek();
  }, TIMELINE_KEY_REST_MS);
});

// A pointer taking over a keyboard seek ends it by its own release.
ui.timeline.addEventListener('pointerdown', () => {
  clearTimeout(timelineKeys.timer);
  timelineKeys.timer = 0;
});
