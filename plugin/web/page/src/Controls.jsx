import React, { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { Icon } from './Icon.jsx';
import { assetUrl, boundsStyle, cssColour, cssFontSize, measureTextWidth, textOverflows } from './theme.js';
import {
  accountConnected, accountNameFit, hoverStep, iconSize, labelAlignment, labelCut, labelFit, labelPadding, primarySurface,
  sameControlProps,
} from './controlMaths.js';

// Runs again once the page's fonts have loaded, so text measured in a fallback face is redone.
export function useFontsReady() {
  const [ready, setReady] = useState(0);
  useEffect(() => {
    let live = true;
    if (typeof document !== 'undefined' && document.fonts && document.fonts.ready) {
      document.fonts.ready.then(() => { if (live) setReady((n) => n + 1); });
    }
    return () => { live = false; };
  }, []);
  return ready;
}

// Measures a text in its span and reports its width with the span's width: when the text
// changes, when the span is resized and once the fonts are ready.
export function useTextFit(text, onMeasure) {
  const outer = useRef(null);
  const inner = useRef(null);
  const fonts = useFontsReady();
  const report = useRef(onMeasure);
  report.current = onMeasure;
  const measure = useCallback(() => {
    const span = outer.current;
    if (!span) return;
    const width = measureTextWidth(inner.current, text);
    if (width !== undefined) report.current(span.clientWidth, width);
  }, [text]);
  useLayoutEffect(() => { measure(); }, [measure, fonts]);
  useEffect(() => {
    if (typeof ResizeObserver === 'undefined' || !outer.current) return undefined;
    const observer = new ResizeObserver(measure);
    observer.observe(outer.current);
    return () => observer.disconnect();
  }, [measure]);
  return [outer, inner];
}

function usePrimaryHover(ref, active, disabled) {
  useEffect(() => {
    const element = ref.current;
    if (!active || !element) return undefined;
    if (element.__hover === undefined) element.__hover = 0;
    let frame = 0;
    let previous = 0;
    let over = element.matches(':hover');
    const media = window.matchMedia ? window.matchMedia('(prefers-reduced-motion: reduce)') : null;
    const paint = () => { element.style.background = primarySurface(element.__hover, disabled); };
    const step = (time) => {
      const target = !disabled && over ? 1 : 0;
      const elapsed = previous ? time - previous : 1000 / 60;
      previous = time;
      element.__hover = hoverStep(element.__hover, target, elapsed, media ? media.matches : false);
      paint();
      frame = element.__hover === target ? 0 : requestAnimationFrame(step);
    };
    const kick = () => {
      cancelAnimationFrame(frame);
      previous = 0;
      if (media && media.matches) step(performance.now());
      else frame = requestAnimationFrame(step);
    };
    const enter = () => { over = true; kick(); };
    const leave = () => { over = false; kick(); };
    element.addEventListener('pointerenter', enter);
    element.addEventListener('pointerleave', leave);
    if (media && media.addEventListener) media.addEventListener('change', kick);
    paint();
    kick();
    return () => {
      cancelAnimationFrame(frame);
      element.removeEventListener('pointerenter', enter);
      element.removeEventListener('pointerleave', leave);
      if (media && media.removeEventListener) media.removeEventListener('change', kick);
    };
  }, [ref, active, disabled]);
}

function AccountName({ text }) {
  const [fit, setFit] = useState(1);
  const [outer, inner] = useTextFit(text, (clientWidth, width) => setFit(accountNameFit(clientWidth, width)));
  return (
    <span ref={outer} className="fitted-account ellipsis">
      <span ref={inner} className="ellipsis" style={fit < 1
        ? { display: 'block', width: `${100 / fit}%`, transform: `scaleX(${fit})`, transformOrigin: 'left' }
        : { display: 'block' }}>{text}</span>
    </span>
  );
}

function AccountContent({ record, account: given }) {
  const properties = record.properties || {};
  const account = given || {};
  if (accountConnected(properties, account)) {
    const initials = String(properties.initials ?? '').trim().toUpperCase();
    const name = record.text || account.username || account.displayName || '';
    let face;
    if (account.avatar) face = <img className="avatar" src={account.avatar} alt="" />;
    else if (initials) face = <span className="avatar initials">{initials}</span>;
    else {
      face = (
        <span className="avatar initials">
          <svg width="10.44" height="10.44" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="3.56"
            strokeLinecap="round" aria-hidden="true">
            <circle cx="12" cy="8" r="5" />
            <path d="M20 21a8 8 0 0 0-16 0" />
          </svg>
        </span>
      );
    }
    return <>{face}<AccountName text={name} /></>;
  }
  return (
    <>
      <span className={`account-dot${properties.warning === true ? ' warning' : ''}`} />
      <AccountName text={record.text ?? ''} />
    </>
  );
}

function RemoteContent({ record }) {
  const properties = record.properties || {};
  const enabled = record.enabled !== false;
  const led = enabled ? (properties.led || 'yellow') : 'off';
  return (
    <>
      <img className="led" src={assetUrl(`led-${led}.svg`)} alt="" />
      <span className="remote-name ellipsis"
        style={{ color: enabled ? cssColour(properties.textColour) : '#8290a5' }}>{record.text}</span>
      {enabled ? <Icon name="chevron-down" size={7} className="remote-chevron" /> : null}
    </>
  );
}

function ControlButtonView({ id, record, account, send }) {
  const ref = useRef(null);
  const properties = record.properties || {};
  const variant = properties.variant || 'ghost';
  const softDisabled = properties.softDisabled === true;
  const disabled = record.enabled === false;
  const iconOnly = properties.iconOnly || '';
  const icon = iconOnly || properties.leadingIcon || '';
  const classes = ['control', variant];
  if (properties.pill === true) classes.push('pill');
  if (softDisabled) classes.push('soft-disabled');
  if (properties.emphasis === 'accent') classes.push('accent');
  if (iconOnly) classes.push('icon-only');
  if (id === 'account') classes.push('account');
  if (id === 'remote-project') classes.push('remote');
  const focusable = record.wantsKeyboardFocus !== false && id !== 'account' && id !== 'remote-project';
  usePrimaryHover(ref, variant === 'primary', disabled || softDisabled);

  let style = boundsStyle(record.bounds);
  if (id === 'update' && record.bounds && style) {
    // Grows leftwards from its right edge, up to the record's width.
    const right = (Number(record.bounds.x) || 0) + Math.max(0, Number(record.bounds.width) || 0);
    style = {
      position: 'absolute', top: style.top, height: style.height, width: 'auto', maxWidth: style.width,
      right: `calc(100% - ${right}px)`,
    };
  }
  if (properties.pill === true) style = { ...style, borderRadius: '999px' };

  let content;
  if (id === 'account') content = <AccountContent record={record} account={account} />;
  else if (id === 'remote-project') content = <RemoteContent record={record} />;
  else {
    content = (
      <>
        {icon ? <Icon name={icon} size={iconSize(id, variant, icon, iconOnly)} className="control-icon" /> : null}
        {iconOnly ? null : <span className="control-text ellipsis">{record.text}</span>}
      </>
    );
  }
  const label = record.tooltip || record.text || id;
  return (
    <button ref={ref} type="button" id={id} className={classes.join(' ')} style={style} disabled={disabled}
      tabIndex={focusable ? 0 : -1} aria-label={label} data-tooltip={record.tooltip || undefined} data-cut-tooltip=""
      onMouseDown={focusable ? undefined : (event) => event.preventDefault()}
      onClick={() => send && send({ action: 'click', id })}>
      {content}
    </button>
  );
}

function ControlLabelView({ id, record }) {
  const span = useRef(null);
  const [fit, setFit] = useState(1);
  const [cut, setCut] = useState(false);
  const fonts = useFontsReady();
  const width = record.bounds ? record.bounds.width : 0;
  const border = record.border;
  const fontSize = record.fontSize > 0 ? record.fontSize : 11.5;
  useLayoutEffect(() => {
    const textWidth = measureTextWidth(span.current, record.text ?? '');
    if (textWidth === undefined) return;
    const next = labelFit({ id, textWidth, boundsWidth: width, border, minHorizontalScale: record.minHorizontalScale });
    setFit(next);
    // Cut is decided by the text as laid out (once squeezed); the canvas's measure only without a layout.
    setCut(textOverflows(span.current) ?? labelCut({ textWidth, fit: next, boundsWidth: width, border }));
  }, [id, record.text, width, fontSize, record.fontWeight, record.minHorizontalScale,
    border && border.left, border && border.right, fonts, fit]);
  const align = labelAlignment(record.justification);
  const padding = labelPadding(id, border);
  const squeezed = fit < 1;
  // A text cut short (a long project notice) shows whole as the label's tooltip.
  const tooltip = record.tooltip || (cut ? String(record.text ?? '') : '');
  return (
    <div id={id} className={tooltip ? 'label has-tooltip' : 'label'} data-tooltip={tooltip || undefined} style={{
      ...boundsStyle(record.bounds),
      color: cssColour(record.colour),
      fontSize: `${cssFontSize(fontSize)}px`,
      fontWeight: record.fontWeight ?? 400,
      justifyContent: align === 'right' ? 'flex-end' : align === 'center' ? 'center' : 'flex-start',
      textAlign: align,
      paddingLeft: `${padding.left}px`,
      paddingRight: `${padding.right}px`,
    }}>
      <span ref={span} className="label-text ellipsis" style={squeezed ? {
        width: `${100 / fit}%`, flexShrink: 0, transform: `translateY(1px) scaleX(${fit})`, transformOrigin: 'left',
      } : undefined}>{record.text}</span>
    </div>
  );
}

// A state comes for every typed key with every control record as a fresh object: a control
// renders again only when its own record (or the account it shows) changed.
export const ControlButton = React.memo(ControlButtonView, sameControlProps);
export const ControlLabel = React.memo(ControlLabelView, sameControlProps);

export function DawLogo({ record, daw }) {
  return (
    <img id="project-daw-logo" className="daw-logo" alt="" style={boundsStyle(record.bounds)}
      src={assetUrl(daw === 'fl-studio' ? 'fl_studio.png' : 'ableton.png')} />
  );
}

export function IdeaSelector({ selector, record, open, onOpen }) {
  const ref = useRef(null);
  const data = selector || {};
  const tooltip = (record && record.tooltip) || 'Current idea';
  return (
    <button ref={ref} type="button" id="idea-selector" className="idea-selector"
      style={boundsStyle(record && record.bounds)} disabled={data.enabled === false} aria-label="Current idea"
      aria-haspopup="menu" aria-expanded={open} data-tooltip={tooltip} data-cut-tooltip=""
      onClick={() => { ref.current && ref.current.focus(); onOpen(); }}>
      <Icon name="git-branch" size={14} className="idea-icon" />
      <span className="idea-text ellipsis">{data.text}</span>
      <Icon name="chevron-down" size={8} className="idea-icon" />
    </button>
  );
}

export function ideaMenuOverlay(selector, record) {
  const data = selector || {};
  const bounds = record && record.bounds;
  const items = (Array.isArray(data.items) ? data.items : []).map((item) => ({
    ...item, ticked: item.id === data.selectedId,
  }));
  return {
    kind: 'menu',
    id: 'idea-selector',
    items,
    anchor: bounds || { x: 0, y: 0, width: 0, height: 0 },
    width: bounds && bounds.width ? bounds.width : 252,
  };
}
