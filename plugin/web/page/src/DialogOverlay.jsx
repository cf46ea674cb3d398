import React, { useLayoutEffect, useRef, useState } from 'react';
import { Check, Copy } from 'lucide-react';
import { Icon, TextRuns } from './Icon.jsx';
import { AutomationPreview } from './AutomationPreview.jsx';
import { boundsStyle, cssFontSize } from './theme.js';
import {
  detailParagraphs, dialogButtons, dialogGeometry, escapeResult, isModern, noIcon, returnButton, runFontSize,
  shortcutButton,
} from './dialogMaths.js';

function DialogIcon({ icon }) {
  const glyph = icon === 2 ? '!' : icon === 1 ? '?' : 'i';
  return (
    <svg className="dialog-icon" width="130" height="130" viewBox="0 0 130 130" aria-hidden="true">
      <mask id="dialog-icon-mask">
        <rect width="130" height="130" fill="white" />
        <text x="65" y="103" textAnchor="middle" fontFamily="Inter, sans-serif" fontWeight="bold"
          fontSize="99.343" fill="black">{glyph}</text>
      </mask>
      {icon === 2
        ? <path d="M62.764 4.472Q65 0 67.236 4.472L127.764 125.528Q130 130 125 130H5Q0 130 2.236 125.528Z"
          fill="#ff2a00" opacity="0.4" mask="url(#dialog-icon-mask)" />
        : <circle cx="65" cy="65" r="65" fill="#00b0b9" opacity="0.4" mask="url(#dialog-icon-mask)" />}
    </svg>
  );
}

const focusables = (dialog) => Array.from(dialog.querySelectorAll('button, input'))
  .filter((element) => !element.disabled && element.offsetParent !== null);

