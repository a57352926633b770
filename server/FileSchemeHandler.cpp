/*
 * Routes each request by the host of its URL. Thumbnail requests go to Thumbnails, which asks back
 * for the library folder through a callback; the rest are answered here in one pass: decode the
 * path, check it against the folder, open, measure, read one chunk and respond. Failures end in
 * reply(), which sends a short text with a status, so the page gets an answer instead of a request
 * left hanging.
 */
#include "server/FileSchemeHandler.h"

#include "base/FileDescriptor.h"
#include "base/MediaTypes.h"
#include "server/Confinement.h"
#include "server/PathCodec.h"
#include "server/RangeParser.h"
#include "server/Thumbnails.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kova {
namespace {

constexpr std::string_view fallbackUrl = "kova://m/";

// Without this the web engine hides these headers from the page's fetch.
void addCorsHeaders(platform::HttpHeaders& headers) {
    headers.emplace_back("Access-Control-Allow-Origin", "*");
    headers.emplace_back("Access-Control-Expose-Headers",
                         "Content-Range, Accept-Ranges, Content-Length, Content-Type");
}

// Whether a path that could not be opened is still a file worth a read error,
// rather than something missing, a folder or an empty file.
bool isServableFile(const struct stat& info) {
    return !S_ISDIR(info.st_mode) && info.st_size >= 1;
}

} // namespace

// The callback reads library_ and fixedFolder_, so thumbnails_ has to stay declared after both:
// members are built in declaration order.
FileSchemeHandler::FileSchemeHandler(std::shared_ptr<CurrentLibrary> library,
                                     platform::MainQueue& queue, platform::FrameGrabber& grabber)
    : library_(std::move(library)),
      thumbnails_(
          std::make_shared<Thumbnails>([this] { return this->libraryFolder(); }, queue, grabber)) {}

FileSchemeHandler::FileSchemeHandler(const std::string& libraryFolder, platform::MainQueue& queue,
                                     platform::FrameGrabber& grabber)
    : fixedFolder_(libraryFolder), thumbnails_(std::make_shared<Thumbnails>(
                                       [this] { return this->libraryFolder(); }, queue, grabber)) {}

std::string FileSchemeHandler::libraryFolder() const {
    // A null library_ marks a handler built with a fixed folder. Otherwise the root is looked up
    // on each call, so a change of folder counts from the next request on.
    if (!library_)
        return fixedFolder_;
    const auto root = library_->root();
    return root ? root->folder() : std::string();
}

FileSchemeHandler::~FileSchemeHandler() = default;

void FileSchemeHandler::start(std::shared_ptr<platform::SchemeTask> task) {
    if (!task)
        return;
    const std::optional<std::string> url = task->url();
    if (!url) {
        reply(*task, std::nullopt, 400, "bad url");
        return;
    }
    // Thumbnails takes a share of the task because its answer may come later; serveMedia only
    // borrows it, being done before start() returns.
    if (isThumbnailRequest(*url)) {
        thumbnails_->serveThumb(std::move(task), *url);
        return;
    }
    serveMedia(*task, *url);
}

void FileSchemeHandler::stop(const platform::SchemeTask& task) {
    // Media answers are complete when start() returns, so only thumbnails can still be pending.
    thumbnails_->stop(task);
}

