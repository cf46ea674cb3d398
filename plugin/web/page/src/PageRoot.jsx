import React, { useCallback, useEffect, useRef, useState } from 'react';
import { ACTION_LOST, connectBridge, initialState } from './bridge.js';
import { ControlButton, ControlLabel, DawLogo, IdeaSelector, ideaMenuOverlay } from './Controls.jsx';
import { StatusList } from './StatusList.jsx';
import { FlashToaster } from './FlashToaster.jsx';
import { MenuOverlay } from './MenuOverlay.jsx';
import { DialogOverlay } from './DialogOverlay.jsx';
import { NoteField, TextEditMenu } from './TextEditing.jsx';
import { FlowBackground, TooltipLayer } from './Ambient.jsx';
import { tabCandidates, nextTabTarget } from './focusOrder.js';

const NOT_BUTTONS = new Set(['snapshot-note', 'idea-selector', 'project-daw-logo', 'status-list', 'flash-copy']);
const PRESS_KEEPS_FOCUS = 'button, input, textarea, select, [role="menu"], [data-toast-control]';

export function PageRoot() {
  const [state, setState] = useState(() => initialState());
  const [bridgeError, setBridgeError] = useState('');
  // A click or key that did not reach the plug-in is said until a later one does.
  const [actionLost, setActionLost] = useState(false);
  const [ideaMenuOpen, setIdeaMenuOpen] = useState(false);
  const client = useRef(null);
  const root = useRef(null);

  useEffect(() => {
    client.current = connectBridge((next) => {
      setBridgeError('');
      setState(next);
    }, setBridgeError, undefined, (reached) => setActionLost(!reached));
    return () => client.current.close();
  }, []);
  // One function for the page's life: the list is skipped while its props stay the same.
  const send = useCallback((action) => { if (client.current) client.current.send(action); }, []);
  // Says which state is on the screen: the plug-in's state read is not yet drawn, and a click the
  // window's checks make before it is drawn lands on what was there before.
  const sequence = state && Number.isInteger(state.sequence) ? state.sequence : undefined;
  useEffect(() => { if (sequence !== undefined) send({ action: 'drawn', sequence }); }, [sequence, send]);

  if (!state) {
    return (
      <main className="startup">
        <FlowBackground motion={false} />
        {bridgeError
          ? <div className="startup-message" role="alert">{bridgeError}</div>
          : <div className="startup-message" role="status">Loading Pelmo...</div>}
      </main>
    );
  }

  const controls = state.controls && typeof state.controls === 'object' ? state.controls : {};
  const overlay = state.overlay && typeof state.overlay === 'object' ? state.overlay : null;
  const entries = Object.entries(controls).filter(([, record]) => record && typeof record === 'object');
  const labels = entries.filter(([id, r]) => r.fontSize !== undefined && id !== 'flash' && r.visible !== false);
  const buttons = entries.filter(([id, r]) => r.fontSize === undefined && r.visible !== false && !NOT_BUTTONS.has(id));
  const logo = controls['project-daw-logo'];
  const ideaRecord = controls['idea-selector'];
  const list = { ...(state.list || {}), bounds: controls['status-list'] ? controls['status-list'].bounds : undefined };
  const restoreVisible = !!(controls.restore && controls.restore.visible);
  const blocked = !!overlay || ideaMenuOpen;

  const onMouseDown = (event) => {
    if (blocked) return;
    if (event.target.closest && event.target.closest(PRESS_KEEPS_FOCUS)) return;
    if (root.current) root.current.focus({ preventScroll: true });
  };
  const onKeyDown = (event) => {
    if (event.key !== 'Tab' || blocked || !Array.isArray(state.tabOrder)) return;
    const candidates = tabCandidates(root.current, state.tabOrder);
    if (!candidates.length) return;
    event.preventDefault();
    nextTabTarget(candidates, document.activeElement, event.shiftKey).focus({ preventScroll: true });
  };

  return (
    <main ref={root} className="plugin" tabIndex={-1}
      style={{ width: state.width ? `${state.width}px` : '100%', height: state.height ? `${state.height}px` : '100%' }}
      onMouseDown={onMouseDown} onContextMenu={(event) => event.preventDefault()} onKeyDown={onKeyDown}>
      <FlowBackground />
      <div className="interface" inert={blocked ? true : undefined}>
        <FlashToaster state={state} send={send} />
        <StatusList list={list} restoreVisible={restoreVisible} send={send} />
        {labels.map(([id, record]) => <ControlLabel key={id} id={id} record={record} />)}
        {buttons.map(([id, record]) => <ControlButton key={id} id={id} record={record}
          account={id === 'account' ? state.account : undefined} send={send} />)}
        {logo && logo.visible === true ? <DawLogo record={logo} daw={state.daw} /> : null}
        <IdeaSelector selector={state.ideaSelector} record={ideaRecord} open={ideaMenuOpen}
          onOpen={() => setIdeaMenuOpen(true)} />
        {controls['snapshot-note'] ? <NoteField record={controls['snapshot-note']} note={state.note} send={send} /> : null}
      </div>
      {ideaMenuOpen && !overlay ? (() => {
        const menu = ideaMenuOverlay(state.ideaSelector, ideaRecord);
        return (
          <MenuOverlay overlay={menu} firstItem={state.ideaSelector && state.ideaSelector.selectedId}
            onClose={(result, item) => {
              setIdeaMenuOpen(false);
              if (Number(result) === 0 || !item) return;
              const action = { action: 'idea', id: item.id };
              if (item.ideaId !== undefined) action.ideaId = item.ideaId;
              send(action);
            }} />
        );
      })() : null}
      {overlay && overlay.kind === 'menu' ? <MenuOverlay key={overlay.id} overlay={overlay} send={send} /> : null}
      {overlay && overlay.kind === 'dialog' ? <DialogOverlay key={overlay.id} overlay={overlay} send={send} /> : null}
      {bridgeError || actionLost ? <div className="bridge-error" role="alert">{bridgeError || ACTION_LOST}</div> : null}
      <TextEditMenu editMenu={state.editMenu} />
      <TooltipLayer controls={controls} />
    </main>
  );
}
