// Dialog layout choice and key answers.
import { cssFontSize } from './theme.js';

export const isModern = (overlay) =>
  overlay.presentation === 'create-remote' || overlay.presentation === 'details';

export function dialogGeometry(overlay, view) {
  if (overlay.bounds) return overlay.bounds;
  const { width, height } = overlay;
  if (Number.isFinite(width) && Number.isFinite(height)) {
    return {
      x: Math.round((view.W - width) / 2),
      y: Math.round((view.H - height) / 2),
      width,
      height,
    };
  }
  return null;
}

export function dialogButtons(overlay) {
  return Array.isArray(overlay.buttons) && overlay.buttons.length
    ? overlay.buttons
    : [{ text: 'OK', result: 1 }];
}

export const noIcon = (icon) => icon === 'none' || icon === 0 || icon === undefined || icon === null;

export function escapeResult(buttons) {
  const button = buttons.find((b) => b.escapeKey);
  return button ? button.result : 0;
}

export const returnButton = (buttons) => buttons.find((b) => b.returnKey);

export function shortcutButton(buttons, character) {
  const wanted = character.toLowerCase();
  return buttons.find((b) => Array.isArray(b.shortcuts)
    && b.shortcuts.some((s) => String(s).toLowerCase() === wanted));
}

// A details text loses its first line when that line is the context shown as the badge.
export function detailParagraphs(message, context) {
  let text = String(message ?? '');
  const lines = text.split('\n');
  if (context && lines[0] === context) text = lines.slice(1).join('\n');
  return text.split(/(?:\r?\n)+/).filter((piece) => piece.length > 0);
}

// Runs are drawn in the page's own family (Icon.jsx), so their heights convert as its text does.
export const runFontSize = (run) => cssFontSize(Number(run.fontHeight) || 0);
