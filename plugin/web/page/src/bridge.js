// The page's side of the plug-in bridge: states arrive as "pelmoState", page actions leave as
// "pelmoAction". The page keeps no model; each valid state replaces the one before.

export const CONNECT_ERROR =
  'The Pelmo interface could not connect to the plugin. Close and reopen the plugin window.';
export const UPDATE_ERROR =
  'Pelmo could not update its interface. Close and reopen the plugin window.';
export const ACTION_LOST = 'Your last action did not reach Pelmo. Try it again.';

export function juceBackend() {
  const glue = typeof window !== 'undefined' ? window.__JUCE__ : undefined;
  return glue && glue.backend ? glue.backend : undefined;
}

export function initialState() {
  const glue = typeof window !== 'undefined' ? window.__JUCE__ : undefined;
  const data = glue && glue.initialisationData && glue.initialisationData.pelmoInitialState;
  const first = Array.isArray(data) ? data[0] : undefined;
  return first && typeof first === 'object' ? first : null;
}

// A payload is a state when it parses to an object carrying both `controls` and `list`.
export function parseState(payload) {
  let value = payload;
  if (typeof payload === 'string') {
    try {
      value = JSON.parse(payload);
    } catch {
      return null;
    }
  }
  if (!value || typeof value !== 'object' || Array.isArray(value)) return null;
  if (value.controls === undefined || value.controls === null) return null;
  if (value.list === undefined || value.list === null) return null;
  return value;
}

// `onReached` hears whether the page's actions reach the plug-in: false once a post of them failed
// twice (they were lost), true when a later post reached it again.
export function connectBridge(onState, onError, backend = juceBackend(), onReached = () => {}) {
  if (!backend) {
    onError(CONNECT_ERROR);
    return { send() {}, close() {} };
  }
  let open = true;
  const token = backend.addEventListener('pelmoState', (payload) => {
    if (!open) return;
    const state = parseState(payload);
    if (state) onState(state);
    else onError(UPDATE_ERROR);
  });
  const reachToken = backend.addEventListener('pelmoPostReached', (payload) => {
    if (open && payload && typeof payload.reached === 'boolean') onReached(payload.reached);
  });
  const client = {
    send(action) {
      if (open) backend.emitEvent('pelmoAction', action);
    },
    close() {
      if (!open) return;
      open = false;
      backend.removeEventListener(token);
      backend.removeEventListener(reachToken);
    },
  };
  client.send({ action: 'ready' });
  return client;
}
