// What the metadata index tells the page (meta and indexing events), merged
// into the lists, the player, albums, artists and search.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { suite, openPage, snapshot, entry, send, sendScan, pushState, postsOf, clearPosts, rowTitles, clickRow, shownText, search, frames, makeMedia, routeKovaMedia } from './harness.mjs';

const COVER = 'c0ffee00c0ffee00c0ffee00c0ffee00';
const MISSING_COVER = 'deadbeefdeadbeefdeadbeefdeadbeef';
const env = suite({
  before,
  after,
  // A cover in the art cache, as the native side serves it.
  makeMedia: () => makeMedia([{ name: `art/${COVER}.jpg`, args: ['-f', 'lavfi', '-i', 'color=c=orange:size=64x64', '-frames:v', '1'] }]),
});

const FILES = [
  'Blue/AUDIO_0001.mp3',
  'Blue/AUDIO_0002.mp3',
  'Blue/AUDIO_0003.mp3',
  'Mixed/track one.flac',
  'Mixed/track two.flac',
  'Mixed/Untagged demo.wav',
  'Live/01.m4a',
  'Live/02.m4a',
  'Live/03.m4a',
];

function library() {
  return snapshot(FILES.map((rel) => entry(`${env.media}/${rel}`)), { docs: env.media });
}

const idOf = (rel) => entry(`${env.media}/${rel}`).id;
const art = (hash) => `kova://a/${hash}`;

// Joni Mitchell's Blue (three tracks, a cover), a compilation without an
// album artist, and a live album of two discs.
const META = [
  { rel: 'Blue/AUDIO_0001.mp3', title: 'All I Want', artist: 'Joni Mitchell', album: 'Blue', albumArtist: 'Joni Mitchell', track: 1, year: 1971, dur: 214000, art: art(COVER) },
  { rel: 'Blue/AUDIO_0002.mp3', title: 'My Old Man', artist: 'Joni Mitchell', album: 'Blue', albumArtist: 'Joni Mitchell', track: 2, year: 1971, dur: 215000, art: art(COVER) },
  { rel: 'Blue/AUDIO_0003.mp3', title: 'Carey', artist: 'Joni Mitchell', album: 'Blue', albumArtist: 'Joni Mitchell', track: 4, year: 1971, dur: 182000, art: art(COVER) },
  { rel: 'Mixed/track one.flac', title: 'Zebra', artist: 'Édith Piaf', album: 'Mix', track: 2, dur: 120000, art: art(MISSING_COVER) },
  { rel: 'Mixed/track two.flac', title: 'Anthem', artist: 'فيروز', album: 'Mix', track: 1, dur: 3725000 },
  { rel: 'Live/01.m4a', title: 'Encore', artist: 'Zaz', album: 'Live à Paris', albumArtist: 'Zaz', disc: 2, track: 1, year: 2011, dur: 200000 },
  { rel: 'Live/02.m4a', title: 'Opening', artist: 'Zaz', album: 'Live à Paris', albumArtist: 'Zaz', disc: 1, track: 1, year: 2011, dur: 200000 },
  { rel: 'Live/03.m4a', title: 'Second', artist: 'Zaz', album: 'Live à Paris', albumArtist: 'Zaz', disc: 1, track: 2, year: 2011, dur: 200000 },
];
const metaEvent = (items) => ({ type: 'meta', items: items.map(({ rel, ...m }) => ({ id: idOf(rel), ...m })) });

async function start(viewport = { width: 1280, height: 800 }) {
  const ctx = await env.browser.newContext({ viewport, reducedMotion: 'reduce' });
  await routeKovaMedia(ctx, env.srv.origin);
  const opened = await openPage(env.browser, env.url, { snap: library(), context: ctx });
  await sendScan(opened.page);
  return opened;
}

const metaOf = (page) =>
  page.$$eval('#list .row-item:not([hidden])', (rows) =>
    rows.sort((a, b) => a.kovaIndex - b.kovaIndex).map((r) => `${r.querySelector('.row-title').textContent} | ${r.querySelector('.row-meta').textContent.replace(/[\u2068\u2069]/g, '')}`),
  );
// Metadata reaches the lists a moment after its event.
const settle = (page) => page.waitForTimeout(400).then(() => frames(page));

