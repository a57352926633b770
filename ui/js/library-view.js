// The library screens: folders with breadcrumbs, all audio (as songs,
// albums or artists), all videos, the library-wide search and the first-run
// screen.
import { el, icon, setIcon, setText, clear } from './dom.js';
import { t } from './i18n.js';
import { formatSize, formatDate, formatTime, collator } from './format.js';
import { titleOf, artistOf, albumOf, durationOf, artOf, thumbnailUrl, baseName, dirName, fold } from './library.js';
import { metadata } from './meta.js';
import { VirtualList } from './virtual-list.js';

// Matches --row in the styles.
export const ROW_HEIGHT = 64;

// Lists are shown in natural order of what people see (the tag title, else
// the file name); the sorted copy is kept per source list. The native side
// sends lists already in title order, which is often this order too: a
// check of neighbours then spares the sort.
const sortedCache = new WeakMap();
// Each title of the last list found in order, with the title that followed
// it. Whether two titles are in order depends on them and the collator only,
// so the next list (a rescan of a library that changed a little) passes the
// check with lookups where it has the same neighbours, instead of collating.
let inOrder = { coll: null, next: new Map() };
export function naturalOrder(entries) {
  const coll = collator();
  const hit = sortedCache.get(entries);
  if (hit && hit.coll === coll && hit.meta === metadata.version) return hit.list;
  const compare = coll.compare; // a bound function, fetched once
  const keys = entries.map(titleOf);
  const known = inOrder.coll === coll ? inOrder.next : null;
  const next = new Map();
  let sorted = true;
  for (let i = 1; i < keys.length && sorted; i++) {
    const a = keys[i - 1];
    const b = keys[i];
    sorted = (known !== null && known.get(a) === b) || compare(a, b) <= 0;
    next.set(a, b);
  }
  if (sorted && keys.length > 1) inOrder = { coll, next };
  let list = entries;
  if (!sorted) {
    const order = keys.map((_, i) => i);
    order.sort((a, b) => compare(keys[a], keys[b]) || a - b);
    list = order.map((i) => entries[i]);
  }
  sortedCache.set(entries, { coll, meta: metadata.version, list });
  return list;
}

export function sortDirs(dirs) {
  const coll = collator();
  return [...dirs].sort((a, b) => coll.compare(a.name, b.name));
}

function byName(list) {
  const coll = collator();
  return [...list].sort((a, b) => coll.compare(a.name, b.name));
}

// Audio shows as songs, albums or artists.
const AUDIO_MODES = ['songs', 'albums', 'artists'];

export class LibraryView {
  constructor({ library, onPlay, onPlayEntry, onOpenVideo, onImport }) {
    this.library = library;
    this.onPlay = onPlay; // (entries, index)
    this.onPlayEntry = onPlayEntry; // (entry): with its folder as the queue
    this.onOpenVideo = onOpenVideo; // (entry)
    this.onImport = onImport;
    this.view = 'folders';
    this.folder = ''; // '' is the library's root
    this.audioMode = 'songs';
    this.detail = null; // { type: 'album' | 'artist', key } inside the audio view
    this.query = '';
    this.items = [];
    this.playable = [];
    this.currentPath = '';
    this.scrollByPlace = new Map(); // where each folder or list was left, for the way back

    this.$ = (id) => document.getElementById(id);
    this.scroller = this.$('scroller');
    this.listEl = this.$('list');
    this.search = this.$('search');
    this.list = new VirtualList({
      scroller: this.scroller,
      host: this.listEl,
      rowHeight: ROW_HEIGHT,
      create: () => this.createRow(),
      render: (row, item) => this.renderRow(row, item),
    });

    this.listEl.addEventListener('click', (event) => {
      const row = event.target.closest('.row-item');
      if (row && !row.hidden) this.activate(row.kovaIndex);
    });
    this.listEl.addEventListener('keydown', (event) => this.onListKey(event));
    let typing = 0;
    this.search.addEventListener('input', () => {
      // One search per frame, however fast the typing.
      cancelAnimationFrame(typing);
      typing = requestAnimationFrame(() => {
        this.query = this.search.value;
        this.render({ keepScroll: false });
      });
    });
    // Escape empties the box; in an empty box it leaves it, so that keys are
    // shortcuts again (Space plays instead of typing).
    this.search.addEventListener('keydown', (event) => {
      if (event.key !== 'Escape') return;
      if (this.search.value) {
        this.search.value = '';
        this.query = '';
        this.render({ keepScroll: false });
      } else {
        this.scroller.focus({ preventScroll: true });
      }
      event.stopPropagation();
    });
    this.$('play-all').addEventListener('click', () => {
      const list = this.takePlayable();
      if (list.length) this.onPlay(list, 0);
    });
    for (const id of ['import-top', 'import-empty', 'import-side']) this.$(id).addEventListener('click', () => this.onImport());
    for (const button of document.querySelectorAll('#audio-modes [data-mode]')) {
      button.addEventListener('click', () => this.setAudioMode(button.dataset.mode));
    }
  }

