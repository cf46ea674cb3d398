import { describe, expect, it } from 'vitest';
import { automationModel, cleanPoints, curveChanged, formatNumber, pointTitle } from '../../src/automationMaths.js';

describe('number format', () => {
  it.each([[0.5, '0.5'], [1.23456, '1.235'], [120, '120'], [12345, '12350'], [0, '0'], [-2.5, '-2.5']])(
    '%d is written %s', (value, text) => { expect(formatNumber(value)).toBe(text); },
  );
});

describe('automation figure', () => {
  it('scales both series on one range', () => {
    const model = automationModel({
      before: [{ timeBeat: 0, value: 0.5 }, { timeBeat: 4, value: 1 }],
      after: [{ timeBeat: 0, value: 0.5 }, { timeBeat: 4, value: 0.25 }],
    });
    const { x, y } = model.scale;
    expect([x(4), y(1)]).toEqual([448, 18]);
    expect([x(4), y(0.25)]).toEqual([448, 80]);
    expect(x(0)).toBe(48);
    expect(y(0.5)).toBeCloseTo(59.33, 2);
    expect(model.description).toBe('2 points before, 2 points after. Beats 0 to 4; values 0.25 to 1.');
  });
  it('puts a single shared point in the middle', () => {
    const model = automationModel({ before: [{ timeBeat: 2, value: 3 }], after: [{ timeBeat: 2, value: 3 }] });
    expect([model.scale.x(2), model.scale.y(3)]).toEqual([248, 49]);
  });
  it('drops points without a finite time or value, and sorts stably', () => {
    const points = cleanPoints([{ timeBeat: 2, value: 1, n: 'a' }, { timeBeat: 'x', value: 1 }, { value: 2 },
      { timeBeat: 1, value: NaN }, { timeBeat: 1, value: 0, n: 'b' }, { timeBeat: 2, value: 5, n: 'c' }]);
    expect(points.map((p) => p.n)).toEqual(['b', 'a', 'c']);
    expect(cleanPoints('not a list')).toEqual([]);
    expect(automationModel({ before: [], after: null })).toBeNull();
  });
  it('notices a changed curve between partners of the same time and kind', () => {
    const before = [{ timeBeat: 4, value: 1, curve1: { x: 0.5 } }];
    expect(curveChanged(before, [{ timeBeat: 4, value: 2, curve1: { x: 0.7 } }])).toBe(true);
    expect(curveChanged(before, [{ timeBeat: 4, value: 2, curve1: { x: 0.5 } }])).toBe(false);
    expect(curveChanged(before, [{ timeBeat: 4, value: 2, kind: 'enum', curve1: 1 }])).toBe(false);
    const model = automationModel({ before, after: [{ timeBeat: 4, value: 2, curve1: null }] });
    expect(model.description.endsWith(' Curve shape changed.')).toBe(true);
  });
  it('titles each point', () => {
    expect(pointTitle('After', { timeBeat: 4, value: 0.25 })).toBe('After \u00b7 beat 4 \u00b7 value 0.25');
  });
});
