#include "app/MetadataServices.h"

#include "index/MetadataIndex.h"
#include "platform/gst/GstMediaProbe.h"
#include "platform/sqlite/SqliteMetadataStore.h"
#include "platform/taglib/TagLibMetadataReader.h"

namespace kova {
namespace {

// A container that takes longer than this to describe is not worth waiting for.
constexpr double probeSeconds = 10;

std::optional<taglib::ProbedMedia> probe(int fd, const std::atomic<bool>& cancelled) {
    const auto media = gst::probeMedia(fd, probeSeconds, &cancelled);
    if (!media)
        return std::nullopt;
    return taglib::ProbedMedia{media->durationMs, media->title};
}

} // namespace

MetadataServices::MetadataServices(platform::MainQueue& queue, platform::Timers& timers,
                                   const std::string& cacheFolder)
    : artFolder_(cacheFolder + "/art"),
      reader_(std::make_unique<taglib::TagLibMetadataReader>(queue, artFolder_, probe)),
      store_(std::make_unique<sqlite::SqliteMetadataStore>(queue, cacheFolder + "/index.sqlite")),
      index_(MetadataIndex::create({queue, timers, *reader_, *store_, artFolder_})) {}

// The index goes first: the reader and the store it uses finish their work
// after it (the reader drops what waits, the store makes its writes).
MetadataServices::~MetadataServices() {
    index_.reset();
    reader_.reset();
    store_.reset();
}

void MetadataServices::observeScans(BridgeContext& context) const {
    const std::weak_ptr<MetadataIndex> index = index_;
    context.scanning = [index](const std::string& libraryFolder) {
        if (const auto alive = index.lock())
            alive->prepare(libraryFolder);
    };
    context.scanned = [index](const std::string& libraryFolder, const JsonArray& files,
                              std::function<void(const JsonValue&)> send) {
        if (const auto alive = index.lock())
            alive->libraryScanned(libraryFolder, scannedFiles(files), std::move(send));
    };
}

} // namespace kova
