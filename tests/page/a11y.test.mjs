import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { suite, openPage, snapshot, sendScan, send, pushState } from './harness.mjs';

const env = suite({ before, after });

// Every visible control of the screen and its accessible name (aria-label,
// aria-labelledby, a <label>, or its own text).
function unnamedControls(page) {
  return page.evaluate(() => {
    const visible = (n) => n.offsetParent !== null || getComputedStyle(n).position === 'fixed';
    const nameOf = (n) => {
      if (n.getAttribute('aria-label')?.trim()) return n.getAttribute('aria-label');
      const by = n.getAttribute('aria-labelledby');
      if (by) return by.split(' ').map((id) => document.getElementById(id)?.textContent || '').join(' ').trim();
      if (n.labels && n.labels.length) return [...n.labels].map((l) => l.textContent).join(' ').trim();
      if (n.tagName === 'INPUT' && n.type === 'radio') return '';
      return n.textContent.trim();
    };
    return [...document.querySelectorAll('button, input, select, [role=tab], [role=switch]')]
      .filter((n) => visible(n) && !(n.type === 'radio' && n.labels.length))
      .filter((n) => !nameOf(n))
      .map((n) => n.outerHTML.slice(0, 80));
  });
}

test('every control has an accessible name and a visible focus, in every view', async () => {
  for (const viewport of [{ width: 360, height: 740 }, { width: 1280, height: 800 }]) {
    const ctx = await env.browser.newContext({ viewport });
    const { page, errors } = await openPage(env.browser, env.url, { snap: snapshot(['Music/a.mp3', 'Music/b.mp3', 'v.mp4']), context: ctx });
    await sendScan(page);
    const screens = [
      ['library', async () => {}],
      ['folder', () => page.click('#list .row-item[data-type=dir]:not([hidden])')],
      ['playing', async () => {
        await page.click('#list .row-item[data-type=audio]:not([hidden]) >> nth=0');
        await send(page, { type: 'track', index: 0 });
        await pushState(page, { pos: 1000, dur: 9000, playing: true, index: 0 });
      }],
      ['player', async () => {
        await page.click('#now-open');
        await page.click('#speed-button');
      }],
      // A panel opens over the lower part of the player; Escape closes it.
      ['sleep', async () => {
        await page.keyboard.press('Escape');
        await page.click('#sleep-button');
      }],
      ['settings', async () => {
        await page.keyboard.press('Escape');
        await page.keyboard.press('Escape');
        await page.click('#tab-settings');
      }],
    ];
    for (const [name, go] of screens) {
      await go();
      assert.deepEqual(await unnamedControls(page), [], `${name} at ${viewport.width}px`);
    }
    // Walk the settings with the keyboard: each stop shows an outline.
    await page.focus('#tab-settings');
    let stops = 0;
    for (let i = 0; i < 30; i++) {
      await page.keyboard.press('Tab');
      if (await page.evaluate(() => document.activeElement === document.body)) break;
      stops++;
      const ring = await page.evaluate(() => {
        const n = document.activeElement;
        const target = n.type === 'radio' ? n.labels[0] : n;
        const s = getComputedStyle(target);
        return { id: n.outerHTML.slice(0, 120), visible: s.outlineStyle !== 'none' && parseFloat(s.outlineWidth) > 0 };
      });
      assert.ok(ring.visible, `no focus ring on ${ring.id}`);
    }
    assert.ok(stops >= 10, `${stops} focus stops`);
    assert.deepEqual(errors, []);
    await ctx.close();
  }
});
