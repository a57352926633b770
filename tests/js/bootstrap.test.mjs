// The bootstrap script as `kova --headless` builds it, run in node with a
// minimal window and document.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import vm from "node:vm";
import { scanEntries } from "../../ui/js/scan.js";

const executable = process.env.KOVA_EXECUTABLE;
const skip = executable ? false : "KOVA_EXECUTABLE is not set";

function tempFolder(t) {
  const folder = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), "kova-js-")));
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  return folder;
}

// Runs the headless program over the lines and returns its output lines.
function runHeadless(library, config, lines) {
  return new Promise((resolve, reject) => {
    const child = spawn(
      executable,
      ["--headless", "--library", library, "--audio-sink", "fakesink sync=true"],
      { env: { ...process.env, XDG_CONFIG_HOME: config, XDG_CACHE_HOME: path.join(config, "cache") }, stdio: ["pipe", "pipe", "inherit"] },
    );
    let output = "";
    child.stdout.setEncoding("utf8");
    child.stdout.on("data", (chunk) => (output += chunk));
    child.on("error", reject);
    child.on("close", (code) => {
      if (code !== 0) reject(new Error(`kova exited with ${code}`));
      else resolve(output.split("\n").filter(Boolean).map((line) => JSON.parse(line)));
    });
    for (const line of lines) child.stdin.write(JSON.stringify(line) + "\n");
    child.stdin.end();
  });
}

async function userScript(library, config, before = []) {
  const lines = await runHeadless(library, config, [...before, { load: true }]);
  const found = lines.find((line) => typeof line.userScript === "string");
  assert.ok(found, "no userScript line");
  return found.userScript;
}

// A page environment: the message channel records posts, the document records
// its listeners. Returns the window and a way to fire error events.
function runScript(script, { channel = true } = {}) {
  const posted = [];
  const listeners = [];
  const window = {};
  if (channel) {
    window.webkit = {
      messageHandlers: { kova: { postMessage: (m) => posted.push(JSON.parse(JSON.stringify(m))) } },
    };
  }
  const document = {
    addEventListener: (type, listener, capture) => listeners.push({ type, listener, capture }),
  };
  const context = vm.createContext({ window, document, atob, TextDecoder, TextEncoder });
  vm.runInContext(script, context);
  const fireError = (target) => {
    for (const { type, listener } of listeners) if (type === "error") listener({ target });
  };
  return { window, posted, listeners, fireError, context };
}

function code(text) {
  return Buffer.from(text, "utf8").toString("base64url");
}

async function fixture(t) {
  const root = tempFolder(t);
  const library = path.join(root, "Kova");
  const config = path.join(root, "config");
  fs.mkdirSync(path.join(library, "sub"), { recursive: true });
  fs.mkdirSync(config);
  fs.writeFileSync(path.join(library, "one.mp3"), "1");
  fs.writeFileSync(path.join(library, "sub", "two.mkv"), "2");
  return { library, config, script: await userScript(library, config) };
}

test("reads answer from the snapshot, with their defaults", { skip }, async (t) => {
  const { library, script } = await fixture(t);
  const { window } = runScript(script);
  const K = window.KovaNative;
  assert.equal(K.prefsGet(), "{}");
  assert.deepEqual(JSON.parse(K.info()), {
    version: "1.0.37",
    code: "1037",
    pkg: "org.kova.Player",
    platform: "linux",
  });
  assert.deepEqual(JSON.parse(K.permState()), { media: true, notif: true, allFiles: true });
  assert.deepEqual(JSON.parse(K.roots()), [{ name: "مجلد كوفا", path: library }]);
  const diag = JSON.parse(K.diag());
  assert.deepEqual(diag.counts, { audio: 1, video: 1, items: 2 });
  assert.equal(diag.store.folder, library);
  assert.equal(K.state(), "{}");
  assert.equal(K.pendingIntent(), "");
  assert.equal(window.__KOVA.docs, library);

  window.__KOVA.state = '{"pos":1}';
  assert.equal(K.state(), '{"pos":1}');
  window.__KOVA = {};
  for (const [read, fallback] of [
    ["prefsGet", "{}"], ["info", "{}"], ["diag", "{}"], ["permState", "{}"],
    ["roots", "[]"], ["state", "{}"], ["browse", "{}"],
  ]) {
    assert.equal(K[read](), fallback, read);
  }
});

