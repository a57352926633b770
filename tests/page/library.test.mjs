import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { suite, openPage, snapshot, sendScan, send, posts, postsOf, clearPosts, rowTitles, search, frames, DOCS, mediaUrl, entry, clickRow } from './harness.mjs';

const env = suite({ before, after });

const FILES = ['Music/Track 10.mp3', 'Music/Track 2.flac', 'Music/Café del Mar.m4a', 'Music/Ballads/Moon.ogg', 'Videos/Holiday.mp4', 'Videos/Birthday.mkv', 'Intro.mp3', 'أحمد يغني.mp3'];

test('asks for a rescan at start and lists folders first, then files', async () => {
  const { page, errors } = await openPage(env.browser, env.url, { snap: snapshot(FILES, { emptyDirs: ['Empty'] }) });
  assert.deepEqual(await postsOf(page, 'scanAsync'), [{ fn: 'scanAsync', args: [false] }]);
  assert.deepEqual(await rowTitles(page), ['Empty', 'Music', 'Videos', 'Intro', 'أحمد يغني']);
  assert.match(await page.textContent('#list-count'), /3 folders · 2 files/);
  assert.deepEqual(errors, []);
});

test('browses into folders and back through the breadcrumbs', async () => {
  const { page, errors } = await openPage(env.browser, env.url, { snap: snapshot(FILES) });
  await clickRow(page, 'Music');
  // Natural order: Track 2 before Track 10.
  assert.deepEqual(await rowTitles(page), ['Ballads', 'Café del Mar', 'Track 2', 'Track 10']);
  await clickRow(page, 'Ballads');
  assert.deepEqual(await rowTitles(page), ['Moon']);
  const crumbs = await page.$$eval('#crumbs .crumb-button', (b) => b.map((x) => [x.textContent, x.getAttribute('aria-current')]));
  assert.deepEqual(crumbs, [['Library', null], ['Music', null], ['Ballads', 'page']]);
  assert.equal(await page.textContent('#view-title'), 'Ballads');
  await page.click('#crumbs .crumb-button >> text=Music');
  assert.deepEqual((await rowTitles(page))[0], 'Ballads');
  await page.click('#crumbs .crumb-button >> text=Library');
  assert.deepEqual(await rowTitles(page), ['Music', 'Videos', 'Intro', 'أحمد يغني']);
  assert.deepEqual(errors, []);
});

test('coming back to a folder restores where it was scrolled to', async () => {
  const many = Array.from({ length: 300 }, (_, i) => `Big/Song ${i}.mp3`);
  const { page, errors } = await openPage(env.browser, env.url, { snap: snapshot([...many, 'Small/x.mp3']) });
  await clickRow(page, 'Big');
  await page.$eval('#scroller', (s) => (s.scrollTop = 5000));
  await page.waitForFunction(() => [...document.querySelectorAll('#list .row-item:not([hidden]) .row-title')].some((t) => t.textContent === 'Song 80'));
  await page.click('#crumbs .crumb-button >> text=Library');
  assert.equal(await page.$eval('#scroller', (s) => s.scrollTop), 0);
  await page.click('#list .row-item[data-type=dir]:not([hidden]) >> text=Big');
  assert.equal(await page.$eval('#scroller', (s) => s.scrollTop), 5000);
  assert.ok((await rowTitles(page)).includes('Song 80'));
  assert.deepEqual(errors, []);
});

test('a folder the browse map does not hold is listed and queued from the scan', async () => {
  const snap = snapshot(FILES);
  // The map holds a few hundred folders; these two are beyond it.
  delete snap.browse[`${DOCS}/Music`];
  delete snap.browse[`${DOCS}/Music/Ballads`];
  const { page, errors } = await openPage(env.browser, env.url, { snap });
  await send(page, { type: 'scan', list: snap.scanList });
  await clickRow(page, 'Music');
  assert.deepEqual(await rowTitles(page), ['Ballads', 'Café del Mar', 'Track 2', 'Track 10']);
  await clearPosts(page);
  await clickRow(page, 'Track 2');
  const [load] = await postsOf(page, 'loadQueue');
  assert.deepEqual(JSON.parse(load.args[0]).map((e) => e.title), ['Café del Mar', 'Track 2', 'Track 10']);
  assert.equal(load.args[1], 1);
  await clickRow(page, 'Ballads');
  assert.deepEqual(await rowTitles(page), ['Moon']);
  assert.deepEqual(errors, []);
});

