/*
 * Builds the JavaScript text that gives the page its native interface: a start script that runs as
 * a whole, and short scripts that later update parts of it. One library walk feeds the snapshot,
 * which becomes window.__KOVA; the functions of window.KovaNative answer reads from that object
 * and post commands to the native side. Listings below the library folder can travel apart from
 * the snapshot in compact form, and addListings turns them into lazy members of the browse map.
 * The update scripts assign to members of the same object, so they rely on the start script having
 * run in that page.
 */
#include "bridge/BootstrapScript.h"

#include "base/Config.h"
#include "base/Json.h"
#include "base/Utf8.h"
#include "bridge/Bridge.h"
#include "bridge/MediaLibrary.h"

namespace kova {
namespace {

// The name of the single entry in roots. It is fixed, so after a switch to another folder the page
// sees the same name with a new path.
constexpr char rootsName[] = "مجلد كوفا";

// Everything after the snapshot. Reads answer from window.__KOVA at call time,
// so the rescan and state scripts that replace its members are seen at once.
constexpr std::string_view scriptTail = R"JS(;
  function post(fn, args) {
    try {
      window.webkit.messageHandlers.kova.postMessage({ fn: fn, args: args || [] });
    } catch (e) {}
  }
  function read(name, fallback) {
    var snapshot = window.__KOVA;
    return (snapshot && snapshot[name]) || fallback;
  }
  window.KovaNative = {
    prefsGet: function () { return read("prefs", "{}"); },
    prefsSet: function (s) {
      if (window.__KOVA) window.__KOVA.prefs = s;
      post("prefsSet", [s]);
    },
    info: function () { return read("info", "{}"); },
    diag: function () { return read("diag", "{}"); },
    permState: function () { return read("perm", "{}"); },
    roots: function () { return read("roots", "[]"); },
    browse: function (p) {
      var key = p ? p : read("docs", "");
      var map = read("browse", null);
      // Own members only: a path such as "constructor" must not find Object's.
      var own = map && Object.prototype.hasOwnProperty.call(map, key);
      return (own && map[key]) || "{}";
    },
    scanAsync: function (deep) { post("scanAsync", [!!deep]); },
    loadQueue: function (j, i) { post("loadQueue", [j, i]); },
    play: function () { post("play"); },
    pause: function () { post("pause"); },
    stop: function () { post("stop"); },
    seek: function (ms) { post("seek", [ms]); },
    setSpeed: function (x) { post("setSpeed", [x]); },
    setSleepTimer: function (m) { post("setSleepTimer", [m]); },
    state: function () { return read("state", "{}"); },
    haptic: function () { post("haptic"); },
    pickFolder: function () { post("pickFolder"); },
    openSettings: function () { post("openSettings"); },
    rotate: function () { post("rotate"); },
    pendingIntent: function () { return ""; },
    updCheck: function () {},
    updDownload: function () {},
    updInstall: function () {},
    pickLibrary: function () { post("pickLibrary"); }
  };
  function b64d(s) {
    try {
      var code = s === undefined || s === null ? "" : String(s);
      code = code.replace(/-/g, "+").replace(/_/g, "/");
      while (code.length % 4 !== 0) code += "=";
      var binary = atob(code);
      var bytes = new Uint8Array(binary.length);
      for (var i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
      return new TextDecoder("utf-8").decode(bytes);
    } catch (e) {
      return "";
    }
  }
  document.addEventListener("error", function (event) {
    var target = event && event.target;
    if (!target || !target.tagName || target.tagName !== "VIDEO") return;
    var source = target.currentSrc || target.src || "";
    if (String(source).indexOf("kova://m/") !== 0 || target.__kovaNative) return;
    target.__kovaNative = true;
    post("videoNative", [b64d(String(source).slice(9))]);
  }, true);
  // Listings of folders below the library folder arrive compact (see
  // SubfolderListings) and become their JSON text when the page first reads
  // them: the text the native side writes for the same folder. The rescan
  // script makes its browse map with it too.
  Object.defineProperty(window, "__kovaListings", { value: addListings, configurable: true });
  function addListings(map, compact) {
    if (!map || !compact) return map;
    Object.keys(compact).forEach(function (path) {
      var key = path.replace(/[\u2028\u2029]/g, " ");
      var listing = compact[path];
      Object.defineProperty(map, key, {
        configurable: true,
        enumerable: true,
        get: function () {
          var text = listingText(path, listing);
          Object.defineProperty(map, key, {
            value: text, writable: true, enumerable: true, configurable: true
          });
          return text;
        }
      });
    });
    return map;
  }
  function listingText(path, listing) {
    var folder = jsonString(listing[1]);
    var text = '{"path":' + jsonString(path) + ',"parent":' + jsonString(listing[0]) +
      ',"dirs":[';
    var dirs = listing[2] ? listing[2].split("/") : [];
    for (var i = 0; i < dirs.length; i++) {
      text += (i ? "," : "") + '{"name":' + jsonString(dirs[i]) + ',"path":' +
        jsonString(childPath(path, dirs[i])) + "}";
    }
    text += '],"files":[';
    var files = listing[3] ? listing[3].split("/") : [];
    var encoder = new TextEncoder();
    for (var j = 0; j + 3 < files.length; j += 4) {
      var name = files[j];
      var type = files[j + 1];
      var file = childPath(path, name);
      var bytes = encoder.encode(file);
      var dot = name.lastIndexOf(".");
      text += (j ? "," : "") + '{"id":"i' + entryId(bytes) + '","title":' +
        jsonString(dot < 0 ? name : name.slice(0, dot)) + ',"path":' + jsonString(file) +
        ',"folder":' + folder + ',"kind":"' + (type.charAt(0) === "v" ? "video" : "audio") +
        '","ext":' + jsonString(type.slice(1)) + ',"size":' + files[j + 2] + ',"date":' +
        files[j + 3] + ',"dur":0,"artist":"","album":"","url":"kova:\\/\\/m\\/' +
        pathCode(bytes) + '"}';
    }
    return (text + "]}").replace(/[\u2028\u2029]/g, " ");
  }
  function childPath(folder, name) {
    return folder.charAt(folder.length - 1) === "/" ? folder + name : folder + "/" + name;
  }
  var jsonEscapes = {
    '"': '\\"', "\\": "\\\\", "/": "\\/",
    "\b": "\\b", "\f": "\\f", "\n": "\\n", "\r": "\\r", "\t": "\\t"
  };
  // A text's JSON string as the native side writes it: slashes escaped,
  // other characters from U+0020 on as they are.
  function jsonString(s) {
    return '"' + s.replace(/["\\\/\u0000-\u001f]/g, function (c) {
      return jsonEscapes[c] || "\\u" + ("000" + c.charCodeAt(0).toString(16)).slice(-4);
    }) + '"';
  }
  // The 64-bit FNV-1a hash of the path's bytes as a signed decimal, computed
  // in 16-bit limbs; its prime is 0x1b3 + 2^40.
  function entryId(bytes) {
    var h0 = 0x2325, h1 = 0x8422, h2 = 0x9ce4, h3 = 0xcbf2;
    for (var i = 0; i < bytes.length; i++) {
      h0 ^= bytes[i];
      var t0 = h0 * 0x1b3;
      var t1 = h1 * 0x1b3 + (t0 >>> 16);
      var t2 = h2 * 0x1b3 + h0 * 0x100 + (t1 >>> 16);
      var t3 = h3 * 0x1b3 + h1 * 0x100 + (t2 >>> 16);
      h0 = t0 & 0xffff;
      h1 = t1 & 0xffff;
      h2 = t2 & 0xffff;
      h3 = t3 & 0xffff;
    }
    var hash = (BigInt(h3) << BigInt(48)) | (BigInt(h2) << BigInt(32)) |
      (BigInt(h1) << BigInt(16)) | BigInt(h0);
    return BigInt.asIntN(64, hash).toString();
  }
  var codeAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  // URL-safe base64 without padding, the code of a media URL.
  function pathCode(bytes) {
    var code = "";
    for (var i = 0; i < bytes.length; i += 3) {
      var rest = bytes.length - i;
      var v = (bytes[i] << 16) | (rest > 1 ? bytes[i + 1] << 8 : 0) | (rest > 2 ? bytes[i + 2] : 0);
      code += codeAlphabet.charAt(v >> 18) + codeAlphabet.charAt((v >> 12) & 63);
      if (rest > 1) code += codeAlphabet.charAt((v >> 6) & 63);
      if (rest > 2) code += codeAlphabet.charAt(v & 63);
    }
    return code;
  }
)JS";

// Closes and calls the function that bootstrapScript opens. It is kept apart from scriptTail so
// that the addListings call can go between them: that call needs to be inside the function and
// after the tail's variables have been set.
constexpr std::string_view scriptEnd = "})();\n";

// Gives roots as JSON text, an array with one object. The snapshot and libraryFolderScript both
// use it, so the page parses the same shape before and after a switch.
std::string rootsText(const std::string& libraryFolder) {
    return jsonText(JsonArray{JsonObject{{"name", rootsName}, {"path", libraryFolder}}});
}

// The snapshot's members from one walk, which gives both the counts of the
// diagnostics and the browse map.
JsonObject snapshotMembers(const std::optional<std::string>& prefs,
                           const std::string& libraryFolder, LibraryReading reading,
                           const SystemFiles& files,
                           const std::optional<DesktopAbilities>& desktop) {
    // Most members are strings that hold JSON text, not nested objects, because KovaNative hands
    // them to the page unchanged and the page parses them itself. The exceptions are docs, a bare
    // path, and browse, an object that maps a folder's path to its listing text.
    JsonObject snapshot;
    // The page's own text goes in as stored; text that cannot be written as
    // JSON would spoil the whole snapshot, so it stands as "{}" instead.
    snapshot["prefs"] = prefs && isValidUtf8(*prefs) ? *prefs : std::string("{}");
    snapshot["info"] = jsonText(JsonObject{{"version", config::version},
                                           {"code", config::versionCode},
                                           {"pkg", config::appId},
                                           {"platform", "linux"}});
    // Fixed answers: nothing is asked of the system here, so permState reports all three as
    // granted.
    snapshot["perm"] = jsonText(JsonObject{{"media", true}, {"notif", true}, {"allFiles", true}});
    snapshot["diag"] = jsonText(diagObject(libraryFolder, reading.counts, files, desktop));
    snapshot["roots"] = rootsText(libraryFolder);
    // browse() uses this path as its key when the page names no folder, so it has to be spelled as
    // the browse map spells the library folder. With another spelling the lookup finds no own
    // member and the page gets "{}".
    snapshot["docs"] = libraryFolder;
    // The reading was passed by value, so its map can be moved out instead of copied; for a large
    // library it is the bulk of the snapshot.
    snapshot["browse"] = std::move(reading.browse);
    // The player is not asked here. The page reads an empty state until a state script replaces
    // this member.
    snapshot["state"] = "{}";
    return snapshot;
}

} // namespace

// Walks the library on each call, and leaves the listings in their default form, with no compact
// part to add afterwards.
JsonObject snapshotObject(const std::optional<std::string>& prefs, const std::string& libraryFolder,
                          const SystemFiles& files,
                          const std::optional<DesktopAbilities>& desktop) {
    return snapshotMembers(prefs, libraryFolder, readLibrary(libraryFolder, false), files, desktop);
}

std::string snapshotText(const std::optional<std::string>& prefs, const std::string& libraryFolder,
                         const SystemFiles& files, const std::optional<DesktopAbilities>& desktop) {
    // The separators are replaced in the finished text, so keys of the browse map change along
    // with the values. addListings makes the same replacement in its keys, and a folder is
    // therefore found under one spelling in both forms.
    return withoutLineSeparators(jsonText(snapshotObject(prefs, libraryFolder, files, desktop)));
}

std::string startScript(const std::optional<std::string>& prefs, const std::string& libraryFolder,
                        const SystemFiles& files, const std::optional<DesktopAbilities>& desktop) {
    // The empty third argument means no visitor: this walk registers no folders with the library
    // watch, unlike the one in Bridge::scanLibrary.
    LibraryReading reading = readLibrary(libraryFolder, false, {}, SubfolderListings::Compact);
    // This has to be done before the reading is moved into snapshotMembers below. The line
    // separators stay because the page computes each file's id and URL from the bytes of its path:
    // with U+2028 already turned into a space, both would belong to a different path. listingText
    // replaces them only in its finished text. An empty result makes bootstrapScript leave out the
    // addListings call.
    const std::string compact = reading.compact.empty()
                                    ? std::string()
                                    : scriptLiteralKeepingLineSeparators(reading.compact);
    return bootstrapScript(
        scriptLiteral(snapshotMembers(prefs, libraryFolder, std::move(reading), files, desktop)),
        compact);
}

// Joins the pieces in the order they must run: the snapshot assignment, the interface and helpers,
// the optional listings, then the closing call. The snapshot is inserted unescaped, so it must
// already be a complete JavaScript expression; the semicolon that ends its assignment is the first
// character of scriptTail.
std::string bootstrapScript(std::string_view snapshot, std::string_view compactListings) {
    constexpr std::string_view opening = "(function () {\n  window.__KOVA = ";
    constexpr std::string_view listingsCall = "  addListings(window.__KOVA.browse, ";
    std::string script;
    // An upper bound, so that appending a large snapshot does not reallocate. The listings call is
    // counted even when it is left out, and the extra 4 cover the three characters that close it.
    script.reserve(opening.size() + snapshot.size() + scriptTail.size() + listingsCall.size() +
                   compactListings.size() + scriptEnd.size() + 4);
    script += opening;
    script += snapshot;
    script += scriptTail;
    // The call only defines getters on the browse map, so it costs little at startup. The first
    // read of a folder builds its text and replaces the getter with that plain value.
    if (!compactListings.empty()) {
        script += listingsCall;
        script += compactListings;
        script += ");\n";
    }
    script += scriptEnd;
    return script;
}

// Makes two statements, each guarded by window.__KOVA, so a page without a snapshot ignores them.
// The new map is completed before it is assigned, and the page does not see it without its
// subfolders.
std::string rescanScript(const JsonObject& browse, const JsonObject& compact,
                         const JsonObject& diag) {
    std::string script = "window.__KOVA && (window.__KOVA.browse = window.__kovaListings(";
    // JSON text of an object is also a JavaScript object expression, so the map goes in unquoted
    // and its values arrive as strings.
    script += withoutLineSeparators(jsonText(browse));
    script += ", ";
    script += scriptLiteralKeepingLineSeparators(compact);
    script += ")); window.__KOVA && (window.__KOVA.diag = ";
    // Written as JSON and then quoted, since diag() must return text; unquoted, the page would
    // receive an object where it expects something to parse.
    script += jsQuote(jsonText(diag));
    script += ");";
    return script;
}

// The comma joins both assignments inside the parentheses, so one guard covers them. The browse
// map is left alone: until the rescan script of the new folder arrives, browse() without a path
// looks up the new docs in the old map, and gives "{}" if that folder was not in it.
std::string libraryFolderScript(const std::string& libraryFolder) {
    std::string script = "window.__KOVA && (window.__KOVA.docs = ";
    // Quoted once, because docs is the path itself, while roots below is JSON text and so is
    // encoded twice. For /m/a the page reads docs as /m/a, but has to parse roots to reach the
    // path.
    script += jsQuote(libraryFolder);
    script += ", window.__KOVA.roots = ";
    script += jsQuote(rootsText(libraryFolder));
    script += ");";
    return script;
}

} // namespace kova