  // Where the list is: the view, and inside it the folder, mode or album.
  place() {
    if (this.view === 'folders') return `folders:${this.folder}`;
    if (this.view === 'audio') return `audio:${this.audioMode}:${this.detail ? `${this.detail.type}:${this.detail.key}` : ''}`;
    return this.view;
  }

  // Moves to another place, keeping where the old one was scrolled to.
  go(change) {
    this.scrollByPlace.set(this.place(), this.scroller.scrollTop);
    change();
    this.render({ keepScroll: true });
    this.scroller.scrollTop = this.scrollByPlace.get(this.place()) || 0;
    this.list.update();
  }

  setView(view) {
    if (this.view === view) {
      this.render({ keepScroll: true });
      return;
    }
    this.go(() => {
      this.view = view;
    });
  }

  openFolder(path) {
    this.go(() => {
      this.folder = path === this.library.root ? '' : path;
    });
  }

  setAudioMode(mode) {
    if (!AUDIO_MODES.includes(mode)) return;
    this.go(() => {
      this.audioMode = mode;
      this.detail = null;
    });
  }

  openDetail(type, key) {
    this.go(() => {
      this.detail = { type, key };
    });
  }

  // One step up: the parent folder, or from an album back to its list.
  // False when already at the top.
  up() {
    if (this.view === 'folders' && this.folder) {
      const parent = dirName(this.folder);
      this.openFolder(parent === this.library.root || !parent.startsWith(this.library.root) ? '' : parent);
      return true;
    }
    if (this.view === 'audio' && this.detail) {
      this.go(() => {
        this.detail = null;
      });
      return true;
    }
    return false;
  }

  setCurrent(path) {
    if (this.currentPath === path) return;
    this.currentPath = path;
    this.list.refresh();
  }

