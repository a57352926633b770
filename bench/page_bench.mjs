// The page with a library of 10,000 files in one folder, in Debian's
// Chromium: time to the first painted list row, and the cost of each frame
// while the list scrolls. With --baseline, the same rows drawn all at once
// (no virtual list) for comparison.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startServer, launch, snapshot, entry, bootstrapWith, DOCS } from '../tests/page/harness.mjs';

const FILES = 10000;
const RUNS = Number(process.env.PAGE_BENCH_RUNS || 9);
const SCROLL_FRAMES = 240;
const baseline = process.argv.includes('--baseline');

function stats(values) {
  const v = [...values].sort((a, b) => a - b);
  const at = (q) => v[Math.min(v.length - 1, Math.floor(q * v.length))];
  return { min: v[0], median: at(0.5), p95: at(0.95), max: v[v.length - 1] };
}
const ms = (x) => `${x.toFixed(1)} ms`;

const files = Array.from({ length: FILES }, (_, i) => entry(`${DOCS}/Everything/Track ${String(i).padStart(5, '0')} - Some artist name here.mp3`, { size: 3_000_000 + i, date: Date.UTC(2024, 0, 1) + i * 60000 }));
const snap = snapshot(files);
const folder = `${DOCS}/Everything`;

// The real bootstrap script of the built program (KOVA_BUILD) with the
// snapshot of these files, then a mark of when the snapshot is in place.
const { scanList, ...fields } = snap;
const rootListing = snap.browse[folder].replace(`"path":"${folder}"`, `"path":"${DOCS}"`);
const bootstrap = `${bootstrapWith({ ...fields, browse: { ...snap.browse, [DOCS]: rootListing } })}
window.__snapshotReady = performance.now();`;

// The page's style sheets, in the order the page links them.
function pageStyles() {
  const html = fs.readFileSync(new URL('../ui/index.html', import.meta.url), 'utf8');
  return [...html.matchAll(/<link rel="stylesheet" href="css\/([^"]+)">/g)].map((m) => m[1]);
}

// Everything drawn at once, with the page's own styles: what the virtual
// list saves.
function writeBaseline(dir) {
  const listing = JSON.parse(snap.browse[folder]);
  const styles = fs.readdirSync(new URL('../ui/css/', import.meta.url)).filter((name) => name.endsWith('.css'));
  fs.mkdirSync(path.join(dir, 'css'), { recursive: true });
  for (const name of styles) fs.copyFileSync(new URL(`../ui/css/${name}`, import.meta.url), path.join(dir, 'css', name));
  const links = pageStyles().map((name) => `<link rel="stylesheet" href="css/${name}">`).join('');
  fs.writeFileSync(path.join(dir, 'data.js'), `window.__LIST = ${JSON.stringify(listing)};`);
  fs.writeFileSync(
    path.join(dir, 'all.js'),
    `const list = document.getElementById('list');
     for (const e of window.__LIST.files) {
       const li = document.createElement('li'); li.className = 'row-item'; li.style.position = 'relative';
       const b = document.createElement('button'); b.className = 'row';
       const lead = document.createElement('span'); lead.className = 'lead';
       const body = document.createElement('span'); body.className = 'row-body';
       const t = document.createElement('span'); t.className = 'row-title'; t.textContent = e.title;
       const m = document.createElement('span'); m.className = 'row-meta'; m.textContent = e.folder + ' · ' + e.size + ' · ' + e.date;
       body.append(t, m); b.append(lead, body); li.append(b); list.append(li);
     }`,
  );
  fs.writeFileSync(
    path.join(dir, 'index.html'),
    `<!doctype html><html><head><meta charset="utf-8">${links}</head>
     <body><div class="app"><main class="main"><section class="library"><div class="scroller" id="scroller"><ul class="vlist" id="list"></ul></div></section></main></div>
     <script src="data.js"></script><script src="all.js"></script></body></html>`,
  );
}

// Marks the first list row's title for the Element Timing API before it is
// first painted, so its paint time is reported.
function observeFirstRow() {
  window.__paint = { row: 0 };
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) if (e.identifier === 'first-row' && !window.__paint.row) window.__paint.row = e.renderTime || e.loadTime;
  }).observe({ type: 'element', buffered: true });
  const mark = () => {
    const title = document.querySelector('#list .row-title');
    if (title && title.textContent) {
      title.setAttribute('elementtiming', 'first-row');
      return true;
    }
    return false;
  };
  new MutationObserver((_, mo) => {
    if (mark()) mo.disconnect();
  }).observe(document, { subtree: true, childList: true, characterData: true });
}

