// Imports while they copy, their cancel button, and files dragged over the
// window.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { suite, openPage, snapshot, send, postsOf, clearPosts } from './harness.mjs';

const env = suite({ before, after });

const rowsOf = (page) =>
  page.$$eval('#imports .import', (rows) =>
    rows.map((r) => ({
      id: r.dataset.id,
      state: r.dataset.state,
      name: r.querySelector('.import-name').textContent,
      text: r.querySelector('.import-text').textContent,
      pct: r.querySelector('[role=progressbar]').getAttribute('aria-valuenow'),
      cancel: !r.querySelector('button').hidden,
    })),
  );

test('imports show their progress, can be cancelled, and say how they ended', async () => {
  const { page, errors } = await openPage(env.browser, env.url, {
    snap: snapshot([]),
    viewport: { width: 1280, height: 800 },
    beforeGoto: (p) => p.clock.install({ time: new Date('2025-01-01T20:00:00Z') }),
  });
  assert.equal(await page.isVisible('#imports'), false);
  const GB = 1_000_000_000;
  await send(page, { type: 'import', id: 7, name: 'Concert.mkv', done: 250_000_000, total: GB, state: 'copying' });
  await send(page, { type: 'import', id: 8, name: 'Talk.mp3', done: 0, total: 30_000_000, state: 'copying' });
  assert.deepEqual(await rowsOf(page), [
    { id: '7', state: 'copying', name: 'Concert.mkv', text: '25% · 250 MB of 1 GB', pct: '25', cancel: true },
    { id: '8', state: 'copying', name: 'Talk.mp3', text: '0% · 0 B of 30 MB', pct: '0', cancel: true },
  ]);
  assert.equal(await page.getAttribute('#imports .import[data-id="7"] button', 'aria-label'), 'Cancel importing Concert.mkv');
  await clearPosts(page);
  await page.click('#imports .import[data-id="7"] button');
  assert.deepEqual(await postsOf(page, 'cancelImport'), [{ fn: 'cancelImport', args: [7] }]);
  await send(page, { type: 'import', id: 7, name: 'Concert.mkv', done: 300_000_000, total: GB, state: 'cancelled' });
  await send(page, { type: 'import', id: 8, name: 'Talk.mp3', done: 12_000_000, total: 30_000_000, state: 'failed' });
  assert.deepEqual(
    (await rowsOf(page)).map((r) => [r.id, r.state, r.text, r.cancel]),
    [
      ['7', 'cancelled', 'Cancelled', false],
      ['8', 'failed', 'Could not be imported', false],
    ],
  );
  assert.equal(await page.textContent('#toast'), '“Talk.mp3” could not be imported');
  // Ended imports leave after a while; a quick one that is done at its
  // first event never shows.
  await send(page, { type: 'import', id: 9, name: 'Short.mp3', done: 10, total: 10, state: 'done' });
  await page.clock.runFor(5000);
  assert.deepEqual(await rowsOf(page), []);
  assert.equal(await page.isVisible('#imports'), false);
  // Malformed events change nothing.
  for (const bad of [{ type: 'import' }, { type: 'import', id: '3', state: 'copying' }, { type: 'import', id: 1.5 }]) await send(page, bad);
  assert.deepEqual(await rowsOf(page), []);
  assert.deepEqual(errors, []);
});

test('files dragged over the window show the drop zone until they leave or drop', async () => {
  for (const lang of ['en', 'ar']) {
    const { page, errors } = await openPage(env.browser, env.url, { snap: snapshot([], { prefs: JSON.stringify({ lang }) }) });
    assert.equal(await page.isVisible('#drop-zone'), false);
    await send(page, { type: 'drag', over: true });
    assert.equal(await page.isVisible('#drop-zone'), true);
    assert.equal(await page.textContent('.drop-title'), lang === 'en' ? 'Drop to import' : 'أفلت الملفات لاستيرادها');
    await send(page, { type: 'drag', over: false });
    assert.equal(await page.isVisible('#drop-zone'), false);
    assert.deepEqual(errors, []);
    await page.context().close();
  }
});
