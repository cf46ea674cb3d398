import React, { useEffect, useRef, useState } from 'react';
import { Toaster, toast } from 'sonner';
import { Check, Copy } from 'lucide-react';
import { flashModel, messageRuns, timeMeter, toneSymbol, transferMeter } from './toastMaths.js';

function ToastTimeMeter({ model }) {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    setNow(Date.now());
    if (model.paused) return undefined;
    const timer = setInterval(() => setNow(Date.now()), 100);
    return () => clearInterval(timer);
  }, [model.paused, model.expiresAt, model.duration]);
  const meter = timeMeter(model, now);
  return (
    <div className="toast-duration" role="progressbar" aria-label="Notification time remaining"
      aria-valuemin={0} aria-valuemax={meter.max} aria-valuenow={meter.value} aria-valuetext={meter.text}
      data-paused={model.paused ? 'true' : 'false'}>
      <span className="toast-duration-fill" style={{ transform: `scaleX(${meter.scale})` }} />
    </div>
  );
}

function TransferMeter({ transfer }) {
  const meter = transferMeter(transfer);
  return (
    <div className={`toast-duration toast-progress${transfer.indeterminate ? ' indeterminate' : ''}`}
      role="progressbar" aria-label="Sync progress" aria-valuemin={0} aria-valuemax={100}
      aria-valuenow={meter.value} aria-valuetext={meter.text}>
      <span className="toast-duration-fill" style={transfer.indeterminate ? undefined : { transform: `scaleX(${meter.scale})` }} />
    </div>
  );
}

function ErrorText({ text }) {
  const onKeyDown = (event) => {
    if (event.altKey || event.ctrlKey || event.metaKey) return;
    const region = event.currentTarget;
    const moves = {
      ArrowDown: () => { region.scrollTop += 40; },
      ArrowUp: () => { region.scrollTop -= 40; },
      PageDown: () => { region.scrollTop += region.clientHeight; },
      PageUp: () => { region.scrollTop -= region.clientHeight; },
      Home: () => { region.scrollTop = 0; },
      End: () => { region.scrollTop = region.scrollHeight; },
    };
    const move = moves[event.key];
    if (move) {
      event.preventDefault();
      move();
    }
  };
  return (
    <div className="toast-error-text" tabIndex={0} role="region" aria-label="Error details" data-toast-control=""
      onKeyDown={onKeyDown}>{text}</div>
  );
}

