// Display forms of times, sizes and dates.
import { locale } from './i18n.js';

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

const UNITS = ['byte', 'kilobyte', 'megabyte', 'gigabyte', 'terabyte'];

export function formatSize(bytes) {
  let value = Math.max(0, Number(bytes) || 0);
  let unit = 0;
  while (value >= 1000 && unit < UNITS.length - 1) {
    value /= 1000;
    unit++;
  }
  const loc = locale();
  const digits = unit === 0 || value >= 100 ? 0 : 1;
  return cached(`size:${loc}:${unit}:${digits}`, () =>
    new Intl.NumberFormat(loc, { style: 'unit', unit: UNITS[unit], unitDisplay: 'short', maximumFractionDigits: digits }),
  ).format(value);
}

export function formatDate(ms) {
  const value = Number(ms);
  if (!Number.isFinite(value) || value <= 0) return '';
  const loc = locale();
  return cached(`date:${loc}`, () => new Intl.DateTimeFormat(loc, { dateStyle: 'medium' })).format(value);
}

export function formatSpeed(x) {
  const loc = locale();
  return `${cached(`speed:${loc}`, () => new Intl.NumberFormat(loc, { maximumFractionDigits: 2 })).format(x)}×`;
}

export function formatNumber(n) {
  const loc = locale();
  return cached(`num:${loc}`, () => new Intl.NumberFormat(loc)).format(n);
}

// Natural order for people: "Track 2" before "Track 10", case and accents
// folded, in the interface language.
export function collator() {
  const loc = locale();
  return cached(`coll:${loc}`, () => new Intl.Collator(loc, { numeric: true, sensitivity: 'base' }));
}
