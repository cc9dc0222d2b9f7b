// The fonts the page is measured with. Every engine a test starts sees a
// private fontconfig setup holding only these families, so a layout check
// means the same on every machine, whatever else it has installed:
//   - by default the faces install-deps.sh brings: Cantarell (GNOME's),
//     Noto Sans (KDE's), and DejaVu for what those lack;
//   - QUILLMERE_PAGE_FONTS, a comma-separated list of families, replaces
//     them, e.g. "DejaVu Sans,DejaVu Sans Mono" for the fallback a system
//     without any of the page's named faces gives (the fallback-font runs).
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

export const DEFAULT_PAGE_FONTS = ['Cantarell', 'Noto Sans', 'DejaVu Sans', 'DejaVu Sans Mono'];

export function pageFontFamilies() {
  const given = process.env.QUILLMERE_PAGE_FONTS;
  if (given === undefined || given.trim() === '') return DEFAULT_PAGE_FONTS;
  return given.split(',').map((f) => f.trim()).filter(Boolean);
}

// The files of `family` as the system's own fontconfig knows them.
function familyFiles(family) {
  const env = { ...process.env };
  delete env.FONTCONFIG_FILE;
  const out = execFileSync('fc-list', ['--format=%{file}\\n', `:family=${family}`], { env, encoding: 'utf8' });
  return [...new Set(out.split('\n').filter(Boolean))];
}

let setup = null;

// { FONTCONFIG_FILE } for an engine's environment; the setup is written once
// per test process and removed when it ends.
export function fontEnv() {
  if (!setup) setup = writeFontSetup(pageFontFamilies());
  return { FONTCONFIG_FILE: setup };
}

function writeFontSetup(families) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quillmere-fonts-'));
  process.on('exit', () => fs.rmSync(dir, { recursive: true, force: true }));
  const fonts = path.join(dir, 'fonts');
  fs.mkdirSync(fonts);
  for (const family of families) {
    const files = familyFiles(family);
    if (!files.length) {
      throw new Error(`the page tests measure with "${family}", which this machine lacks: run scripts/install-deps.sh (or set QUILLMERE_PAGE_FONTS)`);
    }
    for (const file of files) {
      const link = path.join(fonts, path.basename(file));
      if (!fs.existsSync(link)) fs.symlinkSync(file, link);
    }
  }
  const xml = (s) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;');
  const file = path.join(dir, 'fonts.conf');
  // The system's rules (hinting, the generic names) without its folders.
  fs.writeFileSync(file, `<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <dir>${xml(fonts)}</dir>
  <cachedir>${xml(path.join(dir, 'cache'))}</cachedir>
  <include ignore_missing="yes">/etc/fonts/conf.d</include>
</fontconfig>
`);
  return file;
}
