// What the flash toast shows, derived from one web state.

export function toneOf(colour) {
  const hex = String(colour ?? '').toLowerCase().replace(/^#/, '').slice(-6);
  if (hex === 'ee6b6b') return 'error';
  if (hex === 'dba34a') return 'warning';
  if (hex === '5eead4') return 'success';
  return 'info';
}

export const toneSymbol = (tone) => (tone === 'success' ? '\u2713' : tone === 'info' ? 'i' : '!');

export function flashModel(state) {
  const controls = (state && state.controls) || {};
  const flash = controls.flash || {};
  const action = controls['flash-copy'];
  const progress = (state && state.cloudProgress) || {};
  const message = flash.visible === false ? '' : String(flash.text ?? '');
  const duration = Number(state && state.flashDurationMs) || 0;
  const expiresAt = Number(state && state.flashExpiresAt) || 0;
  const actionVisible = !!(action && action.visible);
  const actionText = actionVisible ? String(action.text ?? '') : '';
  const cancellable = actionVisible && actionText === 'Cancel';
  const fraction = typeof progress.fraction === 'number' ? progress.fraction : -1;
  const revision = state ? state.flashRevision : undefined;
  return {
    message,
    tone: toneOf(flash.colour),
    summary: state && state.flashSummary ? String(state.flashSummary) : 'Something went wrong.',
    duration,
    expiresAt,
    paused: !!(state && state.flashPaused),
    pausedRemaining: Number(state && state.flashPausedRemainingMs) || 0,
    revision,
    timed: duration > 0 && expiresAt > 0,
    action: actionVisible ? { text: actionText, enabled: !!action.enabled } : null,
    closable: !cancellable,
    remainingTime: cancellable && action.enabled ? String(progress.remainingTime ?? '') : '',
    transfer: progress.transfer === true
      ? { fraction, indeterminate: progress.indeterminate === true || fraction < 0 }
      : null,
    toastId: `plugin-action-${revision}`,
  };
}

export function remainingMs({ duration, expiresAt, paused, pausedRemaining }, now) {
  return Math.max(0, Math.min(duration, paused ? pausedRemaining : expiresAt - now));
}

export function timeMeter(model, now) {
  const remaining = remainingMs(model, now);
  const seconds = Math.ceil(remaining / 1000);
  return {
    max: Math.ceil(model.duration / 1000),
    value: seconds,
    text: `${model.paused ? 'Paused, ' : ''}${seconds} seconds remaining`,
    scale: model.duration > 0 ? remaining / model.duration : 0,
  };
}

export function transferMeter({ fraction, indeterminate }) {
  if (indeterminate) return { value: undefined, text: 'Working', scale: 1 };
  const f = Math.max(0, Math.min(1, fraction));
  const value = Math.round(f * 100);
  return { value, text: `${value}%`, scale: f };
}

// The message in runs: our words, and the user's texts (paths, names, notes) that the plug-in sets
// between U+2068 and its matching U+2069. A user's text is drawn as one piece that moves whole to
// the next line when it does not fit at the end of one (and breaks inside only when longer than a
// line): a path broken after its first slash read as "into /" with the rest on the next line.
export function messageRuns(message) {
  const text = String(message ?? '');
  const runs = [];
  let start = 0;
  let depth = 0;
  let opened = -1;
  const push = (end, user) => {
    if (end > start) runs.push({ text: text.slice(start, end), user });
    start = end;
  };
  for (let i = 0; i < text.length; i += 1) {
    const c = text.charCodeAt(i);
    if (c >= 0x2066 && c <= 0x2068) {
      if (depth === 0) {
        push(i, false);
        opened = i;
      }
      depth += 1;
    } else if (c === 0x2069 && depth > 0) {
      depth -= 1;
      if (depth === 0) push(i + 1, true);
    }
  }
  // An isolate left open runs to the end, as the text's layout reads it.
  push(text.length, depth > 0 && opened >= 0);
  return runs;
}