test('tags show in every list: the tag title else the file name, artist and length, covers with the gradient as fallback', async () => {
  const { page, errors } = await start();
  await clickRow(page, 'Mixed');
  assert.deepEqual(await rowTitles(page), ['track one', 'track two', 'Untagged demo']);
  await send(page, metaEvent(META.slice(0, 5)));
  await settle(page);
  // Sorted by what is shown; the untagged file keeps its name, size and date.
  assert.deepEqual(await metaOf(page), ['Anthem | فيروز · 1:02:05', 'Untagged demo | 4.2 MB · May 17, 2024', 'Zebra | Édith Piaf · 2:00']);
  // Elsewhere the folder is named too.
  await page.click('#tab-audio');
  assert.ok((await metaOf(page)).includes('Carey | Joni Mitchell · 3:02 · Blue'));

  // Covers: one that loads replaces the tile; one that fails leaves it.
  await page.click('#tab-folders');
  await page.click('#tab-folders'); // a second tap goes back to the top
  await clickRow(page, 'Blue');
  await page.waitForSelector('#list .row-item:not([hidden]) .lead.has-thumb');
  assert.equal(await page.$$eval('#list .row-item:not([hidden]) .lead.has-thumb', (l) => l.length), 3);
  await page.click('#crumbs .crumb-button >> text=Library');
  await clickRow(page, 'Mixed');
  await frames(page);
  assert.equal(await page.$$eval('#list .row-item:not([hidden]) .lead.has-thumb', (l) => l.length), 0, 'a missing cover leaves the tile');

  // The bar and the player show the tags and the cover; the queue, in the
  // order shown, carries the tags to the native side in the same twelve keys.
  await page.click('#crumbs .crumb-button >> text=Library');
  await clickRow(page, 'Blue');
  await clearPosts(page);
  await clickRow(page, 'My Old Man');
  const [load] = await postsOf(page, 'loadQueue');
  const queue = JSON.parse(load.args[0]);
  assert.deepEqual(
    queue.map((e) => [e.title, e.artist, e.album, e.dur, Object.keys(e).length]),
    [
      ['All I Want', 'Joni Mitchell', 'Blue', 214000, 12],
      ['Carey', 'Joni Mitchell', 'Blue', 182000, 12],
      ['My Old Man', 'Joni Mitchell', 'Blue', 215000, 12],
    ],
  );
  assert.equal(load.args[1], 2);
  await send(page, { type: 'track', index: 2 });
  await pushState(page, { pos: 1000, dur: 215000, playing: true, index: 2 });
  assert.deepEqual([await page.textContent('#now-title'), await shownText(page, '#now-sub')], ['My Old Man', 'Joni Mitchell · Blue']);
  await page.waitForSelector('#now-art img.cover:not([hidden])');
  await page.click('#now-open');
  await page.waitForSelector('#player-art img.cover:not([hidden])');
  assert.deepEqual(errors, []);
  await page.context().close();
});

test('Albums and Artists: grouped, sorted in the interface language, album tracks by disc and track', async () => {
  const { page, errors } = await start();
  await send(page, metaEvent(META));
  await page.click('#tab-audio');
  await page.click('#audio-modes [data-mode=albums]');
  await settle(page);
  assert.deepEqual(await metaOf(page), ['Blue | Joni Mitchell · 1971 · 3 tracks', 'Live à Paris | Zaz · 2011 · 3 tracks', 'Mix | Various artists · 2 tracks']);
  await clickRow(page, 'Live à Paris');
  assert.equal(await page.textContent('#view-title'), 'Live à Paris');
  assert.deepEqual(await rowTitles(page), ['Opening', 'Second', 'Encore']);
  assert.equal(await page.textContent('#list-count'), 'Zaz · 2011 · 3 tracks · 10:00');
  await clearPosts(page);
  await page.click('#play-all');
  const [load] = await postsOf(page, 'loadQueue');
  assert.deepEqual([JSON.parse(load.args[0]).map((e) => e.title), load.args[1]], [['Opening', 'Second', 'Encore'], 0]);
  // Tapping a track plays the album from there.
  await clearPosts(page);
  await clickRow(page, 'Second');
  const [fromSecond] = await postsOf(page, 'loadQueue');
  assert.deepEqual([JSON.parse(fromSecond.args[0]).length, fromSecond.args[1]], [3, 1]);
  await page.click('#crumbs .crumb-button >> text=Albums');
  assert.equal(await page.textContent('#view-title'), 'All audio');

  await page.click('#audio-modes [data-mode=artists]');
  // Accents and scripts in the collator's order: É with E, Arabic after Latin.
  assert.deepEqual(await metaOf(page), ['Édith Piaf | 1 album · 1 track', 'Joni Mitchell | 1 album · 3 tracks', 'Zaz | 1 album · 3 tracks', 'فيروز | 1 album · 1 track']);
  await clickRow(page, 'Zaz');
  assert.deepEqual(await rowTitles(page), ['Live à Paris', 'Opening', 'Second', 'Encore']);
  await page.click('#list .row-item[data-type=group]');
  assert.equal(await page.textContent('#view-title'), 'Live à Paris');

  // A folder that holds one album wears its cover.
  await page.click('#tab-folders');
  await page.waitForSelector('#list .row-item[data-type=dir] .lead.has-thumb');
  const covered = await page.$$eval('#list .row-item[data-type=dir]:not([hidden])', (rows) => rows.filter((r) => r.querySelector('.lead.has-thumb')).map((r) => r.querySelector('.row-title').textContent));
  assert.deepEqual(covered, ['Blue']);
  assert.deepEqual(errors, []);
  await page.context().close();
});

test('search finds artists and albums across the library, and indexing shows how far it is', async () => {
  const { page, errors } = await start({ width: 360, height: 740 });
  await send(page, { type: 'indexing', done: 3, total: 9 });
  assert.equal(await page.textContent('#list-indexing'), 'Reading tags: 3 of 9 files');
  await page.click('#tab-audio');
  await page.click('#audio-modes [data-mode=albums]');
  assert.equal(await page.textContent('#empty-title'), 'Reading your music…');
  await send(page, metaEvent(META));
  await send(page, { type: 'indexing', done: 9, total: 9 });
  await settle(page);
  assert.equal(await page.isVisible('#list-indexing'), false);
  await page.click('#audio-modes [data-mode=songs]');
  const cases = [
    { q: 'joni', want: ['Blue', 'All I Want', 'Carey', 'My Old Man'] },
    { q: 'paris', want: ['Live', 'Encore', 'Opening', 'Second'] },
    { q: 'edith', want: ['Mixed', 'Zebra'] },
    { q: 'AUDIO_0002', want: ['Blue', 'My Old Man'], why: 'the file name still finds it' },
  ];
  for (const c of cases) {
    await search(page, c.q);
    assert.deepEqual(await rowTitles(page), c.want, c.why || c.q);
  }
  await page.click('#tab-folders');
  await search(page, 'mitchell');
  assert.equal(await page.textContent('#list-count'), '3 matches in the whole library');
  assert.deepEqual(errors, []);
  await page.context().close();
});
