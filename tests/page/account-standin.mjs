// A small stand-in for Spotify's accounts service and Web API on 127.0.0.1,
// enough for the account panel's tests: the authorization page answers at
// once with the redirect a consenting person gets, the token endpoint checks
// PKCE (S256), and /v1/me names the person or refuses with a 403 body.
import http from 'node:http';
import crypto from 'node:crypto';

export async function startSpotifyStandIn({ clientId, name = 'Test Listener' }) {
  const grants = new Map();
  const stand = { name, forbidden: '', tokenRequests: 0, meCalls: 0 };

  function send(res, status, body, headers = {}) {
    res.writeHead(status, { 'Content-Type': 'application/json', ...headers });
    res.end(typeof body === 'string' ? body : JSON.stringify(body));
  }

  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    let body = '';
    req.on('data', (chunk) => { body += chunk; });
    req.on('end', () => {
      if (url.pathname === '/authorize') {
        const q = url.searchParams;
        if (q.get('client_id') !== clientId || q.get('code_challenge_method') !== 'S256') {
          return send(res, 400, { error: 'invalid_client' });
        }
        const code = crypto.randomBytes(12).toString('hex');
        grants.set(code, { challenge: q.get('code_challenge'), redirect: q.get('redirect_uri') });
        const back = new URL(q.get('redirect_uri'));
        back.searchParams.set('code', code);
        back.searchParams.set('state', q.get('state'));
        res.writeHead(302, { Location: back.toString() });
        return res.end();
      }
      if (url.pathname === '/api/token' && req.method === 'POST') {
        stand.tokenRequests++;
        const form = new URLSearchParams(body);
        if (form.get('client_id') !== clientId) return send(res, 400, { error: 'invalid_client' });
        if (form.get('grant_type') === 'authorization_code') {
          const grant = grants.get(form.get('code'));
          grants.delete(form.get('code'));
          const challenge = crypto.createHash('sha256').update(form.get('code_verifier') || '').digest('base64url');
          if (!grant || grant.challenge !== challenge || grant.redirect !== form.get('redirect_uri')) {
            return send(res, 400, { error: 'invalid_grant' });
          }
        } else if (form.get('grant_type') !== 'refresh_token') {
          return send(res, 400, { error: 'unsupported_grant_type' });
        }
        return send(res, 200, {
          access_token: crypto.randomBytes(16).toString('hex'),
          refresh_token: crypto.randomBytes(16).toString('hex'),
          token_type: 'Bearer',
          expires_in: 3600,
        });
      }
      if (url.pathname === '/v1/me') {
        stand.meCalls++;
        if (stand.forbidden) return send(res, 403, stand.forbidden);
        return send(res, 200, { id: 'listener', display_name: stand.name });
      }
      if (url.pathname.startsWith('/v1/')) return send(res, 204, '');
      return send(res, 404, { error: 'not found' });
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const base = `http://127.0.0.1:${server.address().port}`;
  stand.accounts = base;
  stand.api = `${base}/v1`;
  stand.stop = () => new Promise((resolve) => server.close(() => resolve()));
  return stand;
}
