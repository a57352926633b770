// The player and its panels fit small screens and short windows.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { suite, openPage, snapshot, send, pushState, clickRow } from './harness.mjs';

const env = suite({ before, after });
const FILES = ['Album/01 A rather long title of a song that goes on.mp3', 'Album/02 Song.mp3'];

// Boxes that leave the window, the sheet or their panel, by name.
function overflows(page, panelId) {
  return page.evaluate((id) => {
    const out = [];
    const box = (n) => n.getBoundingClientRect();
    const within = (a, b) => a.left >= b.left - 0.5 && a.top >= b.top - 0.5 && a.right <= b.right + 0.5 && a.bottom <= b.bottom + 0.5;
    const view = { left: 0, top: 0, right: window.innerWidth, bottom: window.innerHeight };
    const sheet = box(document.getElementById('player'));
    const panel = id ? document.getElementById(id) : null;
    if (!within(sheet, view)) out.push('sheet');
    const parts = panel ? [panel, ...panel.querySelectorAll('.chip, input, button, h3, output')] : [...document.querySelectorAll('.player-main > *')];
    for (const node of parts) {
      if (node.offsetParent === null) continue;
      const b = box(node);
      if (!within(b, sheet)) out.push(`${node.id || node.className || node.tagName} outside the sheet`);
      if (panel && node !== panel && !within(b, box(panel))) out.push(`${node.textContent || node.id} outside the panel`);
    }
    const main = document.querySelector('.player-main');
    if (!id && main.scrollHeight > main.clientHeight + 1) out.push(`player scrolls by ${main.scrollHeight - main.clientHeight}px`);
    return out;
  }, panelId);
}

test('every panel of the player fits a 360×640 screen and a 1280×720 window, in both languages', async () => {
  for (const viewport of [{ width: 360, height: 640 }, { width: 1280, height: 720 }, { width: 1280, height: 800 }]) {
    for (const lang of ['en', 'ar']) {
      const ctx = await env.browser.newContext({ viewport, reducedMotion: 'reduce', locale: lang });
      const { page, errors } = await openPage(env.browser, env.url, { snap: snapshot(FILES, { prefs: JSON.stringify({ lang }) }), context: ctx });
      await clickRow(page, 'Album');
      await page.click('#list .row-item >> nth=1');
      await send(page, { type: 'track', index: 0 });
      await pushState(page, { pos: 83000, dur: 261000, playing: true, index: 0 });
      await page.click('#now-open');
      const where = `${viewport.width}×${viewport.height} ${lang}`;
      assert.deepEqual(await overflows(page, null), [], `player at ${where}`);
      for (const [button, panel] of [['#speed-button', 'speed-panel'], ['#sleep-button', 'sleep-panel']]) {
        await page.click(button);
        assert.equal(await page.isVisible(`#${panel}`), true);
        assert.deepEqual(await overflows(page, panel), [], `${panel} at ${where}`);
        // Every chip can be tapped where it is.
        for (const chip of await page.$$(`#${panel} .chip`)) await chip.click({ trial: true, timeout: 2000 });
        await page.keyboard.press('Escape');
        assert.equal(await page.isVisible(`#${panel}`), false, 'Escape closes the panel first');
        assert.equal(await page.isVisible('#player'), true);
      }
      assert.deepEqual(errors, []);
      await ctx.close();
    }
  }
});
