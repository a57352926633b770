// Small DOM helpers. Every piece of outside text goes in through textContent
// or an attribute value, never through markup.

const SVG_NS = 'http://www.w3.org/2000/svg';

export function el(tag, props = {}, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(props)) {
    if (value === undefined || value === null || value === false) continue;
    if (key === 'class') node.className = value;
    else if (key === 'text') node.textContent = value;
    else if (key.startsWith('on') && typeof value === 'function') node.addEventListener(key.slice(2), value);
    else node.setAttribute(key, value === true ? '' : String(value));
  }
  for (const child of children) {
    if (child === null || child === undefined || child === false) continue;
    node.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
  return node;
}

export function clear(node) {
  while (node.firstChild) node.firstChild.remove();
}

export function setText(node, text) {
  if (node.textContent !== text) node.textContent = text;
}

// Icons: our own 24×24 drawings, as lists of SVG shapes. "s" shapes are
// stroked outlines, "f" shapes are filled.
const ICONS = {
  play: [['f', 'path', { d: 'M8 5.6v12.8a1 1 0 0 0 1.53.85l10.1-6.4a1 1 0 0 0 0-1.7L9.53 4.75A1 1 0 0 0 8 5.6z' }]],
  pause: [
    ['f', 'rect', { x: 6.5, y: 5, width: 4, height: 14, rx: 1.2 }],
    ['f', 'rect', { x: 13.5, y: 5, width: 4, height: 14, rx: 1.2 }],
  ],
  next: [
    ['f', 'path', { d: 'M5 6.4v11.2a.9.9 0 0 0 1.4.75l8.3-5.6a.9.9 0 0 0 0-1.5L6.4 5.65A.9.9 0 0 0 5 6.4z' }],
    ['f', 'rect', { x: 16.3, y: 5.5, width: 2.6, height: 13, rx: 1.1 }],
  ],
  prev: [
    ['f', 'path', { d: 'M19 6.4v11.2a.9.9 0 0 1-1.4.75l-8.3-5.6a.9.9 0 0 1 0-1.5l8.3-5.6A.9.9 0 0 1 19 6.4z' }],
    ['f', 'rect', { x: 5.1, y: 5.5, width: 2.6, height: 13, rx: 1.1 }],
  ],
  back10: [
    ['s', 'path', { d: 'M5.2 8.5A8 8 0 1 1 4 12.5' }],
    ['s', 'path', { d: 'M4.6 4.6v4.2h4.2' }],
    ['s', 'path', { d: 'M9.3 10.2l1.2-.7v5.6' }],
    ['s', 'rect', { x: 12.6, y: 9.5, width: 3.2, height: 5.6, rx: 1.6 }],
  ],
  forward10: [
    ['s', 'path', { d: 'M18.8 8.5A8 8 0 1 0 20 12.5' }],
    ['s', 'path', { d: 'M19.4 4.6v4.2h-4.2' }],
    ['s', 'path', { d: 'M8.3 10.2l1.2-.7v5.6' }],
    ['s', 'rect', { x: 11.6, y: 9.5, width: 3.2, height: 5.6, rx: 1.6 }],
  ],
  folder: [['s', 'path', { d: 'M3.5 7.2A1.7 1.7 0 0 1 5.2 5.5h3.9l2 2.2h7.7a1.7 1.7 0 0 1 1.7 1.7v7.9a1.7 1.7 0 0 1-1.7 1.7H5.2a1.7 1.7 0 0 1-1.7-1.7z' }]],
  music: [
    ['s', 'path', { d: 'M9 17.5V6.2l10-2.2v11.2' }],
    ['s', 'circle', { cx: 6.6, cy: 17.5, r: 2.4 }],
    ['s', 'circle', { cx: 16.6, cy: 15.2, r: 2.4 }],
  ],
  film: [
    ['s', 'rect', { x: 3, y: 5, width: 18, height: 14, rx: 3 }],
    ['f', 'path', { d: 'M10 9.3v5.4a.6.6 0 0 0 .9.5l4.4-2.7a.6.6 0 0 0 0-1l-4.4-2.7a.6.6 0 0 0-.9.5z' }],
  ],
  search: [
    ['s', 'circle', { cx: 10.8, cy: 10.8, r: 6.3 }],
    ['s', 'path', { d: 'M15.5 15.5l4.5 4.5' }],
  ],
  sliders: [
    ['s', 'path', { d: 'M4 7h9 M18.5 7H20 M4 17h3 M12.5 17H20' }],
    ['s', 'circle', { cx: 15.8, cy: 7, r: 2.3 }],
    ['s', 'circle', { cx: 9.8, cy: 17, r: 2.3 }],
  ],
  plus: [['s', 'path', { d: 'M12 5v14 M5 12h14' }]],
  back: [['s', 'path', { d: 'M14.5 5.5L8 12l6.5 6.5' }], 'flip'],
  chevron: [['s', 'path', { d: 'M9.5 5.5L16 12l-6.5 6.5' }], 'flip'],
  down: [['s', 'path', { d: 'M5.5 9l6.5 6.5L18.5 9' }]],
  home: [['s', 'path', { d: 'M4 10.8L12 4l8 6.8V19a1 1 0 0 1-1 1h-4.5v-5.5h-5V20H5a1 1 0 0 1-1-1z' }]],
  gauge: [
    ['s', 'path', { d: 'M4.2 16.5a8.2 8.2 0 1 1 15.6 0' }],
    ['s', 'path', { d: 'M12 13.5l4-4.5' }],
  ],
  moon: [['s', 'path', { d: 'M19.5 14.6A7.8 7.8 0 1 1 9.4 4.5a6.2 6.2 0 0 0 10.1 10.1z' }]],
  queue: [
    ['s', 'path', { d: 'M4 6.5h13 M4 12h13 M4 17.5h7' }],
    ['f', 'path', { d: 'M15 15v5.2l4.4-2.6z' }],
  ],
  refresh: [
    ['s', 'path', { d: 'M19.5 12A7.5 7.5 0 1 1 17.3 6.7' }],
    ['s', 'path', { d: 'M19.5 4v4.5H15' }],
  ],
  external: [
    ['s', 'path', { d: 'M14 4.5h5.5V10 M19.5 4.5l-8 8' }],
    ['s', 'path', { d: 'M17.5 14v4.5a1 1 0 0 1-1 1h-11a1 1 0 0 1-1-1v-11a1 1 0 0 1 1-1H10' }],
  ],
  info: [
    ['s', 'circle', { cx: 12, cy: 12, r: 8.5 }],
    ['s', 'path', { d: 'M12 11v5.5 M12 7.8v.1' }],
  ],
  eq: [
    ['f', 'rect', { x: 5, y: 6, width: 3.4, height: 13, rx: 1.2, class: 'eq1' }],
    ['f', 'rect', { x: 10.3, y: 6, width: 3.4, height: 13, rx: 1.2, class: 'eq2' }],
    ['f', 'rect', { x: 15.6, y: 6, width: 3.4, height: 13, rx: 1.2, class: 'eq3' }],
  ],
  check: [['s', 'path', { d: 'M5 12.5l4.5 4.5L19 7.5' }]],
  disc: [
    ['s', 'circle', { cx: 12, cy: 12, r: 8.5 }],
    ['s', 'circle', { cx: 12, cy: 12, r: 2.2 }],
    ['s', 'path', { d: 'M12 6.2a5.8 5.8 0 0 0-5.8 5.8' }],
  ],
  person: [
    ['s', 'circle', { cx: 12, cy: 8.5, r: 3.8 }],
    ['s', 'path', { d: 'M4.8 19.5a7.2 7.2 0 0 1 14.4 0' }],
  ],
  shuffle: [
    ['s', 'path', { d: 'M4 7.5h2.6c4.6 0 6.2 9 10.8 9H20 M4 16.5h2.6c1.9 0 3.1-1.5 4.1-3.3 M13.4 10.8c1-1.8 2.2-3.3 4-3.3H20' }],
    ['s', 'path', { d: 'M17.6 5l2.5 2.5-2.5 2.5 M17.6 14l2.5 2.5-2.5 2.5' }],
  ],
  repeat: [
    ['s', 'path', { d: 'M5 11V9.5A2.5 2.5 0 0 1 7.5 7H19 M19 13v1.5a2.5 2.5 0 0 1-2.5 2.5H5' }],
    ['s', 'path', { d: 'M16.5 4.5L19 7l-2.5 2.5 M7.5 19.5L5 17l2.5-2.5' }],
  ],
  repeatOne: [
    ['s', 'path', { d: 'M5 11V9.5A2.5 2.5 0 0 1 7.5 7H19 M19 13v1.5a2.5 2.5 0 0 1-2.5 2.5H5' }],
    ['s', 'path', { d: 'M16.5 4.5L19 7l-2.5 2.5 M7.5 19.5L5 17l2.5-2.5' }],
    ['s', 'path', { d: 'M11.2 10.6l1.3-.8v4.6' }],
  ],
  volume: [
    ['f', 'path', { d: 'M4 9.5v5a1 1 0 0 0 1 1h2.6l4 3.4a.8.8 0 0 0 1.4-.6V5.7a.8.8 0 0 0-1.4-.6l-4 3.4H5a1 1 0 0 0-1 1z' }],
    ['s', 'path', { d: 'M16 9a4.2 4.2 0 0 1 0 6 M18.6 6.4a8 8 0 0 1 0 11.2' }],
  ],
  volumeLow: [
    ['f', 'path', { d: 'M4 9.5v5a1 1 0 0 0 1 1h2.6l4 3.4a.8.8 0 0 0 1.4-.6V5.7a.8.8 0 0 0-1.4-.6l-4 3.4H5a1 1 0 0 0-1 1z' }],
    ['s', 'path', { d: 'M16 9a4.2 4.2 0 0 1 0 6' }],
  ],
  mute: [
    ['f', 'path', { d: 'M4 9.5v5a1 1 0 0 0 1 1h2.6l4 3.4a.8.8 0 0 0 1.4-.6V5.7a.8.8 0 0 0-1.4-.6l-4 3.4H5a1 1 0 0 0-1 1z' }],
    ['s', 'path', { d: 'M16 9.5l5 5 M21 9.5l-5 5' }],
  ],
  fullscreen: [['s', 'path', { d: 'M4.5 9V4.5H9 M15 4.5h4.5V9 M19.5 15v4.5H15 M9 19.5H4.5V15' }]],
  fullscreenExit: [['s', 'path', { d: 'M9 4.5V9H4.5 M19.5 9H15V4.5 M15 19.5V15h4.5 M4.5 15H9v4.5' }]],
  close: [['s', 'path', { d: 'M6 6l12 12 M18 6L6 18' }]],
  keyboard: [
    ['s', 'rect', { x: 3, y: 6, width: 18, height: 12, rx: 2.5 }],
    ['s', 'path', { d: 'M7 10h.01 M10.3 10h.01 M13.6 10h.01 M17 10h.01 M8 14h8' }],
  ],
  alert: [
    ['s', 'circle', { cx: 12, cy: 12, r: 8.5 }],
    ['s', 'path', { d: 'M12 7.6v5.4 M12 16.2v.1' }],
  ],
  folderPick: [
    ['s', 'path', { d: 'M3.5 7.2A1.7 1.7 0 0 1 5.2 5.5h3.9l2 2.2h7.7a1.7 1.7 0 0 1 1.7 1.7v7.9a1.7 1.7 0 0 1-1.7 1.7H5.2a1.7 1.7 0 0 1-1.7-1.7z' }],
    ['s', 'path', { d: 'M10 13.5h5 M13 11.2l2.3 2.3-2.3 2.3' }],
  ],
  power: [
    ['s', 'path', { d: 'M12 4v7' }],
    ['s', 'path', { d: 'M7.4 7.2a7 7 0 1 0 9.2 0' }],
  ],
  empty: [
    ['s', 'path', { d: 'M3.5 7.2A1.7 1.7 0 0 1 5.2 5.5h3.9l2 2.2h7.7a1.7 1.7 0 0 1 1.7 1.7v7.9a1.7 1.7 0 0 1-1.7 1.7H5.2a1.7 1.7 0 0 1-1.7-1.7z' }],
    ['s', 'path', { d: 'M11 16.2v-4.4l3.6-.8v4.2' }],
    ['f', 'circle', { cx: 10.1, cy: 16.2, r: 1.1 }],
    ['f', 'circle', { cx: 13.7, cy: 15.2, r: 1.1 }],
  ],
};

