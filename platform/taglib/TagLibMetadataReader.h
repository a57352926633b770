#pragma once

#include "base/LibraryRoot.h"
#include "platform/api/MainQueue.h"
#include "platform/api/MetadataReader.h"
#include "platform/image/ArtFolder.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kova::taglib {

// What a second reader finds in a file TagLib does not know (most video
// containers): its duration and title. It gets the open file and a flag that
// asks it to give up.
struct ProbedMedia {
    std::int64_t durationMs = 0;
    std::string title;
};
using MediaProbe =
    std::function<std::optional<ProbedMedia>(int fd, const std::atomic<bool>& cancelled)>;

// Reads one file of the library: tags and duration with TagLib (the probe
// for what TagLib does not know), the front cover's hash. The file is opened
// beneath the library folder, never waiting on a pipe; anything but a regular
// file of the library gives a reading without a stamp. Blocks.
platform::FileReading readMediaFile(const LibraryRoot& library, const std::string& path,
                                    image::ArtFolder& art, const MediaProbe& probe,
                                    const std::atomic<bool>& cancelled);

// A folder's cover picture as it is now; the signature of `known` spares
// reading it again when neither the folder nor its picture changed.
platform::FolderArt readFolderArt(const LibraryRoot& library, const platform::FolderArt& known,
                                  image::ArtFolder& art);

// Makes the cover of the source's picture unless it is made; true when the
// art folder holds it. False also when the source holds another picture now.
bool makeCover(const LibraryRoot& library, const platform::CoverSource& source,
               image::ArtFolder& art);

// The metadata reader on a few worker threads (one per processor, at most
// four) at the lowest priority, started on the first request. Requests still
// waiting when it goes are dropped; a file being read is finished, a probe is
// asked to give up.
class TagLibMetadataReader final : public platform::MetadataReader {
  public:
    TagLibMetadataReader(platform::MainQueue& queue, std::string artFolder, MediaProbe probe = {},
                         unsigned threads = 0);
    ~TagLibMetadataReader() override;
    TagLibMetadataReader(const TagLibMetadataReader&) = delete;
    TagLibMetadataReader& operator=(const TagLibMetadataReader&) = delete;

    void read(std::string libraryFolder, std::vector<std::string> paths,
              std::function<void(std::vector<platform::FileReading>)> done) override;
    void readFolders(std::string libraryFolder, std::vector<platform::FolderArt> known,
                     std::function<void(std::vector<platform::FolderArt>)> done) override;
    void makeCovers(std::string libraryFolder, std::vector<platform::CoverSource> sources,
                    std::function<void(std::vector<std::string>)> done) override;
    void cancelPending() override;

  private:
    struct FileJob {
        std::string folder;
        std::vector<std::string> paths;
        std::function<void(std::vector<platform::FileReading>)> done;
    };
    struct FolderJob {
        std::string folder;
        std::vector<platform::FolderArt> known;
        std::function<void(std::vector<platform::FolderArt>)> done;
    };
    struct CoverJob {
        std::string folder;
        std::vector<platform::CoverSource> sources;
        std::function<void(std::vector<std::string>)> done;
    };
    void startWorker();
    void work();
    // The library folder held open, the last one asked for kept.
    std::shared_ptr<const LibraryRoot> libraryRoot(const std::string& folder);

    platform::MainQueue& queue_;
    image::ArtFolder art_;
    MediaProbe probe_;
    const unsigned maxThreads_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<FolderJob> folderJobs_;
    std::deque<FileJob> fileJobs_;
    std::deque<CoverJob> coverJobs_;
    std::vector<std::thread> workers_;
    unsigned idle_ = 0;
    bool stopping_ = false;
    std::atomic<bool> cancelled_{false};
    std::mutex rootMutex_;
    std::shared_ptr<const LibraryRoot> root_;
};

} // namespace kova::taglib
