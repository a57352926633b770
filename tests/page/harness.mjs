// Test harness for the page: a static server for ui/, Debian's Chromium
// through playwright-core, the real bootstrap script of the built program
// around a snapshot of each test's own, and a message channel that records
// what the page posts.
import { spawnSync } from 'node:child_process';
import http from 'node:http';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
// KOVA_PAGE_UI runs the tests against another copy of the page (an older
// one, to see a new test fail there).
export const uiRoot = path.resolve(process.env.KOVA_PAGE_UI || path.join(here, '../../ui'));

const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8', '.svg': 'image/svg+xml' };

// Serves the files of ui/, and with `media` the files below that folder at
// /media/<path code>, with byte ranges: what the native side serves as
// kova://m/<path code>, for tests that need media a browser can play.
export function startServer(root = uiRoot, { media } = {}) {
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://localhost');
    if (media && url.pathname.startsWith('/media/')) {
      serveMedia(req, res, media, Buffer.from(url.pathname.slice(7), 'base64url').toString('utf8'));
      return;
    }
    // Covers as the native side serves them from its art cache.
    if (media && /^\/art\/[0-9a-f]+$/.test(url.pathname)) {
      const file = path.join(media, 'art', `${url.pathname.slice(5)}.jpg`);
      if (!fs.existsSync(file)) {
        res.writeHead(404).end('missing');
        return;
      }
      res.writeHead(200, { 'Content-Type': 'image/jpeg' });
      fs.createReadStream(file).pipe(res);
      return;
    }
    const rel = decodeURIComponent(url.pathname === '/' ? '/index.html' : url.pathname);
    const file = path.resolve(root, `.${rel}`);
    if (!file.startsWith(`${root}${path.sep}`) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404).end('missing');
      return;
    }
    res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream', 'Cache-Control': 'no-store' });
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      const origin = `http://127.0.0.1:${server.address().port}`;
      resolve({ server, origin, url: `${origin}/index.html`, close: () => new Promise((r) => server.close(r)) });
    });
  });
}

function serveMedia(req, res, folder, file) {
  if (!file.startsWith(`${folder}/`) || !fs.existsSync(file)) {
    res.writeHead(404).end('missing');
    return;
  }
  const size = fs.statSync(file).size;
  const type = file.endsWith('.webm') ? 'video/webm' : file.endsWith('.mp3') ? 'audio/mpeg' : 'video/mp4';
  const range = /^bytes=(\d*)-(\d*)$/.exec(req.headers.range || '');
  if (!range) {
    res.writeHead(200, { 'Content-Type': type, 'Content-Length': size, 'Accept-Ranges': 'bytes' });
    fs.createReadStream(file).pipe(res);
    return;
  }
  const start = range[1] ? Number(range[1]) : Math.max(0, size - Number(range[2]));
  const end = range[1] && range[2] ? Math.min(size - 1, Number(range[2])) : size - 1;
  res.writeHead(206, { 'Content-Type': type, 'Content-Length': end - start + 1, 'Content-Range': `bytes ${start}-${end}/${size}`, 'Accept-Ranges': 'bytes' });
  fs.createReadStream(file, { start, end }).pipe(res);
}

// In the page, media elements given a kova://m/ URL and images given a
// kova://a/ cover URL load them from the test server instead, which this
// browser can reach.
export function routeKovaMedia(ctx, origin) {
  return ctx.addInitScript((base) => {
    const route = (text) => (text.startsWith('kova://m/') ? `${base}/media/${text.slice(9)}` : text.startsWith('kova://a/') ? `${base}/art/${text.slice(9)}` : text);
    for (const proto of [HTMLMediaElement.prototype, HTMLImageElement.prototype]) {
      const descriptor = Object.getOwnPropertyDescriptor(proto, 'src');
      Object.defineProperty(proto, 'src', {
        configurable: true,
        get() {
          return descriptor.get.call(this);
        },
        set(value) {
          descriptor.set.call(this, route(String(value)));
        },
      });
    }
  }, origin);
}

// Media made at test time with ffmpeg, in a fresh folder; removed by the
// caller with fs.rmSync(folder, { recursive: true }).
export function makeMedia(specs) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'kova-page-media-'));
  for (const { name, args, after } of specs) {
    const file = path.join(folder, name);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    const run = spawnSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', ...args, file], { encoding: 'utf8' });
    if (run.status !== 0) throw new Error(`ffmpeg could not make ${name}: ${run.stderr}`);
    if (after) {
      const tmp = `${file}.tmp.mp4`;
      const again = spawnSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-i', file, ...after, tmp], { encoding: 'utf8' });
      if (again.status !== 0) throw new Error(`ffmpeg could not remux ${name}: ${again.stderr}`);
      fs.renameSync(tmp, file);
    }
  }
  return folder;
}

