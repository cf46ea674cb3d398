import React, { memo, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { Icon } from './Icon.jsx';
import { useTextFit } from './Controls.jsx';
import { boundsStyle, prefersReducedMotion } from './theme.js';
import {
  drawnRows, listTitle, marqueeFit, marqueeMotion, rowLabel, sameListProps, sameRowProps, scrollBar, tagColours, tagText,
  wheelScroll,
} from './listMaths.js';

function MarqueeText({ text, className, hovered }) {
  const [excess, setExcess] = useState(0);
  const [width, setWidth] = useState(1);
  const [outer, inner] = useTextFit(text, (clientWidth, textWidth) => {
    setWidth(clientWidth || 1);
    setExcess(Math.max(0, textWidth - clientWidth));
  });
  useEffect(() => {
    const span = outer.current;
    const moving = inner.current;
    if (!span || !moving || !hovered || excess <= 0 || prefersReducedMotion()) return undefined;
    const motion = marqueeMotion(excess);
    let animation = null;
    const timer = setTimeout(() => {
      span.setAttribute('data-scrolling', 'true');
      if (typeof moving.animate !== 'function') return;
      const base = className === 'row-secondary' ? 'translateY(1px) ' : '';
      animation = moving.animate([
        { transform: `${base}translateX(0)`, offset: 0 },
        { transform: `${base}translateX(${-motion.travel}px)`, offset: motion.moveShare },
        { transform: `${base}translateX(${-motion.travel}px)`, offset: 1 },
      ], { duration: motion.durationMs, iterations: Infinity, easing: 'linear' });
    }, 400);
    return () => {
      clearTimeout(timer);
      span.removeAttribute('data-scrolling');
      if (animation) animation.cancel();
    };
  }, [hovered, excess, className]);
  const fit = marqueeFit(width, excess);
  const classes = ['marquee', className];
  if (excess > 0) classes.push('overflow');
  return (
    <span ref={outer} className={classes.join(' ')} style={{ '--fit': fit }}>
      <span ref={inner} className="marquee-inner">{text}</span>
    </span>
  );
}

const StatusRow = memo(function StatusRow({ row, index, revision, mode, selectable, send, selected, drawn }) {
  const [hovered, setHovered] = useState(false);
  const choose = () => send && send({ action: 'row', index, identifier: row.identifier, revision });
  const classes = ['status-row'];
  if (!drawn) classes.push('undrawn');
  if (selected) classes.push('selected');
  if (hovered) classes.push('hovered');
  return (
    <div className={classes.join(' ')} role="button" tabIndex={-1} aria-label={rowLabel(row)}
      aria-pressed={selectable ? selected : undefined} data-cut-tooltip=""
      onPointerEnter={() => setHovered(true)} onPointerLeave={() => setHovered(false)}
      onClick={(event) => { event.currentTarget.focus({ preventScroll: true }); choose(); }}
      onKeyDown={(event) => {
        if (event.key === 'Enter' || event.key === ' ') {
          event.preventDefault();
          choose();
        } else if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
          event.preventDefault();
          const next = event.key === 'ArrowDown'
            ? event.currentTarget.nextElementSibling : event.currentTarget.previousElementSibling;
          if (next && next.classList.contains('status-row')) next.focus();
        }
      }}>
      {drawn ? <RowContent row={row} mode={mode} selected={selected} hovered={hovered} /> : null}
    </div>
  );
}, sameRowProps);

