#include "bridge/BootstrapScript.h"

#include "base/Config.h"
#include "base/Json.h"
#include "base/Utf8.h"
#include "bridge/Bridge.h"
#include "bridge/MediaLibrary.h"

namespace kova {
namespace {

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
})();
)JS";

std::string rootsText(const std::string& libraryFolder) {
    return jsonText(JsonArray{JsonObject{{"name", rootsName}, {"path", libraryFolder}}});
}

} // namespace

JsonObject snapshotObject(const std::optional<std::string>& prefs, const std::string& libraryFolder,
                          const SystemFiles& files,
                          const std::optional<DesktopAbilities>& desktop) {
    // One walk gives both the counts of the diagnostics and the browse map.
    LibraryReading reading = readLibrary(libraryFolder, false);

    JsonObject snapshot;
    // The page's own text goes in as stored; text that cannot be written as
    // JSON would spoil the whole snapshot, so it stands as "{}" instead.
    snapshot["prefs"] = prefs && isValidUtf8(*prefs) ? *prefs : std::string("{}");
    snapshot["info"] = jsonText(JsonObject{{"version", config::version},
                                           {"code", config::versionCode},
                                           {"pkg", config::appId},
                                           {"platform", "linux"}});
    snapshot["perm"] = jsonText(JsonObject{{"media", true}, {"notif", true}, {"allFiles", true}});
    snapshot["diag"] = jsonText(diagObject(libraryFolder, reading.counts, files, desktop));
    snapshot["roots"] = rootsText(libraryFolder);
    snapshot["docs"] = libraryFolder;
    snapshot["browse"] = std::move(reading.browse);
    snapshot["state"] = "{}";
    return snapshot;
}

std::string snapshotText(const std::optional<std::string>& prefs, const std::string& libraryFolder,
                         const SystemFiles& files, const std::optional<DesktopAbilities>& desktop) {
    return withoutLineSeparators(jsonText(snapshotObject(prefs, libraryFolder, files, desktop)));
}

std::string startScript(const std::optional<std::string>& prefs, const std::string& libraryFolder,
                        const SystemFiles& files, const std::optional<DesktopAbilities>& desktop) {
    return bootstrapScript(scriptLiteral(snapshotObject(prefs, libraryFolder, files, desktop)));
}

std::string bootstrapScript(std::string_view snapshot) {
    std::string script;
    script.reserve(snapshot.size() + scriptTail.size() + 40);
    script += "(function () {\n  window.__KOVA = ";
    script += snapshot;
    script += scriptTail;
    return script;
}

std::string rescanScript(const JsonObject& browse, const JsonObject& diag) {
    std::string script = "window.__KOVA && (window.__KOVA.browse = ";
    script += withoutLineSeparators(jsonText(browse));
    script += "); window.__KOVA && (window.__KOVA.diag = ";
    script += jsQuote(jsonText(diag));
    script += ");";
    return script;
}

std::string libraryFolderScript(const std::string& libraryFolder) {
    std::string script = "window.__KOVA && (window.__KOVA.docs = ";
    script += jsQuote(libraryFolder);
    script += ", window.__KOVA.roots = ";
    script += jsQuote(rootsText(libraryFolder));
    script += ");";
    return script;
}

} // namespace kova
