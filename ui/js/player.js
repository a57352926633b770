// Audio playback as the page sees it: the queue it handed to the native
// engine, the state the engine pushes back, speed, the sleep timer and the
// remembered positions.
import { clampSpeed } from './prefs.js';

const SAVE_EVERY_MS = 15000; // how often a playing position is written out
const MIN_RESUME_MS = 5000; // positions this close to either end are not kept
const SKIP_MS = 10000;

function toInt(value, fallback) {
  return typeof value === 'number' && Number.isFinite(value) ? Math.trunc(value) : fallback;
}

export class Player {
  constructor({ native, prefs, now = () => Date.now() }) {
    this.native = native;
    this.prefs = prefs;
    this.now = now;
    this.queue = [];
    this.index = -1;
    this.state = { pos: 0, dur: 0, playing: false, index: -1 };
    this.listeners = new Set();
    this.resume = null; // { index, path, ms, armed }: a seek to make once the item runs
    this.lastSave = 0;
    this.sleepEndsAt = 0;
    this.sleepMinutes = 0; // the choice that set the running timer
    this.sleepTimer = 0;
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
    this.queue = entries.slice();
    this.index = index;
    this.native.loadQueue(this.queue, index);
    this.state = { pos: 0, dur: 0, playing: true, index };
    this.armResume(index, false);
    this.lastSave = this.now();
    this.emit('queue');
    this.emit('state');
  }

  playAt(index) {
    this.playQueue(this.queue, index);
  }

  next() {
    const i = this.currentIndex();
    if (i + 1 < this.queue.length) this.playQueue(this.queue, i + 1);
  }

  previous() {
    const i = this.currentIndex();
    if (i > 0) this.playQueue(this.queue, i - 1);
  }

  canPrevious() {
    return this.currentIndex() > 0;
  }

  canNext() {
    return this.currentIndex() + 1 < this.queue.length;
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

  skip(direction) {
    this.seek(this.state.pos + direction * SKIP_MS);
  }

  setSpeed(x) {
    const speed = clampSpeed(x);
    this.speed = speed;
    this.native.setSpeed(speed);
    if (this.prefs.get('rememberSpeed')) this.prefs.set('speed', speed);
    this.emit('speed');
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
    const moved = state.index !== previous.index && previous.index >= 0;
    if (moved) {
      // The engine moved on by itself (end of an item): keep where the old
      // one stopped, and resume the new one where it was left.
      this.savePosition(previous);
      if (state.index >= 0 && state.index < this.queue.length) {
        this.index = state.index;
        this.armResume(state.index, true);
      }
    }
    this.applyResume();
    if (state.playing && this.now() - this.lastSave >= SAVE_EVERY_MS) this.savePosition();
    if (moved) this.emit('queue');
    this.emit('state');
  }

  armResume(index, armed) {
    this.resume = null;
    const entry = this.queue[index];
    if (!entry || !this.prefs.get('resume')) return;
    const ms = this.prefs.position(entry.path);
    if (ms > 0) this.resume = { index, path: entry.path, ms, armed };
  }

  // The seek waits until the engine reports the new item running: a seek
  // sent with the queue could land on the item before it.
  applyResume() {
    const r = this.resume;
    const s = this.state;
    if (!r || !r.armed || s.index !== r.index || (s.dur <= 0 && s.pos <= 0)) return;
    this.resume = null;
    if (s.dur > 0 && r.ms >= s.dur - MIN_RESUME_MS) return;
    this.native.seek(r.ms);
    this.state = { ...s, pos: r.ms };
  }

  // Writes the position of the item the state describes into the
  // preferences; near the start or the end it forgets the file instead.
  savePosition(state = this.state) {
    this.lastSave = this.now();
    if (!this.prefs.get('resume')) return;
    const entry = this.queue[state.index];
    if (!entry || (this.resume && this.resume.path === entry.path)) return;
    const { pos, dur } = state;
    const keep = pos >= MIN_RESUME_MS && !(dur > 0 && dur - pos < MIN_RESUME_MS);
    const before = this.prefs.position(entry.path);
    const after = keep ? pos : 0;
    if (before === after) return;
    this.prefs.setPosition(entry.path, after);
    this.prefs.save();
  }
}
