// Kova's page: puts the library, the player, the video view and the
// settings together and wires them to the native side.
import { hydrateIcons } from './dom.js';
import { native, parseJson, watchSnapshot } from './native.js';
import { t, setLanguage, resolveLanguage, translateTree } from './i18n.js';
import { Prefs } from './prefs.js';
import { metadata } from './meta.js';
import { scanEntries } from './scan.js';
import { Library, entryFromUrl, isMediaExtension, dirName, titleOf, queueEntry } from './library.js';
import { LibraryView, naturalOrder } from './library-view.js';
import { Player } from './player.js';
import { PlayerView, failureText } from './player-view.js';
import { VideoView } from './video-view.js';
import { SettingsView, desktopAbilities } from './settings-view.js';
import { ImportsView } from './imports-view.js';
import { ShortcutsView } from './shortcuts-view.js';
import { installKeys } from './keyboard.js';

performance.mark('kova:start');
const app = document.getElementById('app');
const prefs = new Prefs({ load: () => native.prefsText(), save: (text) => native.savePrefs(text) });

// "system" follows the desktop's light or dark preference, also when it
// changes while Kova runs.
const darkDesktop = window.matchMedia?.('(prefers-color-scheme: dark)');
function applyTheme(theme) {
  const resolved = theme === 'light' || theme === 'dark' ? theme : darkDesktop?.matches ? 'dark' : 'light';
  document.documentElement.dataset.theme = resolved;
}
darkDesktop?.addEventListener?.('change', () => applyTheme(prefs.get('theme')));

applyTheme(prefs.get('theme'));
setLanguage(resolveLanguage(prefs.get('lang')));
hydrateIcons(document.body);
translateTree(document.body);

const library = new Library({ browseText: (path) => native.browseText(path) });

// The library's entry for a path: null when the file is gone, undefined
// while the library is not known well enough to say.
function entryAt(path) {
  if (library.scanList) return library.findByPath(path);
  const dir = dirName(path);
  const listing = library.listing(dir === library.root ? '' : dir);
  if (!listing) return undefined;
  return listing.files.find((e) => e.path === path) || null;
}

const player = new Player({ native, prefs, entryAt });

let toastTimer = 0;
function toast(text, ms = 2600) {
  const node = document.getElementById('toast');
  node.textContent = text;
  node.hidden = false;
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => {
    node.hidden = true;
  }, ms);
}

let importPending = false;
let rescanPending = false;
function importFiles() {
  importPending = true;
  native.pickFolder();
}
function rescan() {
  rescanPending = true;
  toast(t('toast.rescanning'));
  native.scan(true);
}

// Queues carry what the tags say, so the desktop's controls show it too.
function playQueue(entries, index) {
  player.playQueue(entries.map(queueEntry), index);
}

const videoView = new VideoView({
  // Two sounds at once help nobody: a video pauses the audio.
  onOpen: () => {
    if (player.state.playing) player.pause();
  },
});
const playerView = new PlayerView({ player });
const shortcutsView = new ShortcutsView();
const importsView = new ImportsView({ native, toast });
const libraryView = new LibraryView({
  library,
  onPlay: (entries, index) => playQueue(entries, index),
  onPlayEntry: (entry) => {
    const { entries, index } = library.folderQueue(entry, naturalOrder);
    playQueue(entries, index);
  },
  onOpenVideo: (entry) => videoView.open(entry),
  onImport: importFiles,
});
const settingsView = new SettingsView({ prefs, native, onRescan: rescan, onImport: importFiles, onShortcuts: () => shortcutsView.open(), toast });

let view = 'folders';
function showView(next) {
  view = next;
  app.dataset.view = next;
  for (const tab of document.querySelectorAll('.nav-item')) {
    const selected = tab.dataset.view === next;
    tab.setAttribute('aria-selected', String(selected));
  }
  const settings = next === 'settings';
  document.getElementById('library').hidden = settings;
  document.getElementById('settings').hidden = !settings;
  if (settings) settingsView.render();
  else libraryView.setView(next);
  prefs.set('view', next);
}
libraryView.showLibrary = () => showView('folders');

