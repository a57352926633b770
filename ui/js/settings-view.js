// Settings: language, theme, playback preferences, library actions and
// the diagnostics of the native side.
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

let uid = 0;

export class SettingsView {
  constructor({ prefs, native, onRescan, onImport }) {
    this.prefs = prefs;
    this.native = native;
    this.onRescan = onRescan;
    this.onImport = onImport;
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

  actionRow(iconName, labelKey, action, id) {
    return el('button', { class: 'setting action', type: 'button', id, onclick: action }, el('span', { class: 'icon-slot' }, icon(iconName)), el('span', { class: 'setting-label' }, t(labelKey)), el('span', { class: 'icon-slot trail' }, icon('chevron')));
  }

  render() {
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
    const diagList = el('dl', { class: 'diag', id: 'diagnostics' });
    for (const [key, value] of [...flatten(info).map(([k, v]) => [`info.${k}`, v]), ...flatten(diag)]) {
      diagList.append(el('div', { class: 'diag-row' }, el('dt', { class: 'ltr' }, key), el('dd', { dir: 'auto' }, value)));
    }

    this.body.append(
      this.group(
        'settings.appearance',
        el('div', { class: 'setting' }, el('label', { class: 'setting-label', for: 'pref-lang' }, t('settings.language')), select),
        el('div', { class: 'setting stacked' }, el('span', { class: 'setting-label', id: 'theme-label' }, t('settings.theme')), themes),
      ),
      this.group(
        'settings.playback',
        this.switchRow('rememberSpeed', 'settings.rememberSpeed', 'settings.rememberSpeedHint'),
        this.switchRow('resume', 'settings.resume', 'settings.resumeHint'),
        this.switchRow('haptic', 'settings.haptic', 'settings.hapticHint'),
      ),
      this.group(
        'settings.library',
        this.actionRow('refresh', 'settings.rescan', () => this.onRescan(), 'rescan'),
        this.actionRow('plus', 'action.import', () => this.onImport(), 'import-settings'),
        this.actionRow('external', 'settings.systemSettings', () => this.native.openSettings(), 'open-settings'),
      ),
      this.group('settings.diagnostics', diagList),
    );
  }
}
