// Videos play in the page. When the page's player cannot play one, the
// bootstrap script hands it to the system's player by itself; the page only
// says so.
import { setText } from './dom.js';
import { titleOf, mediaUrl } from './library.js';

export class VideoView {
  constructor({ onOpen }) {
    this.onOpen = onOpen;
    this.sheet = document.getElementById('video-view');
    this.video = document.getElementById('video');
    this.notice = document.getElementById('video-native');
    this.lastFocus = null;
    document.getElementById('video-close').addEventListener('click', () => this.close());
  }

  isOpen() {
    return !this.sheet.hidden;
  }

  open(entry) {
    const url = mediaUrl(entry);
    if (!url) return;
    this.onOpen?.();
    this.lastFocus = document.activeElement;
    setText(document.getElementById('video-title'), titleOf(entry));
    this.notice.hidden = true;
    // A new element for every video: the hand-over to the system's player
    // happens at most once per element.
    const video = this.video.cloneNode(false);
    video.removeAttribute('src');
    video.hidden = false;
    video.addEventListener('error', () => this.showNative());
    this.video.replaceWith(video);
    this.video = video;
    this.sheet.hidden = false;
    document.getElementById('app').classList.add('sheet-open');
    video.src = url;
    const started = this.video.play();
    started?.catch?.(() => {});
    document.getElementById('video-close').focus();
  }

  showNative() {
    if (this.sheet.hidden) return;
    this.video.hidden = true;
    this.notice.hidden = false;
  }

  close() {
    if (this.sheet.hidden) return;
    this.video.pause();
    this.video.removeAttribute('src');
    this.video.load();
    this.sheet.hidden = true;
    document.getElementById('app').classList.remove('sheet-open');
    if (this.lastFocus?.isConnected) this.lastFocus.focus();
  }

  toggle() {
    if (this.video.paused) this.video.play()?.catch?.(() => {});
    else this.video.pause();
  }

  skip(direction) {
    const v = this.video;
    if (Number.isFinite(v.duration)) v.currentTime = Math.min(v.duration, Math.max(0, v.currentTime + direction * 5));
  }
}