for (const tab of document.querySelectorAll('.nav-item')) {
  tab.addEventListener('click', () => {
    if (tab.dataset.view === view && view === 'folders') libraryView.openFolder('');
    showView(tab.dataset.view);
  });
}

player.on((what) => {
  libraryView.setCurrent(player.current()?.path || '');
  if (what === 'failed' && player.failure) {
    const { entry, reason } = player.failure;
    const title = entry ? titleOf(entry) : player.failure.path.slice(player.failure.path.lastIndexOf('/') + 1);
    toast(t(player.skipTimer ? 'toast.failedNext' : 'toast.failed', { title, reason: failureText(reason) }), 4000);
  }
});

prefs.onChange((key, value) => {
  if (key === 'theme') applyTheme(value);
  if (key === 'lang') {
    setLanguage(resolveLanguage(value));
    translateTree(document.body);
    playerView.translate();
    libraryView.render();
    if (shortcutsView.isOpen()) shortcutsView.render();
    if (view === 'settings') {
      settingsView.render();
      document.getElementById('pref-lang')?.focus();
    }
  }
  if (key === 'rememberSpeed' && value) prefs.set('speed', player.speed);
});

// Short feedback on taps (pointer activations only, not keyboard ones). A
// tap on a label also clicks its control: one pulse is enough.
let lastHaptic = 0;
let canVibrate = desktopAbilities(native.diag()).haptic;
document.addEventListener(
  'click',
  (event) => {
    if (event.detail <= 0 || !canVibrate || !prefs.get('haptic') || !event.target.closest?.('button, label, input, select')) return;
    if (event.timeStamp - lastHaptic < 80) return;
    lastHaptic = event.timeStamp;
    native.haptic();
  },
  true,
);

// New tags change titles, order and covers: the lists follow at most a few
// times a second while the index fills, keeping their place.
let metaFrame = 0;
function metaChanged() {
  if (metaFrame) return;
  metaFrame = setTimeout(() => {
    metaFrame = 0;
    if (view !== 'settings') libraryView.render({ keepScroll: 'anchor' });
    playerView.update('meta');
    playerView.queueList.refresh();
  }, 250);
}

function renderIndexing() {
  const node = document.getElementById('list-indexing');
  const progress = metadata.progress;
  node.hidden = !progress;
  if (progress) node.textContent = t('list.indexing', progress);
  settingsView.indexing = progress;
}

// Events from the native side, as JSON text.
function onNative(text) {
  const event = parseJson(text, null);
  if (!event || typeof event !== 'object') return;
  switch (event.type) {
    case 'state':
      player.onState(event);
      break;
    case 'track':
      player.onTrack(event.index);
      break;
    case 'failed':
      player.onFailed(event);
      break;
    case 'scan':
      library.setScan(scanEntries(event));
      refreshLibrary();
      if (rescanPending) {
        rescanPending = false;
        toast(t('toast.updated'));
      }
      break;
    case 'meta':
      if (metadata.merge(event.items)) metaChanged();
      break;
    case 'indexing':
      metadata.setProgress(event.done, event.total);
      renderIndexing();
      if (!metadata.progress) metaChanged();
      break;
    case 'import':
      importsView.onEvent(event);
      break;
    case 'drag':
      importsView.setDragging(event.over === true);
      break;
    case 'video':
      videoView.onNative(event);
      break;
    case 'intent':
      openIntent(event.uri, event.mime);
      break;
    case 'perm':
      refreshLibrary();
      toast(t(importPending ? 'toast.updated' : 'toast.openFailed'));
      importPending = false;
      break;
    default:
  }
}

// A new scan or browse map: the list keeps its first row in view and the
// playing item stays marked.
function refreshLibrary() {
  library.reload();
  if (view === 'settings') settingsView.render();
  else libraryView.render({ keepScroll: 'anchor' });
}

