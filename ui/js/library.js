// The library as the native side describes it: folder listings from the
// snapshot's browse map, the flat list of the last scan, and what the
// metadata index adds to each entry.
import { parseJson } from './native.js';
import { metadata } from './meta.js';
import { collator } from './format.js';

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

// The title from the file name, as the native side gives it.
export function fileTitle(entry) {
  const title = str(entry.title);
  return title !== '' ? title : baseName(entry.path);
}

// What people see: the tag title when the file has one, else the name.
export function titleOf(entry) {
  return metadata.get(entry).title || fileTitle(entry);
}

export function artistOf(entry) {
  return metadata.get(entry).artist || str(entry.artist);
}

export function albumOf(entry) {
  return metadata.get(entry).album || str(entry.album);
}

export function durationOf(entry) {
  const dur = metadata.get(entry).dur || entry.dur;
  return typeof dur === 'number' && dur > 0 ? dur : 0;
}

export function artOf(entry) {
  return metadata.get(entry).art || '';
}

// The entry as it goes into a queue: the same twelve keys, with what the
// index knows in place of the empty values, so that the desktop's media
// controls show the tags too.
export function queueEntry(entry) {
  const meta = metadata.get(entry);
  if (!meta.title && !meta.artist && !meta.album && !meta.dur) return entry;
  return { ...entry, title: meta.title || entry.title, artist: meta.artist || entry.artist, album: meta.album || entry.album, dur: meta.dur || entry.dur };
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

// A folder's listing from its text; null when the text holds none, as the
// "{}" of a folder the browse map does not hold.
function parseListing(text, path) {
  const raw = parseJson(text, null);
  if (!isObject(raw) || typeof raw.path !== 'string') return null;
  const dirs = Array.isArray(raw.dirs)
    ? raw.dirs.filter((d) => isObject(d) && typeof d.path === 'string' && d.path !== '').map((d) => ({ name: str(d.name) || baseName(d.path), path: d.path }))
    : [];
  const files = Array.isArray(raw.files) ? raw.files.filter(isEntry) : [];
  return { path: str(raw.path) || path, parent: str(raw.parent), dirs, files };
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

export class Library {
  constructor(source) {
    this.source = source; // { browseText(path) }
    this.cache = new Map(); // path -> { text, listing }
    this.scanList = null; // entries of the last scan, or null before the first
    this.scanVersion = 0;
    this.root = '';
    this.derived = new Map(); // name -> { scan, meta, value }: lists made from the scan
    this.reload();
  }

  // Called whenever the snapshot's browse map may have changed.
  reload() {
    const rootListing = this.listing('');
    this.root = rootListing?.path || this.root;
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

  // A folder's listing from the browse map, or, for a folder the map does
  // not hold (it keeps a few hundred), from the scan.
  folderListing(path) {
    const listing = this.listing(path);
    if (listing || !path) return listing;
    const node = this.tree().get(path);
    if (!node) return null;
    return { path, parent: dirName(path), dirs: [...node.dirs].map((d) => ({ name: baseName(d), path: d })), files: node.files };
  }

  hasListing(path) {
    return this.folderListing(path) !== null;
  }

  // Entries as scanEntries makes them.
  setScan(list) {
    this.scanList = list;
    this.scanVersion++;
  }

  // A value made from the scan (and the metadata), kept until either changes.
  memo(name, make, withMeta = false) {
    const hit = this.derived.get(name);
    const meta = withMeta ? metadata.version : 0;
    if (hit && hit.scan === this.scanVersion && hit.meta === meta) return hit.value;
    const value = make();
    this.derived.set(name, { scan: this.scanVersion, meta, value });
    return value;
  }

  entries() {
    return this.scanList || [];
  }

  ofKind(kind) {
    return this.memo(`kind:${kind}`, () => this.entries().filter((e) => e.kind === kind));
  }

  isEmpty() {
    const root = this.listing('');
    const listed = root && (root.dirs.length > 0 || root.files.length > 0);
    const scanned = this.scanList && this.scanList.length > 0;
    return !listed && !scanned;
  }

  // Every folder that holds media, below the root, with its subfolders and
  // files, from the scan.
  tree() {
    return this.memo('tree', () => {
      const nodes = new Map();
      const node = (path) => {
        let n = nodes.get(path);
        if (!n) {
          n = { dirs: new Set(), files: [], audio: 0 };
          nodes.set(path, n);
        }
        return n;
      };
      const root = this.root;
      for (const entry of this.entries()) {
        let dir = dirName(entry.path);
        const own = node(dir);
        own.files.push(entry);
        const audio = entry.kind === 'audio';
        if (audio) own.audio++;
        // Up to the root, each folder learns of its subfolder and counts the
        // audio below it.
        while (dir && dir !== root && dir !== '/') {
          const parent = dirName(dir);
          const up = node(parent);
          up.dirs.add(dir);
          if (audio) up.audio++;
          if (!root || !parent.startsWith(root)) break;
          dir = parent;
        }
      }
      return nodes;
    });
  }

  // How many audio files lie in a folder and below it.
  audioCountUnder(folder) {
    const path = folder || this.root;
    return this.tree().get(path)?.audio || 0;
  }

  // The audio files of a folder and all its subfolders, in the order the
  // folder view shows them: subfolders first (each in turn, by name), then
  // the folder's own files.
  audioUnder(folder, order, dirOrder) {
    const tree = this.tree();
    const out = [];
    const walk = (path) => {
      const n = tree.get(path);
      if (!n || !n.audio) return;
      for (const dir of dirOrder([...n.dirs].map((d) => ({ name: baseName(d), path: d })))) walk(dir.path);
      for (const entry of order(n.files)) if (entry.kind === 'audio') out.push(entry);
    };
    walk(folder || this.root);
    return out;
  }

  // The files of an entry's own folder with the entry's kind: what plays
  // when the entry is tapped.
  folderQueue(entry, order) {
    const folder = dirName(entry.path);
    const listing = this.folderListing(folder === this.root ? '' : folder);
    let files = listing ? listing.files : this.entries().filter((e) => dirName(e.path) === folder);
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
    const inScan = this.entries().find((e) => e.url === url);
    if (inScan) return inScan;
    return this.listing('')?.files.find((e) => e.url === url) || null;
  }

  findByPath(path) {
    return this.memo('byPath', () => new Map(this.entries().map((e) => [e.path, e]))).get(path) || null;
  }

  // Albums from the tags: an album is its name with its album artist, or,
  // without one, with its folder (so a compilation stays whole and two
  // "Greatest Hits" of different folders stay apart).
  albums() {
    return this.memo(
      'albums',
      () => {
        const byKey = new Map();
        for (const entry of this.ofKind('audio')) {
          const meta = metadata.get(entry);
          if (!meta.album) continue;
          const key = `${fold(meta.album)}\u0000${meta.albumArtist ? fold(meta.albumArtist) : dirName(entry.path)}`;
          let album = byKey.get(key);
          if (!album) {
            album = { key, name: meta.album, albumArtist: meta.albumArtist || '', artists: new Set(), year: 0, art: '', tracks: [] };
            byKey.set(key, album);
          }
          album.tracks.push(entry);
          if (meta.artist) album.artists.add(meta.artist);
          if (meta.year && (!album.year || meta.year < album.year)) album.year = meta.year;
          if (!album.art && meta.art) album.art = meta.art;
        }
        for (const album of byKey.values()) {
          album.artist = album.albumArtist || (album.artists.size === 1 ? [...album.artists][0] : '');
          album.tracks.sort(trackOrder);
        }
        return [...byKey.values()];
      },
      true,
    );
  }

  album(key) {
    return this.albums().find((a) => a.key === key) || null;
  }

  // Artists of the tracks, each with its tracks.
  artists() {
    return this.memo(
      'artists',
      () => {
        const byKey = new Map();
        for (const entry of this.ofKind('audio')) {
          const name = metadata.get(entry).artist;
          if (!name) continue;
          const key = fold(name);
          let artist = byKey.get(key);
          if (!artist) {
            artist = { key, name, tracks: [], albums: new Set() };
            byKey.set(key, artist);
          }
          artist.tracks.push(entry);
          const album = metadata.get(entry).album;
          if (album) artist.albums.add(fold(album));
        }
        return [...byKey.values()];
      },
      true,
    );
  }

  artist(key) {
    return this.artists().find((a) => a.key === key) || null;
  }

  // The cover of a folder that holds one album (all its own audio files
  // carry the same album), for its row in the folder list.
  folderArt(path) {
    const arts = this.memo(
      'folderArt',
      () => {
        const map = new Map();
        for (const [dir, n] of this.tree()) {
          let album = null;
          let art = '';
          let one = n.audio > 0;
          for (const entry of n.files) {
            if (entry.kind !== 'audio') continue;
            const meta = metadata.get(entry);
            const key = meta.album ? fold(meta.album) : null;
            if (key === null || (album !== null && key !== album)) {
              one = false;
              break;
            }
            album = key;
            if (!art && meta.art) art = meta.art;
          }
          if (one && art) map.set(dir, art);
        }
        return map;
      },
      true,
    );
    return arts.get(path) || '';
  }

  // The text a search looks in for each entry: title (tag and file name),
  // artist and album, folded. Folders match by their own name, as folders.
  haystack(entry) {
    const texts = this.memo('haystack', () => new WeakMap(), true);
    let text = texts.get(entry);
    if (text === undefined) {
      const meta = metadata.get(entry);
      text = fold([titleOf(entry), fileTitle(entry), meta.artist, meta.album, meta.albumArtist].filter(Boolean).join('\n'));
      texts.set(entry, text);
    }
    return text;
  }
}

// Album order of tracks: disc, then track number, then title.
export function trackOrder(a, b) {
  const ma = metadata.get(a);
  const mb = metadata.get(b);
  return (ma.disc || 1) - (mb.disc || 1) || (ma.track || 1e6) - (mb.track || 1e6) || collator().compare(titleOf(a), titleOf(b));
}
