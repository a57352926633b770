// What the native index knows about each media file (tags, duration,
// cover), keyed by the entry's id. It arrives in batches after the library
// is listed; the entries themselves stay exactly as the native side sent
// them, and the page looks their metadata up here.

const TEXT_KEYS = ['title', 'artist', 'album', 'albumArtist', 'genre'];
const NUMBER_KEYS = ['track', 'disc', 'year', 'dur'];
const ART_URL = /^kova:\/\/a\/[0-9a-f]{8,128}$/;

// One item of a meta event, checked member by member: outside input.
export function cleanMeta(raw) {
  if (!raw || typeof raw !== 'object' || typeof raw.id !== 'string' || raw.id === '') return null;
  const meta = {};
  for (const key of TEXT_KEYS) {
    const value = raw[key];
    if (typeof value === 'string' && value.trim() !== '') meta[key] = value.trim();
  }
  for (const key of NUMBER_KEYS) {
    const value = raw[key];
    if (typeof value === 'number' && Number.isFinite(value) && value > 0) meta[key] = Math.round(value);
  }
  if (typeof raw.art === 'string' && ART_URL.test(raw.art)) meta.art = raw.art;
  return meta;
}

const NONE = Object.freeze({});

export class MetaStore {
  constructor() {
    this.byId = new Map();
    // Bumped on every change, so that derived lists (sort orders, albums,
    // search texts) know when to be made again.
    this.version = 0;
    this.progress = null; // { done, total } of the running index, or null
  }

  get(entry) {
    return (entry && this.byId.get(entry.id)) || NONE;
  }

  // Merges the items of one meta event; true when anything changed.
  merge(items) {
    if (!Array.isArray(items)) return false;
    let changed = false;
    for (const raw of items) {
      const meta = cleanMeta(raw);
      if (!meta) continue;
      this.byId.set(raw.id, meta);
      changed = true;
    }
    if (changed) this.version++;
    return changed;
  }

  setProgress(done, total) {
    const d = Number(done);
    const t = Number(total);
    if (!Number.isFinite(d) || !Number.isFinite(t) || t <= 0 || d >= t) this.progress = null;
    else this.progress = { done: Math.max(0, Math.trunc(d)), total: Math.trunc(t) };
  }
}

export const metadata = new MetaStore();
