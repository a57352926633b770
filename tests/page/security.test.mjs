import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { suite, openPage, snapshot, sendScan, send, rowTitles, shownText, uiRoot } from './harness.mjs';

const env = suite({ before, after });
const EVIL = '<img src=x onerror="window.__pwned=1">';

test('names holding markup are shown as text everywhere', async () => {
  const snap = snapshot([`${EVIL}/${EVIL}.mp3`, `${EVIL}.mp4`]);
  const { page, errors } = await openPage(env.browser, env.url, { snap });
  await sendScan(page);
  assert.deepEqual(await rowTitles(page), [EVIL, EVIL]);
  await page.click('#list .row-item[data-type=dir]');
  assert.deepEqual(await rowTitles(page), [EVIL]);
  assert.equal(await page.textContent('#crumbs [aria-current=page]'), EVIL);
  await page.click('#list .row-item:not([hidden]) .row');
  await send(page, { type: 'track', index: 0 });
  await page.click('#now-open');
  assert.equal(await page.textContent('#player-title'), EVIL);
  assert.equal(await shownText(page, '#player-sub'), EVIL);
  await page.keyboard.press('Escape');
  await page.click('#tab-video');
  await page.click('#list .row-item:not([hidden]) .row');
  assert.equal(await page.textContent('#video-title'), EVIL);
  // Only the page's own images exist: the thumbnail, empty cover slots and
  // nothing with src "x".
  const imgs = await page.$$eval('img', (list) => list.map((i) => i.getAttribute('src')));
  assert.ok(imgs.includes(`kova://t/${snap.scanList.find((e) => e.kind === 'video').url.slice(9)}`), imgs.join());
  assert.ok(imgs.every((src) => src === null || src.startsWith('kova://t/')), imgs.join());
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.deepEqual(errors, []);
});

test('the content security policy allows only the page, kova URLs and no inline script', async () => {
  const html = fs.readFileSync(path.join(uiRoot, 'index.html'), 'utf8');
  const csp = html.match(/http-equiv="Content-Security-Policy" content="([^"]+)"/)[1];
  const directives = Object.fromEntries(csp.split(';').map((d) => d.trim().split(/\s+/)).map(([k, ...v]) => [k, v]));
  assert.deepEqual(directives['default-src'], ["'self'"]);
  assert.deepEqual(directives['script-src'], ["'self'"]);
  for (const d of ['img-src', 'media-src', 'connect-src']) assert.deepEqual(directives[d], ["'self'", 'kova:'], d);
  assert.deepEqual(directives['object-src'], ["'none'"]);
  assert.doesNotMatch(html, /<script(?![^>]*\bsrc=)[^>]*>/, 'no inline script in the page');

  const { page, errors } = await openPage(env.browser, env.url, { snap: snapshot(['a.mp3']) });
  // The page itself runs without a single violation...
  assert.deepEqual(await page.evaluate(() => window.__cspViolations), []);
  // ...and an injected inline script or outside image is refused.
  await page.evaluate(() => {
    const s = document.createElement('script');
    s.textContent = 'window.__inline = 1';
    document.body.append(s);
    const img = document.createElement('img');
    img.src = 'http://127.0.0.2/x.png';
    document.body.append(img);
  });
  await page.waitForFunction(() => window.__cspViolations.length >= 2);
  assert.equal(await page.evaluate(() => window.__inline), undefined);
  const violations = await page.evaluate(() => window.__cspViolations.map((v) => v.split(' ')[0]).sort());
  assert.deepEqual(violations, ['img-src', 'script-src-elem']);
  assert.deepEqual(errors.filter((e) => !/Content Security Policy/.test(e)), []);
});

test('malformed events and snapshot members are ignored without errors', async () => {
  const snap = snapshot(['a.mp3']);
  snap.browse['/elsewhere'] = 'not json';
  snap.info = '[1,2';
  const { page, errors } = await openPage(env.browser, env.url, { snap });
  for (const text of ['', 'null', '"scan"', '{"type":"scan","list":"x"}', '{"type":"scan","list":[1,{"path":5},{"kind":"audio"}]}',
    '{"type":"scan","folders":[["/x/","x","kova://m/"]],"types":[["exe","mp3"]],"files":{"folder":[0,5],"type":[0,0],"names":"a.mp3/b.mp3","sizes":[1,1],"dates":[0,0],"ids":"i1,i2","urlEnds":"a,b"}}',
    '{"type":"scan","folders":[["/x/","x","kova://m/"]],"types":[["audio","mp3"]],"files":{"folder":[0],"type":[0],"names":"a.mp3/b.mp3","sizes":[1],"dates":[0],"ids":"i1","urlEnds":"a"}}',
    '{"type":"scan","folders":[["/x/","x","kova://m/"]],"types":[["audio","mp3"]],"files":{"folder":["length"],"type":[0],"names":"a.mp3","sizes":["1"],"dates":[0],"ids":"i1","urlEnds":"a"}}',
    '{"type":"scan","folders":{"0":1},"types":[],"files":[]}', '{"type":"state","pos":"1"}', '{"type":"track","index":99}', '{"type":"intent","uri":"javascript:alert(1)"}', '{"type":"bogus"}']) {
    await page.evaluate((t) => window.KovaUI.onNative(t), text);
  }
  assert.deepEqual(await rowTitles(page), ['a']);
  await page.click('#tab-audio');
  assert.deepEqual(await rowTitles(page), []);
  await page.click('#tab-settings');
  assert.equal(await page.isVisible('#video-view'), false);
  assert.deepEqual(errors, []);
});
