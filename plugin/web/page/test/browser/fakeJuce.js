// The page's view of the plug-in: a stand-in for window.__JUCE__ that records every event the
// page emits and lets a test deliver events to it. Installed before the page's own script runs,
// only in the document whose "open" query parameter is `open` (a tab keeps every init script).
export function installFakeJuce({ state: initialState, open }) {
  if (new URLSearchParams(window.location.search).get('open') !== String(open)) return;
  const listeners = new Map();
  let next = 1;
  window.__pelmoEmitted = [];
  window.__JUCE__ = {
    initialisationData: initialState === null ? {} : { pelmoInitialState: [initialState] },
    backend: {
      addEventListener(name, fn) {
        const token = next++;
        listeners.set(token, { name, fn });
        return token;
      },
      removeEventListener(token) { listeners.delete(token); },
      emitEvent(name, payload) { window.__pelmoEmitted.push({ name, payload: JSON.parse(JSON.stringify(payload)) }); },
    },
  };
  window.__pelmoDeliver = (name, payload) => {
    for (const { name: wanted, fn } of Array.from(listeners.values())) if (wanted === name) fn(payload);
  };
}
