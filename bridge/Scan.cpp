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
    {
        // In the storage of the list, so that the list moves in rather than being copied.
        JsonValue event(reading.files.storage());
        JsonObject& members = event.emplace_object();
        members.emplace("type", "scan");
        members.emplace("list", std::move(reading.files));
        send(event);
        if (context_.scanned) {
            context_.scanned(documents, members.at("list").as_array(),
                             [weak = weak_from_this()](const JsonValue& next) {
                                 if (const auto self = weak.lock())
                                     self->send(next);
                             });
        }
    }
    evaluate(rescanScript(reading.browse, diagObject(documents, reading.counts)));
}

} // namespace kova
