import React, { useEffect, useRef, useState } from 'react';
import { MenuOverlay } from './MenuOverlay.jsx';
import { boundsStyle } from './theme.js';
import { juceBackend } from './bridge.js';
import { freshHistory, monotonicNow, recordInput, refreshed, snapshotOf, stepBack } from './textHistory.js';

export const NOTE_PLACEHOLDER = 'e.g. tightened the drop, swapped pad sample...';
export const PASTE_TIMEOUT_MS = 5000;

// The note text shown: typed text wins over older echoes until the editor has caught up.
export function reconcileNote(pending, incoming) {
  const note = incoming ?? '';
  if (pending === null || pending === note) return { pending: null, text: note };
  return { pending, text: null };
}

// The field holds what is typed itself: a field whose value React controls rendered again and
// rewrote its default text (the whole note, as its DOM child) for every key. Only a note from
// the editor is written into it.
export function NoteField({ record, note, send }) {
  const field = useRef(null);
  const pending = useRef(null);
  useEffect(() => {
    const next = reconcileNote(pending.current, note);
    pending.current = next.pending;
    const element = field.current;
    if (next.text === null || !element || element.value === next.text) return undefined;
    element.value = next.text;
    if (next.text) return undefined;
    // WebKit repaints an unfocused field emptied this way only where its text stood: the
    // placeholder's further lines stayed blank. Once the emptied field has been drawn, a change of
    // the placeholder's paint (one colour step, not seen) has it drawn whole.
    let frame = requestAnimationFrame(() => {
      frame = requestAnimationFrame(() => element.classList.toggle('repaint'));
    });
    return () => cancelAnimationFrame(frame);
  }, [note]);
  return (
    <textarea ref={field} id="snapshot-note" className="snapshot-note" style={boundsStyle(record.bounds)}
      aria-label="Snapshot message" placeholder={NOTE_PLACEHOLDER} disabled={record.enabled === false}
      spellCheck={false} defaultValue={note ?? ''}
      onChange={(event) => {
        const value = event.target.value;
        pending.current = value;
        if (send) send({ action: 'note', text: value });
      }} />
  );
}

const EDIT_ITEMS = [
  { id: 1, text: 'Cut' }, { id: 2, text: 'Copy' }, { id: 3, text: 'Paste' }, { id: 4, text: 'Delete' },
  { id: 0, separator: true }, { id: 5, text: 'Select All' }, { id: 0, separator: true },
  { id: 6, text: 'Undo' }, { id: 7, text: 'Redo' },
];

export function editMenuItems(menu, editMenu) {
  const measured = editMenu && Array.isArray(editMenu.items) ? editMenu.items : [];
  const firstSeparator = measured.find((item) => item.separator);
  const readOnly = menu.readOnly;
  const enabled = {
    1: !readOnly, 2: menu.snapshot.start !== menu.snapshot.end, 3: !readOnly, 4: !readOnly, 5: true,
    6: menu.canUndo, 7: menu.canRedo,
  };
  return EDIT_ITEMS.map((item) => {
    if (item.separator) {
      const height = firstSeparator && firstSeparator.idealHeight ? firstSeparator.idealHeight : 9;
      return { ...item, text: '', enabled: true, idealHeight: height };
    }
    const match = measured.find((entry) => !entry.separator && entry.text === item.text);
    const height = match && match.idealHeight ? match.idealHeight : 36;
    return { ...item, enabled: enabled[item.id], idealHeight: height };
  });
}

const isTextField = (target) => !!target && (target.tagName === 'INPUT' || target.tagName === 'TEXTAREA');

