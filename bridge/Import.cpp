#include "base/Paths.h"
#include "bridge/Bridge.h"
#include "bridge/FileImport.h"
#include "bridge/MediaLibrary.h"
#include "server/PathCodec.h"

namespace kova {
namespace {

// The name an opened file takes when its location has none.
constexpr char unnamedFile[] = "ملف";

} // namespace

void Bridge::importFiles() {
    context_.queue.post([weak = weak_from_this()] {
        const auto self = weak.lock();
        if (!self)
            return;
        // Without a window the picker is not shown and nothing else happens.
        self->context_.desktop.pickFiles([weak](std::vector<std::string> paths) {
            if (const auto bridge = weak.lock())
                bridge->didPickDocuments(paths);
        });
    });
}

void Bridge::didPickDocuments(const std::vector<std::string>& paths) {
    // A file that cannot be copied is passed over; the others still are.
    for (const std::string& path : paths)
        copyIntoFolder(path, context_.libraryFolder, lastComponent(path));
    sendScan();
    send(JsonObject{{"type", "perm"}});
}

void Bridge::handleOpen(const std::string& path) {
    std::string name(lastComponent(path));
    if (name.empty())
        name = unnamedFile;
    const auto copy = copyIntoFolder(path, context_.libraryFolder, name);
    if (!copy) {
        send(JsonObject{{"type", "perm"}});
        return;
    }
    const bool video = kind(*copy) == "video";
    sendScan();
    send(JsonObject{{"type", "intent"},
                    {"uri", mediaURLForPath(*copy)},
                    {"mime", video ? "video/mp4" : "audio/mpeg"}});
}

} // namespace kova
