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

  it('tells whether actions reach the plug-in, until closed', () => {
    const backend = fakeBackend();
    const onReached = vi.fn();
    const client = connectBridge(vi.fn(), vi.fn(), backend, onReached);
    backend.deliver('pelmoPostReached', { reached: false });
    backend.deliver('pelmoPostReached', { reached: true });
    backend.deliver('pelmoPostReached', { reached: 'no' });
    backend.deliver('pelmoPostReached', null);
    expect(onReached.mock.calls).toEqual([[false], [true]]);
    client.close();
    backend.deliver('pelmoPostReached', { reached: false });
    expect(onReached).toHaveBeenCalledTimes(2);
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

// The plug-in's bootstrap (the script the plug-in serves with the page) driven with a scripted
// long-poll: a payload may name values it shares with the event before of its name; the page's
// listeners still get whole payloads, the shared values being the very objects they had.
describe('the bridge bootstrap', async () => {
  const { readFileSync } = await import('node:fs');
  const script = readFileSync(new URL('../../src/bridgeBootstrap.js', import.meta.url), 'utf8')
    .replaceAll('@PREFIX@', '/t/').replaceAll('@SINCE@', '7').replaceAll('@INIT@', '{}');

  // Runs the script against answers given in turn; resolves with the requested addresses and
  // what the listeners of "pelmoState" received once the answers are used up.
  async function run(answers, clock = { now: () => 0, timers: [], posts: [] }) {
    const asked = [];
    const received = [];
    let done;
    const finished = new Promise((resolve) => { done = resolve; });
    const fetch = (address, options) => {
      if (address.includes('events?')) {
        asked.push(address.slice(address.indexOf('?') + 1));
        const answer = answers.shift();
        if (!answer) { done(); return new Promise(() => {}); }
        return Promise.resolve({ ok: true, json: () => Promise.resolve(JSON.parse(JSON.stringify(answer))) });
      }
      clock.posts.push(JSON.parse(options.body));
      // How each post fares, in turn ("lost": its connection failed; else the status); by default
      // every post is answered 204.
      const outcome = (clock.postOutcomes || []).shift() ?? 204;
      if (outcome === 'lost') return Promise.reject(new TypeError('Failed to fetch'));
      return Promise.resolve({ ok: outcome >= 200 && outcome < 300, status: outcome });
    };
    const window = {};
    const setTimeout = (fn, ms) => { clock.timers.push({ at: clock.now() + ms, fn }); return clock.timers.length; };
    const clearTimeout = (id) => { if (clock.timers[id - 1]) clock.timers[id - 1].fn = () => {}; };
    new Function('window', 'fetch', 'setTimeout', 'clearTimeout', 'performance', script)(window, fetch, setTimeout,
      clearTimeout, clock);
    window.__JUCE__.backend.addEventListener('pelmoState', (payload) => received.push(payload));
    await finished;
    return { asked, received, backend: window.__JUCE__.backend };
  }

  const rows = [{ primary: 'a.wav' }, { primary: 'b.wav' }];
  const whole = (n, note) => ({ n, id: 'pelmoState', payload: { note, list: { revision: 1, rows } } });
  const referring = (n, base, note) => ({ n, id: 'pelmoState', base, refs: [['list', 'rows']],
    payload: { note, list: { revision: 1, rows: null } } });

  it('rebuilds a payload from the one it refers to, with the same objects', async () => {
    const { asked, received } = await run([
      { next: 9, from: 7, missed: false, events: [whole(8, 'a'), { n: 9, id: 'pelmoClipboard', payload: {} }] },
      { next: 10, from: 7, missed: false, events: [referring(10, 8, 'ab')] },
    ]);
    expect(asked).toEqual(['since=7&from=7', 'since=9&from=7', 'since=10&from=7']);
    expect(received.map((state) => state.note)).toEqual(['a', 'ab']);
    expect(received[1].list).toEqual({ revision: 1, rows });
    expect(received[1].list.rows).toBe(received[0].list.rows);
  });

  it('holds only what a missed-events answer brought', async () => {
    const { asked } = await run([{ next: 30, from: 24, missed: true, events: [whole(25, 'x')] }]);
    expect(asked).toEqual(['since=7&from=7', 'since=30&from=24']);
  });

  // Lets the script's promises run.
  const settle = () => new Promise((resolve) => setImmediate(resolve));
  const note = (text) => ({ action: 'note', text });
  // The script on a clock the test moves: `at(ms)` sets the time, runs each timer due by then
  // (once) and lets the promises run. The posts' outcomes are given as `run` takes them.
  async function onClock(postOutcomes) {
    let time = 0;
    const clock = { now: () => time, timers: [], posts: [], postOutcomes };
    const { backend } = await run([], clock);
    const at = async (now) => {
      time = now;
      clock.timers.filter((timer) => timer.at <= time).forEach((timer) => { const { fn } = timer; timer.fn = () => {}; fn(); });
      await settle();
    };
    return { backend, clock, at };
  }

  it('posts a burst of page events together, in order, and one after a quiet spell at once', async () => {
    const { backend, clock, at } = await onClock();
    backend.emitEvent('pelmoAction', { text: 'a' });
    await at(10);
    backend.emitEvent('pelmoAction', { text: 'ab' });
    backend.emitEvent('pelmoAction', { text: 'abc' });
    await settle();
    expect(clock.posts.map((batch) => batch.map((event) => event.payload.text))).toEqual([['a']]);
    await at(40);
    await at(500);
    backend.emitEvent('pelmoAction', { text: 'abcd' });
    await settle();
    expect(clock.posts.map((batch) => batch.map((event) => event.payload.text))).toEqual([['a'], ['ab', 'abc'], ['abcd']]);
  });

  it('posts only the last of the note actions that waited together, keeping every other action in its place', async () => {
    const { backend, clock, at } = await onClock();
    backend.emitEvent('pelmoAction', note('a'));
    await at(10);
    for (const payload of [note('ab'), note('abc'), { action: 'copy' }, note('abcd'), note('abcde')]) {
      backend.emitEvent('pelmoAction', payload);
    }
    backend.emitEvent('pelmoOther', note('x'));
    backend.emitEvent('pelmoAction', note('abcdef'));
    await at(40);
    expect(clock.posts).toEqual([
      [{ eventId: 'pelmoAction', payload: note('a') }],
      [{ eventId: 'pelmoAction', payload: note('abc') }, { eventId: 'pelmoAction', payload: { action: 'copy' } },
        { eventId: 'pelmoAction', payload: note('abcde') }, { eventId: 'pelmoOther', payload: note('x') },
        { eventId: 'pelmoAction', payload: note('abcdef') }],
    ]);
  });

  it('posts only the last drawn sequence of those that waited together, without hurrying waiting notes', async () => {
    const { backend, clock, at } = await onClock();
    const drawn = (sequence) => ({ action: 'drawn', sequence });
    backend.emitEvent('pelmoAction', note('a'));
    await at(10);
    for (const payload of [drawn(3), drawn(4), note('ab'), drawn(5), drawn(6)]) backend.emitEvent('pelmoAction', payload);
    await at(40);
    expect(clock.posts.length, 'notes and drawn sequences wait as notes do').toBe(1);
    await at(60);
    expect(clock.posts.map((batch) => batch.map((event) => event.payload))).toEqual([
      [note('a')], [drawn(4), note('ab'), drawn(6)],
    ]);
  });

  it('posts a batch once more when its post fails, and says when its actions did not reach the plug-in', async () => {
    const { backend, clock, at } = await onClock(['lost', 204, 'lost', 503, 204]);
    const reached = [];
    backend.addEventListener('pelmoPostReached', (payload) => reached.push(payload.reached));
    const click = (id) => ({ action: 'click', id });
    const clicks = () => clock.posts.map((batch) => batch.map((event) => event.payload.id));

    backend.emitEvent('pelmoAction', click('save-snapshot'));
    await settle();
    expect(clicks()).toEqual([['save-snapshot'], ['save-snapshot']]);
    expect(reached).toEqual([]);

    await at(1000);
    backend.emitEvent('pelmoAction', click('sync'));
    await settle();
    expect(clicks()).toEqual([['save-snapshot'], ['save-snapshot'], ['sync'], ['sync']]);
    expect(reached).toEqual([false]);

    await at(2000);
    backend.emitEvent('pelmoAction', click('history'));
    await settle();
    expect(clicks().slice(4)).toEqual([['history']]);
    expect(reached).toEqual([false, true]);
  });

  it('posts typed notes at most every 60 ms, and anything else after them within 40 ms', async () => {
    const { backend, clock, at } = await onClock();
    const due = async (now) => {
      await at(now);
      return clock.posts.map((batch) => batch.map((event) => event.payload.text || event.payload.action));
    };
    backend.emitEvent('pelmoAction', note('a'));
    await settle();
    backend.emitEvent('pelmoAction', note('ab'));
    expect(await due(40)).toEqual([['a']]);
    expect(await due(59)).toEqual([['a']]);
    expect(await due(60)).toEqual([['a'], ['ab']]);
    backend.emitEvent('pelmoAction', note('abc'));
    await due(70);
    backend.emitEvent('pelmoAction', { action: 'copy' });
    expect(await due(99)).toEqual([['a'], ['ab']]);
    expect(await due(100)).toEqual([['a'], ['ab'], ['abc', 'copy']]);
    expect(await due(400)).toEqual([['a'], ['ab'], ['abc', 'copy']]);
  });

  it('asks again, for whole payloads, when one refers to an event it does not hold', async () => {
    const { asked, received } = await run([
      { next: 9, from: 7, missed: false, events: [whole(8, 'a'), referring(9, 5, 'ab')] },
      { next: 9, from: 8, missed: false, events: [whole(9, 'ab')] },
    ]);
    expect(asked).toEqual(['since=7&from=7', 'since=8&from=8', 'since=9&from=8']);
    expect(received.map((state) => state.note)).toEqual(['a', 'ab']);
  });
});