function RowContent({ row, mode, selected, hovered: pointerOver }) {
  const [reduced, setReduced] = useState(prefersReducedMotion());
  useEffect(() => {
    if (!window.matchMedia) return undefined;
    const media = window.matchMedia('(prefers-reduced-motion: reduce)');
    const change = () => setReduced(media.matches);
    media.addEventListener && media.addEventListener('change', change);
    return () => media.removeEventListener && media.removeEventListener('change', change);
  }, []);
  const hovered = pointerOver && !reduced;
  const colours = row.tag ? tagColours(row.tagColour) : null;
  return (
    <>
      {selected ? <span className="selection-marker" /> : null}
      {row.tag ? <span className="tag" style={colours}>{tagText(row.tag, mode)}</span> : null}
      <span className={`row-copy${row.secondary ? ' two-lines' : ''}`}>
        <MarqueeText text={row.primary ?? ''} className="row-primary" hovered={hovered} />
        {row.secondary ? <MarqueeText text={row.secondary} className="row-secondary" hovered={hovered} /> : null}
      </span>
      {row.trailing ? <MarqueeText text={row.trailing} className="row-trailing" hovered={hovered} /> : null}
    </>
  );
}

export const StatusList = memo(function StatusList({ list, restoreVisible, send }) {
  const box = useRef(null);
  const lastMode = useRef(list.mode);
  const [scrollTop, setScrollTop] = useState(0);
  const rows = Array.isArray(list.rows) ? list.rows : [];
  const height = list.bounds ? Number(list.bounds.height) || 0 : 0;
  const bar = scrollBar(rows.length, height, scrollTop);
  const drawn = drawnRows(rows.length, height, scrollTop);
  const scrollable = !!bar;

  useLayoutEffect(() => {
    if (lastMode.current !== list.mode) {
      lastMode.current = list.mode;
      if (box.current) box.current.scrollTop = 0;
      setScrollTop(0);
    }
  }, [list.mode]);

  useEffect(() => {
    const element = box.current;
    if (!element) return undefined;
    const onWheel = (event) => {
      // Content that fits leaves the wheel to the page.
      if (!scrollable) return;
      event.preventDefault();
      element.scrollTop += wheelScroll(event.deltaX, event.deltaY, event.deltaMode, element.clientHeight);
      setScrollTop(element.scrollTop);
    };
    element.addEventListener('wheel', onWheel, { passive: false });
    return () => element.removeEventListener('wheel', onWheel);
  }, [scrollable]);

  const title = listTitle(list);
  const back = list.headerBackEnabled === true;
  const subtitleWidth = list.headerSubtitleWidth > 0 ? list.headerSubtitleWidth : 140;
  return (
    <section id="status-list" className="status-list" style={boundsStyle(list.bounds)} aria-label={title}>
      <div className="list-heading">
        {back ? (
          <button type="button" id="list-back" className="list-back" tabIndex={-1} aria-label="Back to history"
            onClick={() => send && send({ action: 'back' })}>
            <Icon name="back" size={9} />
          </button>
        ) : null}
        <h2 className="list-title" style={{ width: back ? '154px' : '86px' }}>{title}</h2>
        {!back && rows.length > 0 ? <span className="count">{rows.length}</span> : null}
        <span className="list-subtitle ellipsis" data-cut-tooltip=""
          style={restoreVisible ? { maxWidth: `${subtitleWidth}px`, marginLeft: 'auto' } : undefined}>
          {list.subtitle}
        </span>
      </div>
      <div ref={box} className={`list-rows${scrollable ? ' scrollable' : ''}`}
        onScroll={(event) => setScrollTop(event.currentTarget.scrollTop)}>
        {rows.length === 0 ? <div className="empty-message">{list.emptyMessage}</div> : rows.map((row, index) => (
          <StatusRow key={`${row.identifier}#${index}`} row={row} index={index} revision={list.revision} mode={list.mode}
            selectable={!!list.selectable} send={send} selected={index === list.selectedIndex}
            drawn={index >= drawn.first && index < drawn.last} />
        ))}
      </div>
      {bar ? (
        <div className="list-scrollbar" aria-hidden="true">
          <span style={{ height: `${bar.thumb}px`, transform: `translateY(${bar.offset}px)` }} />
        </div>
      ) : null}
    </section>
  );
}, sameListProps);
