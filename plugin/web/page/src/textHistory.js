// Per-field undo history of the page's text fields: plain insertions in quick succession merge
// into one step; the past keeps at least its 30 newest steps and about 30,000 characters.

export const MERGE_WINDOW_MS = 200;
export const MERGE_LIMIT = 100;

// The clock that times the merging: the page's monotonic clock, unless a test hands in its own.
export const monotonicNow = () => performance.now();

export const snapshotOf = (field) => ({
  value: field.value,
  start: field.selectionStart ?? 0,
  end: field.selectionEnd ?? 0,
});

export function freshHistory(snapshot) {
  return { past: [], future: [], last: snapshot, time: -Infinity, count: 0 };
}

export function trimPast(past) {
  let size = past.reduce((sum, entry) => sum + entry.value.length + 1, 0);
  while (size > 30000 && past.length > 30) {
    size -= past.shift().value.length + 1;
  }
}

// Refreshing keeps the history unless the text was changed from outside since the last step.
export function refreshed(history, snapshot) {
  if (!history || history.last.value !== snapshot.value) return freshHistory(snapshot);
  return history;
}

export function recordInput(history, snapshot, inputType, now) {
  if (snapshot.value === history.last.value) return;
  if (now - history.time > MERGE_WINDOW_MS || history.count > MERGE_LIMIT || inputType !== 'insertText') {
    history.past.push(history.last);
    history.count = 0;
    trimPast(history.past);
  }
  history.future = [];
  history.last = snapshot;
  history.time = now;
  history.count += 1;
}

// Undo (or redo with the lists swapped): returns the snapshot to write, or null.
export function stepBack(history, current, redo) {
  const from = redo ? history.future : history.past;
  const to = redo ? history.past : history.future;
  if (!from.length) return null;
  to.push(current);
  const target = from.pop();
  history.last = target;
  history.time = -Infinity;
  history.count = 0;
  return target;
}
