// Playback as the engine reports it: failures, modes, volume, the restored
// queue, Play all and lists that change under the playing item.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { suite, openPage, snapshot, send, sendScan, pushState, postsOf, clearPosts, lastPost, rowTitles, shownText, frames, entry, DOCS, clickRow } from './harness.mjs';

const env = suite({ before, after });
const ALBUM = ['Album/01 Intro.mp3', 'Album/02 Song.mp3', 'Album/03 Outro.mp3', 'Album/04 Coda.mp3'];

async function playFrom(page, title, index) {
  await clickRow(page, 'Album');
  await clickRow(page, title);
  await send(page, { type: 'track', index });
  await pushState(page, { pos: 1000, dur: 180000, playing: true, index });
}

const queueIndexOf = (post) => post.args[1];

test('an item the engine cannot play is named with the reason, and the next one starts after a short notice', async () => {
  const { page, errors } = await openPage(env.browser, env.url, {
    snap: snapshot(ALBUM),
    viewport: { width: 1280, height: 800 },
    beforeGoto: (p) => p.clock.install({ time: new Date('2025-01-01T20:00:00Z') }),
  });
  await playFrom(page, '02 Song', 1);
  await clearPosts(page);
  await send(page, { type: 'failed', index: 1, path: `${DOCS}/Album/02 Song.mp3`, reason: 'missing' });
  assert.equal(await page.textContent('#now-sub'), 'Can’t play: the file is missing');
  assert.equal(await page.textContent('#toast'), '“02 Song” can’t be played: the file is missing. The next item follows.');
  assert.equal(await page.getAttribute('#now-toggle', 'aria-label'), 'Play');
  assert.deepEqual(await postsOf(page, 'next'), [], 'not at once');
  await page.clock.runFor(2600);
  assert.deepEqual(await postsOf(page, 'next'), [{ fn: 'next', args: [] }]);
  await send(page, { type: 'track', index: 2 });
  await pushState(page, { pos: 0, dur: 180000, playing: true, index: 2 });
  assert.equal(await shownText(page, '#now-sub'), 'Album');
  // The queue (beside the player on a desktop) marks the item that failed.
  await page.click('#now-open');
  assert.equal(await page.getAttribute('#queue .queue-item.failed .queue-button', 'aria-label'), '02 Song, could not be played');
  await page.keyboard.press('Escape');

  const reasons = [
    ['not a file', 'it is not a regular file'],
    ['outside library', 'the file is outside the library folder'],
    ['unreadable', 'the file can’t be read'],
    ['no sound', 'it has no sound'],
    ['unsupported', 'its format isn’t supported'],
    ['corrupt', 'the file is damaged'],
    ['something new', 'it can’t be played'],
  ];
  for (const [reason, words] of reasons) {
    await send(page, { type: 'failed', index: 2, path: `${DOCS}/Album/03 Outro.mp3`, reason });
    assert.equal(await page.textContent('#now-sub'), `Can’t play: ${words}`, reason);
  }
  // Whoever acts during the notice decides: no skip follows.
  await clearPosts(page);
  await page.click('#now-prev');
  await page.clock.runFor(5000);
  assert.deepEqual([...(await postsOf(page, 'previous')), ...(await postsOf(page, 'next'))], [{ fn: 'previous', args: [] }]);
  // The last item failing ends the queue there.
  await send(page, { type: 'track', index: 3 });
  await clearPosts(page);
  await send(page, { type: 'failed', index: 3, path: `${DOCS}/Album/04 Coda.mp3`, reason: 'corrupt' });
  assert.equal(await page.textContent('#toast'), '“04 Coda” can’t be played: the file is damaged.');
  await page.clock.runFor(5000);
  assert.deepEqual(await postsOf(page, 'next'), []);
  assert.deepEqual(errors, []);
});

