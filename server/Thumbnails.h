#pragma once

#include "base/LibraryRoot.h"
#include "platform/api/FrameGrabber.h"
#include "platform/api/MainQueue.h"
#include "platform/api/SchemeTask.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace kova {

// djb2 over the bytes: 5381, then hash * 33 + byte for each, modulo 2^64.
std::uint64_t thumbHash(std::string_view bytes);

// Where the thumbnail of the file at `path` is cached: ".thumbs" in the
// library folder (created when missing), named by the path's hash in
// lower-case hexadecimal and the file's modification time in whole seconds
// ("5970b5-1000.jpg"). Nothing without a library folder. Names only: the
// scheme handler itself reads and writes the cache beneath the library root.
std::optional<std::string> thumbFile(const std::string& libraryFolder, const std::string& path);

// The thumbnail side of the scheme handler: the cache, generation through the
// frame grabber, and the requests still waiting for their picture.
class Thumbnails : public std::enable_shared_from_this<Thumbnails> {
  public:
    static constexpr double frameSeconds = 1.0;
    static constexpr int maxSide = 320;
    static constexpr int jpegQuality = 72;

    Thumbnails(std::shared_ptr<CurrentLibrary> library, platform::MainQueue& queue,
               platform::FrameGrabber& grabber);

    // Answers from the cache at once, or starts making the picture and answers
    // on a later turn of the main loop.
    void serveThumb(std::shared_ptr<platform::SchemeTask> task, const std::string& url);
    void stop(const platform::SchemeTask& task);

  private:
    void finish(const std::shared_ptr<platform::SchemeTask>& task, const std::string& url,
                const LibraryRoot& root, const std::string& cacheName,
                std::optional<std::string> jpeg);

    std::shared_ptr<CurrentLibrary> library_;
    platform::MainQueue& queue_;
    platform::FrameGrabber& grabber_;
    // Requests whose picture is being made; a stopped one leaves the set and
    // gets no answer.
    std::unordered_set<const platform::SchemeTask*> pending_;
};

} // namespace kova
