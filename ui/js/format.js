// Display forms of times, sizes and dates.
import { locale, language } from './i18n.js';

export function formatTime(ms) {
  const total = Math.max(0, Math.floor((Number(ms) || 0) / 1000));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  const ss = String(s).padStart(2, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${ss}` : `${m}:${ss}`;
}

const formatters = new Map();
function cached(key, make) {
  let f = formatters.get(key);
  if (!f) {
    f = make();
    formatters.set(key, f);
  }
  return f;
}

// Sizes in decimal units with the interface's unit names. Digits are Latin
// in both languages, so no number formatter is needed on the first screen.
const UNITS = {
  en: ['B', 'kB', 'MB', 'GB', 'TB'],
  ar: ['بايت', 'ك.ب', 'م.ب', 'غ.ب', 'ت.ب'],
};

export function formatSize(bytes) {
  let value = Math.max(0, Number(bytes) || 0);
  let unit = 0;
  while (value >= 1000 && unit < 4) {
    value /= 1000;
    unit++;
  }
  const digits = unit === 0 || value >= 100 ? 0 : 1;
  const number = String(Number(value.toFixed(digits)));
  return `${number} ${UNITS[language()][unit]}`;
}

// Month names of our own, for the same reason.
const MONTHS = {
  en: ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'],
  ar: ['يناير', 'فبراير', 'مارس', 'أبريل', 'مايو', 'يونيو', 'يوليو', 'أغسطس', 'سبتمبر', 'أكتوبر', 'نوفمبر', 'ديسمبر'],
};

export function formatDate(ms) {
  const value = Number(ms);
  if (!Number.isFinite(value) || value <= 0) return '';
  const d = new Date(value);
  const month = MONTHS[language()][d.getMonth()];
  return language() === 'ar' ? `${d.getDate()} ${month} ${d.getFullYear()}` : `${month} ${d.getDate()}, ${d.getFullYear()}`;
}

export function formatSpeed(x) {
  return `${Number(Number(x).toFixed(2))}×`;
}

// Natural order for people: "Track 2" before "Track 10", case and accents
// folded, in the interface language.
export function collator() {
  const loc = locale();
  return cached(`coll:${loc}`, () => new Intl.Collator(loc, { numeric: true, sensitivity: 'base' }));
}