test('previous goes to the item before only early in an item, later to the start of the current one', async () => {
  const { page, errors } = await openPage(env.browser, env.url, { snap: snapshot(ALBUM), viewport: { width: 1280, height: 800 } });
  await playFrom(page, '03 Outro', 2);
  const cases = [
    { pos: 0, want: ['previous'] },
    { pos: 3000, want: ['previous'] },
    { pos: 3001, want: ['seek', 0] },
    { pos: 95000, want: ['seek', 0] },
  ];
  for (const c of cases) {
    await pushState(page, { pos: c.pos, dur: 180000, playing: true, index: 2 });
    await clearPosts(page);
    await page.click('#now-prev');
    const [fn, value] = c.want;
    const posted = await lastPost(page, fn);
    assert.ok(posted, `at ${c.pos} ms: ${fn}`);
    if (fn === 'seek') assert.equal(posted.args[0], value, `at ${c.pos} ms`);
    assert.deepEqual([...(await postsOf(page, 'seek')), ...(await postsOf(page, 'previous'))].length, 1, `at ${c.pos} ms: one command`);
    await send(page, { type: 'track', index: 2 });
  }
  assert.deepEqual(errors, []);
});

test('Play all plays the folder and every folder below it, in the order shown', async () => {
  const files = ['Artist/Second album/02 b.mp3', 'Artist/Second album/01 a.mp3', 'Artist/First album/Track 10.mp3', 'Artist/First album/Track 9.mp3', 'Artist/First album/clip.mp4', 'Artist/Bonus.mp3'];
  const { page, errors } = await openPage(env.browser, env.url, { snap: snapshot(files) });
  await sendScan(page);
  await clickRow(page, 'Artist');
  assert.deepEqual(await rowTitles(page), ['First album', 'Second album', 'Bonus']);
  assert.equal(await page.isVisible('#play-all'), true);
  await clearPosts(page);
  await page.click('#play-all');
  const [load] = await postsOf(page, 'loadQueue');
  assert.deepEqual(
    JSON.parse(load.args[0]).map((e) => e.path.slice(DOCS.length + 1)),
    ['Artist/First album/Track 9.mp3', 'Artist/First album/Track 10.mp3', 'Artist/Second album/01 a.mp3', 'Artist/Second album/02 b.mp3', 'Artist/Bonus.mp3'],
  );
  assert.equal(load.args[1], 0);
  // A folder of subfolders only has a Play all too; the root as well.
  await page.click('#crumbs .crumb-button >> text=Library');
  assert.deepEqual(await rowTitles(page), ['Artist']);
  assert.equal(await page.isVisible('#play-all'), true);
  assert.deepEqual(errors, []);
});

test('repeat, shuffle and volume in the player and the bar post their commands and follow the state push', async () => {
  const { page, errors } = await openPage(env.browser, env.url, { snap: snapshot(ALBUM), viewport: { width: 1280, height: 800 } });
  await playFrom(page, '01 Intro', 0);
  const modes = () =>
    page.evaluate(() => ({
      repeat: [document.getElementById('repeat').dataset.repeat, document.getElementById('now-repeat').getAttribute('aria-label')],
      shuffle: [document.getElementById('shuffle').getAttribute('aria-pressed'), document.getElementById('now-shuffle').getAttribute('aria-pressed')],
      volume: [document.getElementById('volume').value, document.getElementById('now-volume').value],
    }));
  assert.deepEqual(await modes(), { repeat: ['off', 'Repeat: off'], shuffle: ['false', 'false'], volume: ['1', '1'] });
  const cases = [
    { act: () => page.click('#now-repeat'), fn: 'setRepeat', args: ['all'] },
    { act: () => page.click('#now-repeat'), fn: 'setRepeat', args: ['one'] },
    { act: () => page.click('#now-repeat'), fn: 'setRepeat', args: ['off'] },
    { act: () => page.click('#now-shuffle'), fn: 'setShuffle', args: [true] },
    { act: () => page.click('#now-shuffle'), fn: 'setShuffle', args: [false] },
    { act: () => page.$eval('#now-volume', (r) => { r.value = '0.4'; r.dispatchEvent(new Event('input')); }), fn: 'setVolume', args: [0.4] },
    { act: () => page.click('#now-mute'), fn: 'setVolume', args: [0] },
    { act: () => page.click('#now-mute'), fn: 'setVolume', args: [0.4] },
  ];
  for (const c of cases) {
    await clearPosts(page);
    await c.act();
    assert.deepEqual((await lastPost(page, c.fn))?.args, c.args, `${c.fn} ${c.args}`);
  }
  // A change made from the desktop arrives with the state push.
  await pushState(page, { pos: 5000, dur: 180000, playing: true, index: 0, repeat: 'one', shuffle: true, volume: 0.25 });
  assert.deepEqual(await modes(), { repeat: ['one', 'Repeat: this item'], shuffle: ['true', 'true'], volume: ['0.25', '0.25'] });
  // The same controls are in the player.
  await page.click('#now-open');
  await clearPosts(page);
  await page.click('#repeat');
  await page.click('#shuffle');
  assert.deepEqual([(await lastPost(page, 'setRepeat')).args, (await lastPost(page, 'setShuffle')).args], [['off'], [false]]);
  // With the whole queue repeating, next wraps from the last item.
  await page.click('#repeat');
  await send(page, { type: 'track', index: 3 });
  await pushState(page, { pos: 5000, dur: 180000, playing: true, index: 3, repeat: 'all', shuffle: false, volume: 0.25 });
  assert.equal(await page.isDisabled('#next'), false);
  await clearPosts(page);
  await page.click('#next');
  assert.deepEqual(await postsOf(page, 'next'), [{ fn: 'next', args: [] }]);
  assert.deepEqual(errors, []);
});

