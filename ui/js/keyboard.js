// Desktop keys, as one table: what each does and how the shortcuts sheet
// lists it. Letters are matched by the key's place on the keyboard, so they
// work the same with an Arabic layout.

function isTextField(node) {
  if (!node || !node.tagName) return false;
  if (node.isContentEditable) return true;
  const tag = node.tagName;
  if (tag === 'TEXTAREA' || tag === 'SELECT') return true;
  if (tag !== 'INPUT') return false;
  return !['range', 'button', 'submit', 'reset', 'checkbox', 'radio'].includes(node.type);
}

// Form controls whose own Space or arrows people rely on.
function ownsSpace(node) {
  return isTextField(node) || node?.type === 'checkbox' || node?.type === 'radio';
}
function ownsArrows(node) {
  return isTextField(node) || node?.type === 'range' || node?.getAttribute?.('role') === 'tab' || node?.type === 'radio';
}

// Key tests. `code` is the physical key; `key` the character typed.
const plain = (event) => !event.ctrlKey && !event.altKey && !event.metaKey;
const letter = (code) => (event) => plain(event) && !event.shiftKey && event.code === code;
const ctrl = (code) => (event) => event.ctrlKey && !event.altKey && !event.metaKey && !event.shiftKey && event.code === code;
const named = (...keys) => (event) => plain(event) && keys.includes(event.key);

// Each row: an id (its label in the sheet is `keys.<id>`), the keys shown
// in the sheet, the test of an event, and the action. An action that
// returns false did not use the key, which then keeps its usual meaning.
export const SHORTCUTS = [
  {
    id: 'playPause',
    caps: [['Space'], ['K']],
    test: (e) => (plain(e) && e.key === ' ') || letter('KeyK')(e),
    run: (k, e) => !ownsSpace(e.target) && k.togglePlayback(),
  },
  {
    id: 'seek',
    caps: [['←'], ['→']],
    test: named('ArrowLeft', 'ArrowRight'),
    run: (k, e) => !ownsArrows(e.target) && k.seek(e.key === 'ArrowRight' ? 1 : -1),
  },
  { id: 'next', caps: [['N']], test: letter('KeyN'), run: (k, e) => !isTextField(e.target) && k.next() },
  { id: 'previous', caps: [['P']], test: letter('KeyP'), run: (k, e) => !isTextField(e.target) && k.previous() },
  {
    id: 'volumeUp',
    caps: [['+']],
    test: (e) => !e.ctrlKey && !e.altKey && !e.metaKey && (e.key === '+' || e.key === '=' || e.code === 'NumpadAdd'),
    run: (k, e) => !isTextField(e.target) && k.volume(1),
  },
  {
    id: 'volumeDown',
    caps: [['−']],
    test: (e) => !e.ctrlKey && !e.altKey && !e.metaKey && (e.key === '-' || e.key === '_' || e.code === 'NumpadSubtract'),
    run: (k, e) => !isTextField(e.target) && k.volume(-1),
  },
  { id: 'mute', caps: [['M']], test: letter('KeyM'), run: (k, e) => !isTextField(e.target) && k.mute() },
  { id: 'fullscreen', caps: [['F11']], test: named('F11'), run: (k) => k.fullscreen() },
  {
    id: 'search',
    caps: [['/'], ['Ctrl', 'F']],
    test: (e) => (plain(e) && e.key === '/') || ctrl('KeyF')(e),
    run: (k, e) => (e.ctrlKey || !isTextField(e.target)) && k.search(),
  },
  { id: 'close', caps: [['Esc'], ['Ctrl', 'W']], test: (e) => named('Escape')(e) || ctrl('KeyW')(e), run: (k, e) => k.closeTop(e.key === 'Escape') },
  { id: 'help', caps: [['?']], test: (e) => !e.ctrlKey && !e.altKey && !e.metaKey && e.key === '?', run: (k, e) => !isTextField(e.target) && k.help() },
  { id: 'quit', caps: [['Ctrl', 'Q']], test: ctrl('KeyQ'), run: (k) => k.quit() },
];

// actions: { togglePlayback, seek(direction), next, previous, volume(direction),
// mute, fullscreen, search, closeTop(escape), help, quit }, each returning
// false when it had nothing to do.
export function installKeys(actions) {
  document.addEventListener('keydown', (event) => {
    if (event.defaultPrevented || event.isComposing) return;
    for (const shortcut of SHORTCUTS) {
      if (!shortcut.test(event)) continue;
      if (shortcut.run(actions, event) === false) return;
      event.preventDefault();
      return;
    }
  });
  // A button's own Space acts when the key comes up: when Space played or
  // paused, the button must not act as well.
  document.addEventListener('keyup', (event) => {
    if (event.key === ' ' && actions.spaceUsed?.()) event.preventDefault();
  });
}