test("KovaNative has every member in order", { skip }, async (t) => {
  const { script } = await fixture(t);
  const { window } = runScript(script);
  assert.deepEqual(Object.keys(window.KovaNative), [
    "prefsGet", "prefsSet", "info", "diag", "permState", "roots", "browse", "scanAsync",
    "loadQueue", "play", "pause", "stop", "seek", "setSpeed", "setSleepTimer", "state",
    "haptic", "pickFolder", "openSettings", "rotate", "pendingIntent", "updCheck",
    "updDownload", "updInstall", "pickLibrary",
  ]);
});

test("browse finds listings by path, the documents folder by default", { skip }, async (t) => {
  const { library, script } = await fixture(t);
  const K = runScript(script).window.KovaNative;
  for (const key of [undefined, "", null, 0]) {
    const listing = JSON.parse(K.browse(key));
    assert.equal(listing.path, library);
    assert.deepEqual(listing.files.map((f) => f.title), ["one"]);
    assert.deepEqual(listing.dirs, [{ name: "sub", path: path.join(library, "sub") }]);
  }
  assert.equal(JSON.parse(K.browse(path.join(library, "sub"))).files[0].title, "two");
  for (const missing of ["/nowhere", "constructor", "__proto__", "toString"]) {
    assert.equal(K.browse(missing), "{}", missing);
  }
});

test("actions post {fn, args} to the kova channel", { skip }, async (t) => {
  const { script } = await fixture(t);
  const { window, posted } = runScript(script);
  const K = window.KovaNative;
  K.prefsSet('{"a":1}');
  assert.equal(K.prefsGet(), '{"a":1}');
  K.scanAsync();
  K.scanAsync(1);
  K.loadQueue("[{}]", 2);
  K.play();
  K.pause();
  K.stop();
  K.seek(2500);
  K.setSpeed(1.5);
  K.setSleepTimer(15);
  K.haptic();
  K.pickFolder();
  K.openSettings();
  K.rotate();
  K.pickLibrary();
  assert.equal(K.updCheck(), undefined);
  assert.equal(K.updDownload(), undefined);
  assert.equal(K.updInstall(), undefined);
  assert.deepEqual(posted, [
    { fn: "prefsSet", args: ['{"a":1}'] },
    { fn: "scanAsync", args: [false] },
    { fn: "scanAsync", args: [true] },
    { fn: "loadQueue", args: ["[{}]", 2] },
    { fn: "play", args: [] },
    { fn: "pause", args: [] },
    { fn: "stop", args: [] },
    { fn: "seek", args: [2500] },
    { fn: "setSpeed", args: [1.5] },
    { fn: "setSleepTimer", args: [15] },
    { fn: "haptic", args: [] },
    { fn: "pickFolder", args: [] },
    { fn: "openSettings", args: [] },
    { fn: "rotate", args: [] },
    { fn: "pickLibrary", args: [] },
  ]);
});

test("posting without a channel does nothing and throws nothing", { skip }, async (t) => {
  const { script } = await fixture(t);
  const { window, fireError } = runScript(script, { channel: false });
  window.KovaNative.play();
  window.KovaNative.prefsSet("x");
  fireError({ tagName: "VIDEO", currentSrc: "kova://m/" + code("/a.mp4"), src: "" });
  assert.equal(window.KovaNative.prefsGet(), "x");
});

test("a failing kova video is handed to the native player once", { skip }, async (t) => {
  const { script } = await fixture(t);
  const { posted, listeners, fireError } = runScript(script);
  assert.deepEqual(
    listeners.map(({ type, capture }) => [type, capture]),
    [["error", true]],
  );
  const video = { tagName: "VIDEO", currentSrc: "", src: "kova://m/" + code("/lib/Clip é.mkv") };
  fireError(video);
  fireError(video);
  assert.deepEqual(posted, [{ fn: "videoNative", args: ["/lib/Clip é.mkv"] }]);

  posted.length = 0;
  const media = "kova://m/" + code("/lib/a.mp4");
  for (const target of [
    null,
    {},
    { tagName: "IMG", currentSrc: media },
    { tagName: "AUDIO", currentSrc: media },
    { tagName: "video", currentSrc: media },
    { tagName: "VIDEO", currentSrc: "https://example.org/a.mp4" },
    { tagName: "VIDEO", currentSrc: "kova://t/" + code("/lib/a.mp4") },
    { tagName: "VIDEO", currentSrc: "", src: "" },
    { tagName: "VIDEO", currentSrc: media, __kovaNative: true },
  ]) {
    fireError(target);
  }
  assert.deepEqual(posted, []);

  fireError({ tagName: "VIDEO", currentSrc: media, src: "kova://m/" + code("/other.mp4") });
  assert.deepEqual(posted, [{ fn: "videoNative", args: ["/lib/a.mp4"] }]);
});