  // The rows of the current screen, and the audio that "Play all" plays.
  collect() {
    const q = fold(this.query.trim());
    if (q) return this.searchResults(q);
    const files = (list) => list.map((entry) => ({ type: 'file', entry }));
    if (this.view === 'folders') {
      let listing = this.library.folderListing(this.folder);
      if (!listing && this.folder) {
        this.folder = '';
        listing = this.library.folderListing('');
      }
      const dirs = listing ? sortDirs(listing.dirs) : [];
      const own = listing ? naturalOrder(listing.files) : [];
      return {
        items: [...dirs.map((dir) => ({ type: 'dir', dir })), ...files(own)],
        counts: { dirs: dirs.length, files: own.length },
        // Before the first scan only the folder's own files are known.
        playable: () => {
          const all = this.library.audioUnder(this.folder, naturalOrder, sortDirs);
          return all.length ? all : own.filter((e) => e.kind === 'audio');
        },
        hasAudio: this.library.audioCountUnder(this.folder) > 0 || own.some((e) => e.kind === 'audio'),
      };
    }
    if (this.view === 'audio' && this.detail?.type === 'album') {
      const album = this.library.album(this.detail.key);
      const tracks = album ? album.tracks : [];
      return { items: files(tracks), counts: { files: tracks.length }, playable: () => tracks, hasAudio: tracks.length > 0, album };
    }
    if (this.view === 'audio' && this.detail?.type === 'artist') {
      const artist = this.library.artist(this.detail.key);
      const tracks = artist ? this.artistTracks(artist) : [];
      const items = [];
      let album = null;
      for (const entry of tracks) {
        const name = albumOf(entry);
        if (name !== album) {
          album = name;
          if (name) items.push({ type: 'group', group: { kind: 'album', name, key: this.albumKeyOf(entry) } });
        }
        items.push({ type: 'file', entry });
      }
      return { items, counts: { files: tracks.length }, playable: () => tracks, hasAudio: tracks.length > 0, artist };
    }
    if (this.view === 'audio' && this.audioMode === 'albums') {
      const albums = this.sortedAlbums();
      return { items: albums.map((album) => ({ type: 'album', album })), counts: { albums: albums.length } };
    }
    if (this.view === 'audio' && this.audioMode === 'artists') {
      const artists = byName(this.library.artists());
      return { items: artists.map((artist) => ({ type: 'artist', artist })), counts: { artists: artists.length } };
    }
    const list = naturalOrder(this.library.ofKind(this.view));
    return { items: files(list), counts: { files: list.length }, playable: () => list.filter((e) => e.kind === 'audio'), hasAudio: this.view === 'audio' && list.length > 0 };
  }

  sortedAlbums() {
    const coll = collator();
    return [...this.library.albums()].sort((a, b) => coll.compare(a.name, b.name) || coll.compare(a.artist, b.artist));
  }

  albumKeyOf(entry) {
    return this.library.albums().find((a) => a.tracks.includes(entry))?.key || '';
  }

  // An artist's tracks album by album (oldest first), each album in its
  // own order; tracks without an album last.
  artistTracks(artist) {
    const coll = collator();
    const albums = this.library.albums();
    const albumOfEntry = new Map();
    for (const album of albums) for (const entry of album.tracks) albumOfEntry.set(entry, album);
    const keyed = artist.tracks.map((entry) => ({ entry, album: albumOfEntry.get(entry) || null }));
    keyed.sort((a, b) => {
      if (!a.album || !b.album) return (a.album ? 0 : 1) - (b.album ? 0 : 1) || coll.compare(titleOf(a.entry), titleOf(b.entry));
      if (a.album !== b.album) return (a.album.year || 9999) - (b.album.year || 9999) || coll.compare(a.album.name, b.album.name);
      return a.album.tracks.indexOf(a.entry) - b.album.tracks.indexOf(b.entry);
    });
    return keyed.map((k) => k.entry);
  }

