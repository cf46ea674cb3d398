// Shared drawing helpers: every piece that the editor places stands at its own rectangle, one
// CSS pixel per editor unit, never scaled.

export function boundsStyle(rect) {
  if (!rect || typeof rect !== 'object') return undefined;
  return {
    position: 'absolute',
    left: `${Number(rect.x) || 0}px`,
    top: `${Number(rect.y) || 0}px`,
    width: `${Math.max(0, Number(rect.width) || 0)}px`,
    height: `${Math.max(0, Number(rect.height) || 0)}px`,
  };
}

// The editor writes colours as AARRGGBB; CSS wants #RRGGBBAA.
export function cssColour(colour, fallback) {
  if (colour === undefined || colour === null || colour === '') return fallback;
  const text = String(colour);
  const bare = text.startsWith('#') ? text.slice(1) : text;
  if (/^[0-9a-fA-F]{8}$/.test(bare)) return `#${bare.slice(2)}${bare.slice(0, 2)}`;
  if (/^[0-9a-fA-F]{6}$/.test(bare)) return `#${bare}`;
  return text;
}

// Native font heights (ascent plus descent) to CSS sizes, so page text stands as tall as the
// editor's own text.
export const cssFontSize = (height) => height * 0.8130081300813008;

export const assetUrl = (name) => `assets/${name}`;

// One canvas measures every text: every row of each new list measures its texts, and a canvas
// made per measure is native memory the web view's collector sees little of and frees late.
let measuringContext = null;

export function measureTextWidth(element, text) {
  if (typeof document === 'undefined' || !element) return undefined;
  if (!measuringContext || measuringContext.canvas.ownerDocument !== document) {
    try {
      measuringContext = document.createElement('canvas').getContext('2d');
    } catch {
      measuringContext = null;
    }
  }
  const context = measuringContext;
  if (!context) return undefined;
  const style = getComputedStyle(element);
  context.font = style.font || `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
  return context.measureText(String(text ?? '')).width;
}

// Whether an element's text runs past its box (and is cut with an ellipsis): what the layout
// shows, which a canvas's measure of the same text can miss (WebKitGTK's does). Undefined for an
// element without a layout.
export function textOverflows(element) {
  if (!element || !(element.clientWidth > 0)) return undefined;
  if (element.scrollWidth > element.clientWidth) return true;
  // A text that runs past by less than a pixel is cut too ("...in Ableto…"), yet both widths
  // round to the same whole pixel: the width the text asks for on one line against the box's, in
  // the layout's own units (1/64 px). Chromium rounds the width asked for up by one unit, which
  // cuts nothing there; WebKitGTK may cut then (below). The element's style is put back before
  // anything is drawn.
  const style = element.style.cssText;
  element.style.transform = 'none';
  const box = element.getBoundingClientRect().width;
  element.style.width = 'max-content';
  element.style.maxWidth = 'none';
  element.style.flex = 'none';
  const needed = element.getBoundingClientRect().width;
  element.style.cssText = style;
  if (needed - box > 1.5 / 64) return true;
  return needed > box && lastLetterCollapsed(element);
}

// Whether the ellipsis took the place of the element's last letter that has a width of its own.
// WebKitGTK cuts a text whose width asked for is one unit over its box (its own, unrounded, runs
// past by a hair: "...in Ableto…" at the window's width) and lays out the letters it cut with no
// width. Chromium does not cut such a text, and keeps the widths of letters it cuts.
function lastLetterCollapsed(element) {
  if (typeof document.createRange !== 'function') return false;
  const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
  let text = null;
  for (let node = walker.nextNode(); node; node = walker.nextNode()) if (node.data.length > 0) text = node;
  if (!text) return false;
  const range = document.createRange();
  const widthAt = (end) => {
    // One letter: two code units for one outside the Basic Multilingual Plane.
    const low = text.data.charCodeAt(end - 1);
    const start = end >= 2 && low >= 0xdc00 && low <= 0xdfff ? end - 2 : end - 1;
    range.setStart(text, start);
    range.setEnd(text, end);
    return { start, width: range.getBoundingClientRect().width };
  };
  const style = element.style.cssText;
  element.style.textOverflow = 'clip';
  // The last letter that takes room when nothing is cut (isolates and joiners take none).
  let end = text.data.length;
  let letter = widthAt(end);
  while (letter.width === 0 && letter.start > 0) {
    end = letter.start;
    letter = widthAt(end);
  }
  element.style.cssText = style;
  return letter.width > 0 && widthAt(end).width === 0;
}

// The texts of `holder` cut short, one a line, as a tooltip shows them whole: the texts of all
// its boxes that cut their text with an ellipsis (an `.ellipsis` box holding no other, a marquee's
// moving text) when the layout cuts any of them (so a menu item shows its description with its
// name); '' when none is cut or nothing is laid out.
export function cutText(holder) {
  if (!holder || typeof holder.querySelectorAll !== 'function') return '';
  const selector = '.ellipsis, .marquee-inner';
  const boxes = [holder, ...holder.querySelectorAll(selector)]
    .filter((box) => box.matches(selector) && !box.querySelector(selector));
  if (!boxes.some((box) => textOverflows(box))) return '';
  return boxes.map((box) => box.textContent).filter((text) => text).join('\n');
}

export function prefersReducedMotion() {
  return typeof window !== 'undefined' && typeof window.matchMedia === 'function'
    && window.matchMedia('(prefers-reduced-motion: reduce)').matches;
}
