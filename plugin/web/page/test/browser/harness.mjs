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
  let shared = null;
  let opened = 0;
  return {
    page,
    server,
    browser,
    // Opens the page with `state` as its initial data (null: no initial data; undefined: no glue
    // object at all) and returns the tab with a few helpers. The pages share one tab, so that each
    // opening is a navigation rather than a new browser process. With `clock` the page gets a tab
    // of its own whose clocks and timers are Playwright's, which the test moves (tab.clock).
    async open(state, { reducedMotion = 'reduce', clock = false } = {}) {
      const size = state ? { width: state.width, height: state.height } : { width: 936, height: 460 };
      opened += 1;
      let context = null;
      let tab;
      if (clock) {
        context = await browser.newContext({ viewport: size, reducedMotion });
        context.setDefaultTimeout(WAIT_LIMIT_MS);
        await context.clock.install();
        tab = await context.newPage();
      } else {
        if (!shared) {
          const sharedContext = await browser.newContext({ viewport: size });
          sharedContext.setDefaultTimeout(WAIT_LIMIT_MS);
          shared = await sharedContext.newPage();
        }
        tab = shared;
        await tab.setViewportSize(size);
        await tab.emulateMedia({ reducedMotion });
        // The pointer of the last test stays where it was; park it in a corner.
        await tab.mouse.move(0, 0);
      }
      const errors = [];
      const foreign = [];
      const onError = (error) => errors.push(error.message);
      const onRequest = (request) => {
        if (!request.url().startsWith(server.url) && !request.url().startsWith('data:')) foreign.push(request.url());
      };
      tab.on('pageerror', onError);
      tab.on('request', onRequest);
      if (state !== undefined) await tab.addInitScript(installFakeJuce, { state, open: opened });
      await tab.goto(`${server.url}?open=${opened}`, { waitUntil: 'domcontentloaded' });
      return {
        tab,
        errors,
        foreign,
        close: async () => {
          tab.off('pageerror', onError);
          tab.off('request', onRequest);
          if (context) await context.close();
        },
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