  // The whole library, or all of one kind, grouped by the folder each hit
  // lies in (folders in path order, hits in natural order).
  searchResults(q) {
    const library = this.library;
    if (this.view === 'audio' && !this.detail && this.audioMode === 'albums') {
      const albums = this.sortedAlbums().filter((a) => fold(`${a.name}\n${a.artist}`).includes(q));
      return { items: albums.map((album) => ({ type: 'album', album })), counts: { matches: albums.length }, scope: 'albums' };
    }
    if (this.view === 'audio' && !this.detail && this.audioMode === 'artists') {
      const artists = byName(library.artists()).filter((a) => fold(a.name).includes(q));
      return { items: artists.map((artist) => ({ type: 'artist', artist })), counts: { matches: artists.length }, scope: 'artists' };
    }
    const scope = this.view === 'folders' ? 'library' : this.view;
    const pool = scope === 'library' ? library.entries() : library.ofKind(this.view);
    const hits = naturalOrder(pool).filter((entry) => library.haystack(entry).includes(q));
    const byFolder = new Map();
    for (const entry of hits) {
      const dir = dirName(entry.path);
      if (!byFolder.has(dir)) byFolder.set(dir, []);
      byFolder.get(dir).push(entry);
    }
    // Folders whose own name matches come first, as folders to open.
    const dirs = scope === 'library' ? sortDirs([...library.tree().keys()].filter((d) => d !== library.root && fold(baseName(d)).includes(q)).map((d) => ({ name: baseName(d), path: d }))) : [];
    const coll = collator();
    const folders = [...byFolder.keys()].sort((a, b) => coll.compare(a, b));
    const items = dirs.map((dir) => ({ type: 'dir', dir }));
    for (const folder of folders) {
      items.push({ type: 'group', group: { kind: 'folder', path: folder, name: this.folderLabel(folder) } });
      for (const entry of byFolder.get(folder)) items.push({ type: 'file', entry });
    }
    return { items, counts: { matches: hits.length + dirs.length }, scope, playable: () => hits.filter((e) => e.kind === 'audio'), hasAudio: hits.some((e) => e.kind === 'audio') };
  }

  // A folder as a path below the library: "Music › Ballads".
  folderLabel(path) {
    const root = this.library.root;
    if (!root || path === root) return t('crumbs.root');
    if (!path.startsWith(`${root}/`)) return baseName(path);
    return path.slice(root.length + 1).split('/').join(' › ');
  }

  // Keeps the first row in view where it was when the rows change under it
  // (a rescan, new tags): its key is looked for among the new rows.
  anchor() {
    const top = this.scroller.scrollTop - this.listEl.offsetTop;
    if (top <= 0 || !this.items.length) return null;
    const index = Math.min(this.items.length - 1, Math.floor(top / ROW_HEIGHT));
    return { key: itemKey(this.items[index]), offset: top - index * ROW_HEIGHT };
  }

  restoreAnchor(anchor) {
    if (!anchor) return;
    const index = this.items.findIndex((item) => itemKey(item) === anchor.key);
    if (index >= 0) this.scroller.scrollTop = this.listEl.offsetTop + index * ROW_HEIGHT + anchor.offset;
  }

  // keepScroll: true keeps the scroll position, 'anchor' keeps the first
  // row in view, false goes to the top.
  render({ keepScroll } = { keepScroll: true }) {
    const anchor = keepScroll === 'anchor' ? this.anchor() : null;
    const result = this.collect();
    this.items = result.items;
    this.playableOf = result.playable || null;
    if (!keepScroll) this.scroller.scrollTop = 0;

    this.renderTitle(result);
    this.renderCrumbs();
    this.renderModes();

    const searching = this.query.trim() !== '';
    setText(this.$('list-count'), this.countText(result, searching));
    // Play all takes what it plays when tapped: the list may be long.
    this.playable = [];
    const playAll = this.$('play-all');
    playAll.hidden = !result.hasAudio;
    this.$('list-head').hidden = this.items.length === 0;

    this.renderEmpty(searching, result);
    this.list.setItems(this.items);
    this.restoreAnchor(anchor);
  }

  renderTitle(result) {
    let title;
    if (this.view === 'folders' && this.folder) title = baseName(this.folder);
    else if (result.album) title = result.album.name;
    else if (result.artist) title = result.artist.name;
    else title = t(`title.${this.view}`);
    setText(this.$('view-title'), title);
  }

