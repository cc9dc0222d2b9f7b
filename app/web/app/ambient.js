// ---- the look: endless motion, moved by the clock ----

// The endless effects stand paused in the style sheet; the clock's tick
// moves each animation to how far it has come, so the engine draws them only
// on the clock's frames, together with the timeline, instead of 60 frames a
// second each. The time goes to the animations themselves, not through a
// custom property: a changed custom property repaints the element and
// everything it holds (the whole window's background, each orb, every bar),
// while a moved transform or opacity animation is only composited again.
// The orbs and the halo move a few pixels a second: every other tick is
// enough at full, every tick at gentle, where the orbs are three times as
// fast. The ambient motion (orbs, halo, sheen, the popup's ring and sparks)
// rests a few seconds after the music stops and comes back with it; the
// bars follow the music alone.
const AMBIENT_REST_MS = 4000;
// A tick late by more than this (a busy engine) moves the effects no further,
// so nothing jumps.
const AMBIENT_STEP_MAX_MS = 500;
// The sheen crosses the cover between 65 % and 85 % of its 8 s cycle.
const SWEEP_CYCLE_MS = 8000;
const SWEEP_FROM = 0.64;
const SWEEP_TO = 0.86;
const ambient = { time: 0, beat: 0, last: 0, playedAt: -Infinity, ticks: 0 };

function sweeping(time) {
  const phase = (time % SWEEP_CYCLE_MS) / SWEEP_CYCLE_MS;
  return phase > SWEEP_FROM && phase < SWEEP_TO;
}

// Moves each running endless animation named in `times` to that many
// milliseconds into its run (each animation's own delay still applies). One
// look at the document's animations per tick: each look brings the style up
// to date first.
function setEffectTimes(times) {
  for (const animation of document.getAnimations()) {
    const name = animation.animationName;
    if (!name || !Object.prototype.hasOwnProperty.call(times, name)) continue;
    const at = Math.round(times[name]);
    if (animation.currentTime !== at) animation.currentTime = at;
  }
}

// One tick of the clock for the effects; true while they still want ticks.
function ambientTick(now) {
  if (state.playing) ambient.playedAt = now;
  // A sheen never rests on the cover: it finishes its crossing first.
  const awake = !fxOff() && !document.hidden &&
    (now - ambient.playedAt < AMBIENT_REST_MS || sweeping(ambient.time));
  if (!awake) {
    ambient.last = 0;
    return false;
  }
  const step = ambient.last ? clamp(now - ambient.last, 0, AMBIENT_STEP_MAX_MS) : 0;
  ambient.last = now;
  ambient.time += step;
  if (state.playing) ambient.beat += step;
  ambient.ticks += 1;
  const times = { barPulse: ambient.beat };
  if (sweeping(ambient.time) || sweeping(ambient.time - step)) times.sheenSweep = ambient.time;
  const gentle = document.documentElement.getAttribute('data-motion') === 'gentle';
  if (gentle || ambient.ticks % 2 === 0) {
    times.orbDrift = ambient.time;
    times.haloBreath = ambient.time;
  }
  if (upNext.phase !== UPNEXT_HIDDEN) {
    times.upNextSpin = ambient.time;
    times.upNextSpark = ambient.time;
  }
  setEffectTimes(times);
  return true;
}
