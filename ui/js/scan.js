// The entries of a scan event. The native side sends the list in columns: a
// large library's event parses in a fraction of the time that an object per
// file takes. The entries made from them are the native side's own, member
// for member and in the order of its members:
//   folders: [[prefix, name, urlStart]]: the path up to its last slash, the
//            folder's own name, the start its files' media URLs share;
//   types:   [[kind, ext]];
//   files:   per entry, in list order: folder and type (indices into the
//            tables), names (joined by "/", which no name holds), sizes,
//            dates, ids (joined by ",") and urlEnds (joined by ",").
// Anything malformed gives no entries, or leaves out the entries it spoils:
// it is outside input like every event.

function isObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

function rows(table, width, check) {
  return Array.isArray(table) ? table.map((row) => (Array.isArray(row) && row.length === width && check(row) ? row : null)) : null;
}

const texts = (row) => row.every((cell) => typeof cell === 'string');

export function scanEntries(event) {
  const files = isObject(event) ? event.files : null;
  if (!isObject(files)) return [];
  const folders = rows(event.folders, 3, texts);
  const types = rows(event.types, 2, (row) => texts(row) && (row[0] === 'audio' || row[0] === 'video'));
  const { folder, type, sizes, dates } = files;
  if (!folders || !types || ![folder, type, sizes, dates].every(Array.isArray)) return [];
  if (![files.names, files.ids, files.urlEnds].every((text) => typeof text === 'string')) return [];
  const count = folder.length;
  if (count === 0) return [];
  const names = files.names.split('/');
  const ids = files.ids.split(',');
  const urlEnds = files.urlEnds.split(',');
  if (![type, sizes, dates, names, ids, urlEnds].every((column) => column.length === count)) return [];
  const list = [];
  for (let i = 0; i < count; i++) {
    const f = typeof folder[i] === 'number' ? folders[folder[i]] : null;
    const t = typeof type[i] === 'number' ? types[type[i]] : null;
    const size = sizes[i];
    const date = dates[i];
    if (!f || !t || typeof size !== 'number' || typeof date !== 'number') continue;
    const name = names[i];
    const path = f[0] + name;
    if (path === '') continue;
    const dot = name.lastIndexOf('.');
    list.push({
      id: ids[i],
      title: dot < 0 ? name : name.slice(0, dot),
      path,
      folder: f[1],
      kind: t[0],
      ext: t[1],
      size,
      date,
      dur: 0,
      artist: '',
      album: '',
      url: f[2] + urlEnds[i],
    });
  }
  return list;
}
