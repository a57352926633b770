// Keys as a desktop user presses them.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { suite, openPage, snapshot, entry, makeMedia, routeKovaMedia, send, pushState, postsOf, clearPosts, lastPost, DOCS, clickRow } from './harness.mjs';

const env = suite({
  before,
  after,
  makeMedia: () => makeMedia([{ name: 'Clip.mp4', args: ['-f', 'lavfi', '-i', 'testsrc=size=320x240:rate=25', '-f', 'lavfi', '-i', 'sine=f=440', '-t', '20', '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-movflags', '+faststart'] }]),
});

const SONGS = ['Album/01 Intro.mp3', 'Album/02 Song.mp3', 'Album/03 Outro.mp3'];

async function startSong(page, title, index) {
  await clickRow(page, 'Album');
  await clickRow(page, title);
  await send(page, { type: 'track', index });
  await pushState(page, { pos: 20000, dur: 180000, playing: true, index });
}

const focusedId = (page) => page.evaluate(() => document.activeElement?.id || document.activeElement?.className || '');

test('Space and K play and pause the media in front wherever focus is; Escape closes the top view and leaves focus harmless', async () => {
  const ctx = await env.browser.newContext({ viewport: { width: 1280, height: 800 } });
  await routeKovaMedia(ctx, env.srv.origin);
  const snap = snapshot([entry(`${env.media}/Clip.mp4`), ...SONGS.map((s) => entry(`${env.media}/${s}`))], { docs: env.media });
  const { page, errors } = await openPage(env.browser, env.url, { snap, context: ctx });

  // A video opened with the keyboard: focus sits on the Back button.
  await page.focus('#list .row-item[data-type=video] .row');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.getElementById('video').readyState >= 2);
  assert.equal(await focusedId(page), 'video-close');
  const paused = () => page.evaluate(() => document.getElementById('video').paused);
  for (const key of ['Space', 'k', 'Space']) {
    const before = await paused();
    await page.keyboard.press(key);
    await page.waitForFunction((was) => document.getElementById('video').paused !== was, before);
    assert.equal(await page.isVisible('#video-view'), true, `${key} leaves the video open`);
  }
  await page.keyboard.press('Escape');
  assert.equal(await page.isVisible('#video-view'), false);

  // The player opened with the keyboard, closed with Escape: Space then
  // plays and pauses, it does not open the player again.
  await startSong(page, '02 Song', 1);
  await page.focus('#now-open');
  await page.keyboard.press('Enter');
  assert.equal(await page.isVisible('#player'), true);
  await page.keyboard.press('Escape');
  assert.equal(await page.isVisible('#player'), false);
  await clearPosts(page);
  await page.keyboard.press('Space');
  assert.equal(await page.isVisible('#player'), false, 'Space after Escape does not open the player');
  assert.deepEqual(await postsOf(page, 'pause'), [{ fn: 'pause', args: [] }]);
  // With focus on any button, Space is for the media, K too.
  for (const id of ['tab-audio', 'now-next']) {
    await page.focus(`#${id}`);
    await clearPosts(page);
    await page.keyboard.press('Space');
    await page.keyboard.press('k');
    assert.deepEqual((await postsOf(page, 'play')).length + (await postsOf(page, 'pause')).length, 2, id);
    assert.deepEqual(await postsOf(page, 'next'), [], `Space on ${id} does not press it`);
  }
  // In the search box Space and K are typing.
  await page.focus('#search');
  await clearPosts(page);
  await page.keyboard.type(' k');
  assert.equal(await page.inputValue('#search'), ' k');
  assert.deepEqual(await postsOf(page, 'play'), []);
  // Escape empties the box, a second one leaves it: Space is for the media again.
  await page.keyboard.press('Escape');
  assert.equal(await page.inputValue('#search'), '');
  assert.equal(await focusedId(page), 'search');
  await page.keyboard.press('Escape');
  assert.notEqual(await focusedId(page), 'search');
  await page.keyboard.press('Space');
  assert.equal(await page.inputValue('#search'), '');
  assert.equal((await postsOf(page, 'play')).length + (await postsOf(page, 'pause')).length, 1);
  assert.deepEqual(errors, []);
  await ctx.close();
});

