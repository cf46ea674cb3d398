// Tooltip placement beside the pointer, kept inside the view.

export function tooltipPosition({ x, y, s, r, W, H }) {
  let left = x <= W / 2 ? x + 24 : x - s - 12;
  left = Math.max(0, Math.min(W - s, left));
  let top = y <= H / 2 ? y + 6 : y - r - 6;
  top = Math.max(0, Math.min(H - r, top));
  return { left, top };
}
