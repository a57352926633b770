// Kova's page: puts the library, the player, the video view and the
// settings together and wires them to the native side.
import { hydrateIcons } from './dom.js';
import { native, parseJson, watchSnapshot } from './native.js';
import { t, setLanguage, resolveLanguage, translateTree } from './i18n.js';
import { Prefs } from './prefs.js';
import { Library, entryFromUrl, isMediaExtension } from './library.js';
import { LibraryView, naturalOrder } from './library-view.js';
import { Player } from './player.js';
import { PlayerView } from './player-view.js';
import { VideoView } from './video-view.js';
import { SettingsView } from './settings-view.js';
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
const player = new Player({ native, prefs });

let toastTimer = 0;
function toast(text) {
  const node = document.getElementById('toast');
  node.textContent = text;
  node.hidden = false;
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => {
    node.hidden = true;
  }, 2600);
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

const videoView = new VideoView({
  // Two sounds at once help nobody: a video pauses the audio.
  onOpen: () => {
    if (player.state.playing) player.pause();
  },
});
const playerView = new PlayerView({ player });
const libraryView = new LibraryView({
  library,
  onPlay: (entries, index) => player.playQueue(entries, index),
  onPlayEntry: (entry) => {
    const { entries, index } = library.folderQueue(entry, naturalOrder);
    player.playQueue(entries, index);
  },
  onOpenVideo: (entry) => videoView.open(entry),
  onImport: importFiles,
});
const settingsView = new SettingsView({ prefs, native, onRescan: rescan, onImport: importFiles });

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
}
libraryView.showLibrary = () => showView('folders');

for (const tab of document.querySelectorAll('.nav-item')) {
  tab.addEventListener('click', () => {
    if (tab.dataset.view === view && view === 'folders') libraryView.openFolder('');
    showView(tab.dataset.view);
  });
}

player.on(() => libraryView.setCurrent(player.current()?.path || ''));

prefs.onChange((key, value) => {
  if (key === 'theme') applyTheme(value);
  if (key === 'lang') {
    setLanguage(resolveLanguage(value));
    translateTree(document.body);
    playerView.translate();
    libraryView.render();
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
document.addEventListener(
  'click',
  (event) => {
    if (event.detail <= 0 || !prefs.get('haptic') || !event.target.closest?.('button, label, input, select')) return;
    if (event.timeStamp - lastHaptic < 80) return;
    lastHaptic = event.timeStamp;
    native.haptic();
  },
  true,
);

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
    case 'scan':
      library.setScan(event.list);
      refreshLibrary();
      if (rescanPending) {
        rescanPending = false;
        toast(t('toast.updated'));
      }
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

function refreshLibrary() {
  library.reload();
  if (view === 'settings') settingsView.render();
  else libraryView.render();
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
    player.playQueue([entry], 0);
    playerView.open();
  }
}

window.KovaUI = Object.freeze({ onNative: (text) => {
  try {
    onNative(text);
  } catch (error) {
    console.error('kova: event failed', error);
  }
} });

// The rescan replaces the browse map and the diagnostics by assignment.
watchSnapshot('browse', () => refreshLibrary());
watchSnapshot('diag', () => {
  if (view === 'settings') settingsView.render();
});

installKeys({ player, video: videoView, playerView, libraryView, isLibraryShown: () => view !== 'settings' });

document.addEventListener('visibilitychange', () => {
  if (document.visibilityState === 'hidden') player.savePosition();
});
window.addEventListener('pagehide', () => player.savePosition());

showView('folders');
performance.mark('kova:first-list');
native.scan(false);