test("path codes decode padded, unpadded and not at all", { skip }, async (t) => {
  const { script } = await fixture(t);
  const { posted, fireError } = runScript(script);
  const padded = Buffer.from("/lib/ab.mp4").toString("base64");
  assert.ok(padded.endsWith("="));
  const cases = [
    ["kova://m/" + padded, "/lib/ab.mp4"],
    ["kova://m/" + code("/lib/ab.mp4"), "/lib/ab.mp4"],
    ["kova://m/" + code("/lib/مجلد/é?.webm"), "/lib/مجلد/é?.webm"],
    ["kova://m/" + Buffer.from([0x2f, 0xff, 0x61]).toString("base64url"), "/\ufffda"],
    ["kova://m/ab*d", ""],
    ["kova://m/abcde", ""],
    ["kova://m/", ""],
  ];
  for (const [source] of cases) fireError({ tagName: "VIDEO", currentSrc: source });
  assert.deepEqual(
    posted.map((p) => p.args[0]),
    cases.map(([, decoded]) => decoded),
  );
});

test("names that look like script stay text in the snapshot", { skip }, async (t) => {
  const root = tempFolder(t);
  const library = path.join(root, "Kova");
  const config = path.join(root, "config");
  fs.mkdirSync(path.join(library, "<"), { recursive: true });
  fs.mkdirSync(config);
  const names = [
    'say "hi".mp3',
    "back\\slash.mp3",
    "line\u2028para\u2029end.mp3",
    "ctl\u0001\u001f\t\n\r.mp3",
    "rtl\u202e\u200f\u200emarks.mp3",
    "'); alert(1); ('.mp3",
    "${x}`.mp3",
  ];
  for (const name of names) fs.writeFileSync(path.join(library, name), "x");
  fs.writeFileSync(path.join(library, "<", "script>.mp3"), "x"); // the path holds "</script>"
  fs.writeFileSync(Buffer.concat([Buffer.from(library + "/bad"), Buffer.from([0xff]), Buffer.from(".mp3")]), "x");

  const lines = await runHeadless(library, config, [
    { post: { fn: "prefsSet", args: ['{"t":"</script>\u2028"}'] } },
  ]);
  assert.ok(lines.every((line) => !("userScript" in line)));
  const script = await userScript(library, config);
  assert.ok(!script.includes("\u2028") && !script.includes("\u2029"));
  assert.ok(!script.includes("</"));
  assert.ok(!/[\u0000-\u0008\u000b\u000c\u000e-\u001f]/.test(script));

  const { window } = runScript(script);
  const K = window.KovaNative;
  assert.equal(K.prefsGet(), '{"t":"</script> "}');
  const titles = JSON.parse(K.browse()).files.map((f) => f.title);
  const expected = names
    .map((n) => n.slice(0, n.lastIndexOf(".")).replace(/[\u2028\u2029]/g, " "))
    .sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
  assert.deepEqual([...titles].sort(), [...expected].sort());
  const inner = JSON.parse(K.browse(path.join(library, "<")));
  assert.equal(inner.files[0].path, path.join(library, "<", "script>.mp3"));
  assert.equal(JSON.parse(K.diag()).counts.items, names.length + 1);
});

