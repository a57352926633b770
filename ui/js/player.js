// Audio playback as the page sees it: the queue it handed to the native
// engine, the state the engine pushes back (with its repeat, shuffle and
// volume), speed, the sleep timer, the remembered positions of long items
// and the items the engine could not play.
import { clampSpeed } from './prefs.js';

const SAVE_EVERY_MS = 15000; // how often a playing position is written out
const MIN_RESUME_MS = 5000; // positions this close to either end are not kept
const LONG_ITEM_MS = 10 * 60 * 1000; // only items longer than this resume (books, podcasts, films)
const RESTART_AFTER_MS = 3000; // "previous" later than this restarts the item
const SKIP_MS = 10000;
const FAILED_NOTICE_MS = 2500; // how long a failure shows before the next item starts
const VOLUME_STEP = 0.05;
const MAX_REMEMBERED_QUEUE = 5000;
export const REPEAT_MODES = ['off', 'all', 'one'];

function toInt(value, fallback) {
  return typeof value === 'number' && Number.isFinite(value) ? Math.trunc(value) : fallback;
}

export function clampVolume(x) {
  const n = Number(x);
  if (!Number.isFinite(n)) return 1;
  return Math.min(1, Math.max(0, Math.round(n * 100) / 100));
}

export class Player {
  // entryAt(path): the library's entry for a path, for the queue the engine
  // restored at start.
  constructor({ native, prefs, now = () => Date.now(), entryAt = () => null }) {
    this.native = native;
    this.prefs = prefs;
    this.now = now;
    this.entryAt = entryAt;
    this.queue = [];
    this.index = -1;
    this.state = { pos: 0, dur: 0, playing: false, index: -1 };
    this.repeat = 'off';
    this.shuffle = false;
    this.volume = 1;
    this.listeners = new Set();
    this.resume = null; // { index, path, ms, armed }: a seek to make once the item runs
    this.lastSave = 0;
    this.sleepEndsAt = 0;
    this.sleepMinutes = 0; // the choice that set the running timer
    this.sleepTimer = 0;
    this.failure = null; // { index, entry, reason } shown until the next item starts
    this.skipTimer = 0;
    this.speed = prefs.get('rememberSpeed') ? prefs.get('speed') : 1;
    if (this.speed !== 1) native.setSpeed(this.speed);
  }

