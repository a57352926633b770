import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { suite, openPage, snapshot, postsOf, clearPosts, lastPost, DOCS, clickRow } from './harness.mjs';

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
  await clickRow(page, 'Music');
  await clickRow(page, 'a');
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

// The diagnostics as the native side writes them, with what the desktop
// can do.
function withDesktop(snap, desktop) {
  snap.diag = JSON.stringify({ ...JSON.parse(snap.diag), desktop });
  return snap;
}

test('settings are honest about the desktop: no vibration switch without a haptic device, and why the system settings cannot open', async () => {
  const cases = [
    { desktop: { haptic: false, settings: false }, haptic: false, hint: 'GNOME Settings is not installed, so there is no settings page to open.', posts: [] },
    { desktop: { haptic: true, settings: true }, haptic: true, hint: null, posts: [{ fn: 'openSettings', args: [] }] },
  ];
  for (const c of cases) {
    const { page, errors } = await openPage(env.browser, env.url, { snap: withDesktop(snapshot(FILES), c.desktop) });
    await page.click('#tab-settings');
    assert.equal(await page.isVisible('#pref-haptic'), c.haptic, JSON.stringify(c.desktop));
    const hint = await page.$('#open-settings-hint');
    assert.equal(hint ? await hint.textContent() : null, c.hint);
    await clearPosts(page);
    // A tap within 80 ms of the one before shares its pulse.
    await page.waitForTimeout(100);
    await page.click('#open-settings');
    assert.deepEqual(await postsOf(page, 'openSettings'), c.posts);
    if (!c.posts.length) assert.equal(await page.textContent('#toast'), c.hint);
    // Without a device, taps post no haptic either.
    assert.equal((await postsOf(page, 'haptic')).length, c.haptic ? 1 : 0);
    assert.deepEqual(errors, []);
    await page.context().close();
  }
});

test('diagnostics read in both languages; the language list follows the theme', async () => {
  const { page, errors } = await openPage(env.browser, env.url, { snap: withDesktop(snapshot(FILES), { haptic: false, settings: true }), viewport: { width: 1280, height: 800 } });
  await page.click('#tab-settings');
  const rows = () => page.$$eval('#diagnostics .diag-row', (list) => Object.fromEntries(list.map((r) => [r.dataset.key, `${r.querySelector('dt').textContent}: ${r.querySelector('dd').textContent}`])));
  const en = await rows();
  assert.equal(en['desktop.haptic'], 'Haptic feedback: No');
  assert.equal(en['counts.items'], 'All media files: 2');
  // No row is left with a raw key for a label.
  for (const [key, text] of Object.entries(en)) assert.ok(!text.startsWith(`${key}:`), `${key} has a label`);
  await page.selectOption('#pref-lang', 'ar');
  const ar = await rows();
  assert.equal(ar['desktop.haptic'], 'الاهتزاز: لا');
  assert.equal(ar['store.folder'], `مجلد المكتبة: ${DOCS}`);
  for (const theme of ['light', 'dark']) {
    await page.click(`label[for=theme-${theme}]`);
    const look = await page.$eval('#pref-lang', (s) => {
      const style = getComputedStyle(s);
      const surface = getComputedStyle(document.documentElement).getPropertyValue('--surface-2').trim();
      const probe = document.createElement('div');
      probe.style.color = surface;
      document.body.append(probe);
      const want = getComputedStyle(probe).color;
      probe.remove();
      return { appearance: style.appearance, background: style.backgroundColor, want, scheme: style.colorScheme };
    });
    assert.equal(look.appearance, 'none', theme);
    assert.equal(look.background, look.want, `${theme}: the list has the page's surface colour`);
    assert.equal(look.scheme, theme, `${theme}: its popup follows the theme`);
  }
  assert.deepEqual(errors, []);
});

test('the library folder entry asks the desktop for a folder and shows the current one', async () => {
  const { page, errors } = await openPage(env.browser, env.url, { snap: snapshot(FILES) });
  await page.click('#tab-settings');
  assert.equal(await page.textContent('#library-folder-hint'), DOCS);
  await clearPosts(page);
  await page.click('#library-folder');
  assert.deepEqual(await postsOf(page, 'pickLibrary'), [{ fn: 'pickLibrary', args: [] }]);
  // After a switch the rescan brings the new folder.
  await page.evaluate(() => {
    window.__KOVA.diag = JSON.stringify({ ...JSON.parse(window.__KOVA.diag), store: { folder: '/home/user/Music' } });
  });
  await page.waitForFunction(() => document.getElementById('library-folder-hint')?.textContent === '/home/user/Music');
  assert.deepEqual(errors, []);
});

test('"System" follows the desktop\'s light or dark choice, also when it changes', async () => {
  const ctx = await env.browser.newContext({ colorScheme: 'dark', reducedMotion: 'reduce', viewport: { width: 360, height: 740 } });
  const { page, errors } = await openPage(env.browser, env.url, { snap: snapshot(FILES), context: ctx });
  const theme = () => page.evaluate(() => [document.documentElement.dataset.theme, getComputedStyle(document.body).backgroundColor]);
  assert.deepEqual(await theme(), ['dark', 'rgb(14, 20, 18)']);
  await page.emulateMedia({ colorScheme: 'light' });
  await page.waitForFunction(() => document.documentElement.dataset.theme === 'light');
  assert.deepEqual(await theme(), ['light', 'rgb(242, 245, 237)']);
  // A chosen theme stays whatever the desktop does.
  await page.click('#tab-settings');
  await page.click('label[for=theme-dark]');
  await page.emulateMedia({ colorScheme: 'light' });
  assert.equal((await theme())[0], 'dark');
  assert.deepEqual(errors, []);
  await ctx.close();
});