export function ActionToast({ model, send, onClose }) {
  const root = useRef(null);
  const [open, setOpen] = useState(false);
  const [copied, setCopied] = useState(false);
  const engaged = useRef({ hover: false, focus: false, paused: false });
  const revision = model.revision;
  const timed = model.timed;

  const setPaused = (paused) => {
    engaged.current.paused = paused;
    send && send({ action: 'flash-pause', flashRevision: revision, paused });
  };
  useEffect(() => {
    const element = root.current;
    const state = engaged.current;
    if (timed && element) {
      state.hover = element.matches(':hover');
      state.focus = element.contains(document.activeElement);
      if (state.hover || state.focus) setPaused(true);
    }
    return () => {
      if (state.paused) setPaused(false);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [timed, revision]);
  useEffect(() => {
    if (!copied) return undefined;
    const timer = setTimeout(() => setCopied(false), 2000);
    return () => clearTimeout(timer);
  }, [copied]);

  // Focus is followed with native listeners: the toaster keeps focus events from reaching React
  // (see FlashToaster), so React's onFocus and onBlur never fire inside a toast.
  useEffect(() => {
    const element = root.current;
    if (!timed || !element) return undefined;
    const state = engaged.current;
    const onFocusIn = () => { state.focus = true; setPaused(true); };
    const onFocusOut = (event) => {
      if (element.contains(event.relatedTarget)) return;
      state.focus = false;
      if (!state.hover) setPaused(false);
    };
    element.addEventListener('focusin', onFocusIn);
    element.addEventListener('focusout', onFocusOut);
    return () => {
      element.removeEventListener('focusin', onFocusIn);
      element.removeEventListener('focusout', onFocusOut);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [timed, revision]);

  const state = engaged.current;
  const handlers = timed ? {
    onPointerEnter: () => { state.hover = true; if (!state.focus) setPaused(true); },
    onPointerLeave: () => { state.hover = false; if (!state.focus) setPaused(false); },
  } : {};
  const error = model.tone === 'error';
  return (
    <div ref={root} className="action-toast" data-tone={model.tone} {...handlers}>
      <span className="toast-symbol" aria-hidden="true">{toneSymbol(model.tone)}</span>
      <div className="toast-content">
        <div className="toast-message" role={error ? 'alert' : 'status'}>
          {error ? model.summary : messageRuns(model.message).map((run, index) => (run.user
            ? <span key={index} className="toast-user-text">{run.text}</span> : run.text))}
        </div>
        {!error && model.remainingTime ? <div className="toast-remaining-time">{model.remainingTime}</div> : null}
        {error ? (
          <>
            <button type="button" id="toast-details" className="toast-details" data-toast-control=""
              aria-expanded={open} aria-controls="toast-error-panel" onClick={() => setOpen((v) => !v)}>
              {open ? 'Hide error' : 'View error'}
            </button>
            <div id="toast-error-panel" className="toast-error-panel" hidden={!open}>
              <div className="toast-error-heading">
                <span>Error details</span>
                <button type="button" id="toast-error-copy" className="toast-action toast-icon" data-toast-control=""
                  aria-label="Copy error message" title={copied ? 'Copied' : undefined}
                  onClick={() => { send && send({ action: 'clipboard-write', text: model.message }); setCopied(true); }}>
                  {copied ? <Check size={16} aria-hidden="true" /> : <Copy size={16} aria-hidden="true" />}
                </button>
                {copied ? <span className="toast-sr-only" role="status">Error message copied</span> : null}
              </div>
              <ErrorText text={model.message} />
            </div>
          </>
        ) : null}
      </div>
      {model.action ? (
        <button type="button" id="toast-action" data-toast-control=""
          className={`toast-action${model.action.text === 'Copy' ? ' toast-icon' : ''}`}
          disabled={!model.action.enabled} aria-label={model.action.text} title={model.action.text}
          onClick={() => send && send({ action: 'click', id: 'flash-copy', flashRevision: revision })}>
          {model.action.text === 'Copy' ? <Copy size={16} aria-hidden="true" /> : model.action.text}
        </button>
      ) : null}
      {model.closable ? (
        <button type="button" id="toast-close" className="toast-close" data-toast-control=""
          aria-label="Dismiss notification" onClick={onClose}>
          <svg width="14" height="14" viewBox="0 0 14 14" fill="none" stroke="currentColor" strokeWidth="1.5"
            strokeLinecap="round" aria-hidden="true"><path d="m3 3 8 8M11 3l-8 8" /></svg>
        </button>
      ) : null}
      {timed ? <ToastTimeMeter key={model.expiresAt} model={model} /> : null}
      {!timed && !error && model.transfer ? <TransferMeter transfer={model.transfer} /> : null}
    </div>
  );
}

const NO_HOTKEY = ['Key'];

export function FlashToaster({ state, send }) {
  const shown = useRef(null);
  const closed = useRef(undefined);
  const removing = useRef(false);
  const model = flashModel(state);
  const sendRef = useRef(send);
  const toaster = useRef(null);
  sendRef.current = send;

  const dismiss = (id) => {
    removing.current = true;
    toast.dismiss(id);
    removing.current = false;
  };
  const closeByUser = (revision, id) => {
    closed.current = revision;
    sendRef.current && sendRef.current({ action: 'flash-pause', flashRevision: revision, paused: false });
    dismiss(id);
    if (shown.current === id) shown.current = null;
  };

  // The toast is shown again only when what it shows changed: a state comes for every typed key
  // (the note), and showing the same toast again re-rendered it each time.
  const modelKey = JSON.stringify(model);
  useEffect(() => {
    const isClosed = closed.current !== undefined && model.revision === closed.current;
    if (shown.current && (shown.current !== model.toastId || !model.message || isClosed)) {
      dismiss(shown.current);
      shown.current = null;
    }
    if (!model.message || isClosed) return;
    const id = model.toastId;
    const revision = model.revision;
    toast.custom(() => (
      <ActionToast model={model} send={(action) => sendRef.current && sendRef.current(action)}
        onClose={() => closeByUser(revision, id)} />
    ), {
      id,
      duration: Infinity,
      dismissible: model.closable,
      onDismiss: () => {
        if (removing.current || closed.current === revision) return;
        closeByUser(revision, id);
      },
    });
    shown.current = id;
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [modelKey]);

  useEffect(() => () => {
    if (shown.current) dismiss(shown.current);
  }, []);

  // The toaster remembers what had the focus before a toast got it and focuses that again when
  // the focus leaves the toasts, which took a click in the note field away from it. Focus events
  // inside the toaster stop at its section, so it never learns of them and never moves the focus.
  useEffect(() => {
    const section = toaster.current;
    if (!section) return undefined;
    const stop = (event) => event.stopPropagation();
    section.addEventListener('focusin', stop);
    section.addEventListener('focusout', stop);
    return () => {
      section.removeEventListener('focusin', stop);
      section.removeEventListener('focusout', stop);
    };
  }, []);

  // An empty hotkey list counts as pressed on every key (every() of nothing is true), and the
  // toaster then takes the focus on each keystroke. "Key" is no key's code, and the toaster drops
  // it from its label, which stays "Notifications".
  return (
    <Toaster ref={toaster} position="top-right" theme="dark" hotkey={NO_HOTKEY} visibleToasts={1}
      className="plugin-toaster"
      containerAriaLabel="Notifications" offset={{ top: 64, right: 20 }}
      mobileOffset={{ top: 64, right: 20, left: 20 }}
      style={{ '--width': 'min(356px, calc(100vw - 40px))', zIndex: 30 }}
      toastOptions={{ unstyled: true, className: 'plugin-toast' }} />
  );
}
