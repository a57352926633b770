#include "bridge/BootstrapScript.h"
#include "bridge/Bridge.h"
#include "bridge/MediaLibrary.h"

namespace kova {

std::string rescanScript(const JsonObject& browse, const JsonObject& diag) {
    std::string script = "window.__KOVA && (window.__KOVA.browse = ";
    script += withoutLineSeparators(jsonText(browse));
    script += "); window.__KOVA && (window.__KOVA.diag = ";
    script += jsQuote(jsonText(diag));
    script += ");";
    return script;
}

void Bridge::sendScan() {
    const std::string& documents = context_.libraryFolder;
    // One walk yields the scan, the counts of the diagnostics and the browse map.
    LibraryReading reading = readLibrary(documents, true);
    const MediaCounts counts = reading.counts;
    send(JsonObject{{"type", "scan"}, {"list", std::move(reading.files)}});
    evaluate(rescanScript(reading.browse, diagObject(documents, counts)));
}

} // namespace kova
