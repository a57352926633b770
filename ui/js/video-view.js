// Videos play in the page, letterboxed to fit the view at any size, in full
// screen too. When the page's player cannot play one, the bootstrap script
// hands it to the desktop's player by itself; the page says what happens,
// once, and what the native side reports of that player.
import { setText, setIcon } from './dom.js';
import { t } from './i18n.js';
import { titleOf, mediaUrl } from './library.js';

// Why the page's player gave up, from the element's error code.
const MEDIA_ERRORS = { 1: 'aborted', 2: 'network', 3: 'decode', 4: 'unsupported' };

export class VideoView {
  constructor({ onOpen }) {
    this.onOpen = onOpen;
    this.sheet = document.getElementById('video-view');
    this.stage = document.getElementById('video-stage');
    this.video = document.getElementById('video');
    this.notice = document.getElementById('video-native');
    this.lastFocus = null;
    this.entry = null;
    this.handedOver = false;
    document.getElementById('video-close').addEventListener('click', () => this.close());
    document.getElementById('video-fullscreen').addEventListener('click', () => this.toggleFullscreen());
    document.addEventListener('fullscreenchange', () => this.renderFullscreen());
  }

  isOpen() {
    return !this.sheet.hidden;
  }

  open(entry) {
    const url = mediaUrl(entry);
    if (!url) return;
    this.onOpen?.();
    this.lastFocus = document.activeElement;
    this.entry = entry;
    this.handedOver = false;
    setText(document.getElementById('video-title'), titleOf(entry));
    this.notice.hidden = true;
    // A new element for every video: the hand-over to the desktop's player
    // happens at most once per element.
    const video = this.video.cloneNode(false);
    video.removeAttribute('src');
    video.hidden = false;
    video.addEventListener('error', () => this.onError(video));
    this.video.replaceWith(video);
    this.video = video;
    this.sheet.hidden = false;
    document.getElementById('app').classList.add('sheet-open');
    video.src = url;
    video.play()?.catch?.(() => {});
    this.renderFullscreen();
    document.getElementById('video-close').focus();
  }

  // The page's player failed: the bootstrap script has asked for the
  // desktop's player. Until it answers, the page promises nothing.
  onError(video) {
    if (this.sheet.hidden || video !== this.video) return;
    this.handedOver = true;
    this.video.hidden = true;
    const code = MEDIA_ERRORS[video.error?.code] || 'unsupported';
    this.showNotice(t('video.tryingTitle'), t(`video.tryingText.${code}`));
  }

  // What the native side reports of the desktop's player:
  // { path, state: "shown" | "failed", reason }.
  onNative(event) {
    if (!this.isOpen() || !this.entry || event.path !== this.entry.path) return;
    if (event.state === 'shown') {
      this.showNotice(t('video.shownTitle'), t('video.shownText'));
    } else if (event.state === 'failed') {
      this.video.hidden = true;
      this.showNotice(t('video.failedTitle'), t('video.failedText'), true);
    }
  }

  showNotice(title, text, failed = false) {
    setText(document.getElementById('video-native-title'), title);
    setText(document.getElementById('video-native-text'), text);
    this.notice.classList.toggle('failed', failed);
    this.notice.hidden = false;
  }

  close() {
    if (this.sheet.hidden) return;
    if (this.isFullscreen()) document.exitFullscreen?.().catch?.(() => {});
    this.video.pause();
    this.video.removeAttribute('src');
    this.video.load();
    this.sheet.hidden = true;
    this.entry = null;
    document.getElementById('app').classList.remove('sheet-open');
    if (this.lastFocus?.isConnected && this.lastFocus !== document.body) this.lastFocus.focus();
  }

  toggle() {
    if (this.video.hidden) return;
    if (this.video.paused) this.video.play()?.catch?.(() => {});
    else this.video.pause();
  }

  skip(direction, seconds = 5) {
    const v = this.video;
    if (Number.isFinite(v.duration)) v.currentTime = Math.min(v.duration, Math.max(0, v.currentTime + direction * seconds));
  }

  // The sheet fills the screen; the picture stays letterboxed inside it.
  isFullscreen() {
    return !!document.fullscreenElement && document.fullscreenElement === this.sheet;
  }

  toggleFullscreen() {
    if (!this.isOpen()) return;
    if (this.isFullscreen()) document.exitFullscreen?.().catch?.(() => {});
    else this.sheet.requestFullscreen?.().catch?.(() => {});
  }

  renderFullscreen() {
    const on = this.isFullscreen();
    const button = document.getElementById('video-fullscreen');
    setIcon(button.firstElementChild, on ? 'fullscreenExit' : 'fullscreen');
    button.setAttribute('aria-label', t(on ? 'video.exitFullscreen' : 'video.fullscreen'));
  }
}
