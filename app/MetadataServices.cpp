/*
 * Builds the metadata index on top of a tag reader and a store, and ties it to the rest of the
 * program through callbacks. The bridge's context gets callbacks that pass library scans and page
 * starts on to the index. The player engine gets one that completes its now-playing details from
 * the index, and the index in turn calls back with a file's path. These callbacks hold weak
 * pointers, so they keep neither index nor engine alive and do nothing once their target is gone.
 */
#include "app/MetadataServices.h"

#include "index/MetadataIndex.h"
#include "platform/glib/GRef.h"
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

// Tags win over what the page's entry says: the page names an untagged file by
// its file name, while the tags name what is inside.
void fillFromTags(const MetadataIndex::Track& track, platform::NowPlayingInfo& info) {
    const auto take = [](std::string& field, const std::string& tag) {
        // A missing tag leaves the page's value, so a file with only a title tag keeps the artist
        // it was shown with.
        if (!tag.empty())
            field = tag;
    };
    take(info.title, track.tags.title);
    take(info.artist, track.tags.artist);
    take(info.album, track.tags.album);
    take(info.albumArtist, track.tags.albumArtist);
    if (track.tags.track > 0)
        info.trackNumber = track.tags.track;
    // Here the order is reversed: a duration already present stays, and the tags only fill a gap.
    // Dividing as double keeps the fraction, so 245500 ms becomes 245.5 s.
    if (!info.duration && track.tags.durationMs > 0)
        info.duration = static_cast<double>(track.tags.durationMs) / 1000.0;
    if (!track.artFile.empty()) {
        // The conversion gives null for a path that is not absolute; the artwork already set then
        // stays.
        glib::GUnique<char> uri(g_filename_to_uri(track.artFile.c_str(), nullptr, nullptr));
        if (uri)
            info.artUrl = uri.get();
    }
}

} // namespace

// The index is handed references to the reader and the store, so both must be built before it.
// Members are built in the order the class declares them, whatever the order of this list.
MetadataServices::MetadataServices(platform::MainQueue& queue, platform::Timers& timers,
                                   const std::string& cacheFolder)
    : artFolder_(cacheFolder + "/art"),
      reader_(std::make_unique<taglib::TagLibMetadataReader>(queue, artFolder_, probe)),
      store_(std::make_unique<sqlite::SqliteMetadataStore>(queue, cacheFolder + "/index.sqlite")),
      index_(MetadataIndex::create({queue, timers, *reader_, *store_, artFolder_})) {}

// The index goes first: the reader and the store it uses finish their work
// after it (the reader drops what waits, the store makes its writes).
MetadataServices::~MetadataServices() {
    // This ends the index only while nobody else holds a shared pointer to it, which is why the
    // callbacks below capture weak ones.
    index_.reset();
    reader_.reset();
    store_.reset();
}

// Call this before the context is moved into the bridge or the web view, as the callbacks are set
// on the context itself.
void MetadataServices::observeScans(BridgeContext& context) const {
    const std::weak_ptr<MetadataIndex> index = index_;
    context.scanning = [index](const std::string& libraryFolder) {
        if (const auto alive = index.lock())
            alive->prepare(libraryFolder);
    };
    context.scanned = [index](const std::string& libraryFolder, const JsonArray& files,
                              std::function<void(const std::string&)> send) {
        if (const auto alive = index.lock())
            alive->libraryScanned(libraryFolder, scannedFiles(files), std::move(send));
    };
    context.scannedUnchanged = [index](const std::string& libraryFolder) {
        if (const auto alive = index.lock())
            alive->libraryUnchanged(libraryFolder);
    };
    context.pageStarted = [index] {
        if (const auto alive = index.lock())
            alive->pageStarted();
    };
}

} // namespace kova

namespace kova {

void MetadataServices::showInNowPlaying(const std::shared_ptr<PlayerEngine>& engine) const {
    const std::weak_ptr<MetadataIndex> index = index_;
    engine->setNowPlayingEnricher([index](const std::string& path, platform::NowPlayingInfo& info) {
        const auto alive = index.lock();
        if (!alive)
            return;
        // The track is looked up at each call, not when the callback is set, so tags indexed later
        // are found the next time.
        if (const auto track = alive->track(path))
            fillFromTags(*track, info);
    });
    const std::weak_ptr<PlayerEngine> weakEngine = engine;
    index_->observeFiles([weakEngine](const std::string& path) {
        const auto alive = weakEngine.lock();
        if (!alive)
            return;
        // Paths other than the current one are passed over, as their tags are not on show.
        if (alive->currentPath() == path)
            alive->republishNowPlaying();
    });
}

} // namespace kova