  on(listener) {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  emit(what) {
    for (const listener of this.listeners) listener(what);
  }

  currentIndex() {
    const i = this.state.index;
    return i >= 0 && i < this.queue.length ? i : this.index;
  }

  current() {
    return this.queue[this.currentIndex()] || null;
  }

  hasQueue() {
    return this.queue.length > 0;
  }

  // Hands a queue to the engine and starts item index.
  playQueue(entries, index) {
    if (!Array.isArray(entries) || index < 0 || index >= entries.length) return;
    this.savePosition();
    this.cancelSkip();
    if (this.failure) this.clearFailure();
    const changed = entries !== this.queue;
    this.queue = entries.slice();
    this.index = index;
    this.native.loadQueue(this.queue, index);
    this.state = { pos: 0, dur: 0, playing: true, index };
    this.armResume(index, false);
    this.lastSave = this.now();
    if (changed) this.rememberQueue();
    this.emit('queue');
    this.emit('state');
  }

  playAt(index) {
    this.playQueue(this.queue, index);
  }

  // The index after the current one, wrapping when the whole queue repeats.
  nextIndex() {
    const i = this.currentIndex();
    if (i + 1 < this.queue.length) return i + 1;
    return this.repeat === 'all' && this.queue.length ? 0 : -1;
  }

  // Next and previous are the engine's: with shuffle only it knows the
  // order. The state push that follows tells the page where it went.
  next() {
    if (!this.canNext()) return;
    this.leaveItem();
    this.native.next();
  }

  // Early in an item, the one before; later, the start of this one.
  previous() {
    if (this.currentIndex() < 0) return;
    if (this.state.pos > RESTART_AFTER_MS) {
      this.seek(0);
      return;
    }
    this.leaveItem();
    this.native.previous();
  }

  leaveItem() {
    this.savePosition();
    this.cancelSkip();
    if (this.failure) this.clearFailure();
    this.lastSave = this.now();
  }

  canPrevious() {
    return this.currentIndex() >= 0;
  }

  canNext() {
    if (this.currentIndex() < 0) return false;
    return this.shuffle ? this.queue.length > 1 || this.repeat === 'all' : this.nextIndex() >= 0;
  }

  play() {
    if (!this.hasQueue()) return;
    this.native.play();
    this.state = { ...this.state, playing: true };
    this.emit('state');
  }

  pause() {
    this.native.pause();
    this.state = { ...this.state, playing: false };
    this.savePosition();
    this.emit('state');
  }

  toggle() {
    if (this.state.playing) this.pause();
    else this.play();
  }

  seek(ms) {
    if (!this.hasQueue()) return;
    let target = Math.max(0, Math.round(ms));
    if (this.state.dur > 0) target = Math.min(target, this.state.dur);
    this.native.seek(target);
    this.state = { ...this.state, pos: target };
    this.emit('state');
  }

  skip(direction, ms = SKIP_MS) {
    this.seek(this.state.pos + direction * ms);
  }

  setSpeed(x) {
    const speed = clampSpeed(x);
    this.speed = speed;
    this.native.setSpeed(speed);
    if (this.prefs.get('rememberSpeed')) this.prefs.set('speed', speed);
    this.emit('speed');
  }

  setRepeat(mode) {
    this.repeat = REPEAT_MODES.includes(mode) ? mode : 'off';
    this.native.setRepeat(this.repeat);
    this.emit('modes');
  }

  cycleRepeat() {
    this.setRepeat(REPEAT_MODES[(REPEAT_MODES.indexOf(this.repeat) + 1) % REPEAT_MODES.length]);
  }

  setShuffle(on) {
    this.shuffle = !!on;
    this.native.setShuffle(this.shuffle);
    this.emit('modes');
  }

  setVolume(x) {
    this.volume = clampVolume(x);
    this.native.setVolume(this.volume);
    this.emit('volume');
  }

  stepVolume(direction) {
    this.setVolume(this.volume + direction * VOLUME_STEP);
  }

  // Minutes of 0 or less cancel. The engine does not report its deadline,
  // so the page counts down by itself.
  setSleep(minutes) {
    const m = Math.max(0, Math.trunc(Number(minutes) || 0));
    this.native.setSleepTimer(m);
    clearInterval(this.sleepTimer);
    this.sleepTimer = 0;
    this.sleepEndsAt = m > 0 ? this.now() + m * 60000 : 0;
    this.sleepMinutes = m;
    if (m > 0) this.sleepTimer = setInterval(() => this.tickSleep(), 1000);
    this.emit('sleep');
  }

  // Whole seconds left, rounded up, so a fresh 15 minutes reads 15:00.
  sleepRemaining() {
    return this.sleepEndsAt ? Math.ceil(Math.max(0, this.sleepEndsAt - this.now()) / 1000) * 1000 : 0;
  }

  tickSleep() {
    if (this.sleepEndsAt && this.now() >= this.sleepEndsAt) {
      this.sleepEndsAt = 0;
      this.sleepMinutes = 0;
      clearInterval(this.sleepTimer);
      this.sleepTimer = 0;
    }
    this.emit('sleep');
  }

  // Events from the native side.
  onTrack(index) {
    const i = toInt(index, -1);
    if (i < 0 || i >= this.queue.length) return;
    this.index = i;
    if (this.resume && this.resume.index === i) this.resume.armed = true;
    this.emit('queue');
  }

  onState(raw) {
    const previous = this.state;
    const state = {
      pos: Math.max(0, toInt(raw.pos, 0)),
      dur: Math.max(0, toInt(raw.dur, 0)),
      playing: raw.playing === true,
      index: toInt(raw.index, -1),
    };
    this.state = state;
    this.followModes(raw);
    if (!this.queue.length && state.index >= 0) this.restoreQueue(state.index);
    const moved = state.index !== previous.index && previous.index >= 0;
    if (moved) {
      // The engine moved on by itself (end of an item): keep where the old
      // one stopped, and resume the new one where it was left.
      this.savePosition(previous);
      if (state.index >= 0 && state.index < this.queue.length) {
        this.index = state.index;
        this.armResume(state.index, true);
      }
      if (this.failure && this.failure.index !== state.index) this.clearFailure();
    }
    this.applyResume();
    if (state.playing && this.now() - this.lastSave >= SAVE_EVERY_MS) this.savePosition();
    if (moved) this.emit('queue');
    this.emit('state');
  }

  // Repeat, shuffle and volume as the engine has them: a change made from
  // the desktop shows here too. Members the engine does not send are kept.
  followModes(raw) {
    let modes = false;
    if (REPEAT_MODES.includes(raw.repeat) && raw.repeat !== this.repeat) {
      this.repeat = raw.repeat;
      modes = true;
    }
    if (typeof raw.shuffle === 'boolean' && raw.shuffle !== this.shuffle) {
      this.shuffle = raw.shuffle;
      modes = true;
    }
    if (modes) this.emit('modes');
    if (typeof raw.volume === 'number' && Number.isFinite(raw.volume)) {
      const volume = clampVolume(raw.volume);
      if (volume !== this.volume) {
        this.volume = volume;
        this.emit('volume');
      }
    }
  }

  // The engine could not play item index: say so by the item's name, then
  // start the next one after a short notice, unless the person has moved on
  // meanwhile.
  onFailed(raw) {
    const index = toInt(raw.index, -1);
    const entry = this.queue[index] || null;
    this.failure = { index, entry, path: typeof raw.path === 'string' ? raw.path : '', reason: typeof raw.reason === 'string' ? raw.reason : '' };
    if (index >= 0 && index < this.queue.length) this.index = index;
    this.state = { ...this.state, playing: false, index: index >= 0 ? index : this.state.index };
    this.cancelSkip();
    if (index >= 0 && index < this.queue.length && this.canNext()) {
      this.skipTimer = setTimeout(() => {
        this.skipTimer = 0;
        if (this.failure && this.failure.index === index && this.currentIndex() === index) this.next();
      }, FAILED_NOTICE_MS);
    }
    this.emit('failed');
    this.emit('state');
  }

  cancelSkip() {
    clearTimeout(this.skipTimer);
    this.skipTimer = 0;
  }

  clearFailure() {
    this.failure = null;
    this.emit('failed');
  }

  // Paths of the last queue, kept in the preferences so that the item the
  // engine restores at the next start can be shown before anything plays.
  rememberQueue() {
    if (this.queue.length > MAX_REMEMBERED_QUEUE) {
      this.prefs.set('queue', []);
      return;
    }
    this.prefs.set(
      'queue',
      this.queue.map((e) => e.path),
    );
  }

  restoreQueue(index) {
    const paths = this.prefs.get('queue');
    if (!Array.isArray(paths) || index >= paths.length) return;
    // The engine leaves out files that are gone, and so does this list.
    const entries = [];
    for (const path of paths) {
      const entry = this.entryAt(path);
      if (entry === undefined) return; // the library is not known yet: try at the next push
      if (entry) entries.push(entry);
    }
    if (index >= entries.length) return;
    this.queue = entries;
    this.index = index;
    this.emit('queue');
  }

  armResume(index, armed) {
    this.resume = null;
    const entry = this.queue[index];
    if (!entry || !this.prefs.get('resume')) return;
    const ms = this.prefs.position(entry.path);
    if (ms > 0) this.resume = { index, path: entry.path, ms, armed };
  }

  // The seek waits until the engine reports the new item running and its
  // length: a seek sent with the queue could land on the item before it,
  // and only long items resume.
  applyResume() {
    const r = this.resume;
    const s = this.state;
    if (!r || !r.armed || s.index !== r.index || s.dur <= 0) return;
    this.resume = null;
    if (s.dur <= LONG_ITEM_MS || r.ms >= s.dur - MIN_RESUME_MS) return;
    this.native.seek(r.ms);
    this.state = { ...s, pos: r.ms };
  }

  // Writes the position of the long item the state describes into the
  // preferences; near the start or the end, or for a short item, it forgets
  // the file instead.
  savePosition(state = this.state) {
    this.lastSave = this.now();
    if (!this.prefs.get('resume')) return;
    const entry = this.queue[state.index];
    if (!entry || (this.resume && this.resume.path === entry.path)) return;
    const { pos, dur } = state;
    if (dur <= 0) return;
    const keep = dur > LONG_ITEM_MS && pos >= MIN_RESUME_MS && dur - pos >= MIN_RESUME_MS;
    const before = this.prefs.position(entry.path);
    const after = keep ? pos : 0;
    if (before === after) return;
    this.prefs.setPosition(entry.path, after);
    this.prefs.save();
  }
}