  countText(result, searching) {
    const c = result.counts;
    if (searching) return t(`search.in.${result.scope || 'library'}`, { n: c.matches });
    if (c.albums !== undefined) return t('list.albums', { n: c.albums });
    if (c.artists !== undefined) return t('list.artists', { n: c.artists });
    if (result.album) {
      const parts = [result.album.artist, result.album.year ? String(result.album.year) : '', t('list.tracks', { n: c.files })];
      const total = result.album.tracks.reduce((sum, e) => sum + durationOf(e), 0);
      if (total > 0) parts.push(formatTime(total));
      return parts.filter(Boolean).join(' · ');
    }
    if (result.artist) return `${t('list.albums', { n: result.artist.albums.size })} · ${t('list.tracks', { n: c.files })}`;
    if (c.dirs) return c.files ? `${t('list.folders', { n: c.dirs })} · ${t('list.files', { n: c.files })}` : t('list.folders', { n: c.dirs });
    return t('list.files', { n: c.files });
  }

  renderModes() {
    const modes = this.$('audio-modes');
    modes.hidden = this.view !== 'audio' || !!this.detail;
    for (const button of modes.querySelectorAll('[data-mode]')) button.setAttribute('aria-pressed', String(button.dataset.mode === this.audioMode));
  }

  renderEmpty(searching, result) {
    const empty = this.$('empty');
    const show = this.items.length === 0;
    empty.hidden = !show;
    if (!show) return;
    let key;
    if (searching) key = `search.${result.scope || 'library'}`;
    else if (this.library.isEmpty()) key = 'first';
    else if (this.view === 'folders') key = 'folder';
    else if (this.view === 'audio' && this.audioMode !== 'songs' && !this.detail) key = metadata.progress ? 'indexing' : this.audioMode;
    else key = this.view;
    empty.dataset.kind = key;
    const progress = metadata.progress || { done: 0, total: 0 };
    setText(this.$('empty-title'), t(`empty.${key}Title`));
    setText(this.$('empty-text'), t(`empty.${key}Text`, { q: this.query.trim(), done: progress.done, total: progress.total }));
    this.$('import-empty').hidden = searching || !['first', 'folder', 'audio', 'video'].includes(key);
  }

  renderCrumbs() {
    const crumbs = this.$('crumbs');
    clear(crumbs);
    const trail = this.trail();
    // At the top of a view the title says it all.
    crumbs.hidden = trail.length < 2;
    if (crumbs.hidden) return;
    const list = el('ol', { class: 'crumb-list' });
    trail.forEach((crumb, i) => {
      const last = i === trail.length - 1;
      const item = el('li', { class: 'crumb' });
      if (i > 0) item.append(el('span', { class: 'crumb-sep', 'aria-hidden': 'true' }, icon('chevron')));
      const button = el('button', { class: 'crumb-button name', type: 'button', 'aria-current': last ? 'page' : null }, crumb.name);
      if (i === 0) button.prepend(icon(crumb.icon || 'home'));
      if (crumb.disabled) button.disabled = true;
      button.addEventListener('click', () => {
        if (!last) crumb.go();
      });
      item.append(button);
      list.append(item);
    });
    crumbs.append(list);
    requestAnimationFrame(() => {
      crumbs.scrollLeft = document.documentElement.dir === 'rtl' ? -crumbs.scrollWidth : crumbs.scrollWidth;
    });
  }

  trail() {
    if (this.view === 'audio' && this.detail) {
      const mode = this.detail.type === 'album' ? 'albums' : 'artists';
      const name = this.detail.type === 'album' ? this.library.album(this.detail.key)?.name : this.library.artist(this.detail.key)?.name;
      return [
        { name: t(`mode.${mode}`), icon: mode === 'albums' ? 'disc' : 'person', go: () => this.setAudioMode(mode) },
        { name: name || '' },
      ];
    }
    if (this.view !== 'folders' || !this.folder) return [];
    const root = this.library.root;
    const trail = [{ name: t('crumbs.root'), go: () => this.openFolder('') }];
    if (root && this.folder.startsWith(`${root}/`)) {
      let path = root;
      for (const part of this.folder.slice(root.length + 1).split('/')) {
        path = `${path}/${part}`;
        const target = path;
        trail.push({ name: part, go: () => this.openFolder(target), disabled: !this.library.hasListing(target) });
      }
    } else {
      trail.push({ name: baseName(this.folder) });
    }
    return trail;
  }

