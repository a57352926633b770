import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { suite, openPage, snapshot, send, pushState, postsOf, clearPosts, lastPost, DOCS, entry, clickRow } from './harness.mjs';

const env = suite({ before, after });

const FILES = ['Album/01 Intro.mp3', 'Album/02 Song.mp3', 'Album/03 Outro.mp3', 'Album/Live.mp4', 'Other/x.mp3'];
const album = ['01 Intro', '02 Song', '03 Outro'].map((t) => entry(`${DOCS}/Album/${t}.mp3`));

// Opens the album folder and taps the title; answers like the engine.
async function playFrom(page, title, index) {
  await clickRow(page, 'Album');
  await clickRow(page, title);
  await send(page, { type: 'track', index });
  await pushState(page, { pos: 0, dur: 180000, playing: true, index });
}

test('tapping a file plays its folder as the queue', async () => {
  const { page, errors } = await openPage(env.browser, env.url, { snap: snapshot(FILES) });
  await clearPosts(page);
  await playFrom(page, '02 Song', 1);
  const loads = await postsOf(page, 'loadQueue');
  assert.equal(loads.length, 1);
  const [json, index] = loads[0].args;
  // The same-kind files of the folder, with all twelve keys as listed.
  assert.deepEqual(JSON.parse(json), album);
  assert.equal(index, 1);
  assert.equal(await page.textContent('#now-title'), '02 Song');
  assert.equal(await page.getAttribute('#list .row-item.playing .row', 'aria-current'), 'true');
  assert.deepEqual(errors, []);
});

test('player controls post the right commands with the right arguments', async () => {
  const { page, errors } = await openPage(env.browser, env.url, { snap: snapshot(FILES) });
  await playFrom(page, '02 Song', 1);
  await pushState(page, { pos: 60000, dur: 180000, playing: true, index: 1 });
  await page.click('#now-open');
  const queueOf = (p) => [JSON.parse(p.args[0]).map((e) => e.title), p.args[1]];
  const cases = [
    { name: 'pause', act: () => page.click('#toggle'), fn: 'pause', args: [] },
    { name: 'play', act: () => page.click('#toggle'), fn: 'play', args: [] },
    { name: 'back 10 s', act: () => page.click('#back'), fn: 'seek', args: [50000] },
    { name: 'forward 10 s', act: () => page.click('#forward'), fn: 'seek', args: [60000] },
    { name: 'slider', act: () => page.$eval('#seek', (s) => { s.value = '90000'; s.dispatchEvent(new Event('input')); s.dispatchEvent(new Event('change')); }), fn: 'seek', args: [90000] },
    // Next and previous are the engine's, which knows the shuffled order.
    { name: 'next', act: () => page.click('#next'), fn: 'next', args: [] },
    { name: 'previous', act: () => page.click('#prev'), fn: 'previous', args: [], state: { pos: 2000, dur: 180000, playing: true, index: 2 } },
    { name: 'queue item', act: async () => { await page.click('#player-queue-toggle'); await page.click('#queue .queue-item >> text=01 Intro'); }, fn: 'loadQueue', check: (p) => assert.deepEqual(queueOf(p)[1], 0) },
  ];
  for (const c of cases) {
    if (c.state) await pushState(page, c.state);
    await clearPosts(page);
    await c.act();
    const posted = (await postsOf(page, c.fn)).at(-1);
    assert.ok(posted, `${c.name}: nothing posted`);
    if (c.check) c.check(posted);
    else assert.deepEqual(posted.args, c.args, c.name);
  }
  // Speed: a preset and the slider, both within 0.25 to 4.
  await page.click('#player-queue-toggle');
  await page.click('#speed-button');
  await page.click('#speed-chips .chip >> text=1.5×');
  assert.deepEqual((await lastPost(page, 'setSpeed')).args, [1.5]);
  assert.equal(await page.textContent('#speed-label'), '1.5×');
  await page.$eval('#speed', (s) => { s.value = '4'; s.dispatchEvent(new Event('change')); });
  assert.deepEqual((await lastPost(page, 'setSpeed')).args, [4]);
  assert.deepEqual(errors, []);
});

test('state pushes move the slider, the times and the queue mark', async () => {
  const { page, errors } = await openPage(env.browser, env.url, { snap: snapshot(FILES) });
  await playFrom(page, '01 Intro', 0);
  await page.click('#now-open');
  const cases = [
    { state: { pos: 30000, dur: 120000, playing: true, index: 0 }, value: '30000', max: '120000', pos: '0:30', dur: '2:00', label: 'Pause', current: '01 Intro' },
    { state: { pos: 3725000, dur: 7200000, playing: false, index: 0 }, value: '3725000', max: '7200000', pos: '1:02:05', dur: '2:00:00', label: 'Play', current: '01 Intro' },
    // The engine moved on by itself at the end of an item.
    { state: { pos: 1000, dur: 200000, playing: true, index: 1 }, value: '1000', max: '200000', pos: '0:01', dur: '3:20', label: 'Pause', current: '02 Song' },
  ];
  for (const c of cases) {
    await pushState(page, c.state);
    const got = await page.evaluate(() => ({
      value: document.getElementById('seek').value,
      max: document.getElementById('seek').max,
      pos: document.getElementById('pos').textContent,
      dur: document.getElementById('dur').textContent,
      label: document.getElementById('toggle').getAttribute('aria-label'),
      current: document.querySelector('#queue .queue-item.current .queue-title')?.textContent,
    }));
    assert.deepEqual(got, { value: c.value, max: c.max, pos: c.pos, dur: c.dur, label: c.label, current: c.current }, JSON.stringify(c.state));
  }
  assert.equal(await page.textContent('#player-title'), '02 Song');
  assert.deepEqual(errors, []);
});

