// The automation figure's maths: cleaning, scale, number format and curve comparison.

// Four significant digits, shortest form: toPrecision picks the larger candidate on a tie.
export function formatNumber(value) {
  if (!Number.isFinite(value)) return String(value);
  return String(Number(value.toPrecision(4)));
}

export function cleanPoints(list) {
  if (!Array.isArray(list)) return [];
  return list
    .filter((p) => p && typeof p === 'object' && typeof p.timeBeat === 'number' && Number.isFinite(p.timeBeat)
      && typeof p.value === 'number' && Number.isFinite(p.value))
    .map((p, order) => ({ point: p, order }))
    .sort((a, b) => a.point.timeBeat - b.point.timeBeat || a.order - b.order)
    .map((entry) => entry.point);
}

export function scaleOf(points) {
  const beats = points.map((p) => p.timeBeat);
  const values = points.map((p) => p.value);
  const bmin = Math.min(...beats);
  const bmax = Math.max(...beats);
  const vmin = Math.min(...values);
  const vmax = Math.max(...values);
  return {
    bmin, bmax, vmin, vmax,
    x: (t) => (bmin === bmax ? 248 : 48 + ((t - bmin) / (bmax - bmin)) * 400),
    y: (v) => (vmin === vmax ? 49 : 80 - ((v - vmin) / (vmax - vmin)) * 62),
  };
}

const curveText = (value) => JSON.stringify(value === undefined ? null : value);
const keyOf = (p) => `${p.timeBeat}:${p.kind ?? 'float'}`;

export function curveChanged(before, after) {
  const groups = new Map();
  for (const p of before) {
    const key = keyOf(p);
    if (!groups.has(key)) groups.set(key, []);
    groups.get(key).push(p);
  }
  const seen = new Map();
  for (const p of after) {
    const key = keyOf(p);
    const n = seen.get(key) ?? 0;
    seen.set(key, n + 1);
    const partner = (groups.get(key) || [])[n];
    if (partner && (curveText(partner.curve1) !== curveText(p.curve1)
      || curveText(partner.curve2) !== curveText(p.curve2))) return true;
  }
  return false;
}

export function automationModel(automation) {
  const before = cleanPoints(automation && automation.before);
  const after = cleanPoints(automation && automation.after);
  if (!before.length && !after.length) return null;
  const scale = scaleOf([...before, ...after]);
  const changed = curveChanged(before, after);
  const F = formatNumber;
  const description = `${before.length} points before, ${after.length} points after. Beats ${F(scale.bmin)} to ${
    F(scale.bmax)}; values ${F(scale.vmin)} to ${F(scale.vmax)}.${changed ? ' Curve shape changed.' : ''}`;
  return { before, after, scale, changed, description };
}

export const pointTitle = (series, p) =>
  `${series} \u00b7 beat ${formatNumber(p.timeBeat)} \u00b7 value ${formatNumber(p.value)}`;
