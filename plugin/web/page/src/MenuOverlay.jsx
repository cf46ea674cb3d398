import React, { useLayoutEffect, useRef, useState } from 'react';
import { Icon } from './Icon.jsx';
import {
  edgeHighlight, firstHighlight, isSelectable, isStacked, menuPosition, menuWidth, stepHighlight, typeAhead,
} from './menuMaths.js';

const restoreFocus = (element) => {
  queueMicrotask(() => { if (element && element.isConnected && element.focus) element.focus({ preventScroll: true }); });
};

export function MenuOverlay({ overlay, send, onClose, firstItem, title }) {
  const items = Array.isArray(overlay.items) ? overlay.items : [];
  const menu = useRef(null);
  const previous = useRef(null);
  const answered = useRef(false);
  const [highlight, setHighlight] = useState(() => firstHighlight(items, firstItem));
  const [position, setPosition] = useState(null);

  useLayoutEffect(() => {
    previous.current = document.activeElement;
    const element = menu.current;
    const root = element.closest('.plugin') || document.documentElement;
    const at = menuPosition(overlay, { w: element.offsetWidth, h: element.offsetHeight },
      { W: root.clientWidth, H: root.clientHeight });
    setPosition(at);
    return () => restoreFocus(previous.current);
    // The menu stays where it opened.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  // Focus once placed: a hidden element cannot take the focus.
  useLayoutEffect(() => {
    if (position && menu.current) menu.current.focus({ preventScroll: true });
  }, [position]);
  useLayoutEffect(() => {
    if (highlight < 0 || !menu.current) return;
    const child = menu.current.children[highlight];
    if (child && child.scrollIntoView) child.scrollIntoView({ block: 'nearest' });
  }, [highlight, position]);

  const answer = (result, item) => {
    if (answered.current) return;
    answered.current = true;
    const action = { action: 'overlay', id: overlay.id, result };
    if (item && item.ideaId !== undefined) action.ideaId = item.ideaId;
    if (send) send(action);
    if (onClose) onClose(result, item);
  };
  const choose = (index) => {
    const item = items[index];
    if (isSelectable(item)) answer(item.id, item);
  };
  const onKeyDown = (event) => {
    event.stopPropagation();
    const { key } = event;
    if (key === 'Escape' || key === 'Tab') {
      event.preventDefault();
      answer(0);
    } else if (key === 'ArrowDown' || key === 'ArrowUp') {
      event.preventDefault();
      setHighlight((current) => stepHighlight(items, current, key === 'ArrowDown' ? 1 : -1));
    } else if (key === 'Home' || key === 'End') {
      event.preventDefault();
      setHighlight(edgeHighlight(items, key === 'End'));
    } else if (key === 'Enter' || key === ' ') {
      event.preventDefault();
      if (highlight >= 0) choose(highlight);
    } else if (key.length === 1 && !event.metaKey && !event.ctrlKey) {
      setHighlight((current) => typeAhead(items, current, key));
    }
  };

  const width = menuWidth(overlay);
  const style = {
    width: `${width}px`,
    left: position ? `${position.left}px` : 0,
    top: position ? `${position.top}px` : 0,
    visibility: position ? 'visible' : 'hidden',
  };
  if (overlay.height) {
    style.height = `${overlay.height}px`;
    style.maxHeight = `${overlay.height}px`;
  } else {
    style.maxHeight = 'calc(100% - 24px)';
  }
  if (Number.isFinite(overlay.borderSize)) style.padding = `${overlay.borderSize - 1}px`;

  return (
    <div className="menu-scrim" onPointerDown={(event) => { if (event.target === event.currentTarget) answer(0); }}>
      <div ref={menu} className="menu" role="menu" tabIndex={-1} aria-label={title || 'Options'} style={style}
        onKeyDown={onKeyDown}>
        {items.map((item, index) => {
          const height = item.idealHeight ? { height: `${item.idealHeight}px` } : undefined;
          if (item.separator) return <div key={index} className="menu-separator" role="separator" style={height} />;
          if (item.header) return <div key={index} className="menu-section" style={height}>{item.text}</div>;
          const classes = ['menu-item'];
          if (index === highlight) classes.push('highlighted');
          if (item.enabled === false) classes.push('disabled');
          if (item.description && isStacked(item.description)) classes.push('stacked');
          return (
            <div key={index} className={classes.join(' ')} role={item.ticked ? 'menuitemcheckbox' : 'menuitem'}
              aria-checked={item.ticked ? true : undefined} aria-disabled={item.enabled === false ? true : undefined}
              data-cut-tooltip="" style={height} onPointerMove={() => { if (highlight !== index) setHighlight(index); }}
              onClick={() => choose(index)}>
              <span className="menu-icon">{item.ticked ? <Icon name="check" size={13} /> : null}</span>
              <span className="menu-copy">
                <span className="menu-text ellipsis">{item.text}</span>
                {item.description ? <span className="menu-metadata ellipsis">{item.description}</span> : null}
              </span>
            </div>
          );
        })}
      </div>
    </div>
  );
}