test('the sleep timer posts its minutes and counts down by itself', async () => {
  const { page, errors } = await openPage(env.browser, env.url, {
    snap: snapshot(FILES),
    beforeGoto: (p) => p.clock.install({ time: new Date('2025-01-01T20:00:00Z') }),
  });
  await playFrom(page, '01 Intro', 0);
  await page.click('#now-open');
  await page.click('#sleep-button');
  await page.click('#sleep-chips .chip >> text=15 min');
  assert.deepEqual((await lastPost(page, 'setSleepTimer')).args, [15]);
  assert.equal(await page.textContent('#sleep-countdown'), 'Stops in 15:00');
  await page.clock.runFor(61000);
  assert.equal(await page.textContent('#sleep-countdown'), 'Stops in 13:59');
  assert.equal(await page.textContent('#sleep-label'), '13:59');

  await page.fill('#sleep-minutes', '7');
  await page.click('#sleep-form button[type=submit]');
  assert.deepEqual((await lastPost(page, 'setSleepTimer')).args, [7]);
  assert.equal(await page.textContent('#sleep-countdown'), 'Stops in 7:00');
  await page.clock.runFor(7 * 60000);
  assert.equal(await page.textContent('#sleep-countdown'), 'Off');

  await page.click('#sleep-chips .chip >> text=30 min');
  await page.click('#sleep-chips .chip >> text=Off');
  assert.deepEqual((await lastPost(page, 'setSleepTimer')).args, [0]);
  assert.equal(await page.textContent('#sleep-label'), 'Sleep timer');
  assert.deepEqual(errors, []);
});

test('keyboard: space plays and pauses, arrows seek', async () => {
  const { page, errors } = await openPage(env.browser, env.url, { snap: snapshot(FILES) });
  await playFrom(page, '01 Intro', 0);
  await pushState(page, { pos: 20000, dur: 180000, playing: true, index: 0 });
  await page.evaluate(() => document.activeElement.blur());
  const cases = [
    { key: 'Space', fn: 'pause', args: [] },
    { key: 'Space', fn: 'play', args: [] },
    { key: 'ArrowRight', fn: 'seek', args: [25000] },
    { key: 'ArrowLeft', fn: 'seek', args: [20000] },
  ];
  for (const c of cases) {
    await clearPosts(page);
    await page.keyboard.press(c.key);
    assert.deepEqual((await postsOf(page, c.fn)).map((p) => p.args), [c.args], c.key);
  }
  // Typing a space into the search box is just typing.
  await page.focus('#search');
  await clearPosts(page);
  await page.keyboard.press('Space');
  assert.deepEqual(await postsOf(page, 'pause'), []);
  assert.deepEqual(errors, []);
});

test('long items resume where they were left; songs start at their beginning', async () => {
  const cases = [
    // An audiobook chapter of 40 minutes, left after 20: resumed.
    { title: '01 Intro', dur: 40 * 60000, left: 20 * 60000, resumed: [[20 * 60000]] },
    // A song of 3 minutes, left after 95 seconds: forgotten.
    { title: '02 Song', dur: 180000, left: 95000, resumed: [] },
  ];
  for (const c of cases) {
    const { page, errors } = await openPage(env.browser, env.url, { snap: snapshot(FILES) });
    const index = album.findIndex((e) => e.title === c.title);
    await playFrom(page, c.title, index);
    await pushState(page, { pos: c.left, dur: c.dur, playing: true, index });
    await page.click('#now-toggle'); // pausing keeps the position of a long item
    const saved = JSON.parse((await lastPost(page, 'prefsSet')).args[0]).positions[album[index].path];
    assert.equal(saved, c.resumed.length ? c.left : undefined, c.title);

    await page.reload();
    await page.waitForFunction(() => window.KovaUI);
    await clearPosts(page);
    await clickRow(page, 'Album');
    await clickRow(page, c.title);
    await send(page, { type: 'track', index });
    await pushState(page, { pos: 0, dur: 0, playing: true, index });
    assert.deepEqual(await postsOf(page, 'seek'), [], 'no seek before the item runs and its length is known');
    await pushState(page, { pos: 400, dur: c.dur, playing: true, index });
    assert.deepEqual((await postsOf(page, 'seek')).map((p) => p.args), c.resumed, c.title);
    assert.deepEqual(errors, []);
    await page.context().close();
  }
});

test('a video plays in the page and, when it fails, is handed to the desktop player once per element', async () => {
  const { page, errors } = await openPage(env.browser, env.url, { snap: snapshot(FILES) });
  await playFrom(page, '01 Intro', 0);
  await clearPosts(page);
  await clickRow(page, 'Live');
  assert.equal(await page.getAttribute('#video', 'src'), entry(`${DOCS}/Album/Live.mp4`).url);
  assert.equal(await page.getAttribute('#video', 'controls'), '');
  assert.deepEqual(await postsOf(page, 'pause'), [{ fn: 'pause', args: [] }], 'the audio pauses for the video');
  // kova: does not load in this browser: the failure is real.
  await page.waitForSelector('#video-native:not([hidden])');
  assert.deepEqual(await postsOf(page, 'videoNative'), [{ fn: 'videoNative', args: [`${DOCS}/Album/Live.mp4`] }]);
  assert.equal(await page.textContent('.video-native-title'), 'This video can’t play here');
  await page.keyboard.press('Escape');
  assert.equal(await page.isVisible('#video-view'), false);
  // A second video gets a fresh element, so it can be handed over too.
  await clickRow(page, 'Live');
  await page.waitForSelector('#video-native:not([hidden])');
  assert.equal((await postsOf(page, 'videoNative')).length, 2);
  assert.deepEqual(errors, []);
});
