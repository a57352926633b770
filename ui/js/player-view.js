// The now-playing bar and the full player: transport, seek slider, repeat,
// shuffle, volume, speed, sleep timer and the queue.
import { el, setIcon, setText } from './dom.js';
import { t } from './i18n.js';
import { formatTime, formatSpeed } from './format.js';
import { titleOf, artistOf, albumOf, artOf } from './library.js';
import { VirtualList } from './virtual-list.js';

const SPEED_PRESETS = [0.5, 0.75, 1, 1.25, 1.5, 1.75, 2, 3];
const SLEEP_PRESETS = [0, 5, 15, 30, 45, 60, 90];
const QUEUE_ROW = 56;
const PANELS = [
  ['speed-button', 'speed-panel'],
  ['sleep-button', 'sleep-panel'],
];

// A stable colour per title for the artwork tile.
export function hueOf(text) {
  let h = 0;
  for (let i = 0; i < text.length; i++) h = (h * 31 + text.charCodeAt(i)) >>> 0;
  return h % 360;
}

// Why an item could not be played, in words.
export function failureText(reason) {
  const known = ['missing', 'not a file', 'outside library', 'unreadable', 'no sound', 'unsupported', 'corrupt'];
  return t(`failed.${known.includes(reason) ? reason.replace(/ /g, '-') : 'other'}`);
}

export class PlayerView {
  constructor({ player }) {
    this.player = player;
    this.$ = (id) => document.getElementById(id);
    this.dragging = false;
    this.lastFocus = null;
    this.sheet = this.$('player');
    this.seekEl = this.$('seek');
    this.failedPaths = new Set(); // items that failed this session, marked in the queue

    this.queueList = new VirtualList({
      scroller: this.$('queue-scroller'),
      host: this.$('queue'),
      rowHeight: QUEUE_ROW,
      create: () => this.createQueueRow(),
      render: (row, entry, index) => this.renderQueueRow(row, entry, index),
    });
    this.$('queue').addEventListener('click', (event) => {
      const row = event.target.closest('.queue-item');
      if (row && !row.hidden) this.player.playAt(row.kovaIndex);
    });

    const on = (id, action) => this.$(id).addEventListener('click', action);
    on('now-open', () => this.open());
    on('player-close', () => this.close());
    on('now-toggle', () => player.toggle());
    on('toggle', () => player.toggle());
    on('now-next', () => player.next());
    on('now-prev', () => player.previous());
    on('next', () => player.next());
    on('prev', () => player.previous());
    on('back', () => player.skip(-1));
    on('forward', () => player.skip(1));
    on('player-queue-toggle', () => this.togglePane());
    for (const id of ['shuffle', 'now-shuffle']) on(id, () => player.setShuffle(!player.shuffle));
    for (const id of ['repeat', 'now-repeat']) on(id, () => player.cycleRepeat());
    for (const id of ['mute', 'now-mute']) on(id, () => this.toggleMute());
    for (const id of ['volume', 'now-volume']) {
      const range = this.$(id);
      range.addEventListener('input', () => {
        this.paintVolume(Number(range.value));
        player.setVolume(Number(range.value));
      });
    }

    // While the thumb is held, pushes must not pull it back.
    const seek = this.seekEl;
    seek.addEventListener('input', () => {
      this.dragging = true;
      seek.style.setProperty('--fill', `${Number(seek.max) > 0 ? (100 * Number(seek.value)) / Number(seek.max) : 0}%`);
      setText(this.$('pos'), formatTime(Number(seek.value)));
    });
    seek.addEventListener('change', () => {
      this.dragging = false;
      player.seek(Number(seek.value));
    });
    seek.addEventListener('pointerup', () => {
      this.dragging = false;
    });

    for (const [buttonId, panelId] of PANELS) on(buttonId, () => this.togglePanel(panelId));
    // A tap outside an open panel closes it.
    this.$('player-body').addEventListener('pointerdown', (event) => {
      if (!event.target.closest('.panel, .chip-button')) this.closePanels();
    });

    const chips = this.$('speed-chips');
    for (const x of SPEED_PRESETS) {
      chips.append(el('button', { class: 'chip ltr', type: 'button', 'data-speed': x, 'aria-pressed': 'false', onclick: () => player.setSpeed(x) }, formatSpeed(x)));
    }
    const speed = this.$('speed');
    speed.addEventListener('input', () => {
      setText(this.$('speed-value'), formatSpeed(Number(speed.value)));
      speed.style.setProperty('--fill', `${((Number(speed.value) - 0.25) / 3.75) * 100}%`);
    });
    speed.addEventListener('change', () => player.setSpeed(Number(speed.value)));

    this.$('sleep-form').addEventListener('submit', (event) => {
      event.preventDefault();
      const input = this.$('sleep-minutes');
      const minutes = Math.trunc(Number(input.value));
      if (minutes >= 1 && minutes <= 720) {
        player.setSleep(minutes);
        input.value = '';
      } else {
        input.reportValidity();
      }
    });

    this.sheet.addEventListener('keydown', (event) => this.trapFocus(event));
    player.on((what) => this.update(what));
    this.translate();
  }

