// Desktop keys: space plays and pauses, left and right seek, "/" searches,
// Escape closes what is open.

function isTextField(node) {
  if (!node || !node.tagName) return false;
  if (node.isContentEditable) return true;
  const tag = node.tagName;
  if (tag === 'TEXTAREA' || tag === 'SELECT') return true;
  if (tag !== 'INPUT') return false;
  return !['range', 'button', 'submit', 'reset'].includes(node.type);
}

// Controls that use the arrow keys themselves.
function ownsArrows(node) {
  return isTextField(node) || node?.type === 'range' || node?.getAttribute?.('role') === 'tab' || node?.type === 'radio';
}

export function installKeys({ player, video, playerView, libraryView, isLibraryShown }) {
  document.addEventListener('keydown', (event) => {
    if (event.defaultPrevented || event.altKey || event.ctrlKey || event.metaKey) return;
    const target = event.target;
    switch (event.key) {
      case ' ':
      case 'Spacebar':
        if (isTextField(target) || target?.type === 'checkbox' || target?.type === 'radio') return;
        // A button reached with the keyboard keeps its own Space; one that
        // merely kept the focus after a click does not.
        if (target?.closest?.('button, a[href], summary')?.matches(':focus-visible')) return;
        event.preventDefault();
        if (video.isOpen()) video.toggle();
        else player.toggle();
        return;
      case 'ArrowLeft':
      case 'ArrowRight': {
        if (ownsArrows(target)) return;
        // The timeline runs left to right in both languages.
        const direction = event.key === 'ArrowRight' ? 1 : -1;
        event.preventDefault();
        if (video.isOpen()) video.skip(direction);
        else player.seek(player.state.pos + direction * 5000);
        return;
      }
      case '/':
        if (isTextField(target) || video.isOpen()) return;
        event.preventDefault();
        playerView.close();
        if (!isLibraryShown()) libraryView.showLibrary?.();
        libraryView.focusSearch();
        return;
      case 'Escape':
        if (video.isOpen()) {
          event.preventDefault();
          video.close();
        } else if (playerView.isOpen()) {
          event.preventDefault();
          playerView.close();
        }
        return;
      default:
    }
  });
}
