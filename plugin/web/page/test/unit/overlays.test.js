import { describe, expect, it } from 'vitest';
import {
  edgeHighlight, firstHighlight, isStacked, menuPosition, menuWidth, stepHighlight, typeAhead,
} from '../../src/menuMaths.js';
import {
  detailParagraphs, dialogButtons, dialogGeometry, escapeResult, runFontSize, shortcutButton,
} from '../../src/dialogMaths.js';
import { runFamily } from '../../src/Icon.jsx';

const item = (id, text, extra = {}) => ({ id, text, ...extra });
const items = [
  item(1, 'Alpha', { enabled: false }), item(2, 'Delta'), item(0, '', { separator: true }),
  item(0, 'Section', { header: true }), item(3, 'Dub'), item(4, 'Echo', { enabled: false }),
];

describe('menu keyboard', () => {
  it('Down and Up wrap and skip disabled items, headers and separators', () => {
    expect(stepHighlight(items, -1, 1)).toBe(1);
    expect(stepHighlight(items, -1, -1)).toBe(4);
    expect(stepHighlight(items, 1, 1)).toBe(4);
    expect(stepHighlight(items, 4, 1)).toBe(1);
    expect(stepHighlight(items, 1, -1)).toBe(4);
    expect(edgeHighlight(items, false)).toBe(1);
    expect(edgeHighlight(items, true)).toBe(4);
  });
  it('type-ahead finds the next item by its first letter, without wrapping', () => {
    expect(typeAhead(items, -1, 'd')).toBe(1);
    expect(typeAhead(items, 1, 'D')).toBe(4);
    expect(typeAhead(items, 4, 'd')).toBe(4);
    expect(typeAhead(items, -1, 'e')).toBe(-1);
  });
  it('a menu without selectable items keeps nothing highlighted', () => {
    expect(stepHighlight([item(1, 'x', { enabled: false })], -1, 1)).toBe(-1);
  });
  it('highlights first the given item, never id 0', () => {
    expect(firstHighlight(items, 3)).toBe(4);
    expect(firstHighlight(items, 0)).toBe(-1);
    expect(firstHighlight(items, 1)).toBe(-1);
  });
});

describe('menu geometry', () => {
  it.each([
    [{ items: [item(1, 'x'.repeat(18))] }, 180],
    [{ items: [item(1, 'x'.repeat(70))] }, 400],
    [{ width: 100, items: [item(1, 'x', { idealWidth: 200 })] }, 212],
    [{ width: 100, bounds: { x: 0, y: 0, width: 1, height: 1 }, items: [item(1, 'x', { idealWidth: 200 })] }, 100],
  ])('%j is %d px wide', (overlay, width) => {
    expect(menuWidth(overlay)).toBe(width);
  });
  it('opens above an anchor with more room above', () => {
    const overlay = { anchor: { x: 50, y: 300, width: 40, height: 30 } };
    expect(menuPosition(overlay, { w: 180, h: 200 }, { W: 936, H: 460 })).toEqual({ left: 50, top: 100 });
  });
  it('opens below when it fits and stays 6 px inside the window', () => {
    const overlay = { anchor: { x: 900, y: 20, width: 30, height: 20 } };
    expect(menuPosition(overlay, { w: 180, h: 100 }, { W: 936, H: 460 })).toEqual({ left: 750, top: 40 });
  });
  it('stands where the editor placed it', () => {
    expect(menuPosition({ bounds: { x: 3, y: 4 } }, { w: 1, h: 1 }, { W: 9, H: 9 })).toEqual({ left: 3, top: 4 });
  });
  it('stacks a long or slashed secondary text', () => {
    expect(isStacked('pelmo.app/ada')).toBe(true);
    expect(isStacked('x'.repeat(19))).toBe(true);
    expect(isStacked('Ctrl+S')).toBe(false);
  });
});

describe('dialogs', () => {
  it('centres a dialog with a size and keeps given bounds', () => {
    expect(dialogGeometry({ width: 401, height: 200 }, { W: 936, H: 460 })).toEqual({ x: 268, y: 130, width: 401, height: 200 });
    expect(dialogGeometry({ bounds: { x: 1, y: 2, width: 3, height: 4 } }, { W: 9, H: 9 })).toEqual({ x: 1, y: 2, width: 3, height: 4 });
    expect(dialogGeometry({}, { W: 9, H: 9 })).toBeNull();
  });
  it('answers keys with the right buttons', () => {
    const buttons = [{ result: 1, returnKey: true }, { result: 2, escapeKey: true, shortcuts: ['n'] }];
    expect(escapeResult(buttons)).toBe(2);
    expect(escapeResult([{ result: 1 }])).toBe(0);
    expect(shortcutButton(buttons, 'N').result).toBe(2);
    expect(shortcutButton(buttons, 'x')).toBeUndefined();
    expect(dialogButtons({ buttons: [] })).toEqual([{ text: 'OK', result: 1 }]);
  });
  it('shows the context once and splits the details at runs of line breaks', () => {
    expect(detailParagraphs('Bass\nFirst\n\n\nSecond', 'Bass')).toEqual(['First', 'Second']);
    expect(detailParagraphs('Other\nFirst', 'Bass')).toEqual(['Other', 'First']);
  });
  it('draws the editor\'s default family in the page\'s own, at the page\'s own scale', () => {
    expect(runFamily('<Sans-Serif>')).toBe('Inter, sans-serif');
    expect(runFamily('Inter')).toBe('Inter');
    expect(runFontSize({ fontFamily: 'Inter', fontHeight: 12.3 })).toBeCloseTo(10, 6);
    expect(runFontSize({ fontFamily: '<Sans-Serif>', fontHeight: 16 })).toBeCloseTo(13.008, 3);
  });
});