async function openFolder(page) {
  if (baseline) return;
  await page.click('#list .row-item:not([hidden]) >> nth=0');
  await page.waitForFunction(() => document.querySelectorAll('#list .row-item:not([hidden])').length > 5);
}

// Scrolls by a screenful every frame; per frame: the rAF-to-rAF interval
// and the main-thread work from the frame's start until after its paint.
function scrollFrames(frames) {
  return new Promise((resolve) => {
    const scroller = document.getElementById('scroller');
    const step = scroller.clientHeight;
    const channel = new MessageChannel();
    const work = [];
    const intervals = [];
    let last = 0;
    let start = 0;
    let n = 0;
    let down = true;
    channel.port1.onmessage = () => work.push(performance.now() - start);
    const starts = [];
    const anchor = performance.mark('bench:scroll').startTime;
    const frame = (t) => {
      starts.push(performance.now());
      if (last) intervals.push(t - last);
      last = t;
      start = performance.now();
      channel.port2.postMessage(0);
      if (n++ >= frames) {
        setTimeout(() => resolve({ work, intervals, starts, anchor }), 50);
        return;
      }
      const max = scroller.scrollHeight - scroller.clientHeight;
      if (down && scroller.scrollTop + step > max) down = false;
      if (!down && scroller.scrollTop - step < 0) down = true;
      scroller.scrollTop += down ? step : -step;
      requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  });
}

// Main-thread CPU time of the renderer from the document start to the first
// painted row, from a trace: wall time on a busy machine says little.
async function cpuToFirstRow(browser, setup) {
  const ctx = await browser.newContext({ viewport: { width: 1280, height: 800 }, reducedMotion: 'reduce' });
  await setup(ctx);
  const page = await ctx.newPage();
  await browser.startTracing(page, { categories: ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'blink.user_timing', 'toplevel'] });
  await page.goto(srv.url.replace('index.html', ''));
  await page.waitForFunction(() => window.__paint.row > 0, null, { timeout: 20000 });
  const [paintAt, snapAt] = await page.evaluate(() => [window.__paint.row, window.__snapshotReady || 0]);
  const trace = JSON.parse((await browser.stopTracing()).toString()).traceEvents;
  await ctx.close();
  const nav = trace.filter((e) => e.name === 'navigationStart' && e.args?.data?.isLoadingMainFrame && e.args?.data?.documentLoaderURL?.startsWith('http')).pop();
  if (!nav) return NaN;
  const cpuUntil = (ms) => {
    const from = nav.ts;
    const to = from + ms * 1000;
    let cpu = 0;
    for (const e of trace) {
      if (e.pid !== nav.pid || e.tid !== nav.tid || e.ph !== 'X' || e.name !== 'RunTask' || e.ts >= to || e.ts + e.dur <= from) continue;
      const share = (Math.min(e.ts + e.dur, to) - Math.max(e.ts, from)) / (e.dur || 1);
      cpu += (e.tdur ?? e.dur) * share;
    }
    return cpu / 1000;
  };
  return { total: cpuUntil(paintAt), snapshot: snapAt ? cpuUntil(snapAt) : 0 };
}

// Main-thread CPU time between consecutive frame starts. The page's mark
// "bench:scroll" ties performance.now() to the trace's clock.
function cpuPerFrame(trace, starts, anchorMs) {
  const mark = trace.find((e) => e.name === 'bench:scroll');
  if (!mark) return [];
  const offset = mark.ts - anchorMs * 1000;
  const main = trace.find((e) => e.name === 'thread_name' && e.pid === mark.pid && e.args?.name === 'CrRendererMain');
  const tid = main ? main.tid : mark.tid;
  const tasks = trace.filter((e) => e.pid === mark.pid && e.tid === tid && e.ph === 'X' && e.name === 'RunTask');
  const frames = [];
  for (let i = 0; i + 1 < starts.length; i++) {
    const from = starts[i] * 1000 + offset;
    const to = starts[i + 1] * 1000 + offset;
    let cpu = 0;
    for (const e of tasks) {
      if (e.ts >= to || e.ts + e.dur <= from) continue;
      cpu += ((e.tdur ?? e.dur) * (Math.min(e.ts + e.dur, to) - Math.max(e.ts, from))) / (e.dur || 1);
    }
    frames.push(cpu / 1000);
  }
  return frames;
}