test('all audio and all videos come from the scan event; videos show lazy thumbnails', async () => {
  const { page, errors } = await openPage(env.browser, env.url, { snap: snapshot(FILES) });
  await page.click('#tab-audio');
  assert.equal(await page.isVisible('#empty'), true, 'nothing before the scan');
  await sendScan(page);
  assert.deepEqual(await rowTitles(page), ['Café del Mar', 'Intro', 'Moon', 'Track 2', 'Track 10', 'أحمد يغني']);
  const meta = (await page.textContent('#list .row-item:not([hidden]) .row-meta')).replace(/[\u2068\u2069]/g, '');
  assert.match(meta, /^Music · 4\.2 MB · May 17, 2024$/);
  await page.click('#tab-video');
  assert.deepEqual(await rowTitles(page), ['Birthday', 'Holiday']);
  const thumbs = await page.$$eval('#list .row-item:not([hidden])', (rows) =>
    rows.sort((a, b) => a.kovaIndex - b.kovaIndex).map((r) => r.querySelector('img.thumb')).map((i) => [i.getAttribute('src'), i.getAttribute('loading')]),
  );
  const code = (rel) => mediaUrl(`${DOCS}/${rel}`).slice('kova://m/'.length);
  assert.deepEqual(thumbs, [
    [`kova://t/${code('Videos/Birthday.mkv')}`, 'lazy'],
    [`kova://t/${code('Videos/Holiday.mp4')}`, 'lazy'],
  ]);
  assert.deepEqual(errors, []);
});

test('search looks through the whole library, groups hits by their folder and says where it looked', async () => {
  const { page, errors } = await openPage(env.browser, env.url, { snap: snapshot(FILES) });
  await sendScan(page);
  await page.click('#tab-audio');
  const cases = [
    { q: 'track', want: ['Music', 'Track 2', 'Track 10'], count: '2 matches in all audio' },
    { q: 'CAFE', want: ['Music', 'Café del Mar'], count: '1 match in all audio' },
    { q: 'احمد', want: ['Library', 'أحمد يغني'], count: '1 match in all audio' },
    { q: 'o', want: ['Library', 'Intro', 'Music › Ballads', 'Moon'], count: '2 matches in all audio' },
    { q: 'zzz', want: [], count: null },
    { q: '', want: ['Café del Mar', 'Intro', 'Moon', 'Track 2', 'Track 10', 'أحمد يغني'], count: '6 files' },
  ];
  for (const { q, want, count } of cases) {
    await search(page, q);
    assert.deepEqual(await rowTitles(page), want, `query ${JSON.stringify(q)}`);
    if (count) assert.equal(await page.textContent('#list-count'), count, `count for ${JSON.stringify(q)}`);
  }
  // Group rows say where the hits below them are.
  await search(page, 'track');
  assert.equal(await page.getAttribute('#list .row-item[data-type=group] .row', 'aria-label'), 'Open folder Music');
  await search(page, 'zzz');
  assert.equal(await page.textContent('#empty-title'), 'No matches');
  assert.equal(await page.textContent('#empty-text'), 'No audio in your library matches “zzz”.');

  // From inside a folder, a search still covers the whole library.
  await search(page, '');
  await page.click('#tab-folders');
  await clickRow(page, 'Music');
  await clickRow(page, 'Ballads');
  await page.locator('body').press('/');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'search');
  await page.keyboard.type('intro');
  await frames(page);
  assert.deepEqual(await rowTitles(page), ['Library', 'Intro']);
  assert.equal(await page.textContent('#list-count'), '1 match in the whole library');
  await search(page, 'vid');
  assert.deepEqual(await rowTitles(page), ['Videos']);
  // A folder found opens, and the search ends.
  await clickRow(page, 'Videos');
  assert.equal(await page.textContent('#view-title'), 'Videos');
  assert.equal(await page.inputValue('#search'), '');
  assert.deepEqual(await rowTitles(page), ['Birthday', 'Holiday']);
  await search(page, 'zzz');
  assert.equal(await page.textContent('#empty-text'), 'No title, artist, album or folder in your library matches “zzz”.');
  assert.deepEqual(errors, []);
});

