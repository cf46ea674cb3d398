// @vitest-environment jsdom
import React from 'react';
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { PageRoot } from '../../src/PageRoot.jsx';
import { reconcileNote, TextEditMenu } from '../../src/TextEditing.jsx';
import { ACTION_LOST, CONNECT_ERROR } from '../../src/bridge.js';
import { rowLabel, sameRowProps } from '../../src/listMaths.js';
import { iconSize, labelAlignment } from '../../src/controlMaths.js';
import { toast } from 'sonner';
import { states } from '../../tools/make-states.mjs';

// Every row's memo check and every row drawn (its label is worked out once per render), counted.
vi.mock('../../src/listMaths.js', async (original) => {
  const actual = await original();
  return { ...actual, rowLabel: vi.fn(actual.rowLabel), sameRowProps: vi.fn(actual.sameRowProps) };
});

// Every control drawn: buttons with an icon size theirs, labels their alignment, once per render.
vi.mock('../../src/controlMaths.js', async (original) => {
  const actual = await original();
  return { ...actual, iconSize: vi.fn(actual.iconSize), labelAlignment: vi.fn(actual.labelAlignment) };
});

globalThis.IS_REACT_ACT_ENVIRONMENT = true;
// jsdom has no media playback.
window.HTMLMediaElement.prototype.pause = () => {};
window.HTMLMediaElement.prototype.play = () => Promise.resolve();
// jsdom cannot measure text: the labels then keep their text unsqueezed.
window.HTMLCanvasElement.prototype.getContext = () => null;

// The page root shown with `start` as its first state, as the plug-in's bridge hands it over:
// `deliver` passes it a state, `sent` holds the actions it sent, `close` takes it down.
async function showPage(start) {
  const page = { sent: [], listeners: {} };
  window.__JUCE__ = {
    initialisationData: { pelmoInitialState: [start] },
    backend: {
      addEventListener: (id, listener) => {
        page.listeners[id] = listener;
        if (id === 'pelmoState') page.listener = listener;
        return 1;
      },
      removeEventListener() {},
      emitEvent: (id, action) => page.sent.push(action),
    },
  };
  page.container = document.createElement('div');
  document.body.append(page.container);
  const root = createRoot(page.container);
  await act(async () => root.render(<PageRoot />));
  page.deliver = (state) => act(async () => page.listener(state));
  page.close = async () => {
    await act(async () => root.unmount());
    page.container.remove();
    delete window.__JUCE__;
  };
  return page;
}

describe('note echoes', () => {
  it('older echoes do not overwrite newer typing, and the editor\'s own text shows once caught up', () => {
    let pending = 'abc';
    for (const echo of ['a', 'ab']) {
      const next = reconcileNote(pending, echo);
      expect(next.text).toBeNull();
      pending = next.pending;
    }
    expect(reconcileNote(pending, 'abc')).toEqual({ pending: null, text: 'abc' });
    expect(reconcileNote(null, 'from the editor')).toEqual({ pending: null, text: 'from the editor' });
  });
});

describe('typing in the note field', () => {
  it('leaves the field to the keys, sends each text, and shows only the editor\'s own notes', async () => {
    const page = await showPage({ ...states().status, note: '' });
    const { container, sent } = page;
    const field = container.querySelector('#snapshot-note');
    const setValue = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set;
    for (const text of ['a', 'ab', 'abc']) {
      await act(async () => {
        setValue.call(field, text);
        field.dispatchEvent(new Event('input', { bubbles: true }));
      });
    }
    expect(sent.filter((action) => action.action === 'note').map((action) => action.text)).toEqual(['a', 'ab', 'abc']);
    // The keys do not rewrite the field's default text (its DOM child) as React's value did.
    expect(field.textContent).toBe('');
    for (const [note, shown] of [['ab', 'abc'], ['abc', 'abc'], ['', '']]) {
      await page.deliver({ ...states().status, note });
      expect(field.value).toBe(shown);
    }
    await page.close();
  });

  // WebKit left an emptied unfocused field's placeholder half drawn: the page changes its paint
  // once the emptied field has been drawn, and only then.
  it('has the field drawn whole two frames after the editor emptied it', async () => {
    const frames = [];
    const saved = [window.requestAnimationFrame, window.cancelAnimationFrame];
    window.requestAnimationFrame = (fn) => frames.push(fn);
    window.cancelAnimationFrame = (id) => { frames[id - 1] = () => {}; };
    const page = await showPage({ ...states().status, note: 'Bass line' });
    try {
      const field = page.container.querySelector('#snapshot-note');
      const drawn = () => { const due = frames.splice(0); due.forEach((fn) => fn()); };
      await page.deliver({ ...states().status, note: 'Bass line tightened' });
      drawn();
      expect(field.classList.contains('repaint')).toBe(false);
      await page.deliver({ ...states().status, note: '' });
      drawn();
      expect(field.classList.contains('repaint')).toBe(false);
      drawn();
      expect(field.classList.contains('repaint')).toBe(true);
    } finally {
      await page.close();
      [window.requestAnimationFrame, window.cancelAnimationFrame] = saved;
    }
  });
});

