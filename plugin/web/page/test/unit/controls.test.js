import { describe, expect, it } from 'vitest';
import {
  accountConnected, hoverStep, iconSize, labelAlignment, labelCut, labelFit, labelPadding, primarySurface,
} from '../../src/controlMaths.js';

describe('label fit', () => {
  it.each([
    [{ id: 'x', textWidth: 120, boundsWidth: 100, minHorizontalScale: 0.7 }, 0.75],
    [{ id: 'x', textWidth: 120, boundsWidth: 100, minHorizontalScale: 0.8 }, 0.8],
    [{ id: 'x', textWidth: 80, boundsWidth: 100, minHorizontalScale: 0.5 }, 1],
    [{ id: 'project-label', textWidth: 500, boundsWidth: 100, minHorizontalScale: 0.1 }, 1],
    [{ id: 'x', textWidth: 120, boundsWidth: 100, border: { left: 0, right: 0 }, minHorizontalScale: 0.5 }, 100 / 120],
    [{ id: 'x', textWidth: undefined, boundsWidth: 100 }, 1],
  ])('%j squeezes to %d', (input, expected) => {
    expect(labelFit(input)).toBeCloseTo(expected, 6);
  });
  it.each([
    [{ textWidth: 120, fit: 0.75, boundsWidth: 100 }, false],
    [{ textWidth: 120, fit: 0.8, boundsWidth: 100 }, true],
    [{ textWidth: 500, fit: 1, boundsWidth: 100 }, true],
    [{ textWidth: 80, fit: 1, boundsWidth: 100 }, false],
    [{ textWidth: undefined, fit: 1, boundsWidth: 100 }, false],
  ])('%j is cut: %s', (input, expected) => {
    expect(labelCut(input)).toBe(expected);
  });
  it('pads the project name 0 and 8 px, every other label 5 px', () => {
    expect(labelPadding('project-label', undefined)).toEqual({ left: 0, right: 8 });
    expect(labelPadding('version', undefined)).toEqual({ left: 5, right: 5 });
    expect(labelPadding('version', { left: 2, right: 3 })).toEqual({ left: 2, right: 3 });
  });
  it.each([[36, 'center'], [34, 'right'], [33, 'left'], [6, 'right'], ['right', 'right'], ['center', 'center'], [undefined, 'left']])(
    'justification %s aligns %s', (justification, expected) => {
      expect(labelAlignment(justification)).toBe(expected);
    },
  );
});

describe('account face', () => {
  it.each([
    [{}, { state: 'connected' }, true],
    [{ connected: false }, { state: 'connected' }, false],
    [{ connected: false, hasIdentity: true }, { state: 'signed_out' }, true],
    [{}, { state: 'signed_out' }, false],
  ])('%j with %j is connected: %s', (properties, account, expected) => {
    expect(accountConnected(properties, account)).toBe(expected);
  });
});

describe('icons in buttons', () => {
  it.each([
    ['sync-menu', 'segment-right', 'chevron-down', 'chevron-down', 7],
    ['history', 'ghost', 'history', 'history', 15],
    ['save-snapshot', 'primary', 'plus', '', 12],
    ['update', 'footer-update', 'rocket', '', 12],
    ['restore', 'ghost', 'rotate-ccw', '', 12],
    ['project-correction', 'ghost', 'folder', '', 13.5],
  ])('%s draws its icon at its size', (id, variant, icon, iconOnly, size) => {
    expect(iconSize(id, variant, icon, iconOnly)).toBe(size);
  });
});

describe('primary hover', () => {
  it('reaches full hover on the 24th frame at 60 frames per second', () => {
    let h = 0;
    let frames = 0;
    while (h !== 1) {
      h = hoverStep(h, 1, 1000 / 60, false);
      frames += 1;
    }
    expect(frames).toBe(24);
  });
  it('jumps at once under reduced motion and paints the rest and hover colours', () => {
    expect(hoverStep(0, 1, 16, true)).toBe(1);
    expect(primarySurface(0, false)).toBe('rgb(245, 247, 251)');
    expect(primarySurface(1, false)).toBe('rgb(215, 245, 239)');
    expect(primarySurface(0.5, true)).toBe('#202735');
  });
});
