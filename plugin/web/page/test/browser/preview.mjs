// Renders every state document to a screenshot (a developer's look at the page).
// Usage: node test/browser/preview.mjs <index.html> <assets> <states folder> <out folder>
import { chromium } from 'playwright-core';
import { mkdir, readdir, readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { startPageServer } from './server.mjs';
import { installFakeJuce } from './fakeJuce.js';
import { CHROMIUM, CHROMIUM_ARGS } from './chromium.mjs';

const [page, assets, statesDir, out] = process.argv.slice(2);
await mkdir(out, { recursive: true });
const server = await startPageServer({ page, assets });
const browser = await chromium.launch({ executablePath: CHROMIUM, args: CHROMIUM_ARGS });
for (const file of (await readdir(statesDir)).filter((f) => f.endsWith('.json')).sort()) {
  const state = JSON.parse(await readFile(join(statesDir, file), 'utf8'));
  const context = await browser.newContext({ viewport: { width: state.width, height: state.height } });
  const tab = await context.newPage();
  tab.on('console', (m) => console.log(file, m.type(), m.text()));
  tab.on('pageerror', (e) => console.log(file, 'pageerror', e.message));
  await tab.addInitScript(installFakeJuce, state);
  await tab.goto(server.url);
  await tab.waitForSelector('main.plugin');
  await tab.waitForTimeout(300);
  await tab.screenshot({ path: join(out, file.replace('.json', '.png')) });
  await context.close();
}
await browser.close();
await server.close();