const root = baseline ? fs.mkdtempSync(path.join(os.tmpdir(), 'kova-page-baseline-')) : undefined;
if (root) writeBaseline(root);
// KOVA_PAGE_UI measures another copy of the page (an older one, side by side).
const srv = await startServer(root);
const browser = await launch();
const firstRow = [];
const scriptDone = [];
const scriptStart = [];
const snapshotReady = [];
let scroll = { work: [], intervals: [] };
let cpu = { total: NaN, snapshot: 0 };
try {
  for (let run = 0; run < RUNS; run++) {
    const ctx = await browser.newContext({ viewport: { width: 1280, height: 800 }, reducedMotion: 'reduce' });
    if (!baseline) {
      await ctx.addInitScript({ content: bootstrap });
    }
    await ctx.addInitScript(observeFirstRow);
    const page = await ctx.newPage();
    await page.goto(srv.url.replace('index.html', ''));
    await page.waitForFunction(() => window.__paint.row > 0, null, { timeout: 20000 });
    firstRow.push(await page.evaluate(() => window.__paint.row));
    if (!baseline) {
      const marks = await page.evaluate(() => [window.__snapshotReady, performance.getEntriesByName('kova:start')[0]?.startTime, performance.getEntriesByName('kova:first-list')[0]?.startTime]);
      snapshotReady.push(marks[0]);
      scriptStart.push(marks[1]);
      scriptDone.push(marks[2]);
    }
    if (run === RUNS - 1) {
      await openFolder(page);
      await page.waitForTimeout(300);
      // Traced, for the main thread's CPU time per frame.
      await browser.startTracing(page, { categories: ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'toplevel', 'blink.user_timing'] });
      scroll = await page.evaluate(scrollFrames, SCROLL_FRAMES);
      const trace = JSON.parse((await browser.stopTracing()).toString()).traceEvents;
      scroll.cpu = cpuPerFrame(trace, scroll.starts, scroll.anchor);
    }
    await ctx.close();
  }
  // The least of three traced loads: the cost without other processes in
  // the way.
  for (let i = 0; i < 3; i++) {
    const one = await cpuToFirstRow(browser, async (ctx) => {
      if (!baseline) await ctx.addInitScript({ content: bootstrap });
      await ctx.addInitScript(observeFirstRow);
    });
    if (!(one.total >= cpu.total)) cpu = one;
  }
} finally {
  await browser.close();
  await srv.close();
  if (root) fs.rmSync(root, { recursive: true, force: true });
}

const label = baseline ? 'all rows drawn (baseline)' : 'Kova page (virtual list)';
const fr = stats(firstRow);
console.log(`${label}, ${FILES} files in one folder, ${RUNS} loads`);
console.log(`  first list row painted: min ${ms(fr.min)}, median ${ms(fr.median)}, max ${ms(fr.max)} after the document start`);
console.log(`  main-thread CPU time from the document start to that paint (least of 3 traced loads): ${ms(cpu.total)}${baseline ? '' : `, of which the bootstrap snapshot ${ms(cpu.snapshot)}`}`);
if (scriptDone.length) {
  console.log(`  of which (medians): snapshot in place ${ms(stats(snapshotReady).median)}, page modules loaded ${ms(stats(scriptStart).median)}, list built ${ms(stats(scriptDone).median)}`);
}
const w = stats(scroll.work);
const iv = stats(scroll.intervals);
console.log(`  scroll, ${scroll.work.length} frames of one screen each: work per frame median ${ms(w.median)}, p95 ${ms(w.p95)}, max ${ms(w.max)}; frame interval median ${ms(iv.median)}, p95 ${ms(iv.p95)}`);
console.log(`  frames over 16 ms of work: ${scroll.work.filter((x) => x > 16).length}`);
const c = stats(scroll.cpu?.length ? scroll.cpu : [NaN]);
console.log(`  main-thread CPU per frame (traced): median ${ms(c.median)}, p95 ${ms(c.p95)}, max ${ms(c.max)}; frames over 16 ms: ${(scroll.cpu || []).filter((x) => x > 16).length}`);
console.log(JSON.stringify({ label, firstRowMin: fr.min, firstRowMedian: fr.median, firstRowMax: fr.max, firstRowCpu: cpu.total, workMedian: w.median, workP95: w.p95, workMax: w.max, over16: scroll.work.filter((x) => x > 16).length, cpuP95: c.p95 }));