test('shortcuts: Ctrl+Q, Ctrl+W, N and P, arrows, + and −, / and Ctrl+F, and a sheet that lists them in both languages', async () => {
  const { page, errors } = await openPage(env.browser, env.url, { snap: snapshot(SONGS), viewport: { width: 1280, height: 800 } });
  await startSong(page, '02 Song', 1);
  await page.evaluate(() => document.activeElement.blur());
  const cases = [
    { keys: ['n'], fn: 'next', args: [] },
    { keys: ['p'], state: { pos: 1500, dur: 180000, playing: true, index: 2 }, fn: 'previous', args: [], why: 'early in an item: the one before' },
    { keys: ['p'], state: { pos: 45000, dur: 180000, playing: true, index: 1 }, fn: 'seek', args: [0], why: 'later: its start' },
    { keys: ['ArrowRight'], state: { pos: 45000, dur: 180000, playing: true, index: 1 }, fn: 'seek', args: [50000] },
    { keys: ['ArrowLeft'], fn: 'seek', args: [45000] },
    { keys: ['-'], fn: 'setVolume', args: [0.95] },
    { keys: ['+'], fn: 'setVolume', args: [1] },
    { keys: ['m'], fn: 'setVolume', args: [0] },
    { keys: ['Control+q'], fn: 'quit', args: [] },
  ];
  for (const c of cases) {
    if (c.state) await pushState(page, c.state);
    await clearPosts(page);
    for (const key of c.keys) await page.keyboard.press(key);
    const posted = await lastPost(page, c.fn);
    assert.ok(posted, `${c.keys}: nothing posted`);
    if (c.check) c.check(posted);
    else assert.deepEqual(posted.args, c.args, `${c.keys} ${c.why || ''}`);
  }

  // Ctrl+W closes the top view; "/" and Ctrl+F go to the search box.
  await page.click('#now-open');
  await page.keyboard.press('Control+w');
  assert.equal(await page.isVisible('#player'), false);
  for (const key of ['/', 'Control+f']) {
    await page.click('#tab-settings');
    await page.keyboard.press(key);
    assert.equal(await focusedId(page), 'search', key);
    await page.keyboard.press('Escape');
    await page.evaluate(() => document.activeElement.blur());
  }

  // "?" opens the sheet; it lists every shortcut in the interface language.
  const sheet = () =>
    page.$$eval('#shortcut-list .shortcut', (rows) => rows.map((r) => [r.dataset.shortcut, r.querySelector('dt').textContent, r.querySelector('dd').textContent]));
  await page.keyboard.press('?');
  assert.equal(await page.isVisible('#shortcuts'), true);
  const en = await sheet();
  assert.equal(en.length, 12);
  assert.deepEqual(en.find(([id]) => id === 'quit'), ['quit', 'Quit Kova', 'Ctrl+Q']);
  assert.deepEqual(en.find(([id]) => id === 'playPause'), ['playPause', 'Play or pause', 'SpaceorK']);
  await page.keyboard.press('Escape');
  assert.equal(await page.isVisible('#shortcuts'), false);
  await page.click('#tab-settings');
  await page.selectOption('#pref-lang', 'ar');
  await page.click('#show-shortcuts');
  const ar = await sheet();
  assert.deepEqual(ar.find(([id]) => id === 'quit'), ['quit', 'إنهاء كوفا', 'Ctrl+Q']);
  assert.deepEqual(ar.find(([id]) => id === 'playPause'), ['playPause', 'تشغيل أو إيقاف مؤقت', 'مسافةأوK']);
  assert.equal(await page.textContent('#shortcuts-title'), 'اختصارات لوحة المفاتيح');
  await page.keyboard.press('Control+w');
  assert.equal(await page.isVisible('#shortcuts'), false);
  assert.deepEqual(errors, []);
});
