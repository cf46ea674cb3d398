// Shared set-up of the browser tests: the built page on a loopback server, Chromium, and a tab
// whose window.__JUCE__ records what the page emits.
import { chromium } from 'playwright-core';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startPageServer } from './server.mjs';
import { installFakeJuce } from './fakeJuce.js';
import { CHROMIUM, CHROMIUM_ARGS } from './chromium.mjs';

const pageDir = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const ASSETS = process.env.PELMO_PAGE_ASSETS || join(pageDir, '..', 'assets');
export const STATES = process.env.PELMO_PAGE_STATES || join(pageDir, '..', 'testdata');

const WAIT_LIMIT_MS = 180000;

export function builtPage() {
  if (process.env.PELMO_PAGE_HTML) return process.env.PELMO_PAGE_HTML;
  const out = join(mkdtempSync(join(tmpdir(), 'pelmo-page-')), 'index.html');
  execFileSync(process.execPath, [join(pageDir, 'build.mjs'), out], { stdio: 'inherit' });
  return out;
}

export function loadState(name) {
  return JSON.parse(readFileSync(join(STATES, `${name}.json`), 'utf8'));
}

export const stateNames = () => readdirSync(STATES).filter((f) => f.endsWith('.json')).map((f) => f.slice(0, -5)).sort();

export async function startHarness() {
  const page = builtPage();
  const server = await startPageServer({ page, assets: ASSETS });
  const browser = await chromium.launch({ executablePath: CHROMIUM, args: CHROMIUM_ARGS });
  return {
    page,
    server,
    browser,
    // Opens the page with `state` as its initial data (null: no initial data; undefined: no glue
    // object at all) and returns the tab with a few helpers. With `clock` the page's clocks and
    // timers are Playwright's, which the test moves (tab.clock).
    async open(state, { reducedMotion = 'reduce', clock = false } = {}) {
      const size = state ? { width: state.width, height: state.height } : { width: 936, height: 460 };
      const context = await browser.newContext({ viewport: size, reducedMotion });
      // A loaded machine may take long to draw; every wait is for a condition, never for a time.
      context.setDefaultTimeout(WAIT_LIMIT_MS);
      if (clock) await context.clock.install();
      const tab = await context.newPage();
      const errors = [];
      const foreign = [];
      tab.on('pageerror', (error) => errors.push(error.message));
      tab.on('request', (request) => {
        if (!request.url().startsWith(server.url) && !request.url().startsWith('data:')) foreign.push(request.url());
      });
      if (state !== undefined) await tab.addInitScript(installFakeJuce, state);
      await tab.goto(server.url, { waitUntil: 'domcontentloaded' });
      return {
        tab,
        errors,
        foreign,
        close: () => context.close(),
        emitted: () => tab.evaluate(() => window.__pelmoEmitted.map((e) => e.payload)),
        actions: async () => (await tab.evaluate(() => window.__pelmoEmitted))
          .filter((e) => e.name === 'pelmoAction').map((e) => e.payload),
        deliver: (name, payload) => tab.evaluate(([n, p]) => window.__pelmoDeliver(n, p), [name, payload]),
      };
    },
    async close() {
      await browser.close();
      await server.close();
    },
  };
}
