// The video view with real videos: a portrait recording stored landscape
// with a rotation tag, a 4:3 video and a wide one, made with ffmpeg.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { suite, openPage, snapshot, entry, makeMedia, routeKovaMedia, postsOf, send, DOCS, clickRow } from './harness.mjs';

const clip = (size) => ['-f', 'lavfi', '-i', `testsrc=size=${size}:rate=25`, '-f', 'lavfi', '-i', 'sine=f=440', '-t', '3', '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-movflags', '+faststart'];
const env = suite({
  before,
  after,
  makeMedia: () =>
    makeMedia([
      // Encoded landscape, shown portrait: the display matrix turns it.
      { name: 'Portrait phone clip.mp4', args: clip('320x180'), after: ['-c', 'copy', '-metadata:s:v:0', 'rotate=270'] },
      { name: 'Old camera 4x3.mp4', args: clip('320x240') },
      { name: 'Wide.mp4', args: clip('384x160') },
    ]),
});

function library() {
  const names = ['Portrait phone clip.mp4', 'Old camera 4x3.mp4', 'Wide.mp4'];
  return snapshot(
    names.map((name) => entry(`${env.media}/${name}`)),
    { docs: env.media },
  );
}

// Where the picture and the element are, against the window.
async function geometry(page) {
  await settled(page);
  return page.evaluate(() => {
    const v = document.getElementById('video');
    const box = v.getBoundingClientRect();
    const scale = Math.min(box.width / v.videoWidth, box.height / v.videoHeight);
    const w = v.videoWidth * scale;
    const h = v.videoHeight * scale;
    return {
      window: { w: window.innerWidth, h: window.innerHeight },
      element: { x: box.x, y: box.y, w: box.width, h: box.height },
      picture: { x: box.x + (box.width - w) / 2, y: box.y + (box.height - h) / 2, w, h },
      natural: { w: v.videoWidth, h: v.videoHeight },
      fit: getComputedStyle(v).objectFit,
    };
  });
}

// Sheets slide in: measure once they are where they stay.
function settled(page) {
  return page.evaluate(() => Promise.all(document.getAnimations().filter((a) => a.effect?.getTiming().iterations !== Infinity).map((a) => a.finished.catch(() => {}))));
}

function assertFits(g, what) {
  const inside = (r) => r.x >= -0.5 && r.y >= -0.5 && r.x + r.w <= g.window.w + 0.5 && r.y + r.h <= g.window.h + 0.5;
  assert.equal(g.fit, 'contain', what);
  // The element, whose bottom carries the controls, is wholly on screen...
  assert.ok(inside(g.element), `${what}: element ${JSON.stringify(g.element)} in ${JSON.stringify(g.window)}`);
  // ...and so is the letterboxed picture, filling the element one way.
  assert.ok(inside(g.picture), `${what}: picture ${JSON.stringify(g.picture)}`);
  assert.ok(Math.abs(g.picture.w - g.element.w) < 1 || Math.abs(g.picture.h - g.element.h) < 1, `${what}: letterboxed, not shrunk`);
}

async function openVideo(page, name) {
  await clickRow(page, name);
  await page.waitForFunction(() => document.getElementById('video').videoWidth > 0);
}

test('a video always fits the view, letterboxed with its controls on screen, at every size, after a resize and in full screen', async () => {
  const cases = [
    { name: 'Portrait phone clip', natural: { w: 180, h: 320 } },
    { name: 'Old camera 4x3', natural: { w: 320, h: 240 } },
    { name: 'Wide', natural: { w: 384, h: 160 } },
  ];
  for (const viewport of [{ width: 1280, height: 800 }, { width: 360, height: 720 }]) {
    const ctx = await env.browser.newContext({ viewport, deviceScaleFactor: 1 });
    await routeKovaMedia(ctx, env.srv.origin);
    const { page, errors } = await openPage(env.browser, env.url, { snap: library(), context: ctx });
    for (const c of cases) {
      await openVideo(page, c.name);
      const g = await geometry(page);
      assert.deepEqual(g.natural, c.natural, `${c.name}: the rotation tag is applied`);
      assertFits(g, `${c.name} at ${viewport.width}×${viewport.height}`);
      await page.setViewportSize({ width: 900, height: 500 });
      assertFits(await geometry(page), `${c.name} after a resize`);
      await page.setViewportSize(viewport);
      await page.click('#video-fullscreen');
      await page.waitForFunction(() => document.fullscreenElement?.id === 'video-view');
      assertFits(await geometry(page), `${c.name} in full screen`);
      await page.keyboard.press('F11');
      await page.waitForFunction(() => !document.fullscreenElement);
      await page.click('#video-close');
    }
    assert.deepEqual(errors, []);
    await ctx.close();
  }
});

test('a video the page cannot play says so, then what the desktop player did, once', async () => {
  const snap = snapshot(['Clips/Broken.mkv', 'Clips/Other.avi']);
  const { page, errors } = await openPage(env.browser, env.url, { snap });
  await clickRow(page, 'Clips');
  // kova: URLs do not load in this browser: the failure is real.
  await clickRow(page, 'Broken');
  await page.waitForSelector('#video-native:not([hidden])');
  assert.deepEqual(await postsOf(page, 'videoNative'), [{ fn: 'videoNative', args: [`${DOCS}/Clips/Broken.mkv`] }]);
  const notice = () => page.evaluate(() => [document.getElementById('video-native-title').textContent, document.getElementById('video-native-text').textContent]);
  const [title, text] = await notice();
  assert.equal(title, 'This video can’t play here');
  assert.match(text, /Trying the desktop’s video player…$/);
  assert.doesNotMatch(`${title} ${text}`, /opens in|Opening/, 'no promise before the desktop player has answered');

  // The desktop player fails too: one message says so, and nothing else
  // promises.
  await send(page, { type: 'video', path: `${DOCS}/Clips/Broken.mkv`, state: 'failed', reason: 'unsupported' });
  assert.deepEqual(await notice(), ['This video can’t be played', 'Neither Kova nor the desktop’s video player can play this file. It may be damaged, or in a format whose player is not installed.']);
  // A late answer about another file changes nothing.
  await send(page, { type: 'video', path: `${DOCS}/Clips/Other.avi`, state: 'shown' });
  assert.equal((await notice())[0], 'This video can’t be played');
  await page.click('#video-close');

  await clickRow(page, 'Other');
  await page.waitForSelector('#video-native:not([hidden])');
  await send(page, { type: 'video', path: `${DOCS}/Clips/Other.avi`, state: 'shown' });
  assert.equal((await notice())[0], 'Playing in its own window');
  assert.equal((await postsOf(page, 'videoNative')).length, 2);
  assert.deepEqual(errors, []);
});
