// A small stand-in for LRCLIB's lyrics API on 127.0.0.1, written from what
// its server does. Names are compared folded (lrclibFold: lower case,
// accents removed, apostrophes removed, punctuation turned into spaces,
// white space collapsed). GET /api/get with track_name, artist_name,
// duration and optionally album_name answers the song's record (track and
// artist equal, the album too whenever one is sent, the length within two
// seconds) or 404 TrackNotFound; GET /api/search answers at most 20
// records as LRCLIB's full-text index finds them: with track_name, those
// whose track holds it as a phrase, the first word of artist_name in the
// artist and its other words anywhere in the record; with only q, every
// word of q anywhere; with neither, none. A test adds songs, or a raw answer for a track name's
// /api/get, and reads what it was asked in `stand.seen`. GET /api/get/<id>
// answers the record with that id (songs are numbered from 1 as added). A
// search for a query can be made slow, and the whole stand-in can be down
// (each connection dropped unanswered).
import http from 'node:http';

export function lrclibFold(name) {
  return String(name).normalize('NFKD').replace(/\p{M}/gu, '').toLowerCase()
    .replace(/['\u2018\u2019\u02bc]/g, '')
    .replace(/[\p{P}\p{Z}\s]|[\x21-\x2f\x3a-\x40\x5b-\x60\x7b-\x7e]/gu, ' ')
    .split(' ').filter(Boolean).join(' ');
}

const wordsOf = (text) => lrclibFold(text).split(' ').filter(Boolean);

const holdsPhrase = (held, wanted) => {
  const have = wordsOf(held);
  const want = wordsOf(wanted);
  if (!want.length) return true;
  for (let at = 0; at + want.length <= have.length; at++) {
    if (want.every((word, i) => have[at + i] === word)) return true;
  }
  return false;
};

// The artist column's filter binds only the first unquoted word.
function searchMatches(song, track, artist, q) {
  const anywhere = new Set([...wordsOf(song.track), ...wordsOf(song.artist), ...wordsOf(song.album)]);
  if (!wordsOf(track).length) return wordsOf(q).every((word) => anywhere.has(word));
  if (!holdsPhrase(song.track, track)) return false;
  const inArtist = new Set(wordsOf(song.artist));
  return wordsOf(artist).every((word, i) => (i === 0 ? inArtist : anywhere).has(word));
}

export async function startLrclibStandIn() {
  const songs = [];
  const raw = new Map();
  // A search for a query in `slow` waits that many milliseconds first; while
  // `down`, every request's connection is dropped unanswered.
  const slow = new Map();
  const stand = { seen: [], down: false };

  function send(res, status, body) {
    res.writeHead(status, { 'Content-Type': 'application/json' });
    res.end(typeof body === 'string' ? body : JSON.stringify(body));
  }

  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const q = url.searchParams;
    stand.seen.push({ path: url.pathname, query: Object.fromEntries(q), userAgent: req.headers['user-agent'] || '' });
    if (stand.down) return req.socket.destroy();
    const byId = /^\/api\/get\/(\d+)$/.exec(url.pathname);
    if (req.method === 'GET' && byId) {
      const index = Number(byId[1]) - 1;
      if (!(index >= 0 && index < songs.length)) return send(res, 404, { code: 404, name: 'TrackNotFound', message: 'Failed to find specified track' });
      return send(res, 200, record(songs[index], index));
    }
    if (req.method !== 'GET' || (url.pathname !== '/api/get' && url.pathname !== '/api/search')) {
      return send(res, 404, { code: 404, name: 'NotFound', message: 'No route' });
    }
    const track = q.get('track_name') || '';
    const artist = q.get('artist_name') || '';
    if (url.pathname === '/api/search') {
      const query = q.get('q') || '';
      if (!wordsOf(track).length && !wordsOf(query).length) return send(res, 200, []);
      const rows = songs.map((s, i) => [s, i]).filter(([s]) => searchMatches(s, track, artist, query));
      const answer = () => send(res, 200, rows.slice(0, 20).map(([s, i]) => record(s, i)));
      if (slow.has(query)) return void setTimeout(answer, slow.get(query));
      return answer();
    }
    if (raw.has(track)) {
      const { status, body } = raw.get(track);
      return send(res, status, body);
    }
    const duration = Number(q.get('duration'));
    if (!track || !artist || !q.has('duration') || !Number.isFinite(duration)) {
      return send(res, 400, { code: 400, name: 'ValidationError', message: 'Missing or invalid parameters' });
    }
    const index = songs.findIndex((s) => lrclibFold(s.track) === lrclibFold(track) &&
      lrclibFold(s.artist) === lrclibFold(artist) &&
      (!q.has('album_name') || lrclibFold(s.album) === lrclibFold(q.get('album_name'))) &&
      Math.abs(s.duration - duration) <= 2);
    if (index < 0) return send(res, 404, { code: 404, name: 'TrackNotFound', message: 'Failed to find specified track' });
    return send(res, 200, record(songs[index], index));
  });
  function record(s, index) {
    return {
      id: index + 1,
      trackName: s.track,
      artistName: s.artist,
      albumName: s.album,
      duration: s.duration,
      instrumental: !!s.instrumental,
      plainLyrics: s.plain === undefined ? null : s.plain,
      syncedLyrics: s.synced === undefined ? null : s.synced,
    };
  }
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  stand.base = `http://127.0.0.1:${server.address().port}`;
  // { track, artist, album, duration, instrumental, plain, synced }
  stand.add = (song) => songs.push(song);
  stand.answerRaw = (track, status, body) => raw.set(track, { status, body });
  stand.slowSearch = (query, ms) => slow.set(query, ms);
  // The free-text searches, in the order they came.
  stand.searches = () => stand.seen.filter((s) => s.path === '/api/search' && s.query.q !== undefined).map((s) => s.query.q);
  // Requests for the track as LRCLIB reads names (folded): a search asks
  // with the words every way of writing them shares.
  stand.asked = (track) => stand.seen.filter((s) => lrclibFold(s.query.track_name || '') === lrclibFold(track)).length;
  stand.stop = () => new Promise((resolve) => {
    server.closeAllConnections?.();
    server.close(() => resolve());
  });
  return stand;
}
