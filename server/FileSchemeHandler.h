#pragma once

#include "base/LibraryRoot.h"
#include "base/MediaChunk.h"
#include "platform/api/FrameGrabber.h"
#include "platform/api/MainQueue.h"
#include "platform/api/SchemeTask.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kova {

class Thumbnails;

// Answers every request of the page for a kova URL: media files by byte range,
// at most one chunk per answer, and video thumbnails (host "t") from the cache
// or made on demand. Only files inside the library folder are served.
class FileSchemeHandler {
  public:
    // The most bytes one media answer carries.
    static constexpr std::int64_t chunkSize = mediaChunkSize;

    // Serves the library folder in use, which may change while it runs; the
    // queue and the grabber outlive the handler.
    FileSchemeHandler(std::shared_ptr<CurrentLibrary> library, platform::MainQueue& queue,
                      platform::FrameGrabber& grabber);
    // A fixed library folder, absolute and canonical.
    FileSchemeHandler(const std::string& libraryFolder, platform::MainQueue& queue,
                      platform::FrameGrabber& grabber);
    ~FileSchemeHandler();
    FileSchemeHandler(const FileSchemeHandler&) = delete;
    FileSchemeHandler& operator=(const FileSchemeHandler&) = delete;

    // A new request. Media requests are answered before this returns; a
    // thumbnail that must be made is answered later on the main loop.
    void start(std::shared_ptr<platform::SchemeTask> task);
    // The page gave up the request: nothing more is sent to it.
    void stop(const platform::SchemeTask& task);

    // A complete plain-text answer; the response URL is "kova://m/" without `url`.
    static void reply(platform::SchemeTask& task, const std::optional<std::string>& url, int status,
                      std::string_view body);
    // A JPEG thumbnail, kept by the page's engine for 7 days.
    static void deliverImage(platform::SchemeTask& task, const std::string& url, std::string jpeg);

  private:
    void serveMedia(platform::SchemeTask& task, const std::string& url);
    std::string libraryFolder() const;

    std::shared_ptr<CurrentLibrary> library_;
    std::string fixedFolder_;
    std::shared_ptr<Thumbnails> thumbnails_;
};

} // namespace kova
