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
// cannot be reached or has not answered within `limitMs`; resolves to the
// reply object, or null when unreadable.
async function sendCommand(path, limitMs) {
  const abort = limitMs > 0 ? new AbortController() : null;
  const timer = abort ? setTimeout(() => abort.abort(), limitMs) : 0;
  try {
    const response = await fetch(path, { method: 'POST', cache: 'no-store', signal: abort ? abort.signal : undefined });
    return await readReply(response);
  } finally {
    clearTimeout(timer);
  }
}