test('the item the engine restored shows in the bar at start', async () => {
  const queue = ALBUM.map((rel) => `${DOCS}/${rel}`);
  const prefs = JSON.stringify({ queue });
  const { page, errors } = await openPage(env.browser, env.url, { snap: snapshot(ALBUM, { prefs }) });
  assert.equal(await page.isVisible('#nowbar'), false, 'nothing before the engine says');
  // The engine restored the queue paused on item 3 at 1:40.
  await pushState(page, { pos: 100000, dur: 180000, playing: false, index: 2 });
  assert.equal(await page.isVisible('#nowbar'), true);
  assert.equal(await page.textContent('#now-title'), '03 Outro');
  await clearPosts(page);
  await page.click('#now-toggle');
  assert.deepEqual(await postsOf(page, 'play'), [{ fn: 'play', args: [] }]);
  await page.click('#now-next');
  assert.deepEqual(await postsOf(page, 'next'), [{ fn: 'next', args: [] }], 'the engine knows its restored queue');
  assert.deepEqual(errors, []);
});

test('a rescan keeps the list where it was scrolled to and the playing item marked', async () => {
  const many = Array.from({ length: 200 }, (_, i) => `Big/Song ${String(i).padStart(3, '0')}.mp3`);
  const snap = snapshot(many);
  const { page, errors } = await openPage(env.browser, env.url, { snap });
  await sendScan(page);
  await clickRow(page, 'Big');
  await page.$eval('#scroller', (s) => (s.scrollTop = 6400));
  await frames(page);
  await clickRow(page, 'Song 105');
  await send(page, { type: 'track', index: 105 });
  const firstShown = () =>
    page.evaluate(() => {
      const scroller = document.getElementById('scroller');
      const top = scroller.getBoundingClientRect().top;
      const rows = [...document.querySelectorAll('#list .row-item:not([hidden])')].filter((r) => r.getBoundingClientRect().bottom > top + 1);
      rows.sort((a, b) => a.kovaIndex - b.kovaIndex);
      return rows[0].querySelector('.row-title').textContent;
    });
  const before = await firstShown();
  // Files copied in by another program land above the place in view.
  const added = ['Big/Alpha.mp3', 'Big/Beta.mp3', 'Big/Gamma.mp3'];
  const next = snapshot([...many, ...added]);
  await send(page, { type: 'scan', list: next.scanList });
  await page.evaluate((browse) => {
    window.__KOVA.browse = browse;
  }, next.browse);
  await frames(page);
  assert.equal(await firstShown(), before);
  assert.equal(await page.textContent('#list .row-item.playing .row-title'), 'Song 105');
  assert.equal(await page.textContent('#now-title'), 'Song 105');
  assert.deepEqual(errors, []);
});
