// The scan event of a large library in Debian's Chromium: 100,000 files in
// 2,000 folders (PAGE_SCAN_FILES to change), delivered as the native side
// delivers it (JSON text of its columns to KovaUI.onNative) while "All audio" is open.
// Reported: the main thread's CPU time from the event to the first painted
// row of the new list (least of a few traced runs), its wall time, and the
// same with metadata for every file arriving afterwards.
import { startServer, launch, snapshot, bootstrapWith, scanEvent, DOCS } from '../tests/page/harness.mjs';

const FILES = Number(process.env.PAGE_SCAN_FILES || 100000);
const FOLDERS = Math.max(1, Math.round(FILES / 50));
const RUNS = Number(process.env.PAGE_SCAN_RUNS || 3);

const { scanList, ...fields } = snapshot([]);
const bootstrap = bootstrapWith(fields);

// Made in the page, so that the test does not ship 30 MB through the
// browser's protocol: the scan event's text and a meta event's text.
function makeEvents({ files, folders, docs }) {
  const list = [];
  const items = [];
  for (let i = 0; i < files; i++) {
    const folder = `${docs}/Artist ${String(i % folders).padStart(4, '0')}/Album`;
    const title = `Track ${String(i).padStart(6, '0')} - A song title of some length`;
    const path = `${folder}/${title}.mp3`;
    const id = `i${(i * 2654435761) % 4294967291}`;
    list.push({ id, title, path, folder: 'Album', kind: 'audio', ext: 'mp3', size: 4_000_000 + i, date: 1.7e12 + i, dur: 0, artist: '', album: '', url: `kova://m/${btoa(path).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '')}` });
    items.push({ id, title: `Song ${i}`, artist: `Artist ${i % folders}`, album: `Album ${i % folders}`, track: (i % 12) + 1, dur: 200000 + i });
  }
  window.__scanText = JSON.stringify(window.__scanEvent(list));
  window.__metaText = JSON.stringify({ type: 'meta', items });
}

// Delivers one event and resolves after the frame that shows its result.
function deliver(name) {
  return new Promise((resolve) => {
    performance.mark(`bench:${name}:start`);
    const t0 = performance.now();
    window.KovaUI.onNative(window[name]);
    requestAnimationFrame(() =>
      setTimeout(() => {
        performance.mark(`bench:${name}:end`);
        resolve(performance.now() - t0);
      }, 0),
    );
  });
}

// Main-thread CPU of the renderer between two marks of the page.
function cpuBetween(trace, from, to) {
  const a = trace.find((e) => e.name === from);
  const b = trace.find((e) => e.name === to);
  if (!a || !b) return NaN;
  const main = trace.find((e) => e.name === 'thread_name' && e.pid === a.pid && e.args?.name === 'CrRendererMain');
  const tid = main ? main.tid : a.tid;
  let cpu = 0;
  for (const e of trace) {
    if (e.pid !== a.pid || e.tid !== tid || e.ph !== 'X' || e.name !== 'RunTask' || e.ts >= b.ts || e.ts + e.dur <= a.ts) continue;
    cpu += ((e.tdur ?? e.dur) * (Math.min(e.ts + e.dur, b.ts) - Math.max(e.ts, a.ts))) / (e.dur || 1);
  }
  return cpu / 1000;
}

const srv = await startServer();
const browser = await launch();
const results = { scanCpu: [], scanWall: [], metaCpu: [], metaWall: [], rows: 0 };
try {
  for (let run = 0; run < RUNS; run++) {
    const ctx = await browser.newContext({ viewport: { width: 1280, height: 800 }, reducedMotion: 'reduce' });
    await ctx.addInitScript({ content: bootstrap });
    await ctx.addInitScript({ content: `window.__scanEvent = ${scanEvent.toString()};` });
    const page = await ctx.newPage();
    await page.goto(srv.url);
    await page.waitForFunction(() => window.KovaUI);
    await page.click('#tab-audio');
    await page.evaluate(makeEvents, { files: FILES, folders: FOLDERS, docs: DOCS });
    await page.waitForTimeout(300);
    await browser.startTracing(page, { categories: ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'toplevel', 'blink.user_timing'] });
    results.scanWall.push(await page.evaluate(deliver, '__scanText'));
    // The index's metadata for every file, in one event; the lists follow
    // it a moment later.
    results.metaWall.push(
      await page.evaluate(async (name) => {
        const wall = await (async () => {
          performance.mark(`bench:${name}:start`);
          const t0 = performance.now();
          window.KovaUI.onNative(window[name]);
          await new Promise((r) => setTimeout(r, 300));
          await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
          performance.mark(`bench:${name}:end`);
          return performance.now() - t0 - 300;
        })();
        return wall;
      }, '__metaText'),
    );
    const trace = JSON.parse((await browser.stopTracing()).toString()).traceEvents;
    results.scanCpu.push(cpuBetween(trace, 'bench:__scanText:start', 'bench:__scanText:end'));
    results.metaCpu.push(cpuBetween(trace, 'bench:__metaText:start', 'bench:__metaText:end'));
    results.rows = await page.evaluate(() => document.querySelectorAll('#list .row-item:not([hidden])').length);
    await ctx.close();
  }
} finally {
  await browser.close();
  await srv.close();
}

const least = (a) => Math.min(...a);
const ms = (x) => `${x.toFixed(1)} ms`;
console.log(`Kova page, scan event of ${FILES} files in ${FOLDERS} folders with "All audio" open, ${RUNS} runs`);
console.log(`  scan event to the new list painted: main-thread CPU ${ms(least(results.scanCpu))} (least), wall ${ms(least(results.scanWall))} (least); ${results.rows} rows in the document`);
console.log(`  metadata of every file merged and the list redrawn: main-thread CPU ${ms(least(results.metaCpu))} (least; the wait before the redraw left out of the wall time ${ms(least(results.metaWall))})`);
console.log(JSON.stringify({ files: FILES, scanCpu: least(results.scanCpu), scanWall: least(results.scanWall), metaCpu: least(results.metaCpu), metaWall: least(results.metaWall) }));
