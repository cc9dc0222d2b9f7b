// Every name the page's scripts use is defined by them or by the browser:
// ESLint (pinned in package.json) checks app.js and preferences.js as
// served, together, since the document loads them into one global scope.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { ESLint } from 'eslint';

import { binDir, repoRoot, syncWebFolder } from './support/harness.mjs';

const CONFIG = path.join(repoRoot, 'app', 'web', 'eslint.config.mjs');

function linter() {
  return new ESLint({ cwd: repoRoot, overrideConfigFile: CONFIG });
}

// The joined scripts name each source file on the line that opens it; a
// message is reported at the source file and line it came from.
function sourceOf(lines, line) {
  for (let i = line - 1; i >= 0; i -= 1) {
    const match = /^\/\/ (app\/web\/\S+\.js)$/.exec(lines[i]);
    if (match) return `${match[1]}:${line - i - 1}`;
  }
  return `joined line ${line}`;
}

async function lint(text) {
  const [result] = await linter().lintText(text, { filePath: path.join(binDir, 'web', 'page.js') });
  const lines = text.split('\n');
  return result.messages.map((m) => ({ rule: m.ruleId, where: sourceOf(lines, m.line), message: m.message }));
}

test('the joined app.js and preferences.js use no name that nothing defines', async () => {
  syncWebFolder();
  const web = path.join(binDir, 'web');
  const text = ['app.js', 'preferences.js'].map((name) => fs.readFileSync(path.join(web, name), 'utf8')).join('\n');
  const problems = await lint(text);
  assert.deepEqual(problems, [], problems.map((p) => `${p.where}: ${p.message} (${p.rule})`).join('\n'));
});

// The check itself: with this configuration a stray name and a second
// definition are reported, where they are (so the empty list above means
// something).
test('the check finds an undefined name and a function defined twice', async () => {
  const text = [
    "'use strict';",
    '// app/web/app/one.js',
    'function shown() { return playerStat; }',
    '// app/web/app/two.js',
    'function shown() { return document.title; }',
    'setTimeout(shown, 0);',
  ].join('\n');
  const problems = await lint(text);
  assert.deepEqual(problems.map((p) => [p.rule, p.where]), [
    ['no-undef', 'app/web/app/one.js:1'],
    ['no-redeclare', 'app/web/app/two.js:1'],
  ]);
});

// A name used only by another file is used; one nothing uses is dead, unless
// it says it is kept for outside; a top-level const read at load before its
// file has run is found, while the same read at event time is fine.
test('the check finds dead code and a constant read at load before it is defined', async () => {
  const text = [
    "'use strict';",
    '// app/web/app/one.js',
    'function usedElsewhere() { return 1; }',
    'function neverCalled() { return 2; }',
    '/* exported keptForOutside */',
    'function keptForOutside() { return 3; }',
    'const early = LATER + 1;',
    'function atEventTime() { return LATER; }',
    '// app/web/app/two.js',
    'const LATER = 4;',
    'setTimeout(() => usedElsewhere() + early + atEventTime(), 0);',
  ].join('\n');
  const problems = await lint(text);
  assert.deepEqual(problems.map((p) => [p.rule, p.where]), [
    ['no-unused-vars', 'app/web/app/one.js:2'],
    ['no-use-before-define', 'app/web/app/one.js:5'],
  ]);
});