// A file opened from another application plays at once.
function openIntent(uri, mime) {
  if (typeof uri !== 'string') return;
  const kind = typeof mime === 'string' && mime.startsWith('video/') ? 'video' : 'audio';
  const known = library.findByUrl(uri);
  const entry = known && known.kind === kind ? known : entryFromUrl(uri, kind);
  // The import copies any file; only media files are worth playing.
  if (!entry || !isMediaExtension(entry.ext)) {
    toast(t('toast.openFailed'));
    return;
  }
  if (kind === 'video') {
    playerView.close();
    videoView.open(entry);
  } else {
    videoView.close();
    playQueue([entry], 0);
    playerView.open();
  }
}

window.KovaUI = Object.freeze({
  onNative: (text) => {
    try {
      onNative(text);
    } catch (error) {
      console.error('kova: event failed', error);
    }
  },
});

// The rescan replaces the browse map and the diagnostics by assignment.
watchSnapshot('browse', () => refreshLibrary());
watchSnapshot('diag', () => {
  canVibrate = desktopAbilities(native.diag()).haptic;
  if (view === 'settings') settingsView.render();
});

// The view in front gets the keys: the shortcuts sheet, the video, the
// player, the library.
let spaceUsed = false;
installKeys({
  togglePlayback() {
    if (videoView.isOpen() && !videoView.video.hidden) videoView.toggle();
    else if (player.hasQueue()) player.toggle();
    else return false;
    spaceUsed = true;
    return true;
  },
  spaceUsed() {
    const used = spaceUsed;
    spaceUsed = false;
    return used;
  },
  seek(direction) {
    if (videoView.isOpen()) videoView.skip(direction);
    else if (player.hasQueue()) player.skip(direction, 5000);
    else return false;
    return true;
  },
  next() {
    if (!player.canNext()) return false;
    player.next();
    return true;
  },
  previous() {
    if (!player.hasQueue()) return false;
    player.previous();
    return true;
  },
  volume(direction) {
    if (videoView.isOpen()) {
      const v = videoView.video;
      v.volume = Math.min(1, Math.max(0, Math.round((v.volume + direction * 0.05) * 100) / 100));
    } else player.stepVolume(direction);
    return true;
  },
  mute() {
    if (videoView.isOpen()) videoView.video.muted = !videoView.video.muted;
    else playerView.toggleMute();
    return true;
  },
  fullscreen() {
    if (!videoView.isOpen()) return false;
    videoView.toggleFullscreen();
    return true;
  },
  search() {
    if (shortcutsView.isOpen() || videoView.isOpen()) return false;
    playerView.close();
    if (view === 'settings') showView('folders');
    libraryView.focusSearch();
    return true;
  },
  // The top view closes; focus goes back to what opened it, and where that
  // is gone, to the list, where Space plays and pauses and nothing opens.
  closeTop(escape) {
    if (shortcutsView.isOpen()) shortcutsView.close();
    else if (videoView.isOpen()) {
      // Escape in full screen only leaves full screen.
      if (escape && videoView.isFullscreen()) return false;
      videoView.close();
    } else if (playerView.isOpen()) {
      if (escape && playerView.closePanels()) return true;
      playerView.close();
    } else return false;
    if (document.activeElement === document.body) document.getElementById('scroller').focus({ preventScroll: true });
    return true;
  },
  help() {
    shortcutsView.open();
    return true;
  },
  quit() {
    player.savePosition();
    native.quit();
    return true;
  },
});

document.addEventListener('visibilitychange', () => {
  if (document.visibilityState === 'hidden') player.savePosition();
});
window.addEventListener('pagehide', () => player.savePosition());

// Files dragged over the page itself (where the window does not take them
// first) must not replace the page.
for (const type of ['dragover', 'drop']) document.addEventListener(type, (event) => event.preventDefault());

showView(prefs.get('view'));
performance.mark('kova:first-list');
native.scan(false);