export function icon(name) {
  const def = ICONS[name];
  const svg = document.createElementNS(SVG_NS, 'svg');
  svg.setAttribute('viewBox', '0 0 24 24');
  svg.setAttribute('aria-hidden', 'true');
  svg.setAttribute('focusable', 'false');
  svg.setAttribute('class', 'icon');
  if (!def) return svg;
  for (const part of def) {
    if (part === 'flip') {
      svg.classList.add('flip');
      continue;
    }
    const [paint, tag, attrs] = part;
    const shape = document.createElementNS(SVG_NS, tag);
    for (const [k, v] of Object.entries(attrs)) shape.setAttribute(k, String(v));
    shape.setAttribute('class', `${attrs.class ? `${attrs.class} ` : ''}${paint === 'f' ? 'fill' : 'stroke'}`);
    svg.append(shape);
  }
  return svg;
}

// The brand mark: a rounded tile with a play glyph.
function logo() {
  const svg = document.createElementNS(SVG_NS, 'svg');
  svg.setAttribute('viewBox', '0 0 32 32');
  svg.setAttribute('aria-hidden', 'true');
  svg.setAttribute('class', 'logo');
  const tile = document.createElementNS(SVG_NS, 'rect');
  for (const [k, v] of Object.entries({ x: 1, y: 1, width: 30, height: 30, rx: 9, class: 'logo-tile' })) tile.setAttribute(k, String(v));
  const glyph = document.createElementNS(SVG_NS, 'path');
  glyph.setAttribute('d', 'M12.5 10.2v11.6a1 1 0 0 0 1.5.86l9.3-5.8a1 1 0 0 0 0-1.72L14 9.34a1 1 0 0 0-1.5.86z');
  glyph.setAttribute('class', 'logo-glyph');
  svg.append(tile, glyph);
  return svg;
}

// Fills every placeholder <span data-icon="name"> below root.
export function hydrateIcons(root) {
  for (const slot of root.querySelectorAll('[data-icon]')) {
    const name = slot.getAttribute('data-icon');
    slot.removeAttribute('data-icon');
    slot.classList.add('icon-slot');
    slot.append(name === 'logo' ? logo() : icon(name));
  }
}

export function setIcon(slot, name) {
  const current = slot.getAttribute('data-current-icon');
  if (current === name) return;
  slot.setAttribute('data-current-icon', name);
  clear(slot);
  slot.append(icon(name));
}