  createRow() {
    const tile = el('span', { class: 'tile icon-slot', 'aria-hidden': 'true' });
    const thumb = el('img', { class: 'thumb', alt: '', loading: 'lazy', decoding: 'async', draggable: 'false' });
    thumb.addEventListener('load', () => thumb.parentElement?.classList.add('has-thumb'));
    thumb.addEventListener('error', () => thumb.parentElement?.classList.remove('has-thumb'));
    const title = el('span', { class: 'row-title name' });
    const meta = el('span', { class: 'row-meta' });
    const trail = el('span', { class: 'row-trail icon-slot', 'aria-hidden': 'true' });
    const button = el('button', { class: 'row', type: 'button' }, el('span', { class: 'lead' }, tile), el('span', { class: 'row-body' }, title, meta), trail);
    const row = el('li', { class: 'row-item' }, button);
    row.parts = { button, tile, thumb, title, meta, trail, lead: button.firstChild };
    return row;
  }

  renderRow(row, item) {
    const p = row.parts;
    row.classList.remove('playing');
    p.button.removeAttribute('aria-current');
    p.lead.style.removeProperty('--hue');
    switch (item.type) {
      case 'dir':
        return this.renderDirRow(row, item.dir);
      case 'group':
        return this.renderGroupRow(row, item.group);
      case 'album':
        return this.renderAlbumRow(row, item.album);
      case 'artist':
        return this.renderArtistRow(row, item.artist);
      default:
        return this.renderFileRow(row, item.entry);
    }
  }

  plainRow(row, { type, iconName, title, meta, trail, label, image, imageClass }) {
    const p = row.parts;
    row.dataset.type = type;
    setIcon(p.tile, iconName);
    setText(p.title, title);
    setText(p.meta, meta || '');
    p.meta.hidden = !meta;
    setIcon(p.trail, trail || '');
    if (label) p.button.setAttribute('aria-label', label);
    else p.button.removeAttribute('aria-label');
    this.setImage(p, image || '', imageClass || '');
  }

  renderDirRow(row, dir) {
    this.plainRow(row, { type: 'dir', iconName: 'folder', title: dir.name, trail: 'chevron', label: t('row.openFolder', { name: dir.name }), image: this.library.folderArt(dir.path), imageClass: 'cover' });
  }

  renderGroupRow(row, group) {
    const album = group.kind === 'album';
    this.plainRow(row, {
      type: 'group',
      iconName: album ? 'disc' : 'folder',
      title: group.name,
      trail: 'chevron',
      label: t(album ? 'row.openAlbum' : 'row.openFolder', { name: group.name }),
    });
  }

  renderAlbumRow(row, album) {
    const meta = [album.artist || t('album.various'), album.year ? String(album.year) : '', t('list.tracks', { n: album.tracks.length })].filter(Boolean);
    this.plainRow(row, { type: 'album', iconName: 'disc', title: album.name, meta: isolateParts(meta), trail: 'chevron', image: album.art, imageClass: 'cover' });
  }

  renderArtistRow(row, artist) {
    const meta = [t('list.albums', { n: artist.albums.size }), t('list.tracks', { n: artist.tracks.length })];
    this.plainRow(row, { type: 'artist', iconName: 'person', title: artist.name, meta: isolateParts(meta), trail: 'chevron' });
  }

  renderFileRow(row, entry) {
    const p = row.parts;
    row.dataset.type = entry.kind;
    setIcon(p.tile, entry.kind === 'video' ? 'film' : 'music');
    setText(p.title, titleOf(entry));
    p.button.removeAttribute('aria-label');
    setText(p.meta, isolateParts(this.fileMeta(entry)));
    p.meta.hidden = false;
    const playing = entry.path === this.currentPath;
    row.classList.toggle('playing', playing);
    if (playing) p.button.setAttribute('aria-current', 'true');
    setIcon(p.trail, playing ? 'eq' : '');
    if (entry.kind === 'video') this.setImage(p, thumbnailUrl(entry), 'video');
    else this.setImage(p, artOf(entry), 'cover');
  }

