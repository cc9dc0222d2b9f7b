// What the service serves of the page: exactly the seven files the document
// is made of, app.js and preferences.js joined from their source folders,
// and nothing of those folders (they hold the sources, not the page).
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import { binDir, makeSandbox, repoRoot, startServer, syncWebFolder } from './support/harness.mjs';

const SERVED = ['app.js', 'icon.png', 'icon.svg', 'index.html', 'preferences.css', 'preferences.js', 'style.css'];
const web = path.join(binDir, 'web');
const sources = path.join(repoRoot, 'app', 'web');

let sandbox;
let server;

before(async () => {
  syncWebFolder();
  sandbox = makeSandbox();
  // No session bus: the page's files need none.
  server = await startServer(sandbox, `unix:path=${path.join(sandbox.dir, 'no-bus')}`);
});
after(async () => {
  await server?.stop();
  sandbox?.remove();
});

function listed(script) {
  return fs.readFileSync(path.join(sources, script, 'files.txt'), 'utf8').split('\n')
    .map((line) => line.trim()).filter((line) => line && !line.startsWith('#'));
}

test('build/bin/web holds the seven files of the page and nothing else', () => {
  assert.deepEqual(fs.readdirSync(web).sort(), SERVED);
  for (const name of SERVED) assert.ok(fs.statSync(path.join(web, name)).isFile(), name);
});

test('each joined script is its folder\'s files in the listed order, each opened by its name', () => {
  for (const script of ['app', 'preferences']) {
    const names = listed(script);
    assert.ok(names.length > 1, `${script}/files.txt lists its files`);
    const expected = "'use strict';\n" + names.map((name) => {
      const body = fs.readFileSync(path.join(sources, script, name), 'utf8');
      return `// app/web/${script}/${name}\n${body.endsWith('\n') ? body : body + '\n'}`;
    }).join('');
    assert.equal(fs.readFileSync(path.join(web, `${script}.js`), 'utf8'), expected, `${script}.js`);
    const onDisk = fs.readdirSync(path.join(sources, script)).filter((n) => n.endsWith('.js')).sort();
    assert.deepEqual([...names].sort(), onDisk, `every .js file in app/web/${script} is listed once`);
  }
});

test('the service serves the seven files as built', async () => {
  for (const name of SERVED) {
    const reply = await fetch(new URL(name, server.address));
    assert.equal(reply.status, 200, name);
    assert.ok(Buffer.from(await reply.arrayBuffer()).equals(fs.readFileSync(path.join(web, name))), name);
  }
});

test('nothing of the source folders is served', async () => {
  const paths = [
    '/app/helpers.js', '/app/state.js', '/app/files.txt', '/app/', '/app',
    '/preferences/boot.js', '/preferences/files.txt', '/preferences/',
    '/join.cmake', '/CMakeLists.txt', '/eslint.config.mjs',
  ];
  for (const p of paths) {
    const reply = await fetch(new URL(p, server.address));
    await reply.arrayBuffer();
    assert.equal(reply.status, 404, p);
  }
});
