import { describe, expect, it, vi } from 'vitest';
import { CONNECT_ERROR, UPDATE_ERROR, connectBridge, parseState } from '../../src/bridge.js';

function fakeBackend() {
  const listeners = new Map();
  let next = 1;
  return {
    emitted: [],
    listeners,
    addEventListener(name, fn) { listeners.set(next, { name, fn }); return next++; },
    removeEventListener(token) { listeners.delete(token); },
    emitEvent(name, payload) { this.emitted.push([name, payload]); },
    deliver(name, payload) { for (const l of [...listeners.values()]) if (l.name === name) l.fn(payload); },
  };
}

describe('connectBridge', () => {
  it('says ready once and passes states given as objects or JSON text', () => {
    const backend = fakeBackend();
    const onState = vi.fn();
    const onError = vi.fn();
    const client = connectBridge(onState, onError, backend);
    expect(backend.emitted).toEqual([['pelmoAction', { action: 'ready' }]]);
    backend.deliver('pelmoState', { controls: {}, list: {} });
    backend.deliver('pelmoState', JSON.stringify({ controls: {}, list: { revision: 2 } }));
    expect(onState.mock.calls.map((c) => c[0].list)).toEqual([{}, { revision: 2 }]);
    expect(onError).not.toHaveBeenCalled();
    client.send({ action: 'click', id: 'save-snapshot' });
    expect(backend.emitted[1]).toEqual(['pelmoAction', { action: 'click', id: 'save-snapshot' }]);
  });

  it.each([
    ['a state without list', { controls: {} }],
    ['a null list', { controls: {}, list: null }],
    ['text that is not JSON', '{"controls":'],
    ['a number', 42],
    ['an array', [1, 2]],
    ['null', null],
  ])('refuses %s with the update error', (_, payload) => {
    const backend = fakeBackend();
    const onState = vi.fn();
    const onError = vi.fn();
    connectBridge(onState, onError, backend);
    backend.deliver('pelmoState', payload);
    expect(onState).not.toHaveBeenCalled();
    expect(onError).toHaveBeenCalledWith(UPDATE_ERROR);
  });

  it('without the glue object reports the connect error and sends nothing', () => {
    const onError = vi.fn();
    const client = connectBridge(vi.fn(), onError, undefined);
    expect(onError).toHaveBeenCalledWith(CONNECT_ERROR);
    expect(() => client.send({ action: 'ready' })).not.toThrow();
  });

  it('after close sends nothing and hears no state', () => {
    const backend = fakeBackend();
    const onState = vi.fn();
    const client = connectBridge(onState, vi.fn(), backend);
    client.close();
    client.send({ action: 'note', text: 'x' });
    backend.deliver('pelmoState', { controls: {}, list: {} });
    expect(backend.emitted).toHaveLength(1);
    expect(backend.listeners.size).toBe(0);
    expect(onState).not.toHaveBeenCalled();
  });

  it('accepts any object as controls and list, even empty ones', () => {
    expect(parseState({ controls: {}, list: {} })).toEqual({ controls: {}, list: {} });
  });
});