export const CHROMIUM_ARGS = ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'];

// Playwright gives every launch a fresh temporary --user-data-dir of its own.
export function launch() {
  return chromium.launch({ executablePath: process.env.KOVA_CHROMIUM || '/usr/bin/chromium', headless: true, args: CHROMIUM_ARGS });
}

// The library as the native side describes it.
export const DOCS = '/home/user/Documents/Kova';

export function mediaUrl(p) {
  return `kova://m/${Buffer.from(p, 'utf8').toString('base64url')}`;
}

const AUDIO = new Set(['mp3', 'm4a', 'aac', 'wav', 'ogg', 'oga', 'flac', 'opus', 'm4b']);
const VIDEO = new Set(['mp4', 'm4v', 'mov', 'mkv', 'webm', 'avi', 'ts', '3gp']);

// "i" and a signed 64-bit hash of the path, like the native side's ids.
function idOf(p) {
  let h = 0xcbf29ce484222325n;
  for (const byte of Buffer.from(p, 'utf8')) h = BigInt.asUintN(64, (h ^ BigInt(byte)) * 0x100000001b3n);
  return `i${BigInt.asIntN(64, h)}`;
}

export function entry(p, { size = 4_200_000, date = Date.UTC(2024, 4, 17, 9, 30) } = {}) {
  const name = p.slice(p.lastIndexOf('/') + 1);
  const dot = name.lastIndexOf('.');
  const ext = dot > 0 ? name.slice(dot + 1).toLowerCase() : '';
  const folderPath = p.slice(0, p.lastIndexOf('/'));
  return {
    id: idOf(p),
    title: dot > 0 ? name.slice(0, dot) : name,
    path: p,
    folder: folderPath.slice(folderPath.lastIndexOf('/') + 1),
    kind: VIDEO.has(ext) ? 'video' : AUDIO.has(ext) ? 'audio' : '',
    ext,
    size,
    date,
    dur: 0,
    artist: '',
    album: '',
    url: mediaUrl(p),
  };
}

// A snapshot from a list of relative file paths (folders implied) and
// optional empty folders.
export function snapshot(files, { emptyDirs = [], prefs = '{}', docs = DOCS } = {}) {
  const dirs = new Map([[docs, { dirs: new Set(), files: [] }]]);
  const ensure = (dir) => {
    if (!dirs.has(dir)) {
      dirs.set(dir, { dirs: new Set(), files: [] });
      const parent = dir.slice(0, dir.lastIndexOf('/'));
      ensure(parent);
      dirs.get(parent).dirs.add(dir);
    }
  };
  const all = [];
  for (const rel of files) {
    const e = typeof rel === 'string' ? entry(`${docs}/${rel}`) : rel;
    const dir = e.path.slice(0, e.path.lastIndexOf('/'));
    ensure(dir);
    dirs.get(dir).files.push(e);
    all.push(e);
  }
  for (const rel of emptyDirs) ensure(`${docs}/${rel}`);
  const byTitle = (a, b) => (a.title < b.title ? -1 : a.title > b.title ? 1 : 0);
  const browse = {};
  for (const [dir, { dirs: sub, files: list }] of dirs) {
    browse[dir] = JSON.stringify({
      path: dir,
      parent: dir.slice(0, dir.lastIndexOf('/')),
      dirs: [...sub].sort().map((d) => ({ name: d.slice(d.lastIndexOf('/') + 1), path: d })),
      files: [...list].sort(byTitle),
    });
  }
  return {
    prefs,
    info: JSON.stringify({ version: '1.0.37', code: '1037', pkg: 'org.kova.Player', platform: 'linux' }),
    perm: JSON.stringify({ media: true, notif: true, allFiles: true }),
    diag: JSON.stringify({
      device: 'Test Laptop',
      sdk: '12',
      version: '1.0.37',
      code: '1037',
      perms: { media: true, notif: true, allFiles: true },
      counts: { audio: all.filter((e) => e.kind === 'audio').length, video: all.filter((e) => e.kind === 'video').length, items: all.length },
      store: { folder: docs },
      prefs: {},
    }),
    roots: JSON.stringify([{ name: 'مجلد كوفا', path: docs }]),
    docs,
    browse,
    state: '{}',
    scanList: [...all].sort(byTitle),
  };
}

