#pragma once

#include "bridge/Bridge.h"
#include "platform/api/MainQueue.h"
#include "platform/api/Timers.h"
#include "player/PlayerEngine.h"

#include <memory>
#include <string>

namespace kova {

class MetadataIndex;
namespace sqlite {
class SqliteMetadataStore;
}
namespace taglib {
class TagLibMetadataReader;
}

// The metadata index as both hosts run it: TagLib and GStreamer read, SQLite
// keeps, both under the cache folder ("index.sqlite" and the covers in
// "art/"). Nothing starts before the first scan.
class MetadataServices {
  public:
    MetadataServices(platform::MainQueue& queue, platform::Timers& timers,
                     const std::string& cacheFolder);
    ~MetadataServices();
    MetadataServices(const MetadataServices&) = delete;
    MetadataServices& operator=(const MetadataServices&) = delete;

    const std::string& artFolder() const { return artFolder_; }
    const std::shared_ptr<MetadataIndex>& index() const { return index_; }
    // Brings the index up to date with every scan of a bridge.
    void observeScans(BridgeContext& context) const;
    // The desktop's now playing shows the tags and the cover of the item
    // playing, also when they are read after it started.
    void showInNowPlaying(const std::shared_ptr<PlayerEngine>& engine) const;

  private:
    std::string artFolder_;
    std::unique_ptr<taglib::TagLibMetadataReader> reader_;
    std::unique_ptr<sqlite::SqliteMetadataStore> store_;
    std::shared_ptr<MetadataIndex> index_;
};

} // namespace kova
