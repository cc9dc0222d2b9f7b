// Every call to the service goes through request(): the page never waits
// for a reply without end, and each call says how long it may take and what
// the person reads when it cannot be made or runs out.

// The service's own limits (a player command 3 s, a catalogue search 8 s,
// Spotify's start 25 s, a Web API call 8 s after a token 10 s) plus room for
// the rest of its work; past these (in milliseconds) the reply is not coming.
const REQUEST_LIMIT = Object.freeze({
  command: 10000,
  // Short, so that a lost reply frees the next poll soon.
  state: 8000,
  // Playing or opening a link may start Spotify first.
  launch: 35000,
  search: 20000,
  // A library save carries up to 4 MB.
  library: 30000,
  account: 25000,
  // A save that never answers must not hold the dialog, busy and modal.
  settings: 15000,
  // LRCLIB is given 5 s by the service.
  lyrics: 10000,
  // The connection check runs several probes one after another.
  check: 30000,
});
const NO_ANSWER_TEXT = 'The service did not answer.';

// Resolves to the reply's JSON object, or null when the reply is not one.
// Rejects with an Error whose message is failText when the service cannot be
// reached or has not answered within limitMs. A body is sent as JSON.
async function request(path, { method = 'GET', body, limitMs = REQUEST_LIMIT.command, failText = NO_ANSWER_TEXT } = {}) {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), limitMs);
  const init = { method, cache: 'no-store', signal: controller.signal };
  if (body !== undefined) {
    init.headers = { 'Content-Type': 'application/json' };
    init.body = JSON.stringify(body);
  }
  try {
    let response;
    try {
      response = await fetch(path, init);
    } catch (err) {
      throw new Error(failText);
    }
    try {
      const data = await response.json();
      return data && typeof data === 'object' && !Array.isArray(data) ? data : null;
    } catch (err) {
      if (controller.signal.aborted) throw new Error(failText);
      return null;
    }
  } finally {
    clearTimeout(timer);
    // Each request leaves a timing entry in the engine's buffer, kept for the
    // page's whole life up to 250; nothing reads them, and a window left open
    // for hours should not carry them.
    performance.clearResourceTimings();
  }
}

// A command: POST with its parameters in the query.
function postCommand(path, options) {
  return request(path, Object.assign({ method: 'POST' }, options));
}

// What went wrong by a reply: nothing ('') when it says ok, else its own
// message, or `fallback` when it brings none.
function replyFailure(reply, fallback) {
  if (reply && reply.ok === true) return '';
  return snapText(reply && reply.message) || fallback;
}

// For a command whose only answer to the person is a toast when it failed.
function toastFailure(reply, fallback) {
  const failure = replyFailure(reply, fallback);
  if (failure) toast(failure);
}
