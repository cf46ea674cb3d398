// CTest's entry to the page's tests: `unit` (vitest in Node) or `browser` (Chromium). Exits 77,
// which CTest reports as skipped, when this machine cannot run them.
import { spawnSync } from 'node:child_process';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromiumAvailable, CHROMIUM } from '../test/browser/chromium.mjs';

const SKIP = 77;
const pageDir = join(dirname(fileURLToPath(import.meta.url)), '..');
const kind = process.argv[2];
const major = Number(process.versions.node.split('.')[0]);
if (major < 20) {
  console.log(`SKIPPED: the page's tests need Node 20 or newer (this is ${process.version})`);
  process.exit(SKIP);
}
if (kind === 'browser' && !chromiumAvailable()) {
  console.log(`SKIPPED: ${CHROMIUM} is missing (scripts/install-deps.sh installs chromium)`);
  process.exit(SKIP);
}
const config = kind === 'browser' ? 'vitest.browser.config.js' : 'vitest.config.js';
const result = spawnSync(process.execPath,
  [join(pageDir, 'node_modules', 'vitest', 'vitest.mjs'), 'run', '--config', config],
  { cwd: pageDir, stdio: 'inherit' });
process.exit(result.status ?? 1);
