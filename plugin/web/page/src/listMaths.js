import { cssColour } from './theme.js';

export const ROW_HEIGHT = 55;

export function scrollBar(rowCount, listHeight, scrollTop) {
  const box = listHeight - 68;
  const content = ROW_HEIGHT * rowCount;
  const excess = Math.max(0, content - box);
  if (excess <= 0) return null;
  const track = box - 6;
  const thumb = Math.max(24, Math.round((track * box) / content));
  const offset = Math.round((Math.min(scrollTop, excess) / excess) * Math.max(1, track - thumb));
  return { box, content, excess, track, thumb, offset };
}

// Rows drawn in full: those in the rows' box at this scroll position and DRAWN_MARGIN rows on
// either side, so the row Down or Up moves the focus to is drawn before it scrolls into view.
// Every other row is an empty row of the same height: each drawn row costs WebKit layers (its
// surface, separator and squeezed texts) that it walks on every frame, and with a few thousand of
// them each key typed in the note took tens of milliseconds to show. `last` is exclusive.
export const DRAWN_MARGIN = 8;

export function drawnRows(rowCount, listHeight, scrollTop, margin = DRAWN_MARGIN) {
  const box = Math.max(0, listHeight - 68);
  const top = Math.max(0, Number(scrollTop) || 0);
  const first = Math.max(0, Math.floor(top / ROW_HEIGHT) - margin);
  const last = Math.min(rowCount, Math.ceil((top + box) / ROW_HEIGHT) + margin);
  return { first, last: Math.max(first, last) };
}

// deltaMode: 0 pixels, 1 lines, 2 pages.
export function wheelScroll(deltaX, deltaY, deltaMode, boxClientHeight) {
  const factor = deltaMode === 1 ? 10 / 256 : deltaMode === 2 ? boxClientHeight / 165 : 0.5 / 256;
  return Math.round((deltaY * 165 + deltaX * 82.5) * factor);
}

export function listTitle(list) {
  if (list.headerBackEnabled) return 'Snapshot changes';
  if (list.title === 'STATUS') return 'Changes';
  if (list.title === 'HISTORY') return 'History';
  return list.title ?? '';
}

// A history row's tag is its snapshot's id, shown exactly as the command line and the toasts
// write it; every other tag is a word ("ADDED" and "added" both show "Added").
export function tagText(tag, mode) {
  const text = String(tag ?? '');
  if (mode === 'history') return text;
  return text ? text[0].toUpperCase() + text.slice(1).toLowerCase() : '';
}

export function tagColours(tagColour) {
  const hex = cssColour(tagColour, '#dba34a');
  const match = /^#([0-9a-fA-F]{2})([0-9a-fA-F]{2})([0-9a-fA-F]{2})/.exec(hex) || [0, 'db', 'a3', '4a'];
  const [r, g, b] = match.slice(1, 4).map((pair) => parseInt(pair, 16));
  const lift = (c) => Math.round(c + (255 - c) * 0.15);
  return {
    background: `rgba(${r}, ${g}, ${b}, 0.12)`,
    color: `rgb(${lift(r)}, ${lift(g)}, ${lift(b)})`,
  };
}

export const rowLabel = (row) =>
  [row.primary, row.secondary, row.trailing].filter((text) => text).join(', ');

// A text at most about 5% too long is narrowed to fit; a longer one is narrowed 5% and cut.
export function marqueeFit(clientWidth, excess) {
  const w = clientWidth > 0 ? clientWidth : 1;
  return Math.max(0.95, w / (w + excess));
}

export function marqueeMotion(excess) {
  const travel = excess + 24;
  const cycle = travel + 42;
  return { travel, cycle, durationMs: (cycle / 39) * 1000, moveShare: travel / cycle };
}

// Every state brings a long list's rows as fresh objects, and re-rendering 2,000 rows for each
// one (a note being typed sends a state every 100 ms) kept the page too busy to take the keys:
// a row renders again only when what it shows or does changed. `send` is left out: every one
// sends through the same bridge.
const UNDRAWN_KEYS = ['identifier', 'primary', 'secondary', 'trailing'];

export function sameRowProps(before, after) {
  if (before.index !== after.index || before.revision !== after.revision || before.selectable !== after.selectable ||
      before.selected !== after.selected || !before.drawn !== !after.drawn || before.mode !== after.mode) return false;
  const a = before.row;
  const b = after.row;
  if (a === b) return true;
  if (!a || !b) return false;
  // A row not drawn shows only its label and its clicks name only its identifier: comparing its
  // nested values (each written out) for every row of every state kept a long list's page busy.
  if (!after.drawn) return UNDRAWN_KEYS.every((key) => a[key] === b[key]);
  const keys = Object.keys(a);
  if (keys.length !== Object.keys(b).length) return false;
  return keys.every((key) => a[key] === b[key] ||
    (typeof a[key] === 'object' && a[key] !== null && JSON.stringify(a[key]) === JSON.stringify(b[key])));
}

// A state comes ten times a second while a note is typed, and the list in it is a fresh object
// whose rows are the very array of the state before when they did not change. Comparing the list
// here, rows by identity and its other values (texts, numbers, its bounds) by content, lets a
// state that changed only the note skip the list and its 2,000 rows' checks altogether.
function sameValue(a, b) {
  if (a === b) return true;
  if (!a || !b || typeof a !== 'object' || typeof b !== 'object' || Array.isArray(a) || Array.isArray(b)) return false;
  const keys = Object.keys(a);
  return keys.length === Object.keys(b).length && keys.every((key) => a[key] === b[key]);
}

export function sameListProps(before, after) {
  if (before.restoreVisible !== after.restoreVisible || before.send !== after.send) return false;
  const a = before.list;
  const b = after.list;
  if (a === b) return true;
  if (!a || !b) return false;
  const keys = Object.keys(a);
  if (keys.length !== Object.keys(b).length) return false;
  return keys.every((key) => (key === 'rows' ? a[key] === b[key] : sameValue(a[key], b[key])));
}
