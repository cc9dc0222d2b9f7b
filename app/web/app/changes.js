// Spotify's change notices: the service streams one whenever Spotify
// announces a new song, play state or jump (/api/events), and the page asks
// for the state at once instead of at the next poll. The poll carries on
// exactly as without the stream, which alone keeps the page current while the
// stream is down or missing; nothing is drawn because of the stream.

const CHANGE_RETRY_FIRST_MS = 1000;
const CHANGE_RETRY_MAX_MS = 60000;

// The open EventSource, the wait before the next try after it broke, and
// that try's timer.
const changes = { stream: null, retryMs: CHANGE_RETRY_FIRST_MS, retryTimer: 0 };

function openChangeStream() {
  changes.retryTimer = 0;
  if (changes.stream || typeof EventSource !== 'function') return;
  let source;
  try {
    source = new EventSource('/api/events');
  } catch (err) {
    return;
  }
  changes.stream = source;
  source.addEventListener('change', () => {
    // Only a stream that opened and delivered resets the wait: one that
    // is refused, or closed at once, keeps waiting longer each time.
    changes.retryMs = CHANGE_RETRY_FIRST_MS;
    pollNow();
  });
  source.addEventListener('error', () => changeStreamBroke(source));
}

// The engine would retry on its own at its own pace, and not at all after a
// refusal; the page closes the stream and tries again later itself.
function changeStreamBroke(source) {
  if (changes.stream !== source) return;
  source.close();
  changes.stream = null;
  const wait = changes.retryMs;
  changes.retryMs = Math.min(wait * 2, CHANGE_RETRY_MAX_MS);
  clearTimeout(changes.retryTimer);
  changes.retryTimer = setTimeout(openChangeStream, wait);
}
