// Installs the page's packages exactly as the lockfile says, once: later builds (also offline)
// reuse node_modules while the lockfile is unchanged.
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const pageDir = join(dirname(fileURLToPath(import.meta.url)), '..');
const stamp = join(pageDir, 'node_modules', '.pelmo-lock-sha256');
const lock = createHash('sha256').update(readFileSync(join(pageDir, 'package-lock.json'))).digest('hex');
if (existsSync(stamp) && readFileSync(stamp, 'utf8') === lock) process.exit(0);
const npm = process.env.PELMO_NPM || 'npm';
execFileSync(npm, ['ci', '--no-audit', '--no-fund', '--loglevel=error'], { cwd: pageDir, stdio: 'inherit' });
writeFileSync(stamp, lock);
