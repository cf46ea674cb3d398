import { describe, expect, it } from 'vitest';
import {
  drawnRows, listTitle, marqueeFit, sameRowProps, scrollBar, tagColours, tagText, wheelScroll,
} from '../../src/listMaths.js';

describe('list scroll bar', () => {
  it('sizes and places the thumb', () => {
    expect(scrollBar(10, 300, 159)).toEqual({ box: 232, content: 550, excess: 318, track: 226, thumb: 95, offset: 66 });
  });
  it('has none when the rows fit exactly', () => {
    expect(scrollBar(4, 4 * 55 + 68, 0)).toBeNull();
  });
});

describe('rows drawn in full', () => {
  // A 378 px list has a 310 px box: rows 0-5 show at the top (the sixth in part).
  it.each([
    [2000, 378, 0, { first: 0, last: 14 }],
    [2000, 378, 54, { first: 0, last: 15 }],
    [2000, 378, 55 * 1000, { first: 992, last: 1014 }],
    [2000, 378, 55 * 2000, { first: 1992, last: 2000 }],
    [3, 378, 0, { first: 0, last: 3 }],
    [0, 378, 0, { first: 0, last: 0 }],
    [10, 0, 0, { first: 0, last: 8 }],
  ])('%d rows, %d px high, scrolled %d px: %j', (count, height, scrollTop, expected) => {
    expect(drawnRows(count, height, scrollTop)).toEqual(expected);
  });
});

describe('wheel', () => {
  it.each([
    [0, 10, 0, 3], [0, 100, 0, 32], [0, 1, 1, 6], [0, 3, 1, 19], [20, 0, 0, 3], [0, 1, 2, 165],
  ])('dx %d dy %d mode %d scrolls %d px', (dx, dy, mode, expected) => {
    expect(wheelScroll(dx, dy, mode, 165)).toBe(expected);
  });
});

describe('heading and rows', () => {
  it.each([
    [{ title: 'STATUS' }, 'Changes'],
    [{ title: 'HISTORY' }, 'History'],
    [{ title: 'Other' }, 'Other'],
    [{ title: 'HISTORY', headerBackEnabled: true }, 'Snapshot changes'],
  ])('%j is titled %s', (list, title) => {
    expect(listTitle(list)).toBe(title);
  });
  it('writes tags in sentence case and lifts their colours', () => {
    expect(tagText('ADDED')).toBe('Added');
    expect(tagText('added')).toBe('Added');
    expect(tagText('ADDED', 'status')).toBe('Added');
    expect(tagColours('FF5EEAD4')).toEqual({ background: 'rgba(94, 234, 212, 0.12)', color: 'rgb(118, 237, 218)' });
    expect(tagColours(undefined).background).toBe('rgba(219, 163, 74, 0.12)');
  });
  it.each(['f56c42', 'b2ba65', 'abcdef', '0a1b2c'])('writes the history tag %s, a snapshot id, as it is', (id) => {
    expect(tagText(id, 'history')).toBe(id);
  });
  it('narrows a text 2% too long to fit and a longer one by 5% at most', () => {
    expect(marqueeFit(100, 2)).toBeCloseTo(100 / 102, 6);
    expect(marqueeFit(100, 50)).toBe(0.95);
    expect(marqueeFit(0, 0)).toBe(1);
  });
});

describe('a row renders again only when it changed', () => {
  const row = { identifier: 'a.wav', primary: 'a.wav', secondary: 'changed', tag: 'M', detail: { lines: ['x'] } };
  const props = { row, index: 3, revision: 7, selectable: true, selected: false, send: () => {}, drawn: true };
  it('not for the same row parsed from a new state, whatever the send function', () => {
    expect(sameRowProps(props, { ...props, row: JSON.parse(JSON.stringify(row)), send: () => {} })).toBe(true);
  });
  it.each([
    ['its text', { row: { ...row, primary: 'b.wav' } }],
    ['a nested value', { row: { ...row, detail: { lines: ['y'] } } }],
    ['a field gone', { row: { identifier: 'a.wav', primary: 'a.wav', secondary: 'changed', tag: 'M' } }],
    ['its place', { index: 4 }],
    ['the revision its click names', { revision: 8 }],
    ['its selection', { selected: true }],
    ['the list taking selections', { selectable: false }],
    ['being drawn in full', { drawn: false }],
  ])('for %s', (_, change) => {
    expect(sameRowProps(props, { ...props, ...change })).toBe(false);
  });
  // A row far from the box shows only its label: what it does not show is not compared.
  it.each([
    ['its text', { primary: 'b.wav' }, false],
    ['its identifier', { identifier: 'b.wav' }, false],
    ['a nested value', { detail: { lines: ['y'] } }, true],
    ['its tag', { tag: 'A' }, true],
  ])('a row not drawn whose %s changed is the same: %s', (_, change, same) => {
    const undrawn = { ...props, drawn: false };
    expect(sameRowProps(undrawn, { ...undrawn, row: { ...row, ...change } })).toBe(same);
  });
});
