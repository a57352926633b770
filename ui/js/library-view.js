// The library screens: folders with breadcrumbs, all audio, all videos, the
// search box and the first-run screen.
import { el, icon, setIcon, setText, clear } from './dom.js';
import { t } from './i18n.js';
import { formatSize, formatDate, collator } from './format.js';
import { titleOf, thumbnailUrl, baseName, fold } from './library.js';
import { VirtualList } from './virtual-list.js';

// Matches --row in kova.css.
export const ROW_HEIGHT = 64;

const folded = new WeakMap();
function foldedTitle(entry) {
  let f = folded.get(entry);
  if (f === undefined) {
    f = fold(titleOf(entry));
    folded.set(entry, f);
  }
  return f;
}

// Lists are shown in natural order; the sorted copy is kept per source list.
const sortedCache = new WeakMap();
export function naturalOrder(entries) {
  const coll = collator();
  let byCollator = sortedCache.get(entries);
  if (byCollator && byCollator.coll === coll) return byCollator.list;
  const keyed = entries.map((e, i) => ({ e, k: titleOf(e), i }));
  keyed.sort((a, b) => coll.compare(a.k, b.k) || a.i - b.i);
  const list = keyed.map((x) => x.e);
  sortedCache.set(entries, { coll, list });
  return list;
}

function sortDirs(dirs) {
  const coll = collator();
  return [...dirs].sort((a, b) => coll.compare(a.name, b.name));
}

export class LibraryView {
  constructor({ library, onPlay, onPlayEntry, onOpenVideo, onImport }) {
    this.library = library;
    this.onPlay = onPlay; // (entries, index)
    this.onPlayEntry = onPlayEntry; // (entry): with its folder as the queue
    this.onOpenVideo = onOpenVideo; // (entry)
    this.onImport = onImport;
    this.view = 'folders';
    this.folder = ''; // '' is the library's root
    this.query = '';
    this.items = [];
    this.currentPath = '';
    this.scrollByFolder = new Map(); // where each folder was left, for the way back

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
    this.search.addEventListener('input', () => {
      this.query = this.search.value;
      this.render({ keepScroll: false });
    });
    this.search.addEventListener('keydown', (event) => {
      if (event.key === 'Escape' && this.search.value) {
        this.search.value = '';
        this.query = '';
        this.render({ keepScroll: false });
        event.stopPropagation();
      }
    });
    this.$('play-all').addEventListener('click', () => {
      const audio = this.items.filter((it) => it.type === 'file' && it.entry.kind === 'audio').map((it) => it.entry);
      if (audio.length) this.onPlay(audio, 0);
    });
    for (const id of ['import-top', 'import-empty', 'import-side']) this.$(id).addEventListener('click', () => this.onImport());
  }

  setView(view) {
    if (this.view !== view) {
      this.view = view;
      this.scroller.scrollTop = 0;
    }
    this.render({ keepScroll: true });
  }

  openFolder(path) {
    this.scrollByFolder.set(this.folder, this.scroller.scrollTop);
    this.folder = path === this.library.root ? '' : path;
    this.render({ keepScroll: true });
    this.scroller.scrollTop = this.scrollByFolder.get(this.folder) || 0;
    this.list.update();
  }

  setCurrent(path) {
    if (this.currentPath === path) return;
    this.currentPath = path;
    this.list.refresh();
  }

  // Builds the rows of the current screen from the library.
  collect() {
    const q = fold(this.query.trim());
    const match = q ? (text) => text.includes(q) : null;
    if (this.view === 'folders') {
      let listing = this.library.listing(this.folder);
      if (!listing && this.folder) {
        this.folder = '';
        listing = this.library.listing('');
      }
      let dirs = listing ? sortDirs(listing.dirs) : [];
      let files = listing ? naturalOrder(listing.files) : [];
      if (match) {
        dirs = dirs.filter((d) => match(fold(d.name)));
        files = files.filter((e) => match(foldedTitle(e)));
      }
      return { dirs, files };
    }
    let files = naturalOrder(this.library.ofKind(this.view));
    if (match) files = files.filter((e) => match(foldedTitle(e)));
    return { dirs: [], files };
  }

  render({ keepScroll } = { keepScroll: true }) {
    const { dirs, files } = this.collect();
    this.items = [...dirs.map((dir) => ({ type: 'dir', dir })), ...files.map((entry) => ({ type: 'file', entry }))];
    if (!keepScroll) this.scroller.scrollTop = 0;

    const inFolder = this.view === 'folders' && this.folder;
    setText(this.$('view-title'), inFolder ? baseName(this.folder) : t(`title.${this.view}`));
    this.renderCrumbs();

    const searching = this.query.trim() !== '';
    const count = this.$('list-count');
    if (searching) setText(count, t('list.matches', { n: this.items.length }));
    else if (this.view === 'folders' && dirs.length) setText(count, `${t('list.folders', { n: dirs.length })} · ${t('list.files', { n: files.length })}`);
    else setText(count, t('list.files', { n: files.length }));
    this.$('play-all').hidden = !files.some((e) => e.kind === 'audio');
    this.$('list-head').hidden = this.items.length === 0;

    this.renderEmpty(searching);
    this.list.setItems(this.items);
  }

