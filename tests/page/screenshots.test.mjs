// Screenshots of the main views in both languages, both themes and both
// window sizes, for people to look at (written to $KOVA_SCREENSHOTS).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { suite, openPage, snapshot, sendScan, send, pushState, screenshotDir, entry, posts, DOCS } from './harness.mjs';

// What the page may post; videoNative comes from the bootstrap's own listener.
const COMMANDS = new Set(['scanAsync', 'prefsSet', 'loadQueue', 'play', 'pause', 'stop', 'seek', 'setSpeed', 'setSleepTimer', 'haptic', 'pickFolder', 'openSettings', 'rotate', 'videoNative']);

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
    await page.click('#list .row-item[data-type=dir]:not([hidden]) >> nth=2');
    await page.click('#list .row-item[data-type=audio]:not([hidden]) >> nth=1');
    await send(page, { type: 'track', index: 1 });
    await pushState(page, { pos: 83000, dur: 261000, playing: true, index: 1 });
    await shoot(page, 'folder-playing');
    await page.click('#tab-video');
    await shoot(page, 'videos');
    await page.click('#now-open');
    await page.click('#sleep-button');
    await page.click('#sleep-chips .chip >> nth=3');
    await shoot(page, 'player');
    if (size === 'phone') {
      await page.click('#player-queue-toggle');
      await shoot(page, 'queue');
    }
    await page.click('#player-close');
    await page.click('#list .row-item:not([hidden]) >> nth=0');
    await page.waitForSelector('#video-native:not([hidden])');
    await shoot(page, 'video-native');
    await page.click('#video-close');
    await page.click('#tab-settings');
    await shoot(page, 'settings');
    assert.deepEqual(errors, [], `${lang} ${theme} ${size}`);
    const unknown = (await posts(page)).filter((p) => !COMMANDS.has(p.fn) || !Array.isArray(p.args));
    assert.deepEqual(unknown, [], 'only the commands of the native side are posted');
    await ctx.close();
  }
  for (const file of written) assert.ok(fs.statSync(file).size > 5000, file);
  console.log(`# ${written.length} screenshots in ${dir}`);
});
