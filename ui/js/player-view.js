// The now-playing bar and the full player: transport, seek slider, speed,
// sleep timer and the queue.
import { el, setIcon, setText } from './dom.js';
import { t } from './i18n.js';
import { formatTime, formatSpeed } from './format.js';
import { titleOf } from './library.js';
import { VirtualList } from './virtual-list.js';

const SPEED_PRESETS = [0.5, 0.75, 1, 1.25, 1.5, 1.75, 2, 3];
const SLEEP_PRESETS = [0, 5, 15, 30, 45, 60, 90];
const QUEUE_ROW = 56;

// A stable colour per title for the artwork tile.
export function hueOf(text) {
  let h = 0;
  for (let i = 0; i < text.length; i++) h = (h * 31 + text.charCodeAt(i)) >>> 0;
  return h % 360;
}

export class PlayerView {
  constructor({ player }) {
    this.player = player;
    this.$ = (id) => document.getElementById(id);
    this.dragging = false;
    this.lastFocus = null;
    this.sheet = this.$('player');
    this.seekEl = this.$('seek');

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

    this.$('now-open').addEventListener('click', () => this.open());
    this.$('player-close').addEventListener('click', () => this.close());
    this.$('now-toggle').addEventListener('click', () => player.toggle());
    this.$('toggle').addEventListener('click', () => player.toggle());
    this.$('now-next').addEventListener('click', () => player.next());
    this.$('now-prev').addEventListener('click', () => player.previous());
    this.$('next').addEventListener('click', () => player.next());
    this.$('prev').addEventListener('click', () => player.previous());
    this.$('back').addEventListener('click', () => player.skip(-1));
    this.$('forward').addEventListener('click', () => player.skip(1));
    this.$('player-queue-toggle').addEventListener('click', () => this.togglePane());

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

    this.panelToggle('speed-button', 'speed-panel');
    this.panelToggle('sleep-button', 'sleep-panel');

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

  panelToggle(buttonId, panelId) {
    const button = this.$(buttonId);
    const panel = this.$(panelId);
    button.addEventListener('click', () => {
      const open = panel.hidden;
      for (const [b, p] of [['speed-button', 'speed-panel'], ['sleep-button', 'sleep-panel']]) {
        this.$(p).hidden = true;
        this.$(b).setAttribute('aria-expanded', 'false');
      }
      panel.hidden = !open;
      button.setAttribute('aria-expanded', String(open));
    });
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
    this.sheet.hidden = true;
    document.getElementById('app').classList.remove('sheet-open');
    const back = this.lastFocus && this.lastFocus.isConnected ? this.lastFocus : this.$('now-open');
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

  update(what) {
    const p = this.player;
    const entry = p.current();
    const nowbar = this.$('nowbar');
    const visible = !!entry;
    if (nowbar.hidden === visible) {
      nowbar.hidden = !visible;
      document.getElementById('app').classList.toggle('has-nowbar', visible);
    }
    if (what === 'speed' || what === 'all') this.renderSpeed();
    if (what === 'sleep' || what === 'all') this.renderSleep();
    if (!entry) {
      if (this.isOpen()) this.close();
      return;
    }
    if (what === 'queue' || what === 'all') this.renderTrack(entry);
    if (what === 'state' || what === 'queue' || what === 'all') this.renderState();
  }

  renderTrack(entry) {
    const p = this.player;
    const title = titleOf(entry);
    const sub = [entry.artist, entry.folder].filter((s) => typeof s === 'string' && s).join(' · ');
    setText(this.$('now-title'), title);
    setText(this.$('now-sub'), sub);
    setText(this.$('player-title'), title);
    setText(this.$('player-sub'), sub);
    this.$('now-open').setAttribute('aria-label', t('player.open', { title }));
    const hue = String(hueOf(title));
    this.$('player-art').style.setProperty('--hue', hue);
    this.$('now-art').style.setProperty('--hue', hue);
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
    document.getElementById('app').classList.toggle('is-playing', playing);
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
    setText(p.number, String(index + 1));
    setText(p.title, titleOf(entry));
    row.classList.toggle('current', current);
    if (current) p.button.setAttribute('aria-current', 'true');
    else p.button.removeAttribute('aria-current');
    setIcon(p.mark, current ? 'eq' : '');
  }
}
