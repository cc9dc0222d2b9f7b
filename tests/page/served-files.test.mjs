// What the service serves of the page: exactly the seven files the document
// is made of, the two scripts and the two style sheets joined from their
// source folders, and nothing of those folders (they hold the sources, not
// the page).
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

// Each joined file, its source folder, and how a source file opens in it.
const JOINED = [
  { file: 'app.js', folder: 'app', head: "'use strict';\n", opener: (n) => `// app/web/app/${n}\n` },
  { file: 'preferences.js', folder: 'preferences', head: "'use strict';\n", opener: (n) => `// app/web/preferences/${n}\n` },
  { file: 'style.css', folder: 'style', head: '', opener: (n) => `/* app/web/style/${n} */\n` },
  { file: 'preferences.css', folder: 'preferences-style', head: '', opener: (n) => `/* app/web/preferences-style/${n} */\n` },
];

test('each joined file is its folder\'s files in the listed order, each opened by its name', () => {
  for (const { file, folder, head, opener } of JOINED) {
    const names = listed(folder);
    assert.ok(names.length > 1, `${folder}/files.txt lists its files`);
    const expected = head + names.map((name) => {
      const body = fs.readFileSync(path.join(sources, folder, name), 'utf8');
      return opener(name) + (body.endsWith('\n') ? body : body + '\n');
    }).join('');
    assert.equal(fs.readFileSync(path.join(web, file), 'utf8'), expected, file);
    const extension = path.extname(file);
    const onDisk = fs.readdirSync(path.join(sources, folder)).filter((n) => n.endsWith(extension)).sort();
    assert.deepEqual([...names].sort(), onDisk, `every ${extension} file in app/web/${folder} is listed once`);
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
    '/style/palette.css', '/style/files.txt', '/style/', '/preferences-style/files.txt',
    '/join.cmake', '/CMakeLists.txt', '/eslint.config.mjs',
  ];
  for (const p of paths) {
    const reply = await fetch(new URL(p, server.address));
    await reply.arrayBuffer();
    assert.equal(reply.status, 404, p);
  }
});
