#include "base/WeakCallback.h"
#include "bridge/Bridge.h"
#include "bridge/FileImport.h"
#include "bridge/MediaLibrary.h"
#include "server/PathCodec.h"

namespace kova {

void Bridge::importFiles() {
    context_.queue.post(whileAlive(weak_from_this(), [](Bridge& self) {
        // Without a window the picker is not shown and nothing else happens.
        self.context_.desktop.pickFiles(
            whileAlive(self.weak_from_this(), [](Bridge& bridge, std::vector<std::string> paths) {
                bridge.didPickDocuments(paths);
            }));
    }));
}

void Bridge::didPickDocuments(const std::vector<std::string>& paths) {
    // A file that cannot be copied is passed over; the others still are. The
    // rescan and the perm event follow once every copy has ended.
    importer_->importGroup(paths, whileAlive(weak_from_this(), [](Bridge& self, const auto&) {
                               self.sendScan();
                               self.send(JsonObject{{"type", "perm"}});
                           }));
}

void Bridge::handleOpen(const std::string& path) {
    importer_->importGroup({path},
                           whileAlive(weak_from_this(), [](Bridge& self, const auto& copies) {
                               const std::optional<std::string>& copy = copies.front();
                               if (!copy) {
                                   self.send(JsonObject{{"type", "perm"}});
                                   return;
                               }
                               const bool video = kind(*copy) == "video";
                               self.sendScan();
                               self.send(JsonObject{{"type", "intent"},
                                                    {"uri", mediaURLForPath(*copy)},
                                                    {"mime", video ? "video/mp4" : "audio/mpeg"}});
                           }));
}

void Bridge::cancelImport(std::int64_t id) {
    importer_->cancel(id);
}

bool Bridge::idle() const {
    return inbox_.empty() && !importer_->busy();
}

} // namespace kova
