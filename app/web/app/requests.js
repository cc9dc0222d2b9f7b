// ---- the player: requests ----

async function readReply(response) {
  try {
    const data = await response.json();
    return data && typeof data === 'object' ? data : null;
  } catch (err) {
    return null;
  }
}

// A command: POST with its parameters in the query. Rejects when the service
// cannot be reached; resolves to the reply object, or null when unreadable.
async function sendCommand(path) {
  const response = await fetch(path, { method: 'POST', cache: 'no-store' });
  return readReply(response);
}
