// One 2 MiB range answer of the kova scheme handler from a warm file, all of it
// main-thread time, against the limit: a plain pread loop over the same file
// into one reused buffer. Both report bytes per second.

#include "platform/api/FrameGrabber.h"
#include "platform/api/MainQueue.h"
#include "platform/api/SchemeTask.h"
#include "server/FileSchemeHandler.h"
#include "server/PathCodec.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Times two benchmarks over one 64 MiB file that is written once, on first use. The first asks the
// scheme handler for successive ranges and hands each answer to a task that checks and drops it;
// the second reads the same offsets with pread. Both step through the file in the same way and
// count one full chunk per iteration, so their rates can be compared directly.
constexpr std::int64_t fileSize = 64 * 1024 * 1024;
constexpr std::int64_t chunk = kova::FileSchemeHandler::chunkSize;

struct Library {
    Library() {
        const char* base = std::getenv("TMPDIR");
        folder = std::string(base && *base ? base : "/tmp") + "/kova-bench-XXXXXX";
        // mkdtemp replaces the X characters in place, so it needs the string's own writable
        // buffer.
        if (!::mkdtemp(folder.data()))
            std::abort();
        // Symbolic links are resolved before the file path is built, so the folder and the file
        // share one resolved prefix.
        folder = std::filesystem::canonical(folder).string();
        file = folder + "/movie.mp4";
        std::ofstream out(file, std::ios::binary);
        std::string block(1 << 20, 'k');
        for (std::int64_t written = 0; written < fileSize; written += block.size())
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    ~Library() {
        // With an error code, a failed removal does not throw out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    std::string folder;
    std::string file;
};

const Library& library() {
    // Built on the first call and shared by both benchmarks, which each call it before their timed
    // loop, so writing the file is not measured.
    static const Library made;
    return made;
}

// Takes the answer and drops it, as the web engine would after copying it.
class SinkTask final : public kova::platform::SchemeTask {
  public:
    std::optional<std::string> url() const override { return requestUrl; }
    std::optional<std::string> header(std::string_view name) const override {
        return name == "Range" ? std::optional<std::string>(range) : std::nullopt;
    }
    bool respond(int status, const std::string&, kova::platform::HttpHeaders,
                 std::string body) override {
        // The byte rate assumes a full chunk per iteration, so a short or failed answer ends the
        // run instead of inflating the result.
        if (status != 206 || static_cast<std::int64_t>(body.size()) != chunk)
            std::abort();
        benchmark::DoNotOptimize(body.data());
        return true;
    }
    std::string requestUrl;
    std::string range;
};

class NoQueue final : public kova::platform::MainQueue {
  public:
    // The job is dropped unrun, so work posted here adds nothing to the measured time.
    void post(std::function<void()>) override {}
};

class NoGrabber final : public kova::platform::FrameGrabber {
  public:
    void grab(kova::FileDescriptor, double, int, int,
              std::function<void(std::optional<std::string>)>) override {}
};

void BM_RangeAnswer(benchmark::State& state) {
    NoQueue queue;
    NoGrabber grabber;
    kova::FileSchemeHandler handler(library().folder, queue, grabber);
    const std::string url = kova::mediaURLForPath(library().file);
    std::int64_t offset = 0;
    for (auto _ : state) {
        auto task = std::make_shared<SinkTask>();
        task->requestUrl = url;
        task->range = "bytes=" + std::to_string(offset) + "-";
        handler.start(task);
        // The modulus keeps a whole chunk ahead of every offset. With 2 MiB chunks it is 62 MiB:
        // offsets run 0, 2, up to 60, then wrap to 0.
        offset = (offset + chunk) % (fileSize - chunk);
    }
    state.SetBytesProcessed(state.iterations() * chunk);
}
BENCHMARK(BM_RangeAnswer)->Unit(benchmark::kMicrosecond);

void BM_PreadLimit(benchmark::State& state) {
    const int fd = ::open(library().file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        std::abort();
    std::vector<char> buffer(chunk);
    std::int64_t offset = 0;
    for (auto _ : state) {
        // pread takes the offset itself, so no seek is timed; an error or a short read fails this
        // comparison.
        if (::pread(fd, buffer.data(), buffer.size(), offset) != chunk)
            std::abort();
        benchmark::DoNotOptimize(buffer.data());
        offset = (offset + chunk) % (fileSize - chunk);
    }
    ::close(fd);
    state.SetBytesProcessed(state.iterations() * chunk);
}
BENCHMARK(BM_PreadLimit)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
