import { describe, expect, it } from 'vitest';
import { tooltipPosition } from '../../src/tooltipMaths.js';
import { watchdogTick } from '../../src/Ambient.jsx';

describe('tooltip placement', () => {
  it.each([
    [{ x: 700, y: 100, s: 180, r: 30, W: 936, H: 460 }, { left: 508, top: 106 }],
    [{ x: 10, y: 450, s: 180, r: 30, W: 936, H: 460 }, { left: 34, top: 414 }],
    [{ x: 10, y: 10, s: 1000, r: 30, W: 936, H: 460 }, { left: 0, top: 16 }],
  ])('%j stands at %j', (input, expected) => {
    expect(tooltipPosition(input)).toEqual(expected);
  });
});

describe('background video watchdog', () => {
  it('gives up on a video that has not moved for 10 s', () => {
    const watch = { lastTick: 0, lastProgress: 0, lastPosition: -1 };
    let stalled = false;
    for (let now = 500; now <= 11000 && !stalled; now += 500) stalled = watchdogTick(watch, now, 1.5);
    expect(stalled).toBe(true);
    expect(watch.lastTick).toBe(11000);
  });
  it('does not count a suspended page as a stall', () => {
    const watch = { lastTick: 0, lastProgress: 0, lastPosition: 1 };
    expect(watchdogTick(watch, 60000, 1)).toBe(false);
    expect(watch.lastProgress).toBe(60000);
  });
});