describe('an action that did not reach the plug-in', () => {
  it('is said until a later one does, whatever states arrive meanwhile', async () => {
    const page = await showPage(states().status);
    const alert = () => page.container.querySelector('.bridge-error');
    expect(alert()).toBeNull();
    await act(async () => page.listeners.pelmoPostReached({ reached: false }));
    expect(alert().textContent).toBe(ACTION_LOST);
    expect(alert().getAttribute('role')).toBe('alert');
    await page.deliver(states().status);
    expect(alert().textContent).toBe(ACTION_LOST);
    await act(async () => page.listeners.pelmoPostReached({ reached: true }));
    expect(alert()).toBeNull();
    await page.close();
  });
});

describe('start-up screen', () => {
  let container;
  afterEach(() => {
    container.remove();
    delete window.__JUCE__;
  });
  it('outside the plug-in shows the connect error over the still poster', async () => {
    container = document.createElement('div');
    document.body.append(container);
    const root = createRoot(container);
    await act(async () => root.render(<PageRoot />));
    const alert = container.querySelector('.startup [role="alert"]');
    expect(alert.textContent).toBe(CONNECT_ERROR);
    expect(container.querySelector('video').style.visibility).toBe('hidden');
    await act(async () => root.unmount());
  });
  it('without initial data waits for the first state with the loading text', async () => {
    window.__JUCE__ = { backend: { addEventListener: () => 1, removeEventListener() {}, emitEvent() {} } };
    container = document.createElement('div');
    document.body.append(container);
    const root = createRoot(container);
    await act(async () => root.render(<PageRoot />));
    expect(container.querySelector('.startup [role="status"]').textContent).toBe('Loading Pelmo...');
    await act(async () => root.unmount());
  });
});

// `element` shown on its own; `close` takes it down.
async function showAlone(element) {
  const container = document.createElement('div');
  document.body.append(container);
  const root = createRoot(container);
  await act(async () => root.render(element));
  return {
    container,
    close: async () => {
      await act(async () => root.unmount());
      container.remove();
    },
  };
}

describe('undo steps by the given clock', () => {
  it('merges typing by the clock handed in, not by how fast the machine types', async () => {
    let time = 0;
    const shown = await showAlone(<><textarea id="field" /><TextEditMenu now={() => time} /></>);
    const field = shown.container.querySelector('#field');
    const type = (text, gap) => {
      for (const ch of text) {
        field.value += ch;
        field.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertText' }));
        time += gap;
      }
    };
    const undo = () => field.dispatchEvent(new KeyboardEvent('keydown', { key: 'z', ctrlKey: true, bubbles: true }));
    field.focus();
    type('abc', 150);
    time += 300;
    type('de', 150);
    type('fg', 250);
    const steps = [];
    for (let i = 0; i < 3; i++) {
      undo();
      steps.push(field.value);
    }
    // "f" came 150 ms after "e", "g" 250 ms after "f".
    expect(steps).toEqual(['abcdef', 'abc', '']);
    await shown.close();
  });
});

