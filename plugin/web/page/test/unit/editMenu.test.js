import { describe, expect, it } from 'vitest';
import { editMenuItems } from '../../src/TextEditing.jsx';
import { states } from '../../tools/make-states.mjs';

const menu = (extra) => ({ snapshot: { value: 'abc', start: 0, end: 0 }, readOnly: false, canUndo: false, canRedo: false, ...extra });
const enabledTexts = (items) => items.filter((i) => !i.separator && i.enabled).map((i) => i.text);

describe('text edit menu', () => {
  it('disables Cut, Paste and Delete in a read-only field, Copy without a selection', () => {
    expect(enabledTexts(editMenuItems(menu({ readOnly: true }), undefined))).toEqual(['Select All']);
    expect(enabledTexts(editMenuItems(menu({ snapshot: { value: 'abc', start: 1, end: 2 }, canUndo: true }), undefined)))
      .toEqual(['Cut', 'Copy', 'Paste', 'Delete', 'Select All', 'Undo']);
  });
  it('takes item heights from the editor, 36 and 9 px without them', () => {
    const fallback = editMenuItems(menu(), undefined);
    expect(fallback.map((i) => i.idealHeight)).toEqual([36, 36, 36, 36, 9, 36, 9, 36, 36]);
    expect(fallback.map((i) => i.id)).toEqual([1, 2, 3, 4, 0, 5, 0, 6, 7]);
    const editMenu = states().status.editMenu;
    editMenu.items[0].idealHeight = 30;
    editMenu.items[4].idealHeight = 7;
    const measured = editMenuItems(menu(), editMenu);
    expect(measured[0].idealHeight).toBe(30);
    expect(measured[4].idealHeight).toBe(7);
    expect(measured[6].idealHeight).toBe(7);
  });
});