// A library of three folders with names that are hard to carry: every kind
// of character a script or JSON text treats specially, names of one to four
// bytes past a group of three, links, a fractional date. The program's output
// after a page load and a rescan.
async function trickyLibrary(t) {
  const root = tempFolder(t);
  const library = path.join(root, "Kova");
  const config = path.join(root, "config");
  const inner = [path.join(library, "مجلد ✓"), path.join(library, "sub\u2028folder \"q\\")];
  const folders = [library, ...inner];
  for (const folder of folders) fs.mkdirSync(path.join(folder, "deeper ✓"), { recursive: true });
  fs.mkdirSync(config);
  const names = [
    "plain.mp3", "é composed.mp3", "e\u0301 decomposed.mp3", "العربية.mp3", "emoji 🎵.mp3",
    "quote ' and \" both.mp3", "back\\slash.mp3", "less <b> than.mp3", "line\u2028para\u2029.mp3",
    "tab\tand\u0001.mp3", "dollar ${x} `tick`.mp3", "slash-free.mkv", "LOUD.MP3", "a.b.c.flac",
    "ab.m4a", "abcd.ogg", "comma, here.opus", "no media.txt",
  ];
  for (const folder of folders) {
    for (const name of names) fs.writeFileSync(path.join(folder, name), "x".repeat(name.length));
    fs.symlinkSync(path.join(folder, "deeper ✓"), path.join(folder, "linked"));
    fs.symlinkSync(path.join(folder, "gone"), path.join(folder, "dangling.mp3"));
    fs.writeFileSync(path.join(folder, "deeper ✓", "low.wav"), "");
  }
  fs.utimesSync(path.join(inner[0], "plain.mp3"), 1.5, 1234567890.123456);
  fs.writeFileSync(path.join(inner[0], "inner '<script>.mp3"), "x");

  await runHeadless(library, config, [{ post: { fn: "prefsSet", args: ["{\"t\":\"é'\\\\🎵\u2028\"}"] } }]);
  const lines = await runHeadless(library, config, [
    { load: true },
    { post: { fn: "scanAsync", args: [false] } },
  ]);
  const listed = [...folders, ...folders.map((folder) => path.join(folder, "deeper ✓"))];
  return { library, config, listed, lines };
}

// The key of a folder in the browse map: line and paragraph separators do
// not survive a script literal.
const mapKey = (folder) => folder.replace(/[\u2028\u2029]/g, " ");

// The listings below the library folder are written compact, in the start
// script and in the rescan script, and the page makes each into its JSON text
// when it first reads it: the text of the same folder listed whole, as a
// library folder's own listing is.
test("compact listings become the text of the same folder listed whole", { skip }, async (t) => {
  const { library, config, listed, lines } = await trickyLibrary(t);
  const script = lines.find((line) => typeof line.userScript === "string").userScript;
  assert.ok(/^[\x20-\x7e\n]*$/.test(script), "the start script is ASCII");
  const page = runScript(script);
  const fromStart = page.window.__KOVA.browse;
  const rescan = lines.map((line) => line.script).find((s) => s && s.startsWith("window.__KOVA && (window.__KOVA.browse"));
  assert.ok(rescan, "no rescan script");
  vm.runInContext(rescan, page.context);
  const fromRescan = page.window.__KOVA.browse;
  assert.notEqual(fromRescan, fromStart);

  for (const map of [fromStart, fromRescan]) {
    assert.deepEqual(Object.keys(map).sort(), listed.map(mapKey).sort());
    const made = Object.keys(map).filter((k) => "get" in Object.getOwnPropertyDescriptor(map, k));
    assert.deepEqual(made.sort(), listed.slice(1).map(mapKey).sort(), "listings made when read");
  }
  for (const folder of listed.slice(1)) {
    const whole = runScript(await userScript(folder, config)).window.KovaNative.browse();
    assert.ok(JSON.parse(whole).files.length > 0, folder);
    assert.equal(fromStart[mapKey(folder)], whole, folder);
    assert.equal(fromRescan[mapKey(folder)], whole, folder);
  }
  assert.equal(page.window.__KOVA.prefs, "{\"t\":\"é'\\\\🎵 \"}");
  assert.equal(page.window.__KOVA.docs, library);
});

// The scan event carries its entries in columns; the page's own code makes
// them into the entries that the program lists for the same files, member
// for member and in the order of their members.
test("the scan event's columns become the program's own entries", { skip }, async (t) => {
  const { config, listed, lines } = await trickyLibrary(t);
  const sent = [];
  const context = vm.createContext({ window: { KovaUI: { onNative: (text) => sent.push(text) } } });
  for (const line of lines) if (typeof line.script === "string" && line.script.includes("KovaUI.onNative(")) vm.runInContext(line.script, context);
  const scans = sent.map((text) => JSON.parse(text)).filter((event) => event.type === "scan");
  assert.equal(scans.length, 1);
  const entries = scanEntries(scans[0]);

  const expected = new Map();
  for (const folder of listed) {
    const listing = JSON.parse(runScript(await userScript(folder, config)).window.KovaNative.browse());
    // The link is listed but not scanned.
    for (const file of listing.files) if (path.basename(file.path) !== "dangling.mp3") expected.set(file.path, file);
  }
  assert.equal(entries.length, expected.size);
  for (const entry of entries) assert.equal(JSON.stringify(entry), JSON.stringify(expected.get(entry.path)), entry.path);
});