// The page's own edit menu and undo history for every text field, and the clipboard through the
// editor. `now` is the clock that times the merging of typing into undo steps.
export function TextEditMenu({ editMenu, now = monotonicNow }) {
  const [menu, setMenu] = useState(null);
  const clock = useRef(now);
  clock.current = now;
  const histories = useRef(new WeakMap());
  const applying = useRef(false);
  const paste = useRef(null);

  const historyOf = (field) => {
    const history = refreshed(histories.current.get(field), snapshotOf(field));
    histories.current.set(field, history);
    return history;
  };
  const stopPaste = () => {
    if (paste.current) paste.current();
    paste.current = null;
  };
  const undo = (field, redo) => {
    const history = historyOf(field);
    if (field.disabled || field.readOnly) return;
    const target = stepBack(history, snapshotOf(field), redo);
    if (!target) return;
    applying.current = true;
    try {
      const proto = field.tagName === 'TEXTAREA' ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
      Object.getOwnPropertyDescriptor(proto, 'value').set.call(field, target.value);
      field.setSelectionRange(target.start, target.end);
      field.dispatchEvent(new Event('input', { bubbles: true }));
    } finally {
      applying.current = false;
    }
  };

  useEffect(() => {
    // Before every key: the caret as it stands becomes the step's start. The field's text is
    // read once: each read of a long note costs.
    const touch = (field, pointer) => {
      if (applying.current) return;
      const snapshot = snapshotOf(field);
      const history = refreshed(histories.current.get(field), snapshot);
      histories.current.set(field, history);
      history.last = snapshot;
      if (pointer) {
        history.time = -Infinity;
        history.count = 0;
      }
    };
    const onFocusIn = (event) => { if (isTextField(event.target)) touch(event.target, false); };
    const onPointerDown = (event) => { if (isTextField(event.target)) touch(event.target, true); };
    const onBeforeInput = (event) => {
      if (!isTextField(event.target)) return;
      if (event.inputType === 'historyUndo' || event.inputType === 'historyRedo') {
        event.preventDefault();
        undo(event.target, event.inputType === 'historyRedo');
        return;
      }
      touch(event.target, false);
    };
    const onInput = (event) => {
      const field = event.target;
      if (!isTextField(field) || applying.current) return;
      const history = histories.current.get(field) || freshHistory(snapshotOf(field));
      histories.current.set(field, history);
      recordInput(history, snapshotOf(field), event.inputType, clock.current());
    };
    const onKeyDown = (event) => {
      const field = event.target;
      if (!isTextField(field)) return;
      if ((event.metaKey || event.ctrlKey) && event.key.toLowerCase() === 'z') {
        event.preventDefault();
        event.stopPropagation();
        undo(field, event.shiftKey);
      } else if (event.key.startsWith('Arrow') || event.key === 'Home' || event.key === 'End' || event.key === 'Enter') {
        historyOf(field).time = -Infinity;
      }
    };
    const onContextMenu = (event) => {
      const field = event.target;
      if (!isTextField(field) || field.disabled) return;
      event.preventDefault();
      field.focus();
      const history = historyOf(field);
      history.time = -Infinity;
      setMenu({
        field,
        snapshot: snapshotOf(field),
        x: event.clientX,
        y: event.clientY,
        readOnly: field.readOnly,
        canUndo: history.past.length > 0,
        canRedo: history.future.length > 0,
      });
    };
    const listeners = [['focusin', onFocusIn], ['pointerdown', onPointerDown], ['beforeinput', onBeforeInput],
      ['input', onInput], ['keydown', onKeyDown, true], ['contextmenu', onContextMenu]];
    for (const [type, fn, capture] of listeners) document.addEventListener(type, fn, !!capture);
    return () => {
      for (const [type, fn, capture] of listeners) document.removeEventListener(type, fn, !!capture);
      stopPaste();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  if (!menu) return null;

  const restore = () => {
    const { field, snapshot } = menu;
    if (!field.isConnected || field.disabled) return false;
    field.focus();
    field.setSelectionRange(snapshot.start, snapshot.end);
    return true;
  };
  const edit = (command, value) => {
    if (!restore()) return;
    if (!menu.field.readOnly) historyOf(menu.field).time = -Infinity;
    document.execCommand(command, false, value);
  };
  const selected = () => menu.snapshot.value.slice(menu.snapshot.start, menu.snapshot.end);
  const emit = (action) => {
    const backend = juceBackend();
    if (backend) backend.emitEvent('pelmoAction', action);
  };
  const startPaste = () => {
    const backend = juceBackend();
    if (!backend) return;
    stopPaste();
    const requestId = `paste-${Date.now()}-${Math.random()}`;
    const { field } = menu;
    const saved = menu.snapshot.value;
    let timer = 0;
    const token = backend.addEventListener('pelmoClipboard', (payload) => {
      let reply = payload;
      if (typeof payload === 'string') {
        try { reply = JSON.parse(payload); } catch { return; }
      }
      if (!reply || reply.requestId !== requestId) return;
      stopPaste();
      if (reply.text && field.value === saved) {
        field.focus();
        document.execCommand('insertText', false, String(reply.text));
      }
    });
    paste.current = () => {
      clearTimeout(timer);
      backend.removeEventListener(token);
    };
    timer = setTimeout(stopPaste, PASTE_TIMEOUT_MS);
    emit({ action: 'clipboard-read', requestId });
  };
  const onAnswer = (result) => {
    const chosen = Number(result);
    setMenu(null);
    if (chosen === 0 || !restore()) return;
    const hasSelection = menu.snapshot.start !== menu.snapshot.end;
    switch (chosen) {
      case 1:
        if (hasSelection) emit({ action: 'clipboard-write', text: selected() });
        edit('delete');
        break;
      case 2:
        if (hasSelection) emit({ action: 'clipboard-write', text: selected() });
        break;
      case 3:
        startPaste();
        break;
      case 4:
        if (hasSelection) edit('delete');
        break;
      case 5:
        menu.field.select();
        break;
      case 6:
        undo(menu.field, false);
        break;
      case 7:
        undo(menu.field, true);
        break;
      default:
    }
  };
  const overlay = {
    ...(editMenu || {}),
    id: 'text-editor',
    kind: 'menu',
    width: editMenu && editMenu.width ? editMenu.width : 192,
    anchor: { x: menu.x, y: menu.y, width: 0, height: 0 },
    items: editMenuItems(menu, editMenu),
  };
  delete overlay.bounds;
  return <MenuOverlay key={`${menu.x},${menu.y},${menu.snapshot.value.length}`} overlay={overlay} title="Edit text"
    onClose={onAnswer} />;
}
