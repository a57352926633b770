// Settings: language, theme, playback preferences, the library folder and
// library actions, keyboard shortcuts and the diagnostics of the native side.
import { el, icon, clear } from './dom.js';
import { t, language, LANGUAGES } from './i18n.js';

// Nested diagnostics objects become dotted keys: counts.audio, store.folder.
export function flatten(value, prefix = '', out = []) {
  if (value !== null && typeof value === 'object' && !Array.isArray(value)) {
    const keys = Object.keys(value);
    if (!keys.length && prefix) out.push([prefix, '{}']);
    for (const key of keys) flatten(value[key], prefix ? `${prefix}.${key}` : key, out);
  } else {
    out.push([prefix, typeof value === 'string' ? value : JSON.stringify(value)]);
  }
  return out;
}

// What the desktop can do, from the diagnostics; unknown counts as able.
export function desktopAbilities(diag) {
  const desktop = diag && typeof diag.desktop === 'object' && diag.desktop ? diag.desktop : {};
  return { haptic: desktop.haptic !== false, settings: desktop.settings !== false };
}

let uid = 0;

export class SettingsView {
  constructor({ prefs, native, onRescan, onImport, onShortcuts, toast }) {
    this.prefs = prefs;
    this.native = native;
    this.onRescan = onRescan;
    this.onImport = onImport;
    this.onShortcuts = onShortcuts;
    this.toast = toast;
    this.indexing = null; // { done, total } while the metadata index runs
    this.body = document.getElementById('settings-body');
  }

  group(titleKey, ...children) {
    const id = `settings-group-${++uid}`;
    return el('section', { class: 'settings-group', 'aria-labelledby': id }, el('h2', { class: 'group-title', id }, t(titleKey)), el('div', { class: 'card' }, ...children));
  }

  switchRow(key, labelKey, hintKey) {
    const id = `pref-${key}`;
    const input = el('input', { type: 'checkbox', role: 'switch', id, class: 'switch', 'aria-describedby': `${id}-hint` });
    input.checked = !!this.prefs.get(key);
    input.addEventListener('change', () => this.prefs.set(key, input.checked));
    return el(
      'div',
      { class: 'setting' },
      el('label', { class: 'setting-text', for: id }, el('span', { class: 'setting-label' }, t(labelKey)), el('span', { class: 'setting-hint', id: `${id}-hint` }, t(hintKey))),
      input,
    );
  }

  // A row that does something; hint: a second line under the label.
  // A path hint reads left to right in both languages.
  actionRow(iconName, labelKey, action, id, hint, path = false) {
    const text = el('span', { class: 'setting-text' }, el('span', { class: 'setting-label' }, t(labelKey)));
    if (hint) text.append(el('span', { class: path ? 'setting-hint path' : 'setting-hint', id: `${id}-hint`, dir: path ? 'ltr' : null }, hint));
    return el(
      'button',
      { class: 'setting action', type: 'button', id, onclick: action, 'aria-describedby': hint ? `${id}-hint` : null },
      el('span', { class: 'icon-slot' }, icon(iconName)),
      text,
      el('span', { class: 'icon-slot trail' }, icon('chevron')),
    );
  }

  render() {
    const focused = document.activeElement?.id;
    clear(this.body);
    const select = el('select', { id: 'pref-lang', class: 'select' });
    for (const { code, name } of LANGUAGES) select.append(el('option', { value: code, lang: code }, name));
    select.value = language();
    select.addEventListener('change', () => this.prefs.set('lang', select.value));

    const themes = el('div', { class: 'segmented', role: 'radiogroup', 'aria-labelledby': 'theme-label' });
    for (const theme of ['system', 'light', 'dark']) {
      const input = el('input', { type: 'radio', name: 'theme', value: theme, id: `theme-${theme}` });
      input.checked = this.prefs.get('theme') === theme;
      input.addEventListener('change', () => input.checked && this.prefs.set('theme', theme));
      themes.append(input, el('label', { for: `theme-${theme}` }, t(`theme.${theme}`)));
    }

    const info = this.native.info();
    const diag = this.native.diag();
    const can = desktopAbilities(diag);
    const folder = typeof diag.store?.folder === 'string' ? diag.store.folder : '';

    const playback = [this.switchRow('rememberSpeed', 'settings.rememberSpeed', 'settings.rememberSpeedHint'), this.switchRow('resume', 'settings.resume', 'settings.resumeHint')];
    // Only where the device can be felt.
    if (can.haptic) playback.push(this.switchRow('haptic', 'settings.haptic', 'settings.hapticHint'));

    const libraryRows = [
      this.actionRow('folderPick', 'settings.libraryFolder', () => this.native.pickLibrary(), 'library-folder', folder || t('settings.libraryFolderHint'), !!folder),
      this.actionRow('refresh', 'settings.rescan', () => this.onRescan(), 'rescan', this.indexing ? t('settings.indexing', this.indexing) : ''),
      this.actionRow('plus', 'action.import', () => this.onImport(), 'import-settings'),
      this.actionRow(
        'external',
        'settings.systemSettings',
        () => (can.settings ? this.native.openSettings() : this.toast(t('settings.systemSettingsMissing'))),
        'open-settings',
        can.settings ? '' : t('settings.systemSettingsMissing'),
      ),
      this.actionRow('keyboard', 'settings.shortcuts', () => this.onShortcuts(), 'show-shortcuts', t('settings.shortcutsHint')),
    ];

    this.body.append(
      this.group(
        'settings.appearance',
        el('div', { class: 'setting' }, el('label', { class: 'setting-label', for: 'pref-lang' }, t('settings.language')), el('span', { class: 'select-wrap' }, select)),
        el('div', { class: 'setting stacked' }, el('span', { class: 'setting-label', id: 'theme-label' }, t('settings.theme')), themes),
      ),
      this.group('settings.playback', ...playback),
      this.group('settings.library', ...libraryRows),
      this.group('settings.diagnostics', this.diagnostics(info, diag)),
    );
    if (focused) document.getElementById(focused)?.focus();
  }

  // The diagnostics with readable labels; the raw key stays on each row.
  diagnostics(info, diag) {
    const list = el('dl', { class: 'diag', id: 'diagnostics' });
    const rows = [...flatten(info).map(([k, v]) => [`info.${k}`, v]), ...flatten(diag)];
    const seen = new Set();
    for (const [key, value] of rows) {
      const label = t(`diag.${key}`);
      const text = value === 'true' ? t('diag.yes') : value === 'false' ? t('diag.no') : value;
      // The version and build appear in both tables: once is enough.
      if ((key === 'info.version' && diag.version === info.version) || (key === 'info.code' && diag.code === info.code)) continue;
      if (seen.has(key)) continue;
      seen.add(key);
      list.append(
        el(
          'div',
          { class: 'diag-row', 'data-key': key },
          el('dt', {}, label === `diag.${key}` ? key : label),
          el('dd', { dir: 'auto', class: /folder|pkg/.test(key) ? 'ltr' : null }, text),
        ),
      );
    }
    return list;
  }
}
