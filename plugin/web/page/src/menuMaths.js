// Menu sizing, placing and keyboard movement, shared by the editor's menus and the page's own.

export const isSelectable = (item) => !!item && !item.separator && !item.header && item.enabled !== false;

export function menuWidth(overlay) {
  const items = Array.isArray(overlay.items) ? overlay.items : [];
  let width;
  if (!overlay.bounds && items.some((item) => item.idealWidth !== undefined)) {
    width = items.reduce((widest, item) => Math.max(widest, (Number(item.idealWidth) || 0) + 12),
      Number(overlay.width) || 0);
  } else {
    width = Number(overlay.width) || 0;
  }
  if (width > 0) return width;
  const longest = items.reduce((most, item) => Math.max(most, String(item.text ?? '').length), 0);
  return Math.max(180, Math.min(400, Math.max(180, (longest + 8) * 6)));
}

export function menuPosition(overlay, size, view) {
  if (overlay.bounds) return { left: overlay.bounds.x, top: overlay.bounds.y };
  const a = overlay.anchor || overlay.bounds || { x: 0, y: 0, width: 0, height: 0 };
  const { w, h } = size;
  const { W, H } = view;
  const left = Math.max(6, Math.min(a.x, W - w - 6));
  const below = a.y + a.height;
  const roomBelow = H - below;
  const top = (roomBelow - 6 >= h || roomBelow >= a.y) ? below : a.y - h;
  return { left, top: Math.max(6, Math.min(H - h - 6, top)) };
}

// Down and Up wrap around and skip what cannot be chosen; with nothing highlighted Down starts
// at the first item and Up at the last.
export function stepHighlight(items, current, direction) {
  const count = items.length;
  if (!items.some(isSelectable)) return current;
  let index = current;
  for (let tries = 0; tries < count; tries += 1) {
    if (index < 0) index = direction > 0 ? 0 : count - 1;
    else index = (index + direction + count) % count;
    if (isSelectable(items[index])) return index;
  }
  return current;
}

export function edgeHighlight(items, last) {
  const indices = items.map((item, index) => (isSelectable(item) ? index : -1)).filter((i) => i >= 0);
  if (!indices.length) return -1;
  return last ? indices[indices.length - 1] : indices[0];
}

// Type-ahead: the next selectable item after the highlighted one, no wrap-around.
export function typeAhead(items, current, character) {
  const wanted = character.toLowerCase();
  for (let index = current + 1; index < items.length; index += 1) {
    const item = items[index];
    if (isSelectable(item) && String(item.text ?? '').toLowerCase().startsWith(wanted)) return index;
  }
  return current;
}

export function firstHighlight(items, firstId) {
  if (firstId === undefined || firstId === null || firstId === 0) return -1;
  return items.findIndex((item) => isSelectable(item) && item.id === firstId);
}

export const isStacked = (description) => {
  const text = String(description ?? '');
  return text.includes('/') || text.length > 18;
};