  // Artist and length when the tags tell them; otherwise size and date.
  // The folder is named wherever the list is not the folder itself.
  fileMeta(entry) {
    const artist = artistOf(entry);
    const dur = durationOf(entry);
    const inFolder = this.view === 'folders' && !this.query.trim();
    const folder = inFolder ? '' : entry.folder;
    if (artist || dur) return [artist, dur ? formatTime(dur) : formatSize(entry.size), folder];
    return [folder, formatSize(entry.size), formatDate(entry.date)];
  }

  setImage(parts, url, kind) {
    const { thumb, lead } = parts;
    lead.classList.toggle('video', kind === 'video');
    if (!url) {
      if (thumb.isConnected) thumb.remove();
      lead.classList.remove('has-thumb');
      return;
    }
    if (thumb.getAttribute('src') !== url) {
      lead.classList.remove('has-thumb');
      thumb.src = url;
    }
    if (!thumb.isConnected) lead.append(thumb);
    // A recycled row given back the picture it already holds gets no new
    // load event: the picture it holds says whether it shows.
    if (thumb.complete && thumb.naturalWidth > 0) lead.classList.add('has-thumb');
  }

  activate(index) {
    const item = this.items[index];
    if (!item) return;
    switch (item.type) {
      case 'dir':
        if (this.query.trim()) this.leaveSearch(() => this.openFolder(item.dir.path));
        else this.openFolder(item.dir.path);
        return;
      case 'group':
        if (item.group.kind === 'album') this.openDetail('album', item.group.key);
        else this.leaveSearch(() => this.openFolder(item.group.path));
        return;
      case 'album':
        this.openDetail('album', item.album.key);
        return;
      case 'artist':
        this.openDetail('artist', item.artist.key);
        return;
      default:
    }
    const entry = item.entry;
    if (entry.kind === 'video') this.onOpenVideo(entry);
    else if (this.detail || this.query.trim()) {
      // An album, an artist or search hits play as the list shows them.
      const list = this.playableOf ? this.playableOf() : [entry];
      const at = list.indexOf(entry);
      if (at >= 0) this.onPlay(list, at);
      else this.onPlayEntry(entry);
    } else this.onPlayEntry(entry);
  }

  leaveSearch(then) {
    this.search.value = '';
    this.query = '';
    if (this.view !== 'folders') this.view = 'folders';
    this.showLibrary?.();
    then();
  }

  onListKey(event) {
    if (event.key !== 'ArrowDown' && event.key !== 'ArrowUp') return;
    const row = event.target.closest('.row-item');
    if (!row) return;
    const next = row.kovaIndex + (event.key === 'ArrowDown' ? 1 : -1);
    if (next < 0 || next >= this.items.length) return;
    event.preventDefault();
    this.list.scrollToIndex(next);
    this.list.rowAt(next)?.parts.button.focus();
  }

  focusSearch() {
    this.search.focus();
    this.search.select();
  }

  // "Play all" works out its list only when tapped.
  takePlayable() {
    this.playable = this.playableOf ? this.playableOf() : [];
    return this.playable;
  }
}

// Each part is isolated so that names and numbers of either direction keep
// their order.
function isolateParts(parts) {
  return parts
    .filter((s) => typeof s === 'string' && s !== '')
    .map((part) => `\u2068${part}\u2069`)
    .join(' · ');
}

function itemKey(item) {
  switch (item.type) {
    case 'dir':
      return `d:${item.dir.path}`;
    case 'group':
      return `g:${item.group.path || item.group.key}`;
    case 'album':
      return `a:${item.album.key}`;
    case 'artist':
      return `r:${item.artist.key}`;
    default:
      return `f:${item.entry.path}`;
  }
}
