// The page's scripts as the engine runs them: classic scripts (not modules)
// sharing one global scope, with the browser's globals and nothing else.
// tests/page/globals.test.mjs checks app.js and preferences.js as joined, as
// one text, so a name that neither defines is found before a person meets it
// on one code path, and so is a function defined twice (the later silently
// replaces the earlier).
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
    },
  },
];
