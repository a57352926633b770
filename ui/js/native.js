// The page's door to the native side: reads come from the snapshot through
// window.KovaNative as JSON text, actions are posted. When the page runs
// without the native side (no KovaNative), every read gives its empty default
// and every action does nothing.

export function parseJson(text, fallback) {
  if (typeof text !== 'string' || text === '') return fallback;
  try {
    return JSON.parse(text);
  } catch {
    return fallback;
  }
}

function isObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

function read(name, fallback, ...args) {
  try {
    const api = window.KovaNative;
    if (api && typeof api[name] === 'function') {
      const text = api[name](...args);
      if (typeof text === 'string' && text !== '') return text;
    }
  } catch {
    // A broken reader counts as an empty one.
  }
  return fallback;
}

function call(name, ...args) {
  try {
    const api = window.KovaNative;
    if (api && typeof api[name] === 'function') api[name](...args);
  } catch {
    // Actions are fire and forget, like the channel underneath.
  }
}

// Commands that KovaNative does not name are posted on its channel
// directly, in the same {fn, args} form. Without the native side (no
// KovaNative) they go nowhere, like every other action.
function post(fn, args = []) {
  try {
    if (window.KovaNative) window.webkit.messageHandlers.kova.postMessage({ fn, args });
  } catch {
    // The channel may be missing; nothing to do then.
  }
}

export const native = {
  prefsText: () => read('prefsGet', '{}'),
  savePrefs: (text) => call('prefsSet', text),
  info: () => {
    const value = parseJson(read('info', '{}'), {});
    return isObject(value) ? value : {};
  },
  diag: () => {
    const value = parseJson(read('diag', '{}'), {});
    return isObject(value) ? value : {};
  },
  // Listing text of a folder; the documents folder when path is empty.
  browseText: (path) => read('browse', '{}', path || ''),

  scan: (deep) => call('scanAsync', !!deep),
  loadQueue: (entries, index) => call('loadQueue', JSON.stringify(entries), index),
  play: () => call('play'),
  pause: () => call('pause'),
  seek: (ms) => call('seek', Math.max(0, Math.round(ms))),
  setSpeed: (x) => call('setSpeed', x),
  setSleepTimer: (minutes) => call('setSleepTimer', minutes),
  haptic: () => call('haptic'),
  pickFolder: () => call('pickFolder'),
  openSettings: () => call('openSettings'),

  next: () => post('next'),
  previous: () => post('previous'),
  setRepeat: (mode) => post('setRepeat', [mode]),
  setShuffle: (on) => post('setShuffle', [!!on]),
  setVolume: (x) => post('setVolume', [x]),
  cancelImport: (id) => post('cancelImport', [id]),
  pickLibrary: () => post('pickLibrary'),
  quit: () => post('quit'),
};

// The native side replaces members of window.__KOVA (the browse map and the
// diagnostics after a rescan) by plain assignment. An accessor on the
// snapshot turns that assignment into a notification.
export function watchSnapshot(key, onChange) {
  const snapshot = window.__KOVA;
  if (!isObject(snapshot)) return false;
  const descriptor = Object.getOwnPropertyDescriptor(snapshot, key);
  if (descriptor && !descriptor.configurable) return false;
  let value = descriptor ? ('value' in descriptor ? descriptor.value : descriptor.get?.call(snapshot)) : undefined;
  Object.defineProperty(snapshot, key, {
    configurable: true,
    enumerable: true,
    get: () => value,
    set: (next) => {
      value = next;
      queueMicrotask(() => onChange(next));
    },
  });
  return true;
}
