// Imports: a large copy through the importer's copier, on the real main loop,
// timed and watched for gaps of the loop (the longest time between two ticks
// of a 5 ms timer). For bench/compare_import.sh:
//   bench_import --copy SOURCE FOLDER   one import as Kova makes it; prints
//       "seconds <s> longest_gap_ms <ms>"
//   bench_import --idle SECONDS          an idle loop's longest gap, to run
//       beside another program's copy: what the machine alone costs a loop
// Without arguments: the same for a 256 MiB file made here (Google Benchmark).

#include "base/LibraryRoot.h"
#include "platform/glib/MainLoop.h"
#include "platform/posix/ThreadFileCopier.h"

#include <benchmark/benchmark.h>
#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace {

namespace fs = std::filesystem;

struct Result {
    double seconds = 0;
    double longestGapMs = 0;
    bool done = false;
};

// Ticks of a 5 ms timer on the main loop, and the longest time between two.
class Ticks {
  public:
    Ticks() {
        last_ = g_get_monotonic_time();
        source_ = g_timeout_add(
            5,
            [](gpointer data) -> gboolean {
                auto* self = static_cast<Ticks*>(data);
                const gint64 now = g_get_monotonic_time();
                self->longest_ = std::max(self->longest_, now - self->last_);
                self->last_ = now;
                return G_SOURCE_CONTINUE;
            },
            this);
    }
    ~Ticks() { g_source_remove(source_); }
    double longestMs() const { return static_cast<double>(longest_) / 1000.0; }

  private:
    guint source_ = 0;
    gint64 last_ = 0;
    gint64 longest_ = 0;
};

// The loop with nothing to do for as long: what the machine's other load
// costs it alone.
double idleGapMs(double seconds) {
    Ticks ticks;
    const gint64 end = g_get_monotonic_time() + static_cast<gint64>(seconds * 1e6);
    while (g_get_monotonic_time() < end)
        g_main_context_iteration(nullptr, TRUE);
    return ticks.longestMs();
}

// Copies `source` into `folder` the way an import does, on this thread's
// main loop, and waits for the end.
Result importOnce(kova::platform::MainQueue& queue, const std::string& source,
                  const std::string& folder) {
    kova::posix::ThreadFileCopier copier(queue);
    Result result;
    Ticks ticks;
    const gint64 start = g_get_monotonic_time();
    kova::platform::FileCopier::Request request;
    request.source = source;
    request.folder = kova::LibraryRoot::open(folder);
    request.candidate = [name = fs::path(source).filename().string()](unsigned number) {
        return number == 0 ? name : name + "." + std::to_string(number);
    };
    request.progress = [](kova::platform::FileCopier::Progress) {};
    bool ended = false;
    request.done = [&](const kova::CopyOutcome& outcome, kova::platform::FileCopier::Progress) {
        result.done = outcome.state == kova::CopyState::Done;
        result.seconds = static_cast<double>(g_get_monotonic_time() - start) / 1e6;
        ended = true;
    };
    copier.copy(std::move(request));
    while (!ended)
        g_main_context_iteration(nullptr, TRUE);
    result.longestGapMs = ticks.longestMs();
    return result;
}

void copyLarge(benchmark::State& state, std::string source, std::string folder) {
    kova::glib::GLibMainQueue queue;
    double longest = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder))
            fs::remove(entry.path(), ec);
        state.ResumeTiming();
        const Result result = importOnce(queue, source, folder);
        if (!result.done)
            state.SkipWithError("the copy failed");
        longest = std::max(longest, result.longestGapMs);
    }
    state.counters["longest_gap_ms"] = longest;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(fs::file_size(source)));
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--copy") {
        kova::glib::GLibMainQueue queue;
        const Result result = importOnce(queue, argv[2], argv[3]);
        if (!result.done)
            return 1;
        std::printf("seconds %.4f longest_gap_ms %.2f\n", result.seconds, result.longestGapMs);
        return 0;
    }

    if (argc == 3 && std::string(argv[1]) == "--idle") {
        std::printf("longest_gap_ms %.2f\n", idleGapMs(std::atof(argv[2])));
        return 0;
    }

    const char* base = std::getenv("TMPDIR");
    std::string scratch = std::string(base && *base ? base : "/tmp") + "/kova-bench-XXXXXX";
    if (!::mkdtemp(scratch.data()))
        return 1;
    const std::string source = scratch + "/in/film.mkv";
    const std::string folder = scratch + "/library";
    fs::create_directories(scratch + "/in");
    fs::create_directories(folder);
    {
        std::mt19937_64 noise(7);
        std::ofstream out(source, std::ios::binary);
        std::string block(1 << 20, '\0');
        for (int i = 0; i < 256; ++i) {
            for (std::size_t j = 0; j < block.size(); j += 8) {
                const auto value = noise();
                std::memcpy(block.data() + j, &value, 8);
            }
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }
    benchmark::RegisterBenchmark("Import/256MiB", copyLarge, source, folder)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(5);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(scratch, ec);
    return 0;
}
