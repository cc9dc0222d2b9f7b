// The page's scripts as the engine runs them: classic scripts (not modules)
// sharing one global scope, with the browser's globals and nothing else.
// tests/page/globals.test.mjs checks app.js and preferences.js as joined, as
// one text, so a name that neither defines is found before a person meets it
// on one code path, and so is a function defined twice (the later silently
// replaces the earlier).
//
// Because the text is the joined whole, a top-level name one file defines
// and another uses counts as used, and one that nothing uses is dead code.
// Linting a source file alone would see neither: run it on the joined text.
// A top-level name kept for use from outside the joined scripts says so with
// an `/* exported name */` comment in the file that defines it.
import globals from 'globals';

export default [
  {
    files: ['**/*.js'],
    languageOptions: {
      ecmaVersion: 2022,
      sourceType: 'script',
      globals: { ...globals.browser },
    },
    linterOptions: { reportUnusedDisableDirectives: 'error' },
    rules: {
      'no-undef': 'error',
      'no-redeclare': 'error',
      // Dead code: functions, constants and locals nothing reads. Unused
      // parameters before a used one are a handler's signature, and a caught
      // error is often only the reason to fall back.
      'no-unused-vars': ['error', { vars: 'all', args: 'after-used', caughtErrors: 'none' }],
      // A top-level const or let used by code that runs at load before its
      // own file has run throws at the start, in the browser only: the order
      // of files.txt must put the definition first. Uses inside functions
      // run later, at event time, and are not counted.
      'no-use-before-define': ['error', { functions: false, classes: false, variables: false }],
      // Mistakes that run without an error and do the wrong thing quietly.
      'no-dupe-keys': 'error',
      'no-duplicate-case': 'error',
      'no-self-assign': 'error',
      'no-self-compare': 'error',
      'no-const-assign': 'error',
      'no-func-assign': 'error',
      'no-unreachable': 'error',
      'no-fallthrough': 'error',
      'no-cond-assign': 'error',
      'no-dupe-else-if': 'error',
      'no-unsafe-finally': 'error',
      'no-unsafe-negation': 'error',
      'no-constant-binary-expression': 'error',
      'no-loss-of-precision': 'error',
      'no-async-promise-executor': 'error',
      'use-isnan': 'error',
      'valid-typeof': 'error',
    },
  },
];
