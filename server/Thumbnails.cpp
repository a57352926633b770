#include "server/Thumbnails.h"

#include "server/FileSchemeHandler.h"
#include "server/PathCodec.h"
#include "server/ThumbnailCache.h"

#include <filesystem>
#include <sys/stat.h>

namespace kova {

std::uint64_t thumbHash(std::string_view bytes) {
    return thumbnailCache::hash(bytes);
}

std::optional<std::string> thumbFile(const std::string& libraryFolder, const std::string& path) {
    if (libraryFolder.empty())
        return std::nullopt;
    const std::string folder = libraryFolder + "/" + std::string(thumbnailCache::folderName);
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    std::int64_t time = 0;
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0)
        time = thumbnailCache::wholeSeconds(info.st_mtim);
    return folder + "/" + thumbnailCache::fileName(path, time);
}

Thumbnails::Thumbnails(std::shared_ptr<CurrentLibrary> library, platform::MainQueue& queue,
                       platform::FrameGrabber& grabber)
    : library_(std::move(library)), queue_(queue), grabber_(grabber) {}

void Thumbnails::serveThumb(std::shared_ptr<platform::SchemeTask> task, const std::string& url) {
    const std::optional<std::string> path = pathFromKova(url);
    if (!path) {
        FileSchemeHandler::reply(*task, url, 400, "bad thumb url");
        return;
    }
    // The library folder as it is now; a switch meanwhile does not move this
    // request's picture into another library's cache.
    std::shared_ptr<const LibraryRoot> root = library_->root();
    LibraryFile video = root ? root->openFile(*path) : LibraryFile{};
    if (!video) {
        // A folder, a named pipe or a device exists but holds no picture, and
        // never reaches a decoder.
        const bool exists =
            video.failure == OpenFailure::NotAFile || video.failure == OpenFailure::Unreadable;
        FileSchemeHandler::reply(*task, url, 404, exists ? "no thumb" : "missing");
        return;
    }
    // The cache key is taken now, from the file that is decoded: a video
    // replaced while its picture is made never files the old picture under
    // the new file's name.
    std::string cacheName =
        thumbnailCache::fileName(*path, thumbnailCache::wholeSeconds(video.info.st_mtim));
    if (auto cached = thumbnailCache::read(*root, cacheName)) {
        FileSchemeHandler::deliverImage(*task, url, std::move(*cached));
        return;
    }

    pending_.insert(task.get());
    std::weak_ptr<Thumbnails> weak = weak_from_this();
    grabber_.grab(std::move(video.fd), frameSeconds, maxSide, jpegQuality,
                  [weak, task, url, root = std::move(root),
                   cacheName = std::move(cacheName)](std::optional<std::string> jpeg) {
                      const auto self = weak.lock();
                      if (!self)
                          return;
                      // Always answer on a later turn, also when the grabber
                      // reports before grab() returns.
                      self->queue_.post(
                          [weak, task, url, root, cacheName, jpeg = std::move(jpeg)]() mutable {
                              if (const auto self = weak.lock())
                                  self->finish(task, url, *root, cacheName, std::move(jpeg));
                          });
                  });
}

void Thumbnails::stop(const platform::SchemeTask& task) {
    pending_.erase(&task);
}

void Thumbnails::finish(const std::shared_ptr<platform::SchemeTask>& task, const std::string& url,
                        const LibraryRoot& root, const std::string& cacheName,
                        std::optional<std::string> jpeg) {
    const bool made = jpeg && !jpeg->empty();
    // The cache is written even for a stopped request; a failed write only
    // means the picture is made again next time.
    if (made)
        thumbnailCache::write(root, cacheName, *jpeg);
    if (pending_.erase(task.get()) == 0)
        return;
    if (made)
        FileSchemeHandler::deliverImage(*task, url, std::move(*jpeg));
    else
        FileSchemeHandler::reply(*task, url, 404, "no thumb");
}

} // namespace kova
