// The page's own settings, kept by the native side as one JSON text.
import { parseJson } from './native.js';

const SPEEDS = { min: 0.25, max: 4 };
const MAX_POSITIONS = 200;

export function clampSpeed(x) {
  const n = Number(x);
  if (!Number.isFinite(n)) return 1;
  return Math.min(SPEEDS.max, Math.max(SPEEDS.min, Math.round(n * 100) / 100));
}

const DEFAULTS = {
  lang: '', // empty: follow the system language
  theme: 'system',
  speed: 1,
  rememberSpeed: true,
  resume: true,
  haptic: true,
  positions: {}, // file path -> last position in milliseconds
  queue: [], // paths of the last queue, to show the item the engine restores
  view: 'folders', // the view open when Kova was last used
};

export const VIEWS = ['folders', 'audio', 'video', 'settings'];

// Stored text is outside input: every field is checked and falls back to its
// default; fields of other versions are kept as they are.
function sanitize(raw) {
  const data = raw && typeof raw === 'object' && !Array.isArray(raw) ? { ...raw } : {};
  if (data.lang !== 'ar' && data.lang !== 'en') data.lang = DEFAULTS.lang;
  if (!['system', 'light', 'dark'].includes(data.theme)) data.theme = DEFAULTS.theme;
  data.speed = typeof data.speed === 'number' ? clampSpeed(data.speed) : DEFAULTS.speed;
  for (const flag of ['rememberSpeed', 'resume', 'haptic']) {
    if (typeof data[flag] !== 'boolean') data[flag] = DEFAULTS[flag];
  }
  const positions = {};
  if (data.positions && typeof data.positions === 'object' && !Array.isArray(data.positions)) {
    for (const [path, ms] of Object.entries(data.positions)) {
      if (typeof ms === 'number' && Number.isFinite(ms) && ms > 0) positions[path] = Math.round(ms);
    }
  }
  data.positions = positions;
  data.queue = Array.isArray(data.queue) ? data.queue.filter((p) => typeof p === 'string' && p !== '') : [];
  if (!VIEWS.includes(data.view)) data.view = DEFAULTS.view;
  return data;
}

export class Prefs {
  constructor(store) {
    this.store = store; // { load(): text, save(text) }
    this.data = sanitize(parseJson(store.load(), {}));
    this.listeners = new Set();
  }

  get(key) {
    return this.data[key];
  }

  set(key, value) {
    if (this.data[key] === value) return;
    this.data[key] = value;
    this.save();
    for (const listener of this.listeners) listener(key, value);
  }

  onChange(listener) {
    this.listeners.add(listener);
  }

  position(path) {
    return this.data.positions[path] || 0;
  }

  // Positions change every few seconds while playing; callers decide when to
  // write them out with save().
  setPosition(path, ms) {
    const positions = this.data.positions;
    delete positions[path];
    if (ms > 0) positions[path] = Math.round(ms);
    const paths = Object.keys(positions);
    for (let i = 0; i < paths.length - MAX_POSITIONS; i++) delete positions[paths[i]];
  }

  save() {
    this.store.save(JSON.stringify(this.data));
  }
}
