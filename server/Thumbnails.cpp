#include "server/Thumbnails.h"

#include "base/AtomicFile.h"
#include "base/FileDescriptor.h"
#include "server/Confinement.h"
#include "server/FileSchemeHandler.h"
#include "server/PathCodec.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace kova {
namespace {

// Seconds since the epoch cut toward zero; the system keeps times before 1970
// as a negative second plus a positive fraction.
std::int64_t wholeSeconds(const struct timespec& time) {
    std::int64_t seconds = time.tv_sec;
    if (seconds < 0 && time.tv_nsec > 0)
        ++seconds;
    return seconds;
}

// The whole cache file, or nothing when it cannot be read.
std::optional<std::string> readCache(const std::string& path) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat info {};
    if (!file || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    std::string content;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            return content;
        content.append(buffer, static_cast<std::size_t>(n));
    }
}

} // namespace

std::uint64_t thumbHash(std::string_view bytes) {
    std::uint64_t hash = 5381;
    for (const char c : bytes)
        hash = hash * 33 + static_cast<unsigned char>(c);
    return hash;
}

std::optional<std::string> thumbFile(const std::string& libraryFolder, const std::string& path) {
    if (libraryFolder.empty())
        return std::nullopt;
    const std::string folder = libraryFolder + "/.thumbs";
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);

    std::int64_t time = 0;
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0)
        time = wholeSeconds(info.st_mtim);

    char name[64];
    std::snprintf(name, sizeof name, "%llx-%lld.jpg",
                  static_cast<unsigned long long>(thumbHash(path)), static_cast<long long>(time));
    return folder + "/" + name;
}

Thumbnails::Thumbnails(std::function<std::string()> libraryFolder, platform::MainQueue& queue,
                       platform::FrameGrabber& grabber)
    : libraryFolder_(std::move(libraryFolder)), queue_(queue), grabber_(grabber) {}

void Thumbnails::serveThumb(std::shared_ptr<platform::SchemeTask> task, const std::string& url) {
    const std::optional<std::string> path = pathFromKova(url);
    if (!path) {
        FileSchemeHandler::reply(*task, url, 400, "bad thumb url");
        return;
    }
    // The cache of the folder in use now, also when the library changes
    // while the picture is made.
    const std::string libraryFolder = libraryFolder_();
    // A folder passes here; the grabber finds no picture in it.
    struct stat info {};
    if (!insideLibrary(*path, libraryFolder) || ::stat(path->c_str(), &info) != 0) {
        FileSchemeHandler::reply(*task, url, 404, "missing");
        return;
    }
    if (const auto file = thumbFile(libraryFolder, *path)) {
        if (auto cached = readCache(*file); cached && !cached->empty()) {
            FileSchemeHandler::deliverImage(*task, url, std::move(*cached));
            return;
        }
    }

    pending_.insert(task.get());
    std::weak_ptr<Thumbnails> weak = weak_from_this();
    grabber_.grab(*path, frameSeconds, maxSide, jpegQuality,
                  [weak, task, url, libraryFolder, path = *path](std::optional<std::string> jpeg) {
                      const auto self = weak.lock();
                      if (!self)
                          return;
                      // Always answer on a later turn, also when the grabber
                      // reports before grab() returns.
                      self->queue_.post(
                          [weak, task, url, libraryFolder, path, jpeg = std::move(jpeg)]() mutable {
                              if (const auto self = weak.lock())
                                  self->finish(task, url, libraryFolder, path, std::move(jpeg));
                          });
                  });
}

void Thumbnails::stop(const platform::SchemeTask& task) {
    pending_.erase(&task);
}

void Thumbnails::finish(const std::shared_ptr<platform::SchemeTask>& task, const std::string& url,
                        const std::string& libraryFolder, const std::string& path,
                        std::optional<std::string> jpeg) {
    const bool made = jpeg && !jpeg->empty();
    // The cache is written even for a stopped request; a failed write only
    // means the picture is made again next time. No disk flush: it would stall
    // the main loop, and an empty file left by a crash counts as a miss.
    if (made) {
        if (const auto file = thumbFile(libraryFolder, path))
            writeFileAtomically(*file, *jpeg, Durability::Quick);
    }
    if (pending_.erase(task.get()) == 0)
        return;
    if (made)
        FileSchemeHandler::deliverImage(*task, url, std::move(*jpeg));
    else
        FileSchemeHandler::reply(*task, url, 404, "no thumb");
}

} // namespace kova
