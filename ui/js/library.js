// The library as the native side describes it: folder listings from the
// snapshot's browse map and the flat list of the last scan.
import { parseJson } from './native.js';

const MEDIA_PREFIX = 'kova://m/';

// The extensions the native library lists.
const MEDIA_EXTENSIONS = new Set(['mp3', 'm4a', 'aac', 'wav', 'ogg', 'oga', 'flac', 'opus', 'm4b', 'mp4', 'm4v', 'mov', 'mkv', 'webm', 'avi', 'ts', '3gp']);

export function isMediaExtension(ext) {
  return MEDIA_EXTENSIONS.has(String(ext).toLowerCase());
}

function isObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

function str(value) {
  return typeof value === 'string' ? value : '';
}

export function baseName(path) {
  const trimmed = str(path).replace(/\/+$/, '');
  return trimmed.slice(trimmed.lastIndexOf('/') + 1);
}

export function dirName(path) {
  const p = str(path);
  const cut = p.lastIndexOf('/');
  return cut <= 0 ? (cut === 0 ? '/' : '') : p.slice(0, cut);
}

// Entries are kept exactly as sent (they go back to the native side in
// queues); only entries that can be shown and played are taken.
export function isEntry(value) {
  return isObject(value) && typeof value.path === 'string' && value.path !== '' && (value.kind === 'audio' || value.kind === 'video');
}

export function titleOf(entry) {
  const title = str(entry.title);
  return title !== '' ? title : baseName(entry.path);
}

export function mediaUrl(entry) {
  const url = str(entry.url);
  return url.startsWith(MEDIA_PREFIX) ? url : '';
}

// Thumbnails are asked for by the same path code as the media URL.
export function thumbnailUrl(entry) {
  const url = mediaUrl(entry);
  return url ? `kova://t/${url.slice(MEDIA_PREFIX.length)}` : '';
}

// Path code of a media URL back to the path (for an opened file that is not
// in the lists yet).
export function pathFromMediaUrl(url) {
  if (typeof url !== 'string' || !url.startsWith(MEDIA_PREFIX)) return '';
  let code = url.slice(MEDIA_PREFIX.length).replace(/-/g, '+').replace(/_/g, '/');
  while (code.length % 4) code += '=';
  try {
    const bytes = Uint8Array.from(atob(code), (c) => c.charCodeAt(0));
    return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  } catch {
    return '';
  }
}

export function entryFromUrl(url, kind) {
  const path = pathFromMediaUrl(url);
  if (!path) return null;
  const name = baseName(path);
  const dot = name.lastIndexOf('.');
  return {
    id: `u${url.length}`,
    title: dot > 0 ? name.slice(0, dot) : name,
    path,
    folder: baseName(dirName(path)),
    kind,
    ext: dot > 0 ? name.slice(dot + 1).toLowerCase() : '',
    size: 0,
    date: 0,
    dur: 0,
    artist: '',
    album: '',
    url,
  };
}

function parseListing(text, path) {
  const raw = parseJson(text, null);
  if (!isObject(raw)) return null;
  const dirs = Array.isArray(raw.dirs)
    ? raw.dirs.filter((d) => isObject(d) && typeof d.path === 'string' && d.path !== '').map((d) => ({ name: str(d.name) || baseName(d.path), path: d.path }))
    : [];
  const files = Array.isArray(raw.files) ? raw.files.filter(isEntry) : [];
  return { path: str(raw.path) || path, parent: str(raw.parent), dirs, files };
}

export class Library {
  constructor(source) {
    this.source = source; // { browseText(path) }
    this.cache = new Map(); // path -> { text, listing }
    this.scanList = null; // entries of the last scan, or null before the first
    this.root = '';
    this.reload();
  }

  // Called whenever the snapshot's browse map may have changed.
  reload() {
    const rootListing = this.listing('');
    this.root = rootListing?.path || '';
  }

  listing(path) {
    const key = path || '';
    const text = this.source.browseText(key);
    const cached = this.cache.get(key);
    if (cached && cached.text === text) return cached.listing;
    const listing = parseListing(text, key);
    this.cache.set(key, { text, listing });
    return listing;
  }

  hasListing(path) {
    return this.listing(path) !== null;
  }

  setScan(list) {
    this.scanList = Array.isArray(list) ? list.filter(isEntry) : [];
  }

  ofKind(kind) {
    return (this.scanList || []).filter((e) => e.kind === kind);
  }

  isEmpty() {
    const root = this.listing('');
    const listed = root && (root.dirs.length > 0 || root.files.length > 0);
    const scanned = this.scanList && this.scanList.length > 0;
    return !listed && !scanned;
  }

  // The files of an entry's own folder with the entry's kind: what plays
  // when the entry is tapped.
  folderQueue(entry, order) {
    const folder = dirName(entry.path);
    const listing = this.listing(folder === this.root ? '' : folder);
    let files = listing ? listing.files : (this.scanList || []).filter((e) => dirName(e.path) === folder);
    files = files.filter((e) => e.kind === entry.kind);
    if (order) files = order(files);
    let index = files.findIndex((e) => e.path === entry.path);
    if (index < 0) {
      files = [entry];
      index = 0;
    }
    return { entries: files, index };
  }

  findByUrl(url) {
    const inScan = (this.scanList || []).find((e) => e.url === url);
    if (inScan) return inScan;
    return this.listing('')?.files.find((e) => e.url === url) || null;
  }
}

// Search folds case, accents and Arabic letter variants so that typing
// "cafe" finds "Café" and "احمد" finds "أحمد".
export function fold(text) {
  return String(text)
    .normalize('NFKD')
    .replace(/[\u0300-\u036f\u064b-\u065f\u0670\u0640]/g, '')
    .replace(/[\u0622\u0623\u0625]/g, '\u0627')
    .replace(/\u0649/g, '\u064a')
    .replace(/\u0629/g, '\u0647')
    .toLowerCase();
}