void FileSchemeHandler::serveMedia(platform::SchemeTask& task, const std::string& url) {
    const std::optional<std::string> path = pathFromKova(url);
    if (!path) {
        reply(task, url, 400, "bad url");
        return;
    }
    // A path outside the library gets the same answer as a file that does not exist.
    if (!insideLibrary(*path, libraryFolder())) {
        reply(task, url, 404, "missing");
        return;
    }

    // Open first and take the size from the open file, so that what was
    // checked is what is read. O_NONBLOCK keeps a FIFO from stalling the loop.
    FileDescriptor file(::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat info {};
    if (!file) {
        // Saved at once, because the stat() below may overwrite errno.
        const int error = errno;
        // A non-empty file that exists but may not be read gives 500; a path with no such file
        // gives 404.
        const bool exists = error != ENOENT && error != ENOTDIR &&
                            ::stat(path->c_str(), &info) == 0 && isServableFile(info);
        reply(task, url, exists ? 500 : 404, exists ? "read error" : "missing");
        return;
    }
    // Opening a folder for reading succeeds, so it is turned away here. Refusing empty files also
    // guarantees size >= 1, which the range arithmetic below needs.
    if (::fstat(file.get(), &info) != 0 || !isServableFile(info)) {
        reply(task, url, 404, "missing");
        return;
    }
    const std::int64_t size = info.st_size;

    std::int64_t start = 0;
    std::int64_t end = size - 1;
    bool ranged = false;
    // A Range header that parseRange rejects is treated as absent, and the answer then starts at
    // byte 0.
    if (const auto header = task.header("Range")) {
        if (const auto range = parseRange(*header, size)) {
            start = range->start;
            end = range->end;
            ranged = true;
        }
    }
    // Both bounds are inclusive, hence the + 1: bytes 100 to 299 are 200 bytes, cut to chunkSize
    // if that is smaller.
    const std::int64_t readLength = std::min(end - start + 1, chunkSize);

    std::string body(static_cast<std::size_t>(readLength), '\0');
    ssize_t count;
    do {
        count = ::pread(file.get(), body.data(), body.size(), start);
    } while (count < 0 && errno == EINTR);
    // Kept before the file is closed, since closing may change errno.
    const int readError = errno;
    file.reset();
    if (count < 0 && (readError == EINVAL || readError == ESPIPE || readError == EOVERFLOW)) {
        reply(task, url, 500, "read error"); // the start offset could not be reached
        return;
    }
    // Zero bytes means the file shrank after fstat() and now ends at or before `start`.
    if (count <= 0) {
        reply(task, url, 500, "empty");
        return;
    }
    body.resize(static_cast<std::size_t>(count));
    // From here on the headers describe the bytes really read, not those asked for. With size
    // 1000, start 200 and count 300, `last` is 499 and the header reads "bytes 200-499/1000".
    const std::int64_t last = start + count - 1;
    // A request without a range also gets 206 when one chunk does not hold the whole file, so that
    // the page learns from Content-Range that more follows.
    const bool partial = ranged || count < size;

    platform::HttpHeaders headers;
    headers.emplace_back("Content-Type", std::string(mimeForPath(*path)));
    headers.emplace_back("Content-Length", std::to_string(count));
    headers.emplace_back("Accept-Ranges", "bytes");
    headers.emplace_back("Cache-Control", "no-store");
    if (partial) {
        headers.emplace_back("Content-Range", "bytes " + std::to_string(start) + "-" +
                                                  std::to_string(last) + "/" +
                                                  std::to_string(size));
    }
    addCorsHeaders(headers);
    if (!task.respond(partial ? 206 : 200, url, std::move(headers), std::move(body)))
        reply(task, url, 500, "response");
}

void FileSchemeHandler::reply(platform::SchemeTask& task, const std::optional<std::string>& url,
                              int status, std::string_view body) {
    platform::HttpHeaders headers;
    headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
    headers.emplace_back("Content-Length", std::to_string(body.size()));
    addCorsHeaders(headers);
    // When even this cannot be sent there is nothing left to tell the page.
    task.respond(status, url.value_or(std::string(fallbackUrl)), std::move(headers),
                 std::string(body));
}

void FileSchemeHandler::deliverImage(platform::SchemeTask& task, const std::string& url,
                                     std::string jpeg) {
    platform::HttpHeaders headers;
    headers.emplace_back("Content-Type", "image/jpeg");
    headers.emplace_back("Content-Length", std::to_string(jpeg.size()));
    // 604800 seconds are 7 x 86400, whereas media answers are marked no-store.
    headers.emplace_back("Cache-Control", "max-age=604800");
    addCorsHeaders(headers);
    if (!task.respond(200, url, std::move(headers), std::move(jpeg)))
        reply(task, url, 500, "image response");
}

} // namespace kova