  renderEmpty(searching) {
    const empty = this.$('empty');
    const show = this.items.length === 0;
    empty.hidden = !show;
    if (!show) return;
    let key;
    if (searching) key = 'search';
    else if (this.library.isEmpty()) key = 'first';
    else if (this.view === 'folders') key = 'folder';
    else key = this.view;
    empty.dataset.kind = key;
    setText(this.$('empty-title'), t(`empty.${key}Title`));
    setText(this.$('empty-text'), t(`empty.${key}Text`, { q: this.query.trim() }));
    this.$('import-empty').hidden = key === 'search' || key === 'folder';
  }

  renderCrumbs() {
    const crumbs = this.$('crumbs');
    clear(crumbs);
    // At the library's root the title says it all.
    crumbs.hidden = this.view !== 'folders' || !this.folder;
    if (crumbs.hidden) return;
    const root = this.library.root;
    const trail = [{ name: t('crumbs.root'), path: '' }];
    if (this.folder && root && this.folder.startsWith(`${root}/`)) {
      let path = root;
      for (const part of this.folder.slice(root.length + 1).split('/')) {
        path = `${path}/${part}`;
        trail.push({ name: part, path });
      }
    } else if (this.folder) {
      trail.push({ name: baseName(this.folder), path: this.folder });
    }
    const list = el('ol', { class: 'crumb-list' });
    trail.forEach((crumb, i) => {
      const last = i === trail.length - 1;
      const item = el('li', { class: 'crumb' });
      if (i > 0) item.append(el('span', { class: 'crumb-sep', 'aria-hidden': 'true' }, icon('chevron')));
      const button = el('button', { class: 'crumb-button name', type: 'button', 'aria-current': last ? 'page' : null }, crumb.name);
      if (i === 0) button.prepend(icon('home'));
      const reachable = crumb.path === '' || this.library.hasListing(crumb.path);
      if (!reachable) button.disabled = true;
      button.addEventListener('click', () => {
        if (!last) this.openFolder(crumb.path);
      });
      item.append(button);
      list.append(item);
    });
    crumbs.append(list);
    requestAnimationFrame(() => {
      crumbs.scrollLeft = document.documentElement.dir === 'rtl' ? -crumbs.scrollWidth : crumbs.scrollWidth;
    });
  }

  createRow() {
    const tile = el('span', { class: 'tile icon-slot', 'aria-hidden': 'true' });
    const thumb = el('img', { class: 'thumb', alt: '', loading: 'lazy', decoding: 'async', draggable: 'false' });
    thumb.addEventListener('load', () => thumb.parentElement.classList.add('has-thumb'));
    thumb.addEventListener('error', () => thumb.parentElement.classList.remove('has-thumb'));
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
    if (item.type === 'dir') {
      row.dataset.type = 'dir';
      setIcon(p.tile, 'folder');
      setText(p.title, item.dir.name);
      setText(p.meta, '');
      p.meta.hidden = true;
      setIcon(p.trail, 'chevron');
      p.button.setAttribute('aria-label', t('row.openFolder', { name: item.dir.name }));
      p.button.removeAttribute('aria-current');
      row.classList.remove('playing');
      this.setThumb(p, '');
      return;
    }
    const entry = item.entry;
    row.dataset.type = entry.kind;
    setIcon(p.tile, entry.kind === 'video' ? 'film' : 'music');
    const title = titleOf(entry);
    setText(p.title, title);
    p.button.removeAttribute('aria-label');
    const meta = [entry.folder, formatSize(entry.size), formatDate(entry.date)].filter((s) => typeof s === 'string' && s !== '');
    // Each part is isolated so that names and numbers of either direction
    // keep their order.
    setText(p.meta, meta.map((part) => `\u2068${part}\u2069`).join(' · '));
    p.meta.hidden = false;
    const playing = entry.path === this.currentPath;
    row.classList.toggle('playing', playing);
    if (playing) p.button.setAttribute('aria-current', 'true');
    else p.button.removeAttribute('aria-current');
    setIcon(p.trail, playing ? 'eq' : '');
    this.setThumb(p, entry.kind === 'video' ? thumbnailUrl(entry) : '');
  }

  setThumb(parts, url) {
    const { thumb, lead } = parts;
    if (!url) {
      if (thumb.isConnected) thumb.remove();
      lead.classList.remove('has-thumb', 'video');
      return;
    }
    lead.classList.add('video');
    if (thumb.getAttribute('src') !== url) {
      lead.classList.remove('has-thumb');
      thumb.src = url;
    }
    if (!thumb.isConnected) lead.append(thumb);
  }

  activate(index) {
    const item = this.items[index];
    if (!item) return;
    if (item.type === 'dir') {
      this.openFolder(item.dir.path);
      return;
    }
    const entry = item.entry;
    if (entry.kind === 'video') this.onOpenVideo(entry);
    else this.onPlayEntry(entry);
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
}
