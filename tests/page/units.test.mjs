// The page's pure functions, in node without a browser.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { formatTime, formatSize, formatDate, formatSpeed } from '../../ui/js/format.js';
import { pluralCategory, setLanguageForTest } from './i18n-node.mjs';
import { fold, pathFromMediaUrl, entryFromUrl, titleOf, thumbnailUrl, dirName, baseName, isMediaExtension } from '../../ui/js/library.js';
import { clampSpeed, Prefs } from '../../ui/js/prefs.js';
import { flatten } from '../../ui/js/settings-view.js';
import { mediaUrl } from './harness.mjs';

test('times', () => {
  const cases = [[0, '0:00'], [999, '0:00'], [61000, '1:01'], [3599999, '59:59'], [3600000, '1:00:00'], [-5, '0:00'], [NaN, '0:00'], [7322000, '2:02:02']];
  for (const [ms, want] of cases) assert.equal(formatTime(ms), want, String(ms));
});

test('sizes, dates and speeds in both languages', () => {
  const cases = [
    { lang: 'en', bytes: 0, size: '0 B' },
    { lang: 'en', bytes: 999, size: '999 B' },
    { lang: 'en', bytes: 4_200_000, size: '4.2 MB' },
    { lang: 'en', bytes: 123_456_789, size: '123 MB' },
    { lang: 'en', bytes: 2_000_000_000, size: '2 GB' },
    { lang: 'ar', bytes: 4_200_000, size: '4.2 م.ب' },
  ];
  for (const c of cases) {
    setLanguageForTest(c.lang);
    assert.equal(formatSize(c.bytes), c.size, `${c.lang} ${c.bytes}`);
  }
  const may17 = new Date(2024, 4, 17, 12).getTime();
  setLanguageForTest('en');
  assert.equal(formatDate(may17), 'May 17, 2024');
  assert.equal(formatDate(0), '');
  setLanguageForTest('ar');
  assert.equal(formatDate(may17), '17 مايو 2024');
  assert.deepEqual([0.25, 1, 1.5, 1.75, 4].map(formatSpeed), ['0.25×', '1×', '1.5×', '1.75×', '4×']);
});

test('plural categories of English and Arabic', () => {
  const ar = { 0: 'zero', 1: 'one', 2: 'two', 3: 'few', 10: 'few', 11: 'many', 99: 'many', 100: 'other', 102: 'other', 103: 'few', 111: 'many', 1000: 'other' };
  for (const [n, want] of Object.entries(ar)) assert.equal(pluralCategory('ar', Number(n)), want, `ar ${n}`);
  assert.deepEqual([0, 1, 2, 5].map((n) => pluralCategory('en', n)), ['other', 'one', 'other', 'other']);
});

test('search folds case, accents and Arabic letter forms', () => {
  const cases = [['Café', 'cafe'], ['ÉLAN', 'elan'], ['أحمد', 'احمد'], ['إيمان', 'ايمان'], ['مُوسيقى', 'موسيقي'], ['مدرسة', 'مدرسه'], ['ﬁle', 'file']];
  for (const [text, want] of cases) assert.equal(fold(text), want, text);
});

test('media URLs back to paths, and thumbnails by the same code', () => {
  const paths = ['/a', '/v/>?~.mp4', '/Music/a?b>c.mp3', '/Music/Ünïcode ñ.mp3', '/home/u/Kova/أغنية.mp3'];
  for (const p of paths) {
    const url = mediaUrl(p);
    assert.equal(pathFromMediaUrl(url), p, p);
    assert.equal(thumbnailUrl({ url }), `kova://t/${url.slice(9)}`);
  }
  for (const bad of ['kova://m/_w', 'kova://m/a*b', 'http://x/L2E', '', null]) assert.equal(pathFromMediaUrl(bad), '', String(bad));
  assert.equal(thumbnailUrl({ url: 'javascript:alert(1)' }), '');
  const e = entryFromUrl(mediaUrl('/d/Kova/talk 1.MP3'), 'audio');
  assert.deepEqual([e.title, e.folder, e.ext, e.kind, e.path, Object.keys(e).length], ['talk 1', 'Kova', 'mp3', 'audio', '/d/Kova/talk 1.MP3', 12]);
  assert.deepEqual([dirName('/a/b.mp3'), dirName('/b.mp3'), baseName('/a/b/'), titleOf({ title: '', path: '/x/y.mp3' })], ['/a', '/', 'b', 'y.mp3']);
  assert.deepEqual(['MKV', 'opus', 'pdf', ''].map(isMediaExtension), [true, true, false, false]);
});

test('preferences from stored text: bad fields fall back, other fields stay', () => {
  const cases = [
    { text: '', want: { lang: '', theme: 'system', speed: 1, haptic: true } },
    { text: 'not json', want: { lang: '', theme: 'system', speed: 1, haptic: true } },
    { text: '[1,2]', want: { lang: '', theme: 'system', speed: 1, haptic: true } },
    { text: '{"lang":"fr","theme":"neon","speed":"2","haptic":1}', want: { lang: '', theme: 'system', speed: 1, haptic: true } },
    { text: '{"lang":"ar","theme":"dark","speed":9,"haptic":false,"future":7}', want: { lang: 'ar', theme: 'dark', speed: 4, haptic: false, future: 7 } },
    { text: '{"speed":0.1,"positions":{"/a":1500,"/b":"x","/c":-4}}', want: { speed: 0.25, positions: { '/a': 1500 } } },
  ];
  for (const { text, want } of cases) {
    const prefs = new Prefs({ load: () => text, save: () => {} });
    for (const [key, value] of Object.entries(want)) assert.deepEqual(prefs.get(key), value, `${text}: ${key}`);
  }
  assert.deepEqual([0.1, 0.25, 1.333, 4, 10, NaN].map(clampSpeed), [0.25, 0.25, 1.33, 4, 4, 1]);
});

test('remembered positions are bounded and written as JSON', () => {
  let saved = '';
  const prefs = new Prefs({ load: () => '{}', save: (t) => (saved = t) });
  for (let i = 0; i < 250; i++) prefs.setPosition(`/f${i}`, 1000 + i);
  // Kept: f50 to f249. f50 is the oldest; touching it keeps it as the newest.
  prefs.setPosition('/f50', 5000);
  prefs.setPosition('/f60', 0); // forgotten
  prefs.setPosition('/new', 7000);
  prefs.save();
  const positions = JSON.parse(saved).positions;
  assert.equal(Object.keys(positions).length, 200);
  assert.deepEqual([positions['/f50'], positions['/f51'], positions['/f52'], positions['/f60'], positions['/new']], [5000, 1051, 1052, undefined, 7000]);
});

test('diagnostics flatten to dotted keys', () => {
  assert.deepEqual(flatten({ device: 'X', counts: { audio: 3, video: 0 }, perms: { media: true }, prefs: {} }), [
    ['device', 'X'],
    ['counts.audio', '3'],
    ['counts.video', '0'],
    ['perms.media', 'true'],
    ['prefs', '{}'],
  ]);
});
