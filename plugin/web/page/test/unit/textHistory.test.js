import { describe, expect, it } from 'vitest';
import { freshHistory, recordInput, refreshed, stepBack, trimPast } from '../../src/textHistory.js';

const snap = (value) => ({ value, start: value.length, end: value.length });

function type(history, text, startTime, gap) {
  let value = history.last.value;
  let now = startTime;
  for (const ch of text) {
    value += ch;
    recordInput(history, snap(value), 'insertText', now);
    now += gap;
  }
  return now;
}

describe('undo history', () => {
  it('merges fast typing into one step and starts a new one after a pause', () => {
    const history = freshHistory(snap(''));
    let now = type(history, 'abc', 1000, 50);
    now = type(history, 'def', now + 250, 50);
    expect(history.past.map((s) => s.value)).toEqual(['', 'abc']);
    const back = stepBack(history, snap('abcdef'), false);
    expect(back.value).toBe('abc');
    expect(stepBack(history, snap('abc'), false).value).toBe('');
    expect(stepBack(history, snap(''), false)).toBeNull();
    expect(stepBack(history, snap(''), true).value).toBe('abc');
  });

  it('102 characters typed without pause form two steps of 101 and 1', () => {
    const history = freshHistory(snap(''));
    type(history, 'x'.repeat(102), 0, 1);
    expect(history.past.map((s) => s.value.length)).toEqual([0, 101]);
  });

  it('a deletion or paste always starts a new step', () => {
    const history = freshHistory(snap(''));
    recordInput(history, snap('a'), 'insertText', 0);
    recordInput(history, snap(''), 'deleteContentBackward', 10);
    recordInput(history, snap('pasted'), 'insertFromPaste', 20);
    expect(history.past.map((s) => s.value)).toEqual(['', 'a', '']);
  });

  it('typing after an undo drops the redo steps', () => {
    const history = freshHistory(snap(''));
    type(history, 'ab', 0, 500);
    stepBack(history, snap('ab'), false);
    recordInput(history, snap('aX'), 'insertText', 5000);
    expect(history.future).toEqual([]);
  });

  it('a text changed from outside restarts the history', () => {
    const history = freshHistory(snap('old'));
    recordInput(history, snap('old!'), 'insertText', 0);
    expect(refreshed(history, snap('old!'))).toBe(history);
    const fresh = refreshed(history, snap('from the editor'));
    expect(fresh).not.toBe(history);
    expect(fresh.past).toEqual([]);
  });

  it('keeps the 30 newest steps whatever their size', () => {
    const past = Array.from({ length: 40 }, (_, i) => snap(String(i).padEnd(2000, '.')));
    trimPast(past);
    expect(past).toHaveLength(30);
    expect(past[0].value.startsWith('10')).toBe(true);
    const small = Array.from({ length: 40 }, (_, i) => snap(String(i)));
    trimPast(small);
    expect(small).toHaveLength(40);
  });
});
