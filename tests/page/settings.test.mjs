import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { suite, openPage, snapshot, postsOf, clearPosts, lastPost, DOCS } from './harness.mjs';

const env = suite({ before, after });
const FILES = ['Music/a.mp3', 'Music/b.mp3'];

test('settings survive a reload through the preferences', async () => {
  const { page, errors } = await openPage(env.browser, env.url, { snap: snapshot(FILES) });
  await page.click('#tab-settings');
  await page.click('label[for=theme-dark]');
  await page.click('#pref-haptic');
  await page.click('#pref-resume');
  await page.selectOption('#pref-lang', 'ar');
  const stored = JSON.parse((await lastPost(page, 'prefsSet')).args[0]);
  assert.deepEqual([stored.theme, stored.lang, stored.haptic, stored.resume, stored.rememberSpeed], ['dark', 'ar', false, false, true]);
  assert.equal(await page.evaluate(() => window.KovaNative.prefsGet()), (await lastPost(page, 'prefsSet')).args[0]);

  await page.reload();
  await page.waitForFunction(() => window.KovaUI);
  const after = await page.evaluate(() => ({ theme: document.documentElement.dataset.theme, lang: document.documentElement.lang, dir: document.documentElement.dir }));
  assert.deepEqual(after, { theme: 'dark', lang: 'ar', dir: 'rtl' });
  await page.click('#tab-settings');
  assert.equal(await page.isChecked('#pref-haptic'), false);
  assert.equal(await page.isChecked('#pref-resume'), false);
  assert.equal(await page.isChecked('#theme-dark'), true);
  assert.equal(await page.inputValue('#pref-lang'), 'ar');
  assert.deepEqual(errors, []);
});

test('the chosen speed is remembered and applied at the next start', async () => {
  const { page, errors } = await openPage(env.browser, env.url, { snap: snapshot(FILES) });
  await page.click('#list .row-item >> text=Music');
  await page.click('#list .row-item >> text=a');
  await page.click('#now-open');
  await page.click('#speed-button');
  await page.click('#speed-chips .chip >> text=1.25×');
  await page.reload();
  await page.waitForFunction(() => window.KovaUI);
  assert.deepEqual((await postsOf(page, 'setSpeed')).map((p) => p.args), [[1.25]]);
  assert.deepEqual(errors, []);
});

test('the language follows the system until one is chosen; Arabic is right to left', async () => {
  const cases = [
    { locale: 'ar-EG', dir: 'rtl', title: 'المكتبة' },
    { locale: 'en-GB', dir: 'ltr', title: 'Library' },
    { locale: 'fr-FR', dir: 'ltr', title: 'Library' },
  ];
  for (const c of cases) {
    const ctx = await env.browser.newContext({ locale: c.locale, viewport: { width: 360, height: 740 } });
    const { page, errors } = await openPage(env.browser, env.url, { snap: snapshot(FILES), context: ctx });
    assert.equal(await page.evaluate(() => document.documentElement.dir), c.dir, c.locale);
    assert.equal(await page.textContent('#view-title'), c.title, c.locale);
    assert.deepEqual(errors, []);
    await ctx.close();
  }
});

test('right-to-left layout mirrors the screen in Arabic', async () => {
  const ctx = await env.browser.newContext({ locale: 'ar', viewport: { width: 1280, height: 800 } });
  const { page, errors } = await openPage(env.browser, env.url, { snap: snapshot(FILES), context: ctx });
  const box = (sel) => page.locator(sel).boundingBox();
  // The sidebar sits on the right, the folder tab's icon to the right of its label.
  const nav = await box('#nav');
  assert.ok(nav.x > 1000, `sidebar at x=${nav.x}`);
  const row = await box('#list .row-item:not([hidden]) .lead');
  const rowTitle = await box('#list .row-item:not([hidden]) .row-title');
  assert.ok(row.x > rowTitle.x, 'icon right of the title');
  assert.equal(await page.textContent('#tab-folders'), 'المجلدات');
  // The timeline still runs left to right.
  assert.equal(await page.$eval('.seek', (n) => getComputedStyle(n).direction), 'ltr');
  assert.deepEqual(errors, []);
  await ctx.close();
});

test('taps give haptic feedback only while it is on', async () => {
  const { page, errors } = await openPage(env.browser, env.url, { snap: snapshot(FILES) });
  await clearPosts(page);
  await page.click('#tab-audio');
  assert.equal((await postsOf(page, 'haptic')).length, 1);
  await page.click('#tab-settings');
  await page.click('#pref-haptic');
  await clearPosts(page);
  await page.click('#tab-folders');
  await page.click('#tab-audio');
  assert.deepEqual(await postsOf(page, 'haptic'), []);
  assert.deepEqual(errors, []);
});

test('settings open the system settings, rescan and show the diagnostics', async () => {
  const { page, errors } = await openPage(env.browser, env.url, { snap: snapshot(FILES) });
  await page.click('#tab-settings');
  await clearPosts(page);
  await page.click('#open-settings');
  await page.click('#rescan');
  await page.click('#import-settings');
  const fns = (await postsOf(page, 'openSettings')).concat(await postsOf(page, 'scanAsync'), await postsOf(page, 'pickFolder'));
  assert.deepEqual(fns, [
    { fn: 'openSettings', args: [] },
    { fn: 'scanAsync', args: [true] },
    { fn: 'pickFolder', args: [] },
  ]);
  // Readable labels, the raw key kept on each row.
  const diag = Object.fromEntries(await page.$$eval('#diagnostics .diag-row', (rows) => rows.map((r) => [r.dataset.key, [r.querySelector('dt').textContent, r.querySelector('dd').textContent]])));
  const want = [
    ['version', 'Version', '1.0.37'],
    ['info.pkg', 'Application', 'org.kova.Player'],
    ['device', 'Device', 'Test Laptop'],
    ['counts.audio', 'Audio files', '2'],
    ['store.folder', 'Library folder', DOCS],
    ['perms.media', 'Media access', 'Yes'],
  ];
  for (const [key, label, value] of want) assert.deepEqual(diag[key], [label, value], key);
  assert.equal(diag['info.version'], undefined, 'the version is listed once');
  // A rescan replaces the diagnostics; the open view follows.
  await page.evaluate(() => {
    window.__KOVA.diag = JSON.stringify({ device: 'Other', counts: { audio: 5 } });
  });
  await page.waitForFunction(() => document.querySelector('#diagnostics').textContent.includes('Other'));
  assert.deepEqual(errors, []);
});
