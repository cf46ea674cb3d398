import React, { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { TextRuns } from './Icon.jsx';
import { assetUrl, cssColour, cssFontSize, cutText } from './theme.js';
import { tooltipPosition } from './tooltipMaths.js';

export const TOOLTIP_DELAY_MS = 450;

export function TooltipLayer({ controls }) {
  const [shown, setShown] = useState(null);
  const [size, setSize] = useState(null);
  const element = useRef(null);
  useEffect(() => {
    // Every key press hides the tooltip: with none shown or pending, that is no work at all.
    let timer = 0;
    let showing = false;
    const hide = () => {
      if (!showing) return;
      showing = false;
      clearTimeout(timer);
      setShown(null);
    };
    const over = (event) => {
      hide();
      const target = event.target && event.target.closest ? event.target : null;
      const source = target ? target.closest('[data-tooltip]') : null;
      const tip = source ? source.getAttribute('data-tooltip') : '';
      // A text cut short shows whole, above what the control's own tooltip says (and then
      // without the editor's layout, which holds only that).
      const cut = target ? cutText(target.closest('[data-cut-tooltip]')) : '';
      const text = cut && tip && tip !== cut ? `${cut}\n${tip}` : cut || tip;
      if (!text) return;
      const { clientX: x, clientY: y } = event;
      showing = true;
      const id = cut || !source ? '' : source.id;
      timer = setTimeout(() => setShown({ id, text, x, y }), TOOLTIP_DELAY_MS);
    };
    document.addEventListener('pointerover', over);
    document.addEventListener('pointerout', hide);
    document.addEventListener('pointerdown', hide);
    document.addEventListener('keydown', hide);
    return () => {
      clearTimeout(timer);
      document.removeEventListener('pointerover', over);
      document.removeEventListener('pointerout', hide);
      document.removeEventListener('pointerdown', hide);
      document.removeEventListener('keydown', hide);
    };
  }, []);
  const record = shown && shown.id && controls ? controls[shown.id] : null;
  const layout = record && record.tooltipLayout && typeof record.tooltipLayout === 'object' ? record.tooltipLayout : null;
  useLayoutEffect(() => {
    if (!shown) { setSize(null); return; }
    const box = element.current;
    if (layout) setSize({ s: layout.width, r: layout.height });
    else if (box) setSize({ s: box.offsetWidth, r: box.offsetHeight });
  }, [shown, layout && layout.width, layout && layout.height, shown && shown.text]);
  if (!shown) return null;
  const root = element.current ? element.current.closest('.plugin') : document.querySelector('.plugin');
  const W = root ? root.clientWidth : window.innerWidth;
  const H = root ? root.clientHeight : window.innerHeight;
  const position = size ? tooltipPosition({ x: shown.x, y: shown.y, s: size.s, r: size.r, W, H }) : null;
  const style = {
    left: position ? `${position.left}px` : 0,
    top: position ? `${position.top}px` : 0,
    visibility: position ? 'visible' : 'hidden',
  };
  if (layout) {
    Object.assign(style, {
      width: `${layout.width}px`, height: `${layout.height}px`, padding: 0,
      background: cssColour(layout.backgroundColour), borderColor: cssColour(layout.outlineColour),
    });
  }
  return (
    <div ref={element} className="tooltip" role="tooltip" style={style}>
      {layout ? (
        <>
          <span className="semantic-text">{shown.text}</span>
          <TextRuns runs={layout.textRuns} fontSize={(run) => cssFontSize(Number(run.fontHeight) || 0)} />
        </>
      ) : shown.text}
    </div>
  );
}

export const WATCHDOG_MS = 500;
export const SUSPEND_GAP_MS = 2000;
export const STALL_MS = 10000;

// One watchdog tick: whether the video still advances. Pure so the rule can be tested alone.
export function watchdogTick(watch, now, position) {
  const gap = now - watch.lastTick;
  watch.lastTick = now;
  if (gap > SUSPEND_GAP_MS) {
    watch.lastProgress = now;
    return false;
  }
  if (position !== watch.lastPosition) {
    watch.lastPosition = position;
    watch.lastProgress = now;
    return false;
  }
  return now - watch.lastProgress > STALL_MS;
}

export function FlowBackground({ motion = true }) {
  const video = useRef(null);
  const [poster, setPoster] = useState(true);
  const [size, setSize] = useState({ w: 0, h: 0 });
  useLayoutEffect(() => {
    const root = video.current ? video.current.parentElement : null;
    if (root) setSize({ w: root.clientWidth, h: root.clientHeight });
  }, []);
  useEffect(() => {
    const element = video.current;
    if (!element) return undefined;
    const media = window.matchMedia ? window.matchMedia('(prefers-reduced-motion: reduce)') : null;
    const reduced = () => !!(media && media.matches);
    const watch = { stalled: false, lastProgress: performance.now(), lastTick: performance.now(), lastPosition: -1 };
    const stall = () => {
      watch.stalled = true;
      element.pause();
      setPoster(true);
    };
    const update = () => {
      if (!motion || reduced() || document.hidden || watch.stalled) {
        element.pause();
        if (reduced() || watch.stalled) setPoster(true);
        return;
      }
      const playing = element.play();
      if (playing && playing.catch) playing.catch(stall);
    };
    const progress = () => {
      watch.lastProgress = performance.now();
      if (!reduced() && !watch.stalled) setPoster(false);
    };
    const tick = () => {
      const now = performance.now();
      const active = !element.paused && !document.hidden && !reduced();
      if (!active) {
        watch.lastTick = now;
        return;
      }
      if (watchdogTick(watch, now, element.currentTime)) stall();
    };
    element.addEventListener('timeupdate', progress);
    element.addEventListener('playing', progress);
    element.addEventListener('error', stall);
    document.addEventListener('visibilitychange', update);
    if (media && media.addEventListener) media.addEventListener('change', update);
    const timer = setInterval(tick, WATCHDOG_MS);
    update();
    return () => {
      element.pause();
      clearInterval(timer);
      element.removeEventListener('timeupdate', progress);
      element.removeEventListener('playing', progress);
      element.removeEventListener('error', stall);
      document.removeEventListener('visibilitychange', update);
      if (media && media.removeEventListener) media.removeEventListener('change', update);
    };
  }, [motion]);
  return (
    <>
      <img className="flow" src={assetUrl('flow-poster.png')} alt="" />
      <video ref={video} className="flow" src={assetUrl('flow.mp4')} poster={assetUrl('flow-poster.png')}
        muted loop playsInline preload="auto" style={{ visibility: poster ? 'hidden' : 'visible' }}
        onError={() => setPoster(true)} />
      <svg className="flow-tint" width="100%" height="100%" aria-hidden="true">
        <defs>
          <linearGradient id="veil" gradientUnits="userSpaceOnUse" x1="0" y1="0" x2={size.w} y2={0.36 * size.h}>
            <stop offset="0" stopColor="#080c17" stopOpacity={80 / 255} />
            <stop offset="0.42" stopColor="#080c17" stopOpacity={187 / 255} />
            <stop offset="1" stopColor="#080c17" stopOpacity={235 / 255} />
          </linearGradient>
        </defs>
        <rect width="100%" height="100%" fill="url(#veil)" />
        <rect width="100%" height="52" fill="#080c16" fillOpacity={85 / 255} />
        <rect y="52" width="100%" height="1" fill="#ffffff" fillOpacity="0.065" />
      </svg>
    </>
  );
}