export function DialogOverlay({ overlay, send }) {
  const dialog = useRef(null);
  const previous = useRef(null);
  const answered = useRef(false);
  const fieldList = Array.isArray(overlay.fields) ? overlay.fields : [];
  const [values, setValues] = useState(() => Object.fromEntries(fieldList.map((f) => [f.name, f.value ?? ''])));
  const [copied, setCopied] = useState(false);
  const modern = isModern(overlay);
  const details = overlay.presentation === 'details';
  const createRemote = overlay.presentation === 'create-remote';
  const buttons = dialogButtons(overlay);
  const runs = Array.isArray(overlay.textRuns) && overlay.textRuns.length > 0 ? overlay.textRuns : null;
  const root = typeof document !== 'undefined' ? document.querySelector('.plugin') : null;
  const view = { W: root ? root.clientWidth : 0, H: root ? root.clientHeight : 0 };
  const geometry = dialogGeometry(overlay, view);
  const fixed = !!geometry && !modern;
  const defaultTheme = overlay.theme === 'default';

  const answer = (result) => {
    if (answered.current) return;
    answered.current = true;
    const action = { action: 'overlay', id: overlay.id };
    if (result !== undefined) action.result = result;
    action.fields = { ...values };
    if (send) send(action);
  };

  useLayoutEffect(() => {
    previous.current = document.activeElement;
    const element = dialog.current;
    const firstButton = element.querySelector('.dialog-buttons button');
    const firstInput = element.querySelector('.dialog-fields input');
    // A prompt with a field takes the typing at once: focused on a button, the first blank of a
    // typed name would press it.
    const target = details ? firstButton : firstInput || firstButton;
    if (target) {
      target.focus({ preventScroll: true });
      if (target.tagName === 'INPUT') target.select();
    }
    return () => {
      const back = previous.current;
      queueMicrotask(() => { if (back && back.isConnected && back.focus) back.focus({ preventScroll: true }); });
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const onKeyDown = (event) => {
    const target = event.target;
    if (event.key === 'Escape') {
      event.preventDefault();
      answer(escapeResult(buttons));
    } else if (event.key === 'Enter') {
      if (event.defaultPrevented || (target && target.tagName === 'BUTTON')) return;
      const button = returnButton(buttons);
      if (button) {
        event.preventDefault();
        answer(button.result);
      }
    } else if (event.key === 'Tab') {
      const list = focusables(dialog.current);
      if (!list.length) { event.preventDefault(); return; }
      const index = list.indexOf(document.activeElement);
      if (modern) {
        event.preventDefault();
        const next = event.shiftKey ? (index <= 0 ? list.length - 1 : index - 1) : (index + 1) % list.length;
        list[index < 0 && !event.shiftKey ? 0 : next].focus();
      } else if (!event.shiftKey && index === list.length - 1) {
        event.preventDefault();
        list[0].focus();
      } else if (event.shiftKey && index <= 0) {
        event.preventDefault();
        list[list.length - 1].focus();
      }
    } else if (event.key.length === 1 && !(target && target.tagName === 'INPUT') && !event.metaKey && !event.ctrlKey) {
      const button = shortcutButton(buttons, event.key);
      if (button) {
        event.preventDefault();
        answer(button.result);
      }
    }
  };

  const classes = ['dialog', defaultTheme ? 'default-theme' : 'pelmo-theme'];
  if (fixed) classes.push('fixed-dialog');
  if (modern) classes.push('modern-dialog');
  if (createRemote) classes.push('create-remote-dialog');
  if (details) classes.push('detail-dialog');
  if (noIcon(overlay.icon)) classes.push('no-icon');
  const showIcon = !details && !createRemote && !noIcon(overlay.icon);
  const semantic = !modern && !!runs;
  const context = details && overlay.context ? String(overlay.context) : '';

  return (
    <div className={`dialog-scrim${modern ? ' modern-dialog-scrim' : ''}`}>
      <div ref={dialog} className={classes.join(' ')} role="dialog" aria-modal="true" aria-labelledby="dialog-title"
        aria-describedby="dialog-message" style={fixed ? boundsStyle(geometry) : undefined} onKeyDown={onKeyDown}>
        {createRemote ? (
          <div className="create-remote-heading">
            <span className="create-remote-symbol"><Icon name="cloud-upload" size={22} /></span>
            <span className="create-remote-privacy"><Icon name="lock" size={12} />Private project</span>
          </div>
        ) : null}
        {showIcon ? <DialogIcon icon={overlay.icon} /> : null}
        {details ? (
          <div className="detail-heading">
            <h2 id="dialog-title" className="dialog-title">{overlay.title}</h2>
            <button type="button" className="detail-copy" aria-label="Copy change details"
              title={copied ? 'Copied' : 'Copy details'}
              onClick={() => { send && send({ action: 'clipboard-write', text: String(overlay.message ?? '') }); setCopied(true); }}>
              {copied ? <Check size={16} aria-hidden="true" /> : <Copy size={16} aria-hidden="true" />}
            </button>
            {copied ? <span className="semantic-text" role="status">Details copied</span> : null}
          </div>
        ) : null}
        <div className={`dialog-content${semantic ? ' semantic-text' : ''}`}>
          <div className="dialog-text">
            {details ? null : <h2 id="dialog-title" className="dialog-title">{overlay.title}</h2>}
            {details ? (
              <div id="dialog-message" className="dialog-message">
                {context ? <span className="detail-context">{context}</span> : null}
                <div className="detail-paragraphs">
                  {detailParagraphs(overlay.message, context).map((text, index) => <p key={index}>{text}</p>)}
                </div>
              </div>
            ) : <div id="dialog-message" className="dialog-message">{overlay.message}</div>}
            {details && overlay.automation ? <AutomationPreview automation={overlay.automation} /> : null}
          </div>
        </div>
        {semantic ? <TextRuns className="dialog-text-runs" runs={runs} fontSize={runFontSize} /> : null}
        <div className="dialog-fields">
          {fieldList.map((field) => (
            <label key={field.name} className="dialog-field" style={fixed && field.bounds ? {
              position: 'absolute', left: `${field.bounds.x - 1}px`, top: `${field.bounds.y - 15}px`,
              width: `${field.bounds.width}px`, height: `${field.bounds.height + 14}px`,
            } : undefined}>
              <span className="dialog-field-label">{field.label}</span>
              <input type="text" name={field.name} value={values[field.name] ?? ''} spellCheck={false}
                onChange={(event) => {
                  const { value } = event.target;
                  setValues((current) => ({ ...current, [field.name]: value }));
                }} />
            </label>
          ))}
        </div>
        <div className="dialog-buttons">
          {buttons.map((button, index) => (
            <button key={`${button.result}#${index}`} type="button"
              className={createRemote && button.returnKey ? 'create-remote-submit' : undefined}
              style={fixed && button.bounds ? {
                position: 'absolute', left: `${button.bounds.x - 1}px`, top: `${button.bounds.y - 1}px`,
                width: `${button.bounds.width}px`, height: `${button.bounds.height}px`,
                fontSize: `${cssFontSize(defaultTheme ? 16 : 12.5)}px`,
              } : undefined}
              onClick={() => answer(button.result)}>{button.text}</button>
          ))}
        </div>
      </div>
    </div>
  );
}
