// Imports in progress, each with its progress and a cancel button, and
// the drop zone shown while files are dragged over the window.
import { el, icon, setText } from './dom.js';
import { t } from './i18n.js';
import { formatSize } from './format.js';

const ENDED_SHOWN_MS = 4000; // how long a failed or cancelled import stays listed

export class ImportsView {
  constructor({ native, toast }) {
    this.native = native;
    this.toast = toast;
    this.host = document.getElementById('imports');
    this.dropZone = document.getElementById('drop-zone');
    this.rows = new Map(); // id -> { row, bar, text, cancel, timer }
  }

  // One import event: { id, name, done, total, state }.
  onEvent(event) {
    const id = event.id;
    if (typeof id !== 'number' || !Number.isInteger(id)) return;
    const name = typeof event.name === 'string' ? event.name : '';
    const done = Math.max(0, Number(event.done) || 0);
    const total = Math.max(0, Number(event.total) || 0);
    const state = ['copying', 'done', 'failed', 'cancelled'].includes(event.state) ? event.state : 'copying';
    let item = this.rows.get(id);
    if (!item) {
      if (state === 'done') return; // a quick copy ends before anything is worth showing
      item = this.makeRow(id, name);
      this.rows.set(id, item);
      this.host.append(item.row);
    }
    const share = total > 0 ? Math.min(1, done / total) : 0;
    item.row.dataset.state = state;
    item.bar.style.transform = `scaleX(${state === 'done' ? 1 : share})`;
    item.progress.setAttribute('aria-valuenow', String(Math.round(share * 100)));
    if (state === 'copying') setText(item.text, t('import.copying', { done: formatSize(done), total: formatSize(total), pct: Math.round(share * 100) }));
    else setText(item.text, t(`import.${state}`));
    item.cancel.hidden = state !== 'copying';
    if (state !== 'copying') {
      clearTimeout(item.timer);
      item.timer = setTimeout(() => this.remove(id), state === 'done' ? 600 : ENDED_SHOWN_MS);
      if (state === 'failed') this.toast(t('import.failedToast', { name }));
    }
    this.host.hidden = this.rows.size === 0;
  }

  makeRow(id, name) {
    const bar = el('span', { class: 'import-bar' });
    const progress = el('span', { class: 'import-progress ltr', role: 'progressbar', 'aria-valuemin': '0', 'aria-valuemax': '100', 'aria-label': t('import.progress', { name }) }, bar);
    const text = el('span', { class: 'import-text' });
    const cancel = el('button', { class: 'icon-button small', type: 'button', 'aria-label': t('import.cancel', { name }), title: t('import.cancel', { name }) }, icon('close'));
    cancel.addEventListener('click', () => {
      cancel.disabled = true;
      this.native.cancelImport(id);
    });
    const row = el(
      'div',
      { class: 'import', 'data-id': id },
      el('span', { class: 'import-body' }, el('span', { class: 'import-name name' }, name), text, progress),
      cancel,
    );
    return { row, bar, progress, text, cancel, timer: 0 };
  }

  remove(id) {
    const item = this.rows.get(id);
    if (!item) return;
    clearTimeout(item.timer);
    item.row.remove();
    this.rows.delete(id);
    this.host.hidden = this.rows.size === 0;
  }

  // While files are dragged over the window (the native side tells).
  setDragging(over) {
    this.dropZone.hidden = !over;
  }
}
