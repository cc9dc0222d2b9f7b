// A small stand-in for LRCLIB's lyrics API on 127.0.0.1, written from its
// public description: GET /api/get with track_name, artist_name, album_name
// and duration answers the song's record (names as given, the length within
// two seconds) or 404 TrackNotFound. A test adds songs, or a raw answer for
// a track name, and reads what it was asked in `stand.seen`.
import http from 'node:http';

export async function startLrclibStandIn() {
  const songs = [];
  const raw = new Map();
  const stand = { seen: [] };

  function send(res, status, body) {
    res.writeHead(status, { 'Content-Type': 'application/json' });
    res.end(typeof body === 'string' ? body : JSON.stringify(body));
  }

  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const q = url.searchParams;
    stand.seen.push({ path: url.pathname, query: Object.fromEntries(q), userAgent: req.headers['user-agent'] || '' });
    if (req.method !== 'GET' || url.pathname !== '/api/get') {
      return send(res, 404, { code: 404, name: 'NotFound', message: 'No route' });
    }
    const track = q.get('track_name') || '';
    if (raw.has(track)) {
      const { status, body } = raw.get(track);
      return send(res, status, body);
    }
    const duration = Number(q.get('duration'));
    if (!track || !q.get('artist_name') || !q.has('duration') || !Number.isFinite(duration)) {
      return send(res, 400, { code: 400, name: 'ValidationError', message: 'Missing or invalid parameters' });
    }
    const index = songs.findIndex((s) => s.track === track && s.artist === q.get('artist_name') &&
      s.album === (q.get('album_name') || '') && Math.abs(s.duration - duration) <= 2);
    if (index < 0) return send(res, 404, { code: 404, name: 'TrackNotFound', message: 'Failed to find specified track' });
    const s = songs[index];
    return send(res, 200, {
      id: index + 1,
      trackName: s.track,
      artistName: s.artist,
      albumName: s.album,
      duration: s.duration,
      instrumental: !!s.instrumental,
      plainLyrics: s.plain === undefined ? null : s.plain,
      syncedLyrics: s.synced === undefined ? null : s.synced,
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  stand.base = `http://127.0.0.1:${server.address().port}`;
  // { track, artist, album, duration, instrumental, plain, synced }
  stand.add = (song) => songs.push(song);
  stand.answerRaw = (track, status, body) => raw.set(track, { status, body });
  stand.asked = (track) => stand.seen.filter((s) => s.query.track_name === track).length;
  stand.stop = () => new Promise((resolve) => {
    server.closeAllConnections?.();
    server.close(() => resolve());
  });
  return stand;
}
