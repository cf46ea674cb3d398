import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { loadState, startHarness, stateNames } from './harness.mjs';

const SHOTS = process.env.PELMO_PAGE_SHOTS;

// Stops the clock of a tab opened with `clock`. pauseAt refuses a time its clock has passed, as a
// busy machine's can between the two calls.
async function pauseClock(tab) {
  for (let attempt = 1; ; attempt++) {
    try {
      await tab.clock.pauseAt(await tab.evaluate(() => Date.now()) + 1000);
      return;
    } catch (error) {
      if (attempt >= 20 || !String(error).includes('to the past')) throw error;
    }
  }
}

describe('the page in Chromium', () => {
  let harness;
  beforeAll(async () => { harness = await startHarness(); });
  afterAll(async () => { if (harness) await harness.close(); });

  it('is one document with one style, one script and the content security policy', async () => {
    const html = readFileSync(harness.page, 'utf8');
    const page = await harness.open(undefined);
    try {
      const counts = await page.tab.evaluate((text) => {
        const parsed = new DOMParser().parseFromString(text, 'text/html');
        return [parsed.scripts.length, parsed.querySelectorAll('style').length, parsed.querySelectorAll('link').length];
      }, html);
      expect(counts).toEqual([1, 1, 0]);
    } finally {
      await page.close();
    }
    // The window's background comes with the document's first bytes, before style and script.
    expect(html.slice(0, html.indexOf('<style>'))).toContain('<html lang="en" style="background:#05060c');
    expect(html.slice(0, html.indexOf('<script>'))).toContain('<body style="margin:0;background:#05060c">');
    expect(html).toContain('<meta http-equiv="Content-Security-Policy" content="default-src \'none\'; script-src '
      + '\'unsafe-inline\'; style-src \'unsafe-inline\'; img-src \'self\' data:; font-src \'self\'; media-src \'self\' blob:; '
      + 'connect-src \'none\'; base-uri \'none\'; form-action \'none\'">');
  });

  it('renders every state document, first as initial data and then as each published state', async () => {
    const names = stateNames();
    const page = await harness.open(loadState('status'));
    try {
      await page.tab.waitForSelector('main.plugin #save-snapshot');
      const paint = await page.tab.evaluate(() => {
        const entry = performance.getEntriesByName('first-contentful-paint')[0];
        return entry ? Math.round(entry.startTime) : -1;
      });
      console.log(`first contentful paint: ${paint} ms after navigation (index.html: ${readFileSync(harness.page).length} bytes)`);
      for (const name of names) {
        const state = loadState(name);
        await page.deliver('pelmoState', state);
        await page.tab.waitForFunction((count) => {
          const title = document.querySelector('.list-title');
          return title && document.querySelectorAll('.status-row').length === count;
        }, state.list.rows.length);
        const inert = await page.tab.locator('.interface').getAttribute('inert');
        expect(inert !== null, name).toBe(!!state.overlay);
        if (state.overlay) await page.tab.waitForSelector(state.overlay.kind === 'menu' ? '.menu' : '.dialog');
        else expect(await page.tab.locator('.menu, .dialog').count(), name).toBe(0);
        if (state.controls.flash.visible && state.controls.flash.text) await page.tab.waitForSelector('.action-toast');
        if (SHOTS) {
          mkdirSync(SHOTS, { recursive: true });
          // The picture once the fonts are in and the state is drawn, however long that takes.
          await page.tab.evaluate(() => document.fonts.ready
            .then(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)))));
          await page.tab.screenshot({ path: join(SHOTS, `${name}.png`) });
        }
      }
      expect((await page.actions()).filter((a) => a.action !== 'flash-pause')).toEqual([{ action: 'ready' }]);
      expect(page.errors).toEqual([]);
      expect(page.foreign).toEqual([]);
    } finally {
      await page.close();
    }
  });

  it('blocks every connection the page itself would open', async () => {
    const page = await harness.open(loadState('status'));
    try {
      await page.tab.waitForSelector('main.plugin');
      const outcome = await page.tab.evaluate((url) => fetch(`${url}index.html`).then(() => 'fetched', () => 'blocked'),
        harness.server.url);
      expect(outcome).toBe('blocked');
    } finally {
      await page.close();
    }
  });

  it('sends the exact click action of a button', async () => {
    const state = loadState('status');
    state.controls['save-snapshot'].enabled = true;
    const page = await harness.open(state);
    try {
      await page.tab.click('#save-snapshot');
      await page.tab.click('#history');
      expect(await page.actions()).toEqual([
        { action: 'ready' }, { action: 'click', id: 'save-snapshot' }, { action: 'click', id: 'history' },
      ]);
    } finally {
      await page.close();
    }
  });

  it('sends a row choice with the list revision, and none for a disabled button', async () => {
    const page = await harness.open(loadState('empty'));
    try {
      const { revision, rows } = loadState('status').list;
      await page.tab.click('#save-snapshot', { force: true });
      await page.deliver('pelmoState', loadState('status'));
      await page.tab.locator('.status-row').nth(1).click();
      await page.tab.keyboard.press('ArrowDown');
      await page.tab.keyboard.press('Enter');
      expect(await page.actions()).toEqual([
        { action: 'ready' },
        { action: 'row', index: 1, identifier: rows[1].identifier, revision },
        { action: 'row', index: 2, identifier: rows[2].identifier, revision },
      ]);
    } finally {
      await page.close();
    }
  });

  it('navigates a menu with the keyboard, wrapping and skipping disabled items, and answers once', async () => {
    const page = await harness.open(loadState('menu-overlay'));
    try {
      await page.tab.waitForSelector('.menu:focus');
      const highlighted = () => page.tab.locator('.menu-item.highlighted').textContent();
      await page.tab.keyboard.press('ArrowDown');
      expect(await highlighted()).toBe('Sync now');
      await page.tab.keyboard.press('ArrowDown');
      expect(await highlighted()).toMatch(/^Open in browser/);
      await page.tab.keyboard.press('ArrowDown');
      await page.tab.keyboard.press('ArrowDown');
      expect(await highlighted()).toBe('Sync now');
      await page.tab.keyboard.press('ArrowUp');
      expect(await highlighted()).toBe('Disconnect');
      await page.tab.keyboard.press('Enter');
      await page.tab.keyboard.press('Enter');
      await page.tab.locator('.menu-item').first().click();
      expect(await page.actions()).toEqual([{ action: 'ready' }, { action: 'overlay', id: 3, result: 4 }]);
    } finally {
      await page.close();
    }
  });

  it('says which state it drew once that state is on the screen', async () => {
    const page = await harness.open(loadState('status'));
    try {
      await page.tab.waitForSelector('main.plugin #save-snapshot');
      // What the screen held as each acknowledgement left the page.
      await page.tab.evaluate(() => {
        const backend = window.__JUCE__.backend;
        const emit = backend.emitEvent.bind(backend);
        window.__pelmoDrawnSeen = [];
        backend.emitEvent = (name, payload) => {
          if (payload && payload.action === 'drawn') {
            window.__pelmoDrawnSeen.push([payload.sequence, document.querySelectorAll('.dialog').length]);
          }
          emit(name, payload);
        };
      });
      const seen = (count) => page.tab.waitForFunction((n) => window.__pelmoDrawnSeen.length >= n, count)
        .then(() => page.tab.evaluate(() => window.__pelmoDrawnSeen));
      await page.deliver('pelmoState', { ...loadState('dialog-message'), sequence: 7 });
      expect(await seen(1)).toEqual([[7, 1]]);
      await page.deliver('pelmoState', { ...loadState('status'), sequence: 8 });
      expect(await seen(2)).toEqual([[7, 1], [8, 0]]);
      // A state without a sequence (not the plug-in's) is drawn without a word.
      await page.deliver('pelmoState', loadState('dialog-message'));
      await page.tab.waitForSelector('.dialog');
      await page.deliver('pelmoState', { ...loadState('status'), sequence: 9 });
      expect(await seen(3)).toEqual([[7, 1], [8, 0], [9, 0]]);
    } finally {
      await page.close();
    }
  });

  it('chooses an idea from the idea menu', async () => {
    const page = await harness.open(loadState('status'));
    try {
      await page.tab.click('#idea-selector');
      await page.tab.waitForSelector('.menu:focus');
      expect(await page.tab.locator('.menu-item.highlighted').textContent()).toBe('Main');
      await page.tab.keyboard.press('ArrowDown');
      await page.tab.keyboard.press('Enter');
      await page.tab.click('#idea-selector');
      await page.tab.keyboard.press('End');
      await page.tab.keyboard.press('Enter');
      await page.tab.click('#idea-selector');
      await page.tab.keyboard.press('Escape');
      expect(await page.tab.locator('.menu').count()).toBe(0);
      expect(await page.actions()).toEqual([
        { action: 'ready' }, { action: 'idea', id: 2, ideaId: 'idea-dark' }, { action: 'idea', id: 10000 },
      ]);
    } finally {
      await page.close();
    }
  });

  it('sends every keystroke of fast typing, ignores late echoes and undoes in steps', async () => {
    const page = await harness.open(loadState('status'), { clock: true });
    try {
      // The page's clock stands still while the keys go in, however slowly the machine types.
      await pauseClock(page.tab);
      const note = page.tab.locator('#snapshot-note');
      await note.click();
      await page.tab.keyboard.type('abc');
      for (const echo of ['a', 'ab']) {
        const state = loadState('status');
        state.note = echo;
        await page.deliver('pelmoState', state);
      }
      expect(await note.inputValue()).toBe('abc');
      await page.tab.clock.runFor(300);
      await page.tab.keyboard.type('de');
      await page.tab.keyboard.press('Control+z');
      expect(await note.inputValue()).toBe('abc');
      await page.tab.keyboard.press('Control+z');
      expect(await note.inputValue()).toBe('');
      await page.tab.keyboard.press('Control+Shift+z');
      expect(await note.inputValue()).toBe('abc');
      const notes = (await page.actions()).filter((a) => a.action === 'note').map((a) => a.text);
      expect(notes).toEqual(['a', 'ab', 'abc', 'abcd', 'abcde', 'abc', '', 'abc']);
    } finally {
      await page.close();
    }
  });

  it('pastes through the editor from the text edit menu', async () => {
    const page = await harness.open(loadState('status'));
    try {
      const note = page.tab.locator('#snapshot-note');
      await note.click({ button: 'right' });
      await page.tab.waitForSelector('.menu[aria-label="Edit text"]');
      expect(await page.tab.locator('.menu-item.disabled').allTextContents()).toEqual(['Copy', 'Undo', 'Redo']);
      await page.tab.locator('.menu-item', { hasText: 'Paste' }).click();
      const read = (await page.actions()).find((a) => a.action === 'clipboard-read');
      expect(read.requestId).toMatch(/^paste-\d+-0\.\d+/);
      await page.deliver('pelmoClipboard', { requestId: 'paste-other', text: 'wrong' });
      await page.deliver('pelmoClipboard', JSON.stringify({ requestId: read.requestId, text: 'pad swap' }));
      expect(await note.inputValue()).toBe('pad swap');
      expect((await page.actions()).at(-1)).toEqual({ action: 'note', text: 'pad swap' });
    } finally {
      await page.close();
    }
  });

  it('pauses a timed toast while pointed at, once, and resumes when left', async () => {
    const state = loadState('flash-saved');
    const { flashRevision } = state;
    const page = await harness.open(state);
    try {
      const toast = page.tab.locator('.action-toast');
      await toast.waitFor();
      await toast.hover({ position: { x: 40, y: 20 } });
      await page.tab.locator('#toast-close').hover();
      await page.tab.locator('#toast-action').hover();
      await page.tab.mouse.move(100, 400);
      const pauses = (await page.actions()).filter((a) => a.action === 'flash-pause');
      expect(pauses).toEqual([
        { action: 'flash-pause', flashRevision, paused: true },
        { action: 'flash-pause', flashRevision, paused: false },
      ]);
      await page.tab.click('#toast-action');
      expect((await page.actions()).at(-1)).toEqual({ action: 'click', id: 'flash-copy', flashRevision });
    } finally {
      await page.close();
    }
  });

  it('lets a click through to the header buttons while a toast leaves over them', async () => {
    const page = await harness.open(loadState('flash-saved'), { clock: true });
    try {
      await page.tab.locator('.action-toast').waitFor();
      // The page's clock stands still but for a frame at a time, so the toast starts leaving (on
      // a frame) and stays where its exit puts it (it is gone 200 ms later).
      await pauseClock(page.tab);
      await page.deliver('pelmoState', loadState('status'));
      const leaving = page.tab.locator('[data-sonner-toast][data-removed="true"]');
      for (let frames = 0; await leaving.count() === 0; frames++) {
        expect(frames, 'the toast starts leaving within a few frames').toBeLessThan(5);
        await page.tab.clock.runFor(16);
      }
      const button = await page.tab.locator('#pull-menu').boundingBox();
      expect((await leaving.boundingBox()).y, 'the leaving toast lies over the button').toBeLessThan(button.y + button.height);
      await page.tab.mouse.click(button.x + button.width / 2, button.y + button.height / 2);
      expect((await page.actions()).filter((a) => a.action === 'click')).toEqual([{ action: 'click', id: 'pull-menu' }]);
      expect(await leaving.count(), 'still leaving').toBe(1);
    } finally {
      await page.close();
    }
  });

  it.each([
    '/LateNightSessionProjectRestoredTwo/Song Project',
    '/home/producer/Music/Late Night Session Project restore 2',
  ])('moves the path %s in a toast whole to the next line rather than breaking it after its first slash', async (path) => {
    const state = loadState('flash-saved');
    state.controls.flash.text = `Restored snapshot 0123456789ab into \u2068${path}\u2069`;
    const page = await harness.open(state);
    try {
      await page.tab.locator('.action-toast').waitFor();
      const tops = await page.tab.evaluate((path) => {
        const message = document.querySelector('.toast-message');
        const at = (wanted) => {
          const walker = document.createTreeWalker(message, NodeFilter.SHOW_TEXT);
          for (let node = walker.nextNode(); node; node = walker.nextNode()) {
            const index = node.data.indexOf(wanted);
            if (index < 0) continue;
            const range = document.createRange();
            range.setStart(node, index);
            range.setEnd(node, index + 1);
            return range.getBoundingClientRect().top;
          }
          return null;
        };
        const into = at('into');
        const slash = at(path.slice(0, 6));
        const rest = at(path.slice(1, 7));
        return { into, slash, rest, lines: Math.round(message.getBoundingClientRect().height / 18) };
      }, path);
      expect(tops.lines, 'the message takes more than one line at this width').toBeGreaterThan(1);
      expect(tops.slash).toBe(tops.rest);
      expect(tops.slash, 'the path starts a line of its own').toBeGreaterThan(tops.into);
    } finally {
      await page.close();
    }
  });

  it('keeps a closed toast closed for its revision', async () => {
    const page = await harness.open(loadState('flash-error'));
    try {
      await page.tab.click('#toast-details');
      await page.tab.click('#toast-error-copy');
      const copy = (await page.actions()).find((a) => a.action === 'clipboard-write');
      expect(copy.text).toContain('No space left on device');
      await page.tab.click('#toast-close');
      await page.tab.locator('.action-toast').waitFor({ state: 'detached' });
      // Every toast drawn from here on is counted by its revision's message.
      await page.tab.evaluate(() => {
        window.__toastsDrawn = [];
        new MutationObserver((records) => {
          for (const record of records) {
            for (const node of record.addedNodes) {
              const toast = node.querySelector ? node.querySelector('.action-toast') : null;
              if (toast) window.__toastsDrawn.push(toast.querySelector('.toast-message').textContent);
            }
          }
        }).observe(document.body, { childList: true, subtree: true });
      });
      await page.deliver('pelmoState', loadState('flash-error'));
      const next = loadState('flash-error');
      next.flashRevision = 8;
      next.flashSummary = 'The next one.';
      await page.deliver('pelmoState', next);
      await page.tab.locator('.action-toast').waitFor();
      expect(await page.tab.evaluate(() => window.__toastsDrawn)).toEqual(['The next one.']);
    } finally {
      await page.close();
    }
  });

  it.each([
    ['a timed toast', (state) => state],
    ['the amber note request after a prompt', (state) => {
      state.controls.flash.text = 'Add a snapshot note';
      state.controls.flash.colour = 'FFDBA34A';
      state.controls['flash-copy'].visible = false;
      return state;
    }],
  ])('never lets %s take the keyboard from the note field', async (_, shape) => {
    const state = shape(loadState('flash-saved'));
    state.note = '';
    state.controls['snapshot-note'].text = '';
    const page = await harness.open(loadState('prompt'));
    try {
      await page.tab.locator('.dialog').waitFor();
      await page.tab.keyboard.press('Enter');
      await page.deliver('pelmoState', state);
      await page.tab.locator('.action-toast').waitFor();
      const note = page.tab.locator('#snapshot-note');
      await note.click();
      await page.tab.keyboard.type('Darker');
      expect(await note.inputValue()).toBe('Darker');
      // Focus inside the toast, then a click in the note field: the field keeps the focus.
      await page.tab.locator('#history').focus();
      await page.tab.locator('#toast-close').focus();
      await note.click();
      await page.tab.keyboard.type(' drop');
      expect(await note.inputValue()).toBe('Darker drop');
      expect(await page.tab.evaluate(() => document.activeElement.id)).toBe('snapshot-note');
      const notes = (await page.actions()).filter((a) => a.action === 'note').map((a) => a.text);
      expect(notes.at(-1)).toBe('Darker drop');
      const pauses = (await page.actions()).filter((a) => a.action === 'flash-pause');
      expect(pauses.at(-1)).toEqual({ action: 'flash-pause', flashRevision: state.flashRevision, paused: false });
    } finally {
      await page.close();
    }
  });

  it('focuses a prompt\'s field, so a name typed at once goes into it and Enter confirms', async () => {
    const state = loadState('prompt');
    const page = await harness.open(state);
    try {
      await page.tab.locator('.dialog').waitFor();
      expect(await page.tab.evaluate(() => document.activeElement.name)).toBe('ideaName');
      await page.tab.keyboard.type('Darker drop');
      await page.tab.keyboard.press('Enter');
      const confirm = state.overlay.buttons.find((b) => b.returnKey).result;
      expect((await page.actions()).slice(1)).toEqual([
        { action: 'overlay', id: state.overlay.id, result: confirm, fields: { ideaName: 'Darker drop' } },
      ]);
    } finally {
      await page.close();
    }
  });

  it('draws a prompt\'s text in the middle of its field, the label inset as the text is', async () => {
    const page = await harness.open(loadState('prompt'));
    try {
      const field = page.tab.locator('.dialog-field input');
      await field.waitFor();
      await page.tab.keyboard.type('Darker drop');
      const layout = await page.tab.evaluate(() => {
        const input = document.querySelector('.dialog-field input');
        const label = document.querySelector('.dialog-field-label');
        const style = getComputedStyle(input);
        const box = input.getBoundingClientRect();
        // The typed text's glyphs, as the field lays them out.
        const range = document.createRange();
        const probe = document.createElement('span');
        probe.textContent = input.value;
        probe.style.cssText = `font: ${style.font}; position: absolute; white-space: pre;`;
        document.body.appendChild(probe);
        range.selectNodeContents(probe);
        const glyphs = range.getBoundingClientRect().height;
        probe.remove();
        const labelText = document.createRange();
        labelText.selectNodeContents(label);
        return {
          top: parseFloat(style.paddingTop) + parseFloat(style.borderTopWidth),
          bottom: parseFloat(style.paddingBottom) + parseFloat(style.borderBottomWidth),
          inner: box.height - parseFloat(style.paddingTop) - parseFloat(style.paddingBottom)
            - parseFloat(style.borderTopWidth) - parseFloat(style.borderBottomWidth),
          glyphs,
          textInset: parseFloat(style.paddingLeft) + parseFloat(style.borderLeftWidth),
          labelInset: labelText.getBoundingClientRect().left - box.left,
        };
      });
      // The line box holds the glyphs whole, with as much room above as below.
      expect(layout.inner).toBeGreaterThanOrEqual(Math.floor(layout.glyphs));
      expect(Math.abs(layout.top - layout.bottom)).toBeLessThanOrEqual(1);
      // The label's text starts where the field's text does, not at the field's rounded edge.
      expect(layout.textInset).toBeGreaterThanOrEqual(8);
      expect(Math.abs(layout.labelInset - layout.textInset)).toBeLessThanOrEqual(1);
    } finally {
      await page.close();
    }
  });

  it('keeps a long flash inside the window, its whole message reachable by scrolling', async () => {
    const state = loadState('flash-saved');
    state.controls.flash.text = `Saved snapshot 13: ${'a long note '.repeat(600)}`;
    const page = await harness.open(state);
    try {
      const message = page.tab.locator('.toast-message');
      await message.waitFor();
      const box = await page.tab.locator('.action-toast').boundingBox();
      expect(box.y + box.height).toBeLessThanOrEqual(state.height);
      expect(await message.evaluate((m) => m.scrollHeight > m.clientHeight && getComputedStyle(m).overflowY)).toBe('auto');
      expect(await message.textContent()).toBe(state.controls.flash.text);
    } finally {
      await page.close();
    }
  });

  it('draws dialogs in the page\'s own font and theme, the icon inside the dialog', async () => {
    const state = loadState('dialog-message');
    const page = await harness.open(state);
    try {
      const dialog = page.tab.locator('.dialog');
      await dialog.waitFor();
      const looks = await page.tab.evaluate(() => {
        const style = (selector) => getComputedStyle(document.querySelector(selector));
        return {
          title: style('.dialog-title').fontFamily,
          runs: document.querySelector('.dialog-text-runs text').getAttribute('font-family'),
          button: style('.dialog-buttons button').fontFamily,
          surface: style('.dialog').backgroundColor,
        };
      });
      expect(looks).toEqual({
        title: 'Inter, sans-serif', runs: 'Inter, sans-serif', button: 'Inter, sans-serif', surface: 'rgb(11, 16, 27)',
      });
      const outer = await dialog.boundingBox();
      const icon = await page.tab.locator('.dialog-icon').boundingBox();
      expect(icon.x).toBeGreaterThanOrEqual(outer.x);
      expect(icon.y).toBeGreaterThanOrEqual(outer.y);
      expect(icon.x + icon.width).toBeLessThanOrEqual(outer.x + 80);
      expect(icon.y + icon.height).toBeLessThanOrEqual(outer.y + outer.height);
    } finally {
      await page.close();
    }
  });

  it('lays out a 7,400-character dialog message in bounds, and in full for a dialog it lays out itself', async () => {
    const text = 'The set refers to samples that are missing. '.repeat(170).slice(0, 7400);
    const page = await harness.open(loadState('status'));
    try {
      await page.tab.locator('main.plugin').waitFor();
      const drawn = loadState('dialog-message');
      drawn.overlay.message = text;
      await page.deliver('pelmoState', drawn);
      await page.tab.locator('.dialog.fixed-dialog').waitFor();
      // The hidden copy for assistive technology is one line, not a line box per character.
      expect(await page.tab.locator('.semantic-text .dialog-message').evaluate((m) => m.scrollHeight)).toBeLessThan(100);
      const flowing = loadState('dialog-message');
      flowing.overlay = { ...flowing.overlay, id: flowing.overlay.id + 1, message: text, textRuns: [] };
      delete flowing.overlay.bounds;
      delete flowing.overlay.width;
      delete flowing.overlay.height;
      await page.deliver('pelmoState', flowing);
      const message = page.tab.locator('.dialog:not(.fixed-dialog) .dialog-message');
      await message.waitFor();
      expect(await message.textContent()).toBe(text);
      const button = await page.tab.locator('.dialog-buttons button').last().boundingBox();
      expect(button.y + button.height).toBeLessThanOrEqual(flowing.height);
    } finally {
      await page.close();
    }
  });

  it('isolates every text that holds a direction override, so it cannot reorder its neighbours', async () => {
    const override = '\u202eevil.exe';
    const state = loadState('flash-saved');
    state.list = loadState('status').list;
    state.list.rows[0].primary = `${override} snapshot`;
    state.list.rows[0].secondary = `Track 2 \u00b7 ${override}`;
    state.ideaSelector.text = override;
    state.controls['project-label'].text = override;
    state.controls.flash.text = `Saved snapshot 13: ${override}`;
    const page = await harness.open(state);
    try {
      await page.tab.locator('.action-toast').waitFor();
      const holders = await page.tab.evaluate(() => {
        const found = [];
        const walker = document.createTreeWalker(document.querySelector('main.plugin'), NodeFilter.SHOW_TEXT);
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
          if (!node.data.includes('\u202e')) continue;
          const isolated = getComputedStyle(node.parentElement).unicodeBidi;
          found.push(`${node.parentElement.className}: ${isolated}`);
        }
        return found;
      });
      expect(holders.length).toBeGreaterThanOrEqual(5);
      for (const holder of holders) expect(holder).toMatch(/: isolate$/);
    } finally {
      await page.close();
    }
  });

  it('shows a label cut short whole in its tooltip', async () => {
    const state = loadState('status');
    const notice = state.controls['project-notice'];
    notice.visible = true;
    notice.text = 'This project folder is not the set that is open in Ableton Live: Save writes to the folder above.';
    notice.bounds = { x: 34, y: 46, width: 252, height: 22 };
    const page = await harness.open(state);
    try {
      await page.tab.locator('#project-notice').hover();
      const tooltip = page.tab.locator('.tooltip');
      await tooltip.waitFor();
      expect(await tooltip.textContent()).toBe(notice.text);
    } finally {
      await page.close();
    }
  });

  // WebKitGTK's canvas measures the notice shorter than its layout draws it: the layout decides.
  it('shows a label cut short in its tooltip when the canvas measures its text as fitting', async () => {
    const state = loadState('status');
    const page = await harness.open(state);
    try {
      await page.tab.waitForSelector('main.plugin #save-snapshot');
      await page.tab.evaluate(() => {
        const measure = CanvasRenderingContext2D.prototype.measureText;
        CanvasRenderingContext2D.prototype.measureText = function measureShort(text) {
          return { width: measure.call(this, text).width * 0.3 };
        };
      });
      const notice = state.controls['project-notice'];
      notice.visible = true;
      notice.text = 'Pelmo can\'t confirm this folder is open in Ableton Live. Save writes to the folder above.';
      notice.bounds = { x: 34, y: 46, width: 252, height: 22 };
      await page.deliver('pelmoState', state);
      const label = page.tab.locator('#project-notice');
      await label.waitFor();
      expect(await label.evaluate((element) => element.firstChild.scrollWidth > element.firstChild.clientWidth)).toBe(true);
      await label.hover();
      const tooltip = page.tab.locator('.tooltip');
      await tooltip.waitFor();
      expect(await tooltip.textContent()).toBe(notice.text);
    } finally {
      await page.close();
    }
  });

  // The window's own notice on a folder it cannot confirm, at its default width: squeezed to fit by
  // the canvas's measure, in a box whose width the layout rounds down to its unit (1/64 px), or
  // measured a hair short. The layout may then cut the last letters by less than a pixel ("...in
  // Ableto…", as WebKitGTK does), and the label must still show the whole text where the pointer
  // rests.
  it('shows the project notice whole when the canvas measures it a fraction short', async () => {
    // `collapsed`: the layout lays out the letters it cut with no width, as WebKitGTK does when the
    // width the text asks for is one unit over its box; the widths alone then read as no cut.
    const cases = [
      { name: 'measured as laid out', short: 0, cut: false },
      { name: 'measured as laid out, cut as WebKitGTK cuts it', short: 0, collapsed: true, measuredCut: false, cut: true },
      { name: 'a fiftieth of a pixel short', short: 0.02, cut: true },
      { name: 'a pixel short', short: 1, cut: true },
    ];
    for (const c of cases) {
      const page = await harness.open(loadState('status'));
      try {
        await page.tab.waitForSelector('main.plugin #save-snapshot');
        await page.tab.evaluate(({ short, collapsed }) => {
          const measure = CanvasRenderingContext2D.prototype.measureText;
          CanvasRenderingContext2D.prototype.measureText = function measureShort(text) {
            return { width: measure.call(this, text).width - short };
          };
          if (!collapsed) return;
          const rect = Range.prototype.getBoundingClientRect;
          Range.prototype.getBoundingClientRect = function collapsedTail() {
            const box = this.endContainer.parentElement;
            const cutHere = box && box.closest('#project-notice') && this.endOffset === this.endContainer.length
              && getComputedStyle(box).textOverflow === 'ellipsis';
            const laidOut = rect.call(this);
            return cutHere ? new DOMRect(laidOut.left, laidOut.top, 0, laidOut.height) : laidOut;
          };
        }, c);
        const state = loadState('unverified-folder');
        const notice = state.controls['project-notice'];
        expect(notice.visible).toBe(true);
        expect(notice.text).toBe('Pelmo can\'t confirm this folder is open in Ableton.');
        // The window gives the notice a tooltip that holds it whole; here the page's own reading
        // of a cut label is checked, as for a label without one.
        expect(notice.tooltip.startsWith(`${notice.text}\n`)).toBe(true);
        notice.tooltip = '';
        delete notice.tooltipLayout;
        await page.deliver('pelmoState', state);
        const label = page.tab.locator('#project-notice');
        await label.waitFor();
        // Whether the layout cuts the text: its width on one line against its box's, read from
        // a copy of the text laid out beside it (the layout's units are 1/64 px; it rounds a
        // width asked for up by one).
        const cut = await label.evaluate((element) => {
          const text = element.firstChild;
          const copy = text.cloneNode(true);
          copy.style.cssText = 'position: absolute; width: max-content; transform: none; visibility: hidden';
          element.appendChild(copy);
          const needed = parseFloat(getComputedStyle(copy).width);
          copy.remove();
          return needed - parseFloat(getComputedStyle(text).width) > 1.5 / 64;
        });
        expect(cut, c.name).toBe(c.measuredCut ?? c.cut);
        if (c.cut) {
          // Only a label with a tooltip takes the pointer.
          expect(await label.getAttribute('data-tooltip'), c.name).toBe(notice.text);
          await label.hover();
          const tooltip = page.tab.locator('.tooltip');
          await tooltip.waitFor();
          expect(await tooltip.textContent(), c.name).toBe(notice.text);
        } else {
          expect(await label.getAttribute('data-tooltip'), c.name).toBeNull();
        }
      } finally {
        await page.close();
      }
    }
  });

  // A text cut with an ellipsis shows whole where the pointer rests, above what the control's own
  // tooltip says; a text that fits shows only that.
  it('shows every text cut short whole in its tooltip', async () => {
    const long = 'Darker drop 9 with strings, a half-time bridge, the vocal chops from Tuesday and the long '
      + 'filter sweep into the second chorus that the list, its heading and the header all cut short';
    const cases = [
      { name: 'a menu item', edit: (state) => { state.ideaSelector.items[1].text = long; },
        open: '#idea-selector', hover: '.menu-item >> nth=1', tooltip: long },
      { name: 'a menu item that fits', edit: () => {}, open: '#idea-selector', hover: '.menu-item >> nth=1', tooltip: null },
      { name: 'the selector', edit: (state) => { state.ideaSelector.text = long; },
        hover: '#idea-selector', tooltip: `${long}\nCurrent idea` },
      { name: 'the selector when it fits', edit: () => {}, hover: '#idea-selector', tooltip: 'Current idea' },
      { name: 'a list row', edit: (state) => { state.list.rows[0].primary = long; },
        hover: '.status-row >> nth=0', tooltip: `${long}\n${loadState('status').list.rows[0].secondary}` },
      { name: 'the list subtitle', edit: (state) => { state.list.subtitle = `since ${long}`; },
        hover: '.list-subtitle', tooltip: `since ${long}` },
      { name: 'the header\'s remote project', edit: (state) => { state.controls['remote-project'].text = long; },
        hover: '#remote-project .remote-name', tooltip: `${long}\n${loadState('status').controls['remote-project'].tooltip}` },
    ];
    for (const c of cases) {
      const state = loadState('status');
      c.edit(state);
      const page = await harness.open(state, { clock: true });
      try {
        await page.tab.waitForSelector('main.plugin #save-snapshot');
        await page.tab.evaluate(() => document.fonts.ready);
        if (c.open) {
          await page.tab.click(c.open);
          await page.tab.waitForSelector('.menu');
        }
        await page.tab.locator(c.hover).hover();
        await page.tab.clock.runFor(1000);
        const tooltip = page.tab.locator('.tooltip');
        if (c.tooltip === null) {
          expect(await tooltip.count(), c.name).toBe(0);
        } else {
          await tooltip.waitFor();
          const shown = await tooltip.evaluate((element) => {
            const semantic = element.querySelector('.semantic-text');
            return (semantic || element).textContent;
          });
          expect(shown, c.name).toBe(c.tooltip);
        }
      } finally {
        await page.close();
      }
    }
  });

  it('shows the update error for a payload that is not a state and keeps the last state', async () => {
    const page = await harness.open(loadState('status'));
    try {
      await page.deliver('pelmoState', { controls: {} });
      await page.tab.waitForSelector('.bridge-error');
      expect(await page.tab.locator('.bridge-error').textContent())
        .toBe('Pelmo could not update its interface. Close and reopen the plugin window.');
      expect(await page.tab.locator('#save-snapshot').count()).toBe(1);
      await page.deliver('pelmoState', '[1,2]');
      await page.deliver('pelmoState', JSON.stringify(loadState('history')));
      await page.tab.waitForSelector('.bridge-error', { state: 'detached' });
      expect(await page.tab.locator('.list-title').textContent()).toBe('History');
    } finally {
      await page.close();
    }
  });

  it('outside the plug-in shows the connect error', async () => {
    const page = await harness.open(undefined);
    try {
      await page.tab.waitForSelector('.startup [role="alert"]');
      expect(await page.tab.locator('.startup').textContent())
        .toBe('The Pelmo interface could not connect to the plugin. Close and reopen the plugin window.');
    } finally {
      await page.close();
    }
  });

  it('answers a prompt with its field, and a message box with its Escape button', async () => {
    const page = await harness.open(loadState('prompt'));
    try {
      await page.tab.waitForSelector('.dialog');
      await page.tab.locator('.dialog-buttons button').first().focus();
      const field = page.tab.locator('input[name="ideaName"]');
      await field.fill('Halftime');
      await field.press('Enter');
      await field.press('Enter');
      const message = loadState('dialog-message');
      await page.deliver('pelmoState', message);
      await page.tab.waitForSelector('.dialog.default-theme.fixed-dialog');
      await page.tab.keyboard.press('Escape');
      const prompt = loadState('prompt').overlay;
      const confirm = prompt.buttons.find((b) => b.returnKey).result;
      const escape = message.overlay.buttons.find((b) => b.escapeKey).result;
      expect((await page.actions()).slice(1)).toEqual([
        { action: 'overlay', id: prompt.id, result: confirm, fields: { ideaName: 'Halftime' } },
        { action: 'overlay', id: message.overlay.id, result: escape, fields: {} },
      ]);
    } finally {
      await page.close();
    }
  });

  it('moves Tab through the editor\'s order, skipping what is disabled, and wraps', async () => {
    const state = loadState('status');
    const start = state.tabOrder.indexOf('snapshot-note');
    expect(start).toBeGreaterThanOrEqual(0);
    // One control after the note drawn disabled: Tab passes it by.
    const skipped = state.tabOrder[(start + 1) % state.tabOrder.length];
    state.controls[skipped].enabled = false;
    const order = state.tabOrder.filter((id) => state.controls[id].enabled && state.controls[id].visible);
    const page = await harness.open(state);
    try {
      await page.tab.locator('#snapshot-note').focus();
      const focused = () => page.tab.evaluate(() => document.activeElement.id);
      let at = order.indexOf('snapshot-note');
      for (let step = 0; step < order.length; step++) {
        await page.tab.keyboard.press('Tab');
        at = (at + 1) % order.length;
        expect(await focused()).toBe(order[at]);
        expect(await focused()).not.toBe(skipped);
      }
      await page.tab.keyboard.press('Shift+Tab');
      expect(await focused()).toBe(order[(at + order.length - 1) % order.length]);
    } finally {
      await page.close();
    }
  });

  it('shows a control\'s tooltip from the editor\'s layout after the pointer rests, and hides it on a key', async () => {
    const state = loadState('status');
    const page = await harness.open(state);
    try {
      await page.tab.hover('#history');
      const tooltip = page.tab.locator('.tooltip');
      await tooltip.waitFor();
      const box = await tooltip.boundingBox();
      expect(Math.round(box.width)).toBe(state.controls.history.tooltipLayout.width);
      expect(await tooltip.locator('.semantic-text').textContent()).toBe(state.controls.history.tooltip);
      await page.tab.keyboard.press('Shift');
      await tooltip.waitFor({ state: 'detached' });
    } finally {
      await page.close();
    }
  });

  it('plays the background loop unless reduced motion is asked for', async () => {
    const moving = await harness.open(loadState('status'), { reducedMotion: 'no-preference' });
    try {
      await moving.tab.waitForFunction(() => {
        const video = document.querySelector('video.flow');
        return video && video.style.visibility === 'visible' && !video.paused;
      });
    } finally {
      await moving.close();
    }
    const still = await harness.open(loadState('status'), { reducedMotion: 'reduce' });
    try {
      // Once the loop's first frame is there, a page that wanted motion would be playing it.
      await still.tab.waitForFunction(() => {
        const video = document.querySelector('video.flow');
        return video && video.readyState >= 2;
      });
      expect(await still.tab.evaluate(() => {
        const video = document.querySelector('video.flow');
        return [video.style.visibility, video.paused];
      })).toEqual(['hidden', true]);
    } finally {
      await still.close();
    }
  });

  it('waits for the first state without initial data, then draws it', async () => {
    const page = await harness.open(null);
    try {
      await page.tab.waitForSelector('.startup [role="status"]');
      expect(await page.tab.locator('.startup').textContent()).toBe('Loading Pelmo...');
      expect(await page.actions()).toEqual([{ action: 'ready' }]);
      await page.deliver('pelmoState', loadState('history'));
      await page.tab.waitForFunction((count) => document.querySelectorAll('main.plugin .status-row').length === count,
        loadState('history').list.rows.length);
    } finally {
      await page.close();
    }
  });

  it('draws the details of a change with its automation figure and copies them', async () => {
    const state = loadState('details');
    const page = await harness.open(state);
    try {
      await page.tab.waitForSelector('.detail-dialog');
      expect(await page.tab.evaluate(() => document.activeElement.textContent)).toBe('Done');
      expect(await page.tab.locator('.detail-context').textContent()).toBe(state.overlay.context);
      expect(await page.tab.locator('.automation-preview circle').count()).toBe(4);
      expect(await page.tab.locator('.automation-preview desc').textContent())
        .toBe('2 points before, 2 points after. Beats 0 to 4; values 0.25 to 1.');
      await page.tab.click('.detail-copy');
      await page.tab.keyboard.press('Escape');
      expect((await page.actions()).slice(1)).toEqual([
        { action: 'clipboard-write', text: state.overlay.message },
        { action: 'overlay', id: 7, result: 1, fields: {} },
      ]);
    } finally {
      await page.close();
    }
  });

  it('scrolls the list by its own wheel rule and marquees an over-long row text under the pointer', async () => {
    const page = await harness.open(loadState('history'), { reducedMotion: 'no-preference' });
    try {
      const rows = page.tab.locator('.list-rows');
      await rows.hover({ position: { x: 100, y: 20 } });
      await page.tab.mouse.wheel(0, 100);
      await page.tab.waitForFunction(() => document.querySelector('.list-rows').scrollTop === 32);
      const thumb = await page.tab.locator('.list-scrollbar span').evaluate((span) => span.style.transform);
      expect(thumb).toMatch(/^translateY\(\d+px\)$/);

      const state = loadState('status');
      await page.deliver('pelmoState', state);
      await page.tab.waitForFunction(() => document.querySelector('.list-rows').scrollTop === 0);
      const long = page.tab.locator('.status-row').nth(3);
      await long.hover();
      await page.tab.waitForSelector('.status-row:nth-child(4) .row-primary[data-scrolling="true"]');
      await page.tab.mouse.move(100, 400);
      await page.tab.waitForSelector('[data-scrolling]', { state: 'detached' });
    } finally {
      await page.close();
    }
  });

  // The window stays open for a producer's whole session, a toast for every save and new lists for
  // every edit: what a gone toast or list leaves behind would grow all day. The page's nodes and
  // listeners, counted after a collection, stay where they were after the first rounds.
  it('keeps no node or listener of a gone toast or list', async () => {
    const status = loadState('status');
    const saved = loadState('flash-saved');
    const page = await harness.open(status);
    try {
      const session = await page.tab.context().newCDPSession(page.tab);
      await session.send('Performance.enable');
      const counts = async () => {
        await session.send('HeapProfiler.collectGarbage');
        const { metrics } = await session.send('Performance.getMetrics');
        const value = (name) => metrics.find((m) => m.name === name).value;
        return { nodes: value('Nodes'), listeners: value('JSEventListeners') };
      };
      let revision = 1000;
      const round = async (i) => {
        const list = structuredClone(status);
        list.list.revision = ++revision;
        list.list.rows = list.list.rows.map((row, k) => ({ ...row, primary: `${row.primary} ${i}`, identifier: `r${i}-${k}` }));
        await page.deliver('pelmoState', list);
        const flash = structuredClone(saved);
        flash.flashRevision = ++revision;
        flash.controls.flash.text = `Saved snapshot ${i}`;
        await page.deliver('pelmoState', flash);
        // A locator, not a handle: a handle would keep the toast alive itself.
        await page.tab.locator('.toast-message', { hasText: `Saved snapshot ${i}` }).waitFor();
      };
      for (let i = 0; i < 10; i += 1) await round(i);
      const before = await counts();
      for (let i = 10; i < 50; i += 1) await round(i);
      const after = await counts();
      expect(after.listeners - before.listeners).toBeLessThan(10);
      expect(after.nodes - before.nodes).toBeLessThan(60);
    } finally {
      await page.close();
    }
  });
});