  togglePanel(panelId) {
    const open = this.$(panelId).hidden;
    this.closePanels();
    if (!open) return;
    const [buttonId] = PANELS.find(([, p]) => p === panelId);
    this.$(panelId).hidden = false;
    this.$(buttonId).setAttribute('aria-expanded', 'true');
  }

  // True when a panel was open.
  closePanels() {
    let closed = false;
    for (const [buttonId, panelId] of PANELS) {
      if (!this.$(panelId).hidden) closed = true;
      this.$(panelId).hidden = true;
      this.$(buttonId).setAttribute('aria-expanded', 'false');
    }
    return closed;
  }

  // Rebuilds the texts that depend on the language.
  translate() {
    const chips = this.$('sleep-chips');
    chips.replaceChildren();
    for (const m of SLEEP_PRESETS) {
      chips.append(
        el('button', { class: 'chip', type: 'button', 'data-minutes': m, 'aria-pressed': 'false', onclick: () => this.player.setSleep(m) }, m === 0 ? t('sleep.off') : t('sleep.minutes', { n: m })),
      );
    }
    for (const chip of this.$('speed-chips').children) chip.textContent = formatSpeed(Number(chip.dataset.speed));
    this.update('all');
    this.queueList.refresh();
  }

  isOpen() {
    return !this.sheet.hidden;
  }

  open() {
    if (!this.player.hasQueue()) return;
    this.lastFocus = document.activeElement;
    this.sheet.hidden = false;
    document.getElementById('app').classList.add('sheet-open');
    this.queueList.setItems(this.player.queue);
    this.queueList.scrollToIndex(Math.max(0, this.player.currentIndex()));
    this.$('toggle').focus();
  }

  close() {
    if (this.sheet.hidden) return;
    this.closePanels();
    this.sheet.hidden = true;
    document.getElementById('app').classList.remove('sheet-open');
    const back = this.lastFocus && this.lastFocus.isConnected && this.lastFocus !== document.body ? this.lastFocus : this.$('now-open');
    back.focus?.();
  }

  togglePane() {
    const body = this.$('player-body');
    const queue = body.dataset.pane !== 'queue';
    body.dataset.pane = queue ? 'queue' : 'main';
    this.$('player-queue-toggle').setAttribute('aria-pressed', String(queue));
    if (queue) this.queueList.scrollToIndex(Math.max(0, this.player.currentIndex()));
  }

