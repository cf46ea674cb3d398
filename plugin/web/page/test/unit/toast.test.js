import { describe, expect, it } from 'vitest';
import { flashModel, messageRuns, remainingMs, timeMeter, toneOf, toneSymbol, transferMeter } from '../../src/toastMaths.js';
import { states } from '../../tools/make-states.mjs';

describe('toast tone', () => {
  it.each([
    ['FFEE6B6B', 'error', '!'], ['ffdba34a', 'warning', '!'], ['FF5EEAD4', 'success', '\u2713'],
    ['FF99A5B8', 'info', 'i'], [undefined, 'info', 'i'],
  ])('%s is %s', (colour, tone, symbol) => {
    expect(toneOf(colour)).toBe(tone);
    expect(toneSymbol(tone)).toBe(symbol);
  });
});

describe('flash model', () => {
  it('shows an error by its summary, or a fixed text without one', () => {
    const model = flashModel(states()['flash-error']);
    expect(model.tone).toBe('error');
    expect(model.summary).toBe('Something went wrong.');
    expect(model.closable).toBe(true);
  });
  it('while an upload can be cancelled: no close button, the remaining time and the transfer', () => {
    const model = flashModel(states()['sync-progress']);
    expect(model.closable).toBe(false);
    expect(model.remainingTime).toBe('2m 5s remaining');
    expect(transferMeter(model.transfer)).toEqual({ value: 40, text: '40%', scale: 0.4 });
    expect(model.toastId).toBe('plugin-action-6');
  });
  it('has no message when the flash label is hidden', () => {
    expect(flashModel(states().status).message).toBe('');
  });
  it('sweeps when the fraction is missing or indeterminate', () => {
    const state = states()['sync-progress'];
    delete state.cloudProgress.fraction;
    expect(transferMeter(flashModel(state).transfer)).toEqual({ value: undefined, text: 'Working', scale: 1 });
  });
});

describe('time left', () => {
  it('a paused flash stands still at its remainder', () => {
    const model = { duration: 5000, expiresAt: 1, paused: true, pausedRemaining: 2300 };
    expect(timeMeter(model, 999999)).toEqual({ max: 5, value: 3, text: 'Paused, 3 seconds remaining', scale: 0.46 });
  });
  it('a running flash counts down to zero and never above its duration', () => {
    const model = { duration: 5000, expiresAt: 10000, paused: false, pausedRemaining: 0 };
    expect(remainingMs(model, 8800)).toBe(1200);
    expect(remainingMs(model, 20000)).toBe(0);
    expect(remainingMs(model, 0)).toBe(5000);
  });
});

describe('message runs', () => {
  it.each([
    ['Saved snapshot 0123456789ab', [{ text: 'Saved snapshot 0123456789ab', user: false }]],
    ['into \u2068/Songs/Demo\u2069.', [{ text: 'into ', user: false }, { text: '\u2068/Songs/Demo\u2069', user: true },
      { text: '.', user: false }]],
    // A user's text holding isolates of its own stays one run to its matching end.
    ['\u2068a\u2067b\u2069c\u2069 d', [{ text: '\u2068a\u2067b\u2069c\u2069', user: true }, { text: ' d', user: false }]],
    ['stray \u2069 end \u2068open', [{ text: 'stray \u2069 end ', user: false }, { text: '\u2068open', user: true }]],
    ['', []],
  ])('splits %j into our words and the user\'s texts', (message, runs) => {
    expect(messageRuns(message)).toEqual(runs);
  });
});