// The bootstrap script the native side injects, as `kova --headless` writes
// it when the page loads, cut around its snapshot so that each test puts in
// its own. Made once per process from the build that is being tested.
let bootstrapParts = null;
export function realBootstrap() {
  if (bootstrapParts) return bootstrapParts;
  const build = path.resolve(process.env.KOVA_BUILD || path.join(here, '../../build'));
  const program = path.join(build, 'kova');
  if (!fs.existsSync(program)) throw new Error(`page tests need the built program at ${program} (set KOVA_BUILD)`);
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'kova-page-bootstrap-'));
  try {
    const library = path.join(home, 'library');
    fs.mkdirSync(library);
    const run = spawnSync(program, ['--headless', '--library', library, '--audio-sink', 'fakesink'], {
      input: '{"load":true}\n',
      encoding: 'utf8',
      timeout: 30000,
      env: { ...process.env, XDG_CONFIG_HOME: path.join(home, 'config'), XDG_CACHE_HOME: path.join(home, 'cache') },
    });
    const line = (run.stdout || '').split('\n').find((l) => l.startsWith('{"userScript"'));
    if (!line) throw new Error(`kova --headless gave no userScript (status ${run.status}): ${run.stderr}`);
    const script = JSON.parse(line).userScript;
    // The snapshot is compact JSON on the first line after this opening.
    const opening = 'window.__KOVA = ';
    const at = script.indexOf(opening);
    const end = script.indexOf('\n', at);
    if (at < 0 || end < 0 || script[end - 1] !== ';') throw new Error('the bootstrap script has an unexpected shape');
    bootstrapParts = { head: script.slice(0, at + opening.length), tail: script.slice(end - 1) };
    return bootstrapParts;
  } finally {
    fs.rmSync(home, { recursive: true, force: true });
  }
}

// The real bootstrap script around a snapshot of the test's own.
export function bootstrapWith(snapshotFields) {
  const { head, tail } = realBootstrap();
  return `${head}${JSON.stringify(snapshotFields).replace(/\u2028|\u2029/g, ' ')}${tail}`;
}

// Runs in the page before the bootstrap script: the message channel of the
// web view, recording every post. The preferences live in localStorage,
// standing in for the native store, so that they survive a reload.
function fakeChannel({ scanList, prefs, native }) {
  const key = 'fake-native:kova.ui';
  window.__fake = { posts: [], scanList, prefs: localStorage.getItem(key) ?? prefs };
  if (!native) return;
  window.webkit = {
    messageHandlers: {
      kova: {
        postMessage(body) {
          const copy = JSON.parse(JSON.stringify(body));
          window.__fake.posts.push(copy);
          if (copy.fn === 'prefsSet') localStorage.setItem(key, copy.args[0]);
        },
      },
    },
  };
}

// Opens the page in a new context. native: false leaves out the native side.
export async function openPage(browser, baseUrl, { snap = snapshot([]), native = true, viewport = { width: 360, height: 740 }, locale = 'en-US', colorScheme = 'light', context, beforeGoto } = {}) {
  const ctx = context || (await browser.newContext({ viewport, locale, colorScheme, deviceScaleFactor: 1 }));
  const page = await ctx.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  page.on('console', (msg) => {
    if (msg.type() === 'error' && !/kova:\/\/|ERR_UNKNOWN_URL_SCHEME|Failed to load resource/.test(msg.text())) errors.push(msg.text());
  });
  const { scanList, ...fields } = snap;
  await ctx.addInitScript(fakeChannel, { scanList, prefs: snap.prefs, native });
  // The stored preferences are known only in the page; the bootstrap's reads
  // take them from the snapshot at call time.
  if (native) await ctx.addInitScript({ content: `${bootstrapWith(fields)}\nwindow.__KOVA.prefs = window.__fake.prefs;` });
  await ctx.addInitScript(() => {
    window.__cspViolations = [];
    document.addEventListener('securitypolicyviolation', (e) => window.__cspViolations.push(`${e.violatedDirective} ${e.blockedURI}`));
  });
  if (beforeGoto) await beforeGoto(page);
  await page.goto(baseUrl);
  await page.waitForFunction(() => window.KovaUI && typeof window.KovaUI.onNative === 'function');
  return { page, ctx, errors };
}

export const posts = (page) => page.evaluate(() => window.__fake.posts);
export const clearPosts = (page) => page.evaluate(() => (window.__fake.posts.length = 0));
export const postsOf = async (page, fn) => (await posts(page)).filter((p) => p.fn === fn);

