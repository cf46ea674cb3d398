// CTest's entry to the page's tests: `unit` (vitest in Node) or `browser` (Chromium). A machine
// that cannot run them fails here with the reason: a skipped page test would pass a run that
// checked nothing of the page.
import { spawnSync } from 'node:child_process';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromiumAvailable, CHROMIUM } from '../test/browser/chromium.mjs';

const pageDir = join(dirname(fileURLToPath(import.meta.url)), '..');
const kind = process.argv[2];
const major = Number(process.versions.node.split('.')[0]);
if (major < 18) {
  console.error(`FAILED: the page's tests need Node 18 or newer (this is ${process.version})`);
  process.exit(1);
}
if (kind === 'browser' && !chromiumAvailable()) {
  console.error(`FAILED: ${CHROMIUM} is missing (scripts/install-deps.sh installs chromium)`);
  process.exit(1);
}
const config = kind === 'browser' ? 'vitest.browser.config.js' : 'vitest.config.js';
const result = spawnSync(process.execPath,
  [join(pageDir, 'node_modules', 'vitest', 'vitest.mjs'), 'run', '--config', config],
  { cwd: pageDir, stdio: 'inherit' });
process.exit(result.status ?? 1);
