// A list that keeps only the rows in view (plus a few either side) in the
// document, so ten thousand files scroll like ten. Rows have one fixed
// height and are recycled as they leave the view.

const OVERSCAN = 8;

export class VirtualList {
  // scroller: the scrolling element; host: the list element inside it;
  // create(): a new empty row; render(row, item, index): fill a row.
  constructor({ scroller, host, rowHeight, create, render }) {
    this.scroller = scroller;
    this.host = host;
    this.rowHeight = rowHeight;
    this.create = create;
    this.render = render;
    this.items = [];
    this.rows = new Map(); // index -> row element
    this.spare = [];
    this.pending = false;
    this.version = 0;
    host.style.position = 'relative';
    scroller.addEventListener('scroll', () => this.schedule(), { passive: true });
    if (typeof ResizeObserver === 'function') new ResizeObserver(() => this.schedule()).observe(scroller);
  }

  setItems(items) {
    this.items = items;
    this.version++;
    this.host.style.height = `${items.length * this.rowHeight}px`;
    for (const [index, row] of this.rows) this.release(index, row);
    this.update();
  }

  // Re-render the rows in view, for a change that keeps the items (the
  // playing mark, the language).
  refresh() {
    this.version++;
    this.update();
  }

  schedule() {
    if (this.pending) return;
    this.pending = true;
    requestAnimationFrame(() => {
      this.pending = false;
      this.update();
    });
  }

  visibleRange() {
    const h = this.rowHeight;
    const top = this.scroller.scrollTop - this.host.offsetTop;
    const height = this.scroller.clientHeight || window.innerHeight;
    const first = Math.max(0, Math.floor(top / h) - OVERSCAN);
    const last = Math.min(this.items.length, Math.ceil((top + height) / h) + OVERSCAN);
    return [first, Math.max(first, last)];
  }

  update() {
    const [first, last] = this.visibleRange();
    for (const [index, row] of this.rows) {
      if (index < first || index >= last) this.release(index, row);
    }
    for (let i = first; i < last; i++) {
      let row = this.rows.get(i);
      if (!row) {
        row = this.spare.pop() || this.create();
        row.style.transform = `translateY(${i * this.rowHeight}px)`;
        row.kovaVersion = -1;
        this.rows.set(i, row);
        if (!row.isConnected) this.host.append(row);
        row.hidden = false;
      }
      if (row.kovaVersion !== this.version || row.kovaIndex !== i) {
        row.kovaVersion = this.version;
        row.kovaIndex = i;
        row.setAttribute('aria-posinset', String(i + 1));
        row.setAttribute('aria-setsize', String(this.items.length));
        this.render(row, this.items[i], i);
      }
    }
  }

  release(index, row) {
    this.rows.delete(index);
    row.hidden = true;
    this.spare.push(row);
  }

  rowAt(index) {
    return this.rows.get(index) || null;
  }

  scrollToIndex(index) {
    const h = this.rowHeight;
    const top = this.host.offsetTop + index * h;
    const view = this.scroller.clientHeight;
    const current = this.scroller.scrollTop;
    if (top < current) this.scroller.scrollTop = top;
    else if (top + h > current + view) this.scroller.scrollTop = top + h - view;
    this.update();
  }
}
