// axe-core run in the page as it stands, with its default rules: what an
// automatic audit finds, as plain values a test can compare and print.
import fs from 'node:fs';
import path from 'node:path';

import { repoRoot } from './harness.mjs';

let source = null;

export async function axeViolations(page) {
  if (source === null) source = fs.readFileSync(path.join(repoRoot, 'node_modules', 'axe-core', 'axe.min.js'), 'utf8');
  // Evaluated rather than added as a script element, so the audit does not
  // change the document it audits.
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.evaluate(source);
  return page.evaluate(async () => {
    const result = await window.axe.run(document);
    return result.violations.map((v) => ({
      id: v.id,
      impact: v.impact,
      help: v.help,
      nodes: v.nodes.map((n) => ({ target: n.target.join(' '), html: n.html.slice(0, 200), summary: n.failureSummary })),
    }));
  });
}
