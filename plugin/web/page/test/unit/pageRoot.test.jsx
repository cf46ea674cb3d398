// @vitest-environment jsdom
import React from 'react';
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, describe, expect, it } from 'vitest';
import { PageRoot } from '../../src/PageRoot.jsx';
import { reconcileNote, TextEditMenu } from '../../src/TextEditing.jsx';
import { CONNECT_ERROR } from '../../src/bridge.js';

globalThis.IS_REACT_ACT_ENVIRONMENT = true;
// jsdom has no media playback.
window.HTMLMediaElement.prototype.pause = () => {};
window.HTMLMediaElement.prototype.play = () => Promise.resolve();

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

describe('undo steps by the given clock', () => {
  it('merges typing by the clock handed in, not by how fast the machine types', async () => {
    const container = document.createElement('div');
    document.body.append(container);
    const root = createRoot(container);
    let time = 0;
    await act(async () => root.render(<><textarea id="field" /><TextEditMenu now={() => time} /></>));
    const field = container.querySelector('#field');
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
    await act(async () => root.unmount());
    container.remove();
  });
});
