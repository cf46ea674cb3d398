// The window's Tab order: the editor's control order, then the toast's own controls.

export function tabCandidates(root, tabOrder) {
  if (!root) return [];
  const found = [];
  const withId = Array.from(root.ownerDocument.querySelectorAll('[id]'));
  for (const id of tabOrder) {
    if (id === 'flash-copy') continue;
    found.push(...withId.filter((element) => element.id === id));
  }
  found.push(...root.ownerDocument.querySelectorAll('[data-toast-control]'));
  return found.filter((element) => !element.disabled
    && element.getBoundingClientRect().width > 0
    && !element.closest('[data-removed="true"], [data-visible="false"]'));
}

export function nextTabTarget(candidates, focused, backwards) {
  const index = candidates.indexOf(focused);
  if (index < 0) return backwards ? candidates[candidates.length - 1] : candidates[0];
  const count = candidates.length;
  return candidates[(index + (backwards ? count - 1 : 1)) % count];
}