test('an empty library shows the first-run screen whose button imports', async () => {
  const { page, errors } = await openPage(env.browser, env.url, { snap: snapshot([]) });
  assert.equal(await page.textContent('#empty-title'), 'Your library is empty');
  await clearPosts(page);
  await page.click('#import-empty');
  assert.deepEqual(await postsOf(page, 'pickFolder'), [{ fn: 'pickFolder', args: [] }]);
  assert.deepEqual(errors, []);
});

test('without the native side the page shows an empty library', async () => {
  const { page, errors } = await openPage(env.browser, env.url, { native: false });
  assert.equal(await page.evaluate(() => typeof window.KovaNative), 'undefined');
  assert.equal(await page.textContent('#empty-title'), 'Your library is empty');
  await page.click('#import-empty');
  await page.click('#tab-settings');
  assert.equal(await page.isVisible('#settings'), true);
  assert.deepEqual(errors, []);
});

test('an import ends with the scan, the new browse map and the perm event', async () => {
  const { page, errors } = await openPage(env.browser, env.url, { snap: snapshot([]) });
  await page.click('#import-empty');
  const after = snapshot(['Imported/New song.mp3', 'Top.mp3']);
  // The order of the native side: scan event, rescan script, perm event.
  await send(page, { type: 'scan', list: after.scanList });
  await page.evaluate((browse) => {
    window.__KOVA && (window.__KOVA.browse = browse);
  }, after.browse);
  await send(page, { type: 'perm' });
  await page.waitForFunction(() => document.querySelectorAll('#list .row-item:not([hidden])').length === 2);
  assert.deepEqual(await rowTitles(page), ['Imported', 'Top']);
  assert.equal(await page.textContent('#toast'), 'Library updated');
  assert.deepEqual(errors, []);
});

test('an opened file plays at once: audio as a one-item queue, video in the video view', async () => {
  const snap = snapshot(['Music/a.mp3', 'Music/b.mp3']);
  const { page, errors } = await openPage(env.browser, env.url, { snap });
  const opened = entry(`${DOCS}/talk.mp3`);
  await send(page, { type: 'scan', list: [...snap.scanList, opened] });
  await clearPosts(page);
  await send(page, { type: 'intent', uri: opened.url, mime: 'audio/mpeg' });
  const [load] = await postsOf(page, 'loadQueue');
  assert.deepEqual(JSON.parse(load.args[0]), [opened]);
  assert.equal(load.args[1], 0);
  assert.equal(await page.isVisible('#player'), true);
  assert.equal(await page.textContent('#player-title'), 'talk');

  // A video that is not in any list yet is named by its URL alone.
  const clipUrl = mediaUrl(`${DOCS}/clip 1.mkv`);
  await send(page, { type: 'intent', uri: clipUrl, mime: 'video/mp4' });
  assert.equal(await page.isVisible('#video-view'), true);
  assert.equal(await page.getAttribute('#video', 'src'), clipUrl);
  assert.equal(await page.textContent('#video-title'), 'clip 1');
  await page.keyboard.press('Escape');

  // Any file can be opened with Kova; one that is no media file is not played.
  await clearPosts(page);
  await send(page, { type: 'intent', uri: mediaUrl(`${DOCS}/doc.pdf`), mime: 'audio/mpeg' });
  assert.deepEqual(await postsOf(page, 'loadQueue'), []);
  assert.equal(await page.textContent('#toast'), 'That file could not be opened');
  assert.deepEqual(errors, []);
});

test('a rescan in another order is shown in natural order again, whatever the last list held', async () => {
  const { page, errors } = await openPage(env.browser, env.url, { snap: snapshot([]) });
  await page.click('#tab-audio');
  const scan = (names) => send(page, { type: 'scan', list: names.map((n) => entry(`Music/${n}.mp3`)) });
  await scan(['Song 1', 'Song 3']);
  assert.deepEqual(await rowTitles(page), ['Song 1', 'Song 3']);
  // "Song 1" was followed by "Song 3" and found in order; what follows it now is not.
  await scan(['Song 1', 'Song 0']);
  assert.deepEqual(await rowTitles(page), ['Song 0', 'Song 1']);
  await scan(['Song 0', 'Song 1', 'Song 3', 'Song 2', 'Song 10']);
  assert.deepEqual(await rowTitles(page), ['Song 0', 'Song 1', 'Song 2', 'Song 3', 'Song 10']);
  assert.deepEqual(errors, []);
});
