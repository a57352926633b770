// Screenshots of the main views in both languages, both themes and both
// window sizes, for people to look at (written to $KOVA_SCREENSHOTS).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { suite, openPage, snapshot, sendScan, send, pushState, screenshotDir, entry, posts, clickRow, DOCS } from './harness.mjs';

// What the page may post; videoNative comes from the bootstrap's own listener.
const COMMANDS = new Set(['scanAsync', 'prefsSet', 'loadQueue', 'play', 'pause', 'stop', 'seek', 'setSpeed', 'setSleepTimer', 'haptic', 'pickFolder', 'openSettings', 'rotate', 'videoNative', 'setRepeat', 'setShuffle', 'setVolume', 'cancelImport', 'pickLibrary', 'quit', 'next', 'previous']);

const env = suite({ before, after });

const FILES = [
  'Music/Nina Simone - Feeling Good.mp3',
  'Music/Miles Davis - So What.flac',
  'Music/Fairuz - Li Beirut.m4a',
  'Music/Track 02.mp3',
  'Music/Track 10.mp3',
  'Music/أم كلثوم - ألف ليلة وليلة.mp3',
  'Music/Ballads/Moonlight.ogg',
  'Podcasts/Episode 41 – The long road home.opus',
  'Audiobooks/The Hobbit/Chapter 01.m4b',
  'Videos/Holiday in Lisbon 2023.mp4',
  'Videos/Birthday party.mkv',
  'Videos/رحلة إلى البحر.webm',
  'Voice memo 2024-05-17.m4a',
  'Intro.mp3',
].map((rel, i) => entry(`${DOCS}/${rel}`, { size: 2_000_000 + i * 3_700_000, date: Date.UTC(2024, 2 + (i % 9), 1 + i) }));

// Tags for the music, as the index sends them.
const TAGS = {
  'Nina Simone - Feeling Good': { title: 'Feeling Good', artist: 'Nina Simone', album: 'I Put a Spell on You', year: 1965, track: 7, dur: 178000 },
  'Miles Davis - So What': { title: 'So What', artist: 'Miles Davis', album: 'Kind of Blue', year: 1959, track: 1, dur: 562000 },
  'Fairuz - Li Beirut': { title: 'Li Beirut', artist: 'فيروز', album: 'Li Beirut', year: 1987, track: 1, dur: 292000 },
  'أم كلثوم - ألف ليلة وليلة': { title: 'ألف ليلة وليلة', artist: 'أم كلثوم', album: 'ألف ليلة وليلة', year: 1969, track: 1, dur: 3540000 },
};
const META = { type: 'meta', items: FILES.filter((e) => TAGS[e.title]).map((e) => ({ id: e.id, ...TAGS[e.title] })) };

const COMBOS = [];
for (const lang of ['en', 'ar']) for (const theme of ['light', 'dark']) for (const [size, viewport] of [['phone', { width: 360, height: 740 }], ['desktop', { width: 1280, height: 800 }]]) COMBOS.push({ lang, theme, size, viewport });

test('screenshots of the main views; only known commands are posted on the way', async () => {
  const dir = screenshotDir();
  const written = [];
  for (const { lang, theme, size, viewport } of COMBOS) {
    const prefs = JSON.stringify({ lang, theme });
    const shoot = async (page, view) => {
      const file = path.join(dir, `${view}-${size}-${lang}-${theme}.png`);
      await page.screenshot({ path: file });
      written.push(file);
    };
    const ctx = await env.browser.newContext({ viewport, reducedMotion: 'reduce', colorScheme: theme, locale: lang });
    const empty = await openPage(env.browser, env.url, { snap: snapshot([], { prefs }), context: ctx });
    await shoot(empty.page, 'first-run');
    await empty.page.close();

    const { page, errors } = await openPage(env.browser, env.url, { snap: snapshot(FILES, { prefs }), context: ctx });
    await sendScan(page);
    await shoot(page, 'library');
    await send(page, META);
    await page.waitForTimeout(300);
    await clickRow(page, 'Music');
    await clickRow(page, 'Li Beirut');
    await send(page, { type: 'track', index: 1 });
    await pushState(page, { pos: 83000, dur: 261000, playing: true, index: 1 });
    await shoot(page, 'folder-playing');
    await page.click('#tab-video');
    await shoot(page, 'videos');
    await page.click('#tab-audio');
    await page.click('#audio-modes [data-mode=albums]');
    await shoot(page, 'albums');
    await page.click('#audio-modes [data-mode=songs]');
    await page.fill('#search', 'a');
    await page.waitForTimeout(50);
    await shoot(page, 'search');
    await page.fill('#search', '');
    await page.click('#tab-video');
    await send(page, { type: 'import', id: 1, name: 'Concert in Lisbon.mkv', done: 420_000_000, total: 1_000_000_000, state: 'copying' });
    await page.click('#now-open');
    await page.click('#sleep-button');
    await page.click('#sleep-chips .chip >> nth=3');
    await shoot(page, 'player');
    if (size === 'phone') {
      await page.click('#player-queue-toggle');
      await shoot(page, 'queue');
    }
    await page.click('#player-close');
    await clickRow(page, 'Birthday party');
    await page.waitForSelector('#video-native:not([hidden])');
    await shoot(page, 'video-native');
    await page.click('#video-close');
    await send(page, { type: 'import', id: 1, name: 'Concert in Lisbon.mkv', done: 1_000_000_000, total: 1_000_000_000, state: 'done' });
    await page.click('#tab-settings');
    await shoot(page, 'settings');
    await page.keyboard.press('?');
    await shoot(page, 'shortcuts');
    assert.deepEqual(errors, [], `${lang} ${theme} ${size}`);
    const unknown = (await posts(page)).filter((p) => !COMMANDS.has(p.fn) || !Array.isArray(p.args));
    assert.deepEqual(unknown, [], 'only the commands of the native side are posted');
    await ctx.close();
  }
  for (const file of written) assert.ok(fs.statSync(file).size > 5000, file);
  console.log(`# ${written.length} screenshots in ${dir}`);
});