describe('the undo history while a long note is typed', () => {
  it('reads the field\'s text twice a key, once before it and once after, and still undoes by steps', async () => {
    let time = 0;
    // A field of its own, not React's, whose reads of the text are the history's alone.
    const field = document.createElement('textarea');
    document.body.append(field);
    const shown = await showAlone(<TextEditMenu now={() => time} />);
    const text = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value');
    let reads = 0;
    Object.defineProperty(field, 'value', {
      configurable: true,
      get() { reads += 1; return text.get.call(this); },
      set(value) { text.set.call(this, value); },
    });
    text.set.call(field, 'x'.repeat(5000));
    field.focus();
    reads = 0;
    for (const ch of 'abcd') {
      field.dispatchEvent(new InputEvent('beforeinput', { bubbles: true, inputType: 'insertText', data: ch }));
      text.set.call(field, text.get.call(field) + ch);
      field.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertText', data: ch }));
      time += ch === 'b' ? 300 : 50;
    }
    expect(reads).toBe(8);
    field.dispatchEvent(new KeyboardEvent('keydown', { key: 'z', ctrlKey: true, bubbles: true }));
    expect(text.get.call(field)).toBe(`${'x'.repeat(5000)}ab`);
    await shown.close();
    field.remove();
  });
});

describe('states while a note is typed', () => {
  // Each state is a fresh object, as the bridge hands it over: the list's rows are the very array
  // of the state before while they did not change; everything else is new.
  const first = states().status;
  const rows = Array.from({ length: 300 }, (_, i) => ({ ...first.list.rows[0], identifier: `t${i}.wav`, primary: `t${i}.wav` }));
  const next = (before, change) => {
    const state = JSON.parse(JSON.stringify({ ...before, list: { ...before.list, rows: [] } }));
    state.list.rows = before.list.rows;
    change(state);
    return state;
  };

  it.each([
    ['only the note', 0, 0, (state) => { state.note = 'tightened the drop'; }],
    ['the selection', 300, 1, (state) => { state.list.selectedIndex = 3; }],
    ['a row', 300, 1, (state) => { state.list.rows = state.list.rows.map((row, i) => (i === 5 ? { ...row, primary: 'x.wav' } : row)); }],
    ['the list\'s width', 300, 0, (state) => { state.controls['status-list'].bounds.width -= 10; }],
  ])('with %s changed checks %i rows and draws %i', async (_, checked, drawn, change) => {
    const start = { ...first, note: 'tightened', list: { ...first.list, rows } };
    const page = await showPage(start);
    const { container, sent } = page;
    await page.deliver(next(start, () => {}));
    sameRowProps.mockClear();
    rowLabel.mockClear();

    const state = next(start, change);
    await page.deliver(state);
    expect(sameRowProps).toHaveBeenCalledTimes(checked);
    expect(rowLabel).toHaveBeenCalledTimes(drawn);
    expect(container.querySelector('#snapshot-note').value).toBe(state.note);
    const shown = container.querySelectorAll('.status-row');
    expect(shown[3].classList.contains('selected')).toBe(state.list.selectedIndex === 3);
    expect(shown[5].getAttribute('aria-label')).toContain(state.list.rows[5].primary);
    await act(async () => shown[7].click());
    expect(sent.at(-1)).toEqual({ action: 'row', index: 7, identifier: 't7.wav', revision: state.list.revision });
    await page.close();
  });
  let flashes = 0;
  it.each([
    ['only the note', 0, 0, 0, (state) => { state.note = 'tightened the drop'; }],
    ['a label\'s text', 0, 1, 0, (state) => { state.controls['note-caption'].text = 'Your note'; }],
    ['the save button', 1, 0, 0, (state) => { state.controls['save-snapshot'].enabled = false; }],
    ['the flash', 0, 0, 1, (state) => { state.controls.flash.text = 'Saved again'; }],
  ])('with %s changed draws %i button(s), %i label(s) and shows the toast %i time(s)',
    async (_, buttons, labels, toasts, change) => {
      // A flash of its own per case: the toaster's store outlives a page, and a toast of the
      // case before may still be leaving under the same id.
      flashes += 1;
      const start = { ...states()['flash-saved'], flashRevision: 1000 + flashes };
      expect(start.controls.flash.visible).not.toBe(false);
      const shown = vi.spyOn(toast, 'custom');
      const page = await showPage(start);
      await page.deliver(next(start, () => {}));
      iconSize.mockClear();
      labelAlignment.mockClear();
      shown.mockClear();

      await page.deliver(next(start, change));
      expect(iconSize).toHaveBeenCalledTimes(buttons);
      expect(labelAlignment).toHaveBeenCalledTimes(labels);
      expect(shown).toHaveBeenCalledTimes(toasts);

      shown.mockRestore();
      await page.close();
    });
});
