// The "Keyboard shortcuts" sheet, made from the same table as the keys.
import { el, clear } from './dom.js';
import { t } from './i18n.js';
import { SHORTCUTS } from './keyboard.js';

export class ShortcutsView {
  constructor() {
    this.sheet = document.getElementById('shortcuts');
    this.body = document.getElementById('shortcuts-body');
    this.lastFocus = null;
    document.getElementById('shortcuts-close').addEventListener('click', () => this.close());
  }

  isOpen() {
    return !this.sheet.hidden;
  }

  render() {
    clear(this.body);
    const list = el('dl', { class: 'shortcut-list', id: 'shortcut-list' });
    for (const { id, caps } of SHORTCUTS) {
      const keys = el('dd', { class: 'shortcut-keys ltr' });
      caps.forEach((combo, i) => {
        if (i > 0) keys.append(el('span', { class: 'shortcut-or' }, t('keys.or')));
        combo.forEach((cap, j) => {
          if (j > 0) keys.append('+');
          keys.append(el('kbd', {}, cap === 'Space' ? t('keys.space') : cap === 'Ctrl' ? t('keys.ctrl') : cap));
        });
      });
      list.append(el('div', { class: 'shortcut', 'data-shortcut': id }, el('dt', {}, t(`keys.${id}`)), keys));
    }
    this.body.append(list);
  }

  open() {
    if (this.isOpen()) return;
    this.lastFocus = document.activeElement;
    this.render();
    this.sheet.hidden = false;
    document.getElementById('app').classList.add('sheet-open');
    document.getElementById('shortcuts-close').focus();
  }

  close() {
    if (this.sheet.hidden) return;
    this.sheet.hidden = true;
    if (!document.querySelector('.sheet:not([hidden])')) document.getElementById('app').classList.remove('sheet-open');
    if (this.lastFocus?.isConnected && this.lastFocus !== document.body) this.lastFocus.focus();
  }
}