// A scan event as the native side writes it: the entries of `list` in
// columns (see ui/js/scan.js). Self-contained, so that a page can run it too.
// Throws for an entry the native side would never send, which the columns
// could not carry.
export function scanEvent(list) {
  const folders = [];
  const types = [];
  const numbers = new Map(); // a row's number in its table, by table and cells
  const rowOf = (rows, cells) => {
    const key = JSON.stringify([rows === folders, ...cells]);
    if (!numbers.has(key)) {
      numbers.set(key, rows.length);
      rows.push(cells);
    }
    return numbers.get(key);
  };
  const files = { folder: [], type: [], names: [], sizes: [], dates: [], ids: [], urlEnds: [] };
  const encoder = new TextEncoder();
  for (const e of list) {
    const cut = e.path.lastIndexOf('/');
    const prefix = e.path.slice(0, cut + 1);
    const name = e.path.slice(cut + 1);
    const dot = name.lastIndexOf('.');
    if (e.title !== (dot < 0 ? name : name.slice(0, dot)) || e.dur !== 0 || e.artist !== '' || e.album !== '') {
      throw new Error(`not a scan entry: ${JSON.stringify(e)}`);
    }
    // The media URL's code writes three bytes as four letters, so the code
    // of the prefix's whole groups of three is shared by the folder's files.
    const shared = e.url.startsWith('kova://m/') ? Math.min(e.url.length, 9 + Math.floor(encoder.encode(prefix).length / 3) * 4) : 0;
    files.folder.push(rowOf(folders, [prefix, e.folder, e.url.slice(0, shared)]));
    files.type.push(rowOf(types, [e.kind, e.ext]));
    files.names.push(name);
    files.sizes.push(e.size);
    files.dates.push(e.date);
    files.ids.push(e.id);
    files.urlEnds.push(e.url.slice(shared));
  }
  return { type: 'scan', folders, types, files: { ...files, names: files.names.join('/'), ids: files.ids.join(','), urlEnds: files.urlEnds.join(',') } };
}

// Delivers an event the way the native side does: JSON text in a string. A
// scan event given with its `list` of entries goes in the native side's
// columns.
export function send(page, event) {
  const native = event.type === 'scan' && Array.isArray(event.list) ? scanEvent(event.list) : event;
  return page.evaluate((text) => window.KovaUI && window.KovaUI.onNative(text), JSON.stringify(native));
}

export function pushState(page, state) {
  return page.evaluate((text) => {
    window.__KOVA && (window.__KOVA.state = text);
    if (window.KovaUI) window.KovaUI.onNative(JSON.stringify({ ...JSON.parse(text), type: 'state' }));
  }, JSON.stringify(state));
}

// The scan the page asks for at start, answered with the snapshot's files.
export async function sendScan(page) {
  return send(page, { type: 'scan', list: await page.evaluate(() => window.__fake.scanList) });
}

export function screenshotDir() {
  const base = process.env.KOVA_SCREENSHOTS || path.join(os.tmpdir(), 'kova-screenshots');
  fs.mkdirSync(base, { recursive: true });
  return base;
}

// One server and one browser per test file.
// makeMedia: () => a folder of media files the server hands out (see
// startServer), made before the tests and removed after them.
export function suite({ before, after, makeMedia: make }) {
  const env = {};
  before(async () => {
    env.media = make ? make() : undefined;
    env.srv = await startServer(uiRoot, { media: env.media });
    env.browser = await launch();
    env.url = env.srv.url;
  });
  after(async () => {
    await env.browser?.close();
    await env.srv?.close();
    if (env.media) fs.rmSync(env.media, { recursive: true, force: true });
  });
  return env;
}

// The rows of the library list that are shown, in order, by title.
export function rowTitles(page) {
  return page.$$eval('#list .row-item:not([hidden])', (rows) =>
    rows.sort((a, b) => a.kovaIndex - b.kovaIndex).map((r) => r.querySelector('.row-title').textContent),
  );
}

export function lastPost(page, fn) {
  return postsOf(page, fn).then((list) => list[list.length - 1]);
}

// Two animation frames: what the page may wait before it draws a change.
export function frames(page) {
  return page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
}

// Types a search and waits until the list shows its result.
export async function search(page, text) {
  await page.fill('#search', text);
  await frames(page);
}

// Clicks the shown list row whose title is exactly `title`.
export function clickRow(page, title) {
  const exact = new RegExp(`^${title.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`);
  return page.locator('#list .row-item:not([hidden]) .row-title', { hasText: exact }).click();
}

// An element's text without the isolate marks that keep names of either
// direction in order.
export async function shownText(page, selector) {
  return (await page.textContent(selector)).replace(/[\u2068\u2069]/g, '');
}