  trapFocus(event) {
    if (event.key !== 'Tab') return;
    const focusable = [...this.sheet.querySelectorAll('button, input, [tabindex="0"]')].filter((n) => !n.disabled && n.offsetParent !== null);
    if (!focusable.length) return;
    const first = focusable[0];
    const last = focusable[focusable.length - 1];
    if (event.shiftKey && document.activeElement === first) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && document.activeElement === last) {
      event.preventDefault();
      first.focus();
    }
  }

  toggleMute() {
    const p = this.player;
    if (p.volume > 0) {
      this.volumeBeforeMute = p.volume;
      p.setVolume(0);
    } else {
      p.setVolume(this.volumeBeforeMute || 1);
    }
  }

  update(what) {
    const p = this.player;
    const entry = p.current();
    const nowbar = this.$('nowbar');
    const visible = !!entry;
    if (nowbar.hidden === visible) {
      nowbar.hidden = !visible;
      document.getElementById('app').classList.toggle('has-nowbar', visible);
    }
    const all = what === 'all';
    if (what === 'speed' || all) this.renderSpeed();
    if (what === 'sleep' || all) this.renderSleep();
    if (what === 'modes' || all) this.renderModes();
    if (what === 'volume' || all) this.renderVolume();
    if (what === 'failed' && p.failure?.entry) this.failedPaths.add(p.failure.entry.path);
    if (!entry) {
      if (this.isOpen()) this.close();
      return;
    }
    if (what === 'queue' || what === 'failed' || what === 'modes' || what === 'meta' || all) this.renderTrack(entry);
    if (what === 'state' || what === 'queue' || all) this.renderState();
  }

  renderTrack(entry) {
    const p = this.player;
    const title = titleOf(entry);
    const failure = p.failure && p.failure.index === p.currentIndex() ? p.failure : null;
    // Each part keeps its own direction, in the interface's order.
    const sub = failure
      ? t('player.cantPlay', { reason: failureText(failure.reason) })
      : [artistOf(entry), albumOf(entry) || entry.folder]
          .filter((s) => typeof s === 'string' && s)
          .map((s) => `\u2068${s}\u2069`)
          .join(' · ');
    setText(this.$('now-title'), title);
    setText(this.$('now-sub'), sub);
    setText(this.$('player-title'), title);
    setText(this.$('player-sub'), sub);
    for (const id of ['now-sub', 'player-sub']) this.$(id).classList.toggle('failed', !!failure);
    this.$('now-open').setAttribute('aria-label', t('player.open', { title }));
    const hue = String(hueOf(title));
    const art = artOf(entry);
    for (const id of ['player-art', 'now-art']) {
      const tile = this.$(id);
      tile.style.setProperty('--hue', hue);
      const img = tile.querySelector('img');
      if (!art) {
        img.hidden = true;
        img.removeAttribute('src');
      } else if (img.getAttribute('src') !== art) {
        img.hidden = true;
        img.onload = () => {
          img.hidden = false;
        };
        img.onerror = () => {
          img.hidden = true;
        };
        img.src = art;
      }
    }
    for (const id of ['prev', 'now-prev']) this.$(id).disabled = !p.canPrevious();
    for (const id of ['next', 'now-next']) this.$(id).disabled = !p.canNext();
    setText(this.$('queue-count'), t('player.queueCount', { n: p.queue.length }));
    if (this.queueList.items !== p.queue) this.queueList.setItems(p.queue);
    else this.queueList.refresh();
  }

  renderState() {
    const { pos, dur, playing } = this.player.state;
    const max = Math.max(dur, pos, 0);
    if (!this.dragging) {
      this.seekEl.max = String(max);
      this.seekEl.value = String(Math.min(pos, max));
      this.seekEl.style.setProperty('--fill', `${max > 0 ? (100 * Math.min(pos, max)) / max : 0}%`);
      setText(this.$('pos'), formatTime(pos));
    }
    setText(this.$('dur'), formatTime(dur));
    this.seekEl.setAttribute('aria-valuetext', t('player.seekValue', { pos: formatTime(pos), dur: formatTime(dur) }));
    this.$('now-bar').style.transform = `scaleX(${dur > 0 ? Math.min(1, pos / dur) : 0})`;
    const label = t(playing ? 'player.pause' : 'player.play');
    for (const id of ['toggle', 'now-toggle']) {
      const button = this.$(id);
      button.setAttribute('aria-label', label);
      button.dataset.playing = String(playing);
      setIcon(button.firstElementChild, playing ? 'pause' : 'play');
    }
    for (const id of ['prev', 'now-prev']) this.$(id).disabled = !this.player.canPrevious();
    document.getElementById('app').classList.toggle('is-playing', playing);
  }

  renderModes() {
    const p = this.player;
    for (const id of ['shuffle', 'now-shuffle']) this.$(id).setAttribute('aria-pressed', String(p.shuffle));
    const label = t(`player.repeat.${p.repeat}`);
    for (const id of ['repeat', 'now-repeat']) {
      const button = this.$(id);
      button.dataset.repeat = p.repeat;
      button.setAttribute('aria-label', label);
      button.setAttribute('title', label);
      setIcon(button.firstElementChild, p.repeat === 'one' ? 'repeatOne' : 'repeat');
    }
    for (const id of ['next', 'now-next']) this.$(id).disabled = !p.canNext();
  }

  paintVolume(volume) {
    for (const id of ['volume', 'now-volume']) {
      const range = this.$(id);
      if (document.activeElement !== range || !range.matches(':active')) range.value = String(volume);
      range.style.setProperty('--fill', `${volume * 100}%`);
      range.setAttribute('aria-valuetext', `${Math.round(volume * 100)}%`);
    }
    const name = volume === 0 ? 'mute' : volume < 0.5 ? 'volumeLow' : 'volume';
    const label = t(volume === 0 ? 'player.unmute' : 'player.mute');
    for (const id of ['mute', 'now-mute']) {
      setIcon(this.$(id).firstElementChild, name);
      this.$(id).setAttribute('aria-label', label);
      this.$(id).setAttribute('title', label);
    }
  }

  renderVolume() {
    this.paintVolume(this.player.volume);
  }

  renderSpeed() {
    const x = this.player.speed;
    setText(this.$('speed-label'), formatSpeed(x));
    this.$('speed-button').setAttribute('aria-label', t('player.speedButton', { x: formatSpeed(x) }));
    setText(this.$('speed-value'), formatSpeed(x));
    this.$('speed').value = String(x);
    this.$('speed').style.setProperty('--fill', `${((x - 0.25) / 3.75) * 100}%`);
    for (const chip of this.$('speed-chips').children) chip.setAttribute('aria-pressed', String(Number(chip.dataset.speed) === x));
  }

  renderSleep() {
    const left = this.player.sleepRemaining();
    const time = formatTime(left);
    const active = left > 0;
    setText(this.$('sleep-label'), active ? time : t('sleep.button'));
    this.$('sleep-button').setAttribute('aria-label', active ? t('sleep.buttonActive', { time }) : t('sleep.button'));
    this.$('sleep-button').classList.toggle('active', active);
    setText(this.$('sleep-countdown'), active ? t('sleep.remaining', { time }) : t('sleep.off'));
    const chosen = active ? this.player.sleepMinutes : 0;
    for (const chip of this.$('sleep-chips').children) chip.setAttribute('aria-pressed', String(Number(chip.dataset.minutes) === chosen));
  }

  createQueueRow() {
    const number = el('span', { class: 'queue-number', 'aria-hidden': 'true' });
    const title = el('span', { class: 'queue-title name' });
    const mark = el('span', { class: 'queue-mark icon-slot', 'aria-hidden': 'true' });
    const button = el('button', { class: 'queue-button', type: 'button' }, number, title, mark);
    const row = el('li', { class: 'queue-item' }, button);
    row.parts = { button, number, title, mark };
    return row;
  }

  renderQueueRow(row, entry, index) {
    const p = row.parts;
    const current = index === this.player.currentIndex();
    const failed = this.failedPaths.has(entry.path);
    setText(p.number, String(index + 1));
    setText(p.title, titleOf(entry));
    row.classList.toggle('current', current);
    row.classList.toggle('failed', failed);
    if (current) p.button.setAttribute('aria-current', 'true');
    else p.button.removeAttribute('aria-current');
    if (failed) p.button.setAttribute('aria-label', t('player.failedItem', { title: titleOf(entry) }));
    else p.button.removeAttribute('aria-label');
    setIcon(p.mark, failed ? 'alert' : current ? 'eq' : '');
  }
}
