// Pure rules of the controls: label squeeze, alignment, the account face, the primary hover.

export function labelAlignment(justification) {
  if (justification === 'right') return 'right';
  if (justification === 'center') return 'center';
  if (typeof justification === 'number') {
    if (justification & 2) return 'right';
    if (justification & 4) return 'center';
  }
  return 'left';
}

export function labelPadding(id, border) {
  const isProject = id === 'project-label';
  const left = border && Number.isFinite(border.left) ? border.left : isProject ? 0 : 5;
  const right = border && Number.isFinite(border.right) ? border.right : isProject ? 8 : 5;
  return { left, right };
}

// How far a label's text is squeezed horizontally: never below its minimum scale, and the
// project name never at all.
function labelRoom(boundsWidth, border) {
  const left = border && Number.isFinite(border.left) ? border.left : 5;
  const right = border && Number.isFinite(border.right) ? border.right : 5;
  return (Number(boundsWidth) || 0) - left - right;
}

export function labelFit({ id, textWidth, boundsWidth, border, minHorizontalScale }) {
  if (!Number.isFinite(textWidth)) return 1;
  const minimum = id === 'project-label' ? 1 : (Number.isFinite(minHorizontalScale) ? minHorizontalScale : 1);
  const room = labelRoom(boundsWidth, border);
  return textWidth > room ? Math.max(minimum, room / textWidth) : 1;
}

// Whether the squeezed text still does not fit and is cut with an ellipsis (half a pixel spare
// for rounding).
export function labelCut({ textWidth, fit, boundsWidth, border }) {
  return Number.isFinite(textWidth) && textWidth * fit > labelRoom(boundsWidth, border) + 0.5;
}

export const accountNameFit = (clientWidth, textWidth) =>
  Math.max(0.82, Math.min(1, clientWidth / Math.max(1, textWidth || 0)));

export function accountConnected(properties, account) {
  const props = properties || {};
  if (props.hasIdentity === true) return true;
  if (props.connected === undefined) return (account && account.state) === 'connected';
  return props.connected === true;
}

export function iconSize(id, variant, icon, iconOnly) {
  if (icon === 'chevron-down') return 7;
  if (iconOnly) return 15;
  if (id === 'save-snapshot' || variant === 'footer-update' || icon === 'rotate-ccw') return 12;
  return 13.5;
}

// One frame of the primary button's hover: each 1/60 s closes 18% of the distance.
export function hoverStep(h, target, elapsedMs, reduced) {
  if (reduced) return target;
  const next = h + (target - h) * (1 - 0.82 ** (Math.max(0, elapsedMs) / (1000 / 60)));
  return Math.abs(target - next) < 0.01 ? target : next;
}

export function primarySurface(h, disabled) {
  if (disabled) return '#202735';
  return `rgb(${Math.round(245 - 30 * h)}, ${Math.round(247 - 2 * h)}, ${Math.round(251 - 12 * h)})`;
}

// Whether a control's props show and do the same: records (and the account) by content, being
// small; the rest by identity (the page's one `send`).
export function sameControlProps(before, after) {
  const keys = Object.keys(after);
  if (keys.length !== Object.keys(before).length) return false;
  return keys.every((key) => before[key] === after[key] ||
    ((key === 'record' || key === 'account') && JSON.stringify(before[key]) === JSON.stringify(after[key])));
}
