import { describe, expect, it } from 'vitest';
import { boundsStyle, cssColour, cssFontSize } from '../../src/theme.js';
import { iconStroke, iconPath } from '../../src/Icon.jsx';

describe('cssColour', () => {
  it.each([
    ['ff5eead4', undefined, '#5eead4ff'],
    ['#FF5EEAD4', undefined, '#5EEAD4FF'],
    ['5eead4', undefined, '#5eead4'],
    ['80000000', undefined, '#00000080'],
    ['red', undefined, 'red'],
    ['#abc', undefined, '#abc'],
    ['', '#123456', '#123456'],
    [undefined, 'fallback', 'fallback'],
    [null, undefined, undefined],
  ])('%s gives %s', (colour, fallback, expected) => {
    expect(cssColour(colour, fallback)).toBe(expected);
  });
});

describe('boundsStyle', () => {
  it('places a piece at its rectangle and never draws a negative size', () => {
    expect(boundsStyle({ x: 3, y: 4, width: -4, height: 10 }))
      .toEqual({ position: 'absolute', left: '3px', top: '4px', width: '0px', height: '10px' });
    expect(boundsStyle(undefined)).toBeUndefined();
  });
});

describe('type scale and icons', () => {
  it('converts native heights so page text stands as tall', () => {
    expect(cssFontSize(13)).toBeCloseTo(10.569, 3);
    expect(cssFontSize(15.5)).toBeCloseTo(12.602, 3);
  });
  it('keeps icon strokes 1.55 px wide and draws unknown names as the folder', () => {
    expect(iconStroke(12)).toBeCloseTo(3.1, 5);
    expect(iconStroke(15)).toBeCloseTo(2.48, 5);
    expect(iconPath('no-such-icon')).toBe(iconPath('folder'));
  });
});
