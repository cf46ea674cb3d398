// @vitest-environment jsdom
import React, { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ControlButton, ControlLabel, DawLogo } from '../../src/Controls.jsx';
import { StatusList } from '../../src/StatusList.jsx';
import { states } from '../../tools/make-states.mjs';

globalThis.IS_REACT_ACT_ENVIRONMENT = true;
// jsdom cannot measure text: the labels then keep their text unsqueezed.
window.HTMLCanvasElement.prototype.getContext = () => null;

let container;
let root;
async function draw(element) {
  container = document.createElement('div');
  document.body.append(container);
  root = createRoot(container);
  await act(async () => root.render(element));
  return container;
}
afterEach(async () => {
  await act(async () => root.unmount());
  container.remove();
});

describe('controls', () => {
  it('draws a disabled remote project with the light off, a dimmed name and no chevron', async () => {
    const record = { ...states().status.controls['remote-project'], enabled: false };
    const view = await draw(<ControlButton id="remote-project" record={record} />);
    expect(view.querySelector('img.led').getAttribute('src')).toBe('assets/led-off.svg');
    expect(view.querySelector('.remote-name').style.color).toBe('rgb(130, 144, 165)');
    expect(view.querySelector('svg')).toBeNull();
    expect(view.querySelector('button').tabIndex).toBe(-1);
  });

  it('draws the initials of a connected account without avatar, trimmed and upper-cased', async () => {
    const state = states().status;
    const record = { ...state.controls.account, properties: { initials: ' ab ', connected: true } };
    const view = await draw(<ControlButton id="account" record={record} account={state.account} />);
    expect(view.querySelector('.avatar.initials').textContent).toBe('AB');
    expect(view.querySelector('.account-dot')).toBeNull();
  });

  it('draws the status dot of a signed-out account, amber when it needs attention', async () => {
    const state = states().empty;
    const view = await draw(<ControlButton id="account" record={state.controls.account} account={state.account} />);
    expect(view.querySelector('.account-dot').className).toBe('account-dot warning');
    expect(view.querySelector('.fitted-account').textContent).toBe('Sign in');
  });

  it('anchors the update control at its right edge and sends its click', async () => {
    const send = vi.fn();
    const record = { ...states().status.controls.update, bounds: { x: 700, y: 10, width: 200, height: 20 } };
    const view = await draw(<ControlButton id="update" record={record} send={send} />);
    const button = view.querySelector('#update');
    expect(button.style.right).toBe('calc(100% - 900px)');
    expect(button.style.maxWidth).toBe('200px');
    expect(button.className).toBe('control footer-update');
    await act(async () => button.click());
    expect(send).toHaveBeenCalledWith({ action: 'click', id: 'update' });
  });

  it('gives a soft-disabled accent button its classes and still sends clicks', async () => {
    const send = vi.fn();
    const state = states()['sync-progress'];
    const view = await draw(<ControlButton id="sync" record={state.controls.sync} send={send} />);
    const button = view.querySelector('#sync');
    expect(button.className).toBe('control segment-left soft-disabled accent icon-only');
    expect(button.disabled).toBe(false);
    await act(async () => button.click());
    expect(send).toHaveBeenCalledTimes(1);
  });

  it.each([['mixed', 'assets/ableton.png'], ['fl-studio', 'assets/fl_studio.png'], ['ableton', 'assets/ableton.png']])(
    'shows the %s project with %s', async (daw, src) => {
      const view = await draw(<DawLogo record={states().status.controls['project-daw-logo']} daw={daw} />);
      expect(view.querySelector('img').getAttribute('src')).toBe(src);
    },
  );

  it('draws a label in its colour, converted size and alignment', async () => {
    const record = { ...states().status.controls.version, justification: 34 };
    const view = await draw(<ControlLabel id="version" record={record} />);
    const label = view.querySelector('#version');
    expect(label.style.justifyContent).toBe('flex-end');
    expect(label.style.fontSize).toBe(`${10.5 * 0.8130081300813008}px`);
    expect(label.style.color).toBe('rgb(130, 144, 165)');
    expect(label.style.fontWeight).toBe('500');
  });
});

describe('row tags', () => {
  // The history's ids read as the command line and the toasts write them ("F56c42" was refused
  // by the command line); the change kinds read as words.
  it('shows a snapshot id as written and a change kind as a word', async () => {
    const history = states().history;
    const ids = ['f56c42', 'd3c49f', 'b2ba65'];
    const list = {
      ...history.list, rows: ids.map((id, i) => ({ ...history.list.rows[i], tag: id })),
      bounds: history.controls['status-list'].bounds,
    };
    const view = await draw(<StatusList list={list} send={() => {}} />);
    expect([...view.querySelectorAll('.tag')].map((tag) => tag.textContent)).toEqual(ids);

    await act(async () => root.render(<StatusList list={{ ...list, mode: 'status', rows: list.rows.map((row) => ({ ...row, tag: 'ADDED' })) }}
      send={() => {}} />));
    expect([...view.querySelectorAll('.tag')].map((tag) => tag.textContent)).toEqual(['Added', 'Added', 'Added']);
  });
});

describe('a long list', () => {
  // Typing in the note lagged by seconds per key with a few thousand rows drawn whole.
  it('keeps an element per row but draws only the rows near its box, following the scroll', async () => {
    const state = states().status;
    const rows = Array.from({ length: 2000 }, (_, i) => ({ ...state.list.rows[0], identifier: `t${i}.wav`, primary: `t${i}.wav` }));
    const list = { ...state.list, rows, bounds: state.controls['status-list'].bounds };
    const view = await draw(<StatusList list={list} send={() => {}} />);
    const drawn = () => [...view.querySelectorAll('.row-primary')].map((text) => text.textContent);
    expect(view.querySelectorAll('.status-row')).toHaveLength(2000);
    expect(view.querySelectorAll('.status-row:not(.undrawn)')).toHaveLength(14);
    expect(drawn()).toEqual(rows.slice(0, 14).map((row) => row.primary));
    expect(view.querySelectorAll('.status-row')[1999].getAttribute('aria-label')).toContain('t1999.wav');

    const box = view.querySelector('.list-rows');
    Object.defineProperty(box, 'scrollTop', { configurable: true, value: 55 * 1000 });
    await act(async () => box.dispatchEvent(new Event('scroll', { bubbles: true })));
    expect(drawn()).toEqual(rows.slice(992, 1014).map((row) => row.primary));
  });
});
