#pragma once

#include "base/Json.h"

#include <string>

namespace kova {

// The text of the scan event, {"type": "scan", ...}, with the scan's media
// entries in columns instead of an object each: a large library's event is a
// third of the size, and the page parses it in a fraction of the time, then
// makes the very same entries from it (ui/js/scan.js).
//
//   "folders": [[prefix, name, urlStart], ...]: each folder that holds files
//              of the list: the path up to and including its last slash, the
//              folder's own name (the entries' `folder`), and the start that
//              the media URLs of its files share;
//   "types":   [[kind, ext], ...];
//   "files":   {"folder": [index into folders, ...],
//               "type":   [index into types, ...],
//               "names":  the file names, joined by "/" (no name holds one),
//               "sizes":  [...], "dates": [...],
//               "ids":    the ids, joined by ",",
//               "urlEnds": the rest of each media URL, joined by ","}.
//
// The entry at place i of the list is {id, title (the name up to its last
// "."), path (prefix and name), folder, kind, ext, size, date, dur: 0,
// artist: "", album: "", url (urlStart and urlEnd)}: every scan entry has
// those three fixed values. Numbers are written as the JSON writer writes
// them, so that they parse to the same values. Slashes stay unescaped: the
// text goes into a script string, never into markup.
std::string scanEventText(const JsonArray& entries);

} // namespace kova
