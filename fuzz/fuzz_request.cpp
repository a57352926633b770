// The whole request path with outside input: the URL and the headers come from
// the fuzzer, the files from a small library. Every request that is not stopped
// gets exactly one answer (two calls when the host refuses the first response),
// and a media answer is consistent with its own headers.
#include "server/FileSchemeHandler.h"
#include "server/PathCodec.h"
#include "tests/support/Fakes.h"
#include "tests/support/TempDir.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

// Gives the requests four targets: a file of 5000 patterned bytes, a file of one byte, an empty
// file, and a folder whose name ends like a video's.
struct Library {
    Library() {
        std::string bytes(5000, '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>(i * 13);
        folder.write("a.mp3", bytes);
        folder.write("sub/b.mp4", bytes.substr(0, 1));
        folder.write("empty.webm");
        folder.mkdir("dir.mkv");
    }
    // Cache writes flush to disk; a memory file system keeps runs fast.
    static bool useMemory() {
        if (::access("/dev/shm", W_OK) == 0)
            ::setenv("TMPDIR", "/dev/shm", 1);
        return true;
    }
    // Members are initialised in the order they are declared, so this one must stay above folder:
    // TMPDIR is then set before the TempDir is constructed.
    bool memory = useMemory();
    kova::test::TempDir folder;
};

const kova::test::TempDir& library() {
    // Made at the first input and shared by all later ones.
    static Library made;
    return made.folder;
}

void check(bool condition) {
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    // Bits 0-1 choose the URL, bit 2 a refused response, bit 3 an early stop and bits 4-5 the
    // grabber's answer. For example 0x1D is a media URL, one refusal, a stop and an empty picture.
    const std::uint8_t mode = data[0];
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const auto lineEnd = rest.find('\n');
    const std::string_view first = rest.substr(0, lineEnd);
    // Without a newline, npos + 1 would wrap to 0 and the URL line would be read again as a
    // header.
    rest = lineEnd == std::string_view::npos ? std::string_view{} : rest.substr(lineEnd + 1);

    auto task = std::make_shared<kova::test::FakeSchemeTask>();
    const std::string base = library().path() + "/";
    switch (mode & 3) {
    case 0:
        task->requestUrl = std::string(first);
        break;
    case 1:
        task->requestUrl = kova::mediaURLForPath(base + std::string(first));
        break;
    case 2:
        task->requestUrl = kova::thumbURLForPath(base + std::string(first));
        break;
    default:
        break; // no URL
    }
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        const auto colon = line.find(':');
        // A line without a colon becomes a header with an empty value. Only the first colon
        // splits, and a space after it stays in the value.
        task->requestHeaders.emplace_back(
            std::string(line.substr(0, colon)),
            colon == std::string_view::npos ? std::string() : std::string(line.substr(colon + 1)));
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    }
    const int refused = (mode >> 2) & 1;
    task->refuse = refused;
    const bool stopEarly = (mode >> 3) & 1;

    kova::test::FakeMainQueue queue;
    kova::test::FakeFrameGrabber grabber;
    {
        kova::FileSchemeHandler handler(library().path(), queue, grabber);
        handler.start(task);
        if (stopEarly)
            handler.stop(*task);
        for (auto& call : grabber.calls) {
            switch ((mode >> 4) & 3) {
            case 0:
                call.done(std::nullopt);
                break;
            case 1:
                call.done(std::string());
                break;
            default:
                call.done(std::string("\xff\xd8 picture"));
                break;
            }
        }
        // Run after the grabber's callbacks, so that work they post is done before the handler
        // goes.
        queue.runAll();
    }

    // A call to the grabber marks the request as one that waited for a picture; if it was stopped
    // meanwhile, the late callback must not produce an answer.
    const bool thumbnail = !grabber.calls.empty();
    if (thumbnail && stopEarly) {
        check(task->answers.empty());
        return 0;
    }
    // The upper bound is two only when the task was told to refuse once; the checks below look at
    // the last answer.
    check(!task->answers.empty() && task->answers.size() <= static_cast<std::size_t>(1 + refused));
    const auto& answer = task->answers.back();
    const auto headers = answer.headerMap();
    check(headers.count("Access-Control-Allow-Origin") == 1);
    check(headers.at("Content-Length") == std::to_string(answer.body.size()));
    check(answer.body.size() <= static_cast<std::size_t>(kova::FileSchemeHandler::chunkSize));
    if (answer.status == 206) {
        const auto range = headers.find("Content-Range");
        check(range != headers.end());
        long long start = 0, last = 0, total = 0;
        check(std::sscanf(range->second.c_str(), "bytes %lld-%lld/%lld", &start, &last, &total) ==
              3);
        // The last byte is inclusive: "bytes 0-99/5000" needs a body of exactly 100 bytes.
        check(0 <= start && start <= last && last < total &&
              last - start + 1 == static_cast<long long>(answer.body.size()));
    } else if (answer.status != 200) {
        check(answer.status == 400 || answer.status == 404 || answer.status == 500);
        check(headers.at("Content-Type") == "text/plain; charset=utf-8");
    }
    return 0;
}
