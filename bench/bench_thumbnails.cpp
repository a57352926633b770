// Video thumbnails, in process (Google Benchmark) and as a whole command for
// bench/compare_thumbnails.sh:
//   bench_thumbnails --grab VIDEO OUT.jpg   one thumbnail, as the handler makes it
// Per video of $KOVA_BENCH_MEDIA (made here when unset): generation in process
// by path (Generate, how Kova made pictures before its helper), in process by
// descriptor, and through a warm helper process (Helper, how Kova makes them
// now), and the two side by side in alternating rounds. Then a cache hit through the scheme
// handler, and twenty pictures asked at once through the scheme handler, made in process (two
// threads), by two helper processes, or by one helper with two threads: the time until all are
// answered and the longest gap between ticks of a 5 ms main-loop timer.

#include "platform/glib/MainLoop.h"
#include "platform/gst/GstFrameGrabber.h"
#include "platform/thumbnailer/HelperFrameGrabber.h"
#include "server/FileSchemeHandler.h"
#include "server/PathCodec.h"
#include "server/Thumbnails.h"

#include <benchmark/benchmark.h>
#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

struct Folder {
    Folder() {
        const char* base = std::getenv("TMPDIR");
        path = std::string(base && *base ? base : "/tmp") + "/kova-bench-XXXXXX";
        if (!::mkdtemp(path.data()))
            std::abort();
        path = fs::canonical(path).string();
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    std::string path;
};

bool ffmpeg(const std::string& arguments) {
    return std::system(("ffmpeg -nostdin -loglevel error -y " + arguments).c_str()) == 0;
}

// The videos to time: $KOVA_BENCH_MEDIA, or two made here.
std::vector<std::string> videos(const Folder& scratch) {
    std::vector<std::string> found;
    if (const char* media = std::getenv("KOVA_BENCH_MEDIA"); media && *media) {
        for (const auto& entry : fs::directory_iterator(media)) {
            if (entry.is_regular_file())
                found.push_back(fs::canonical(entry.path()).string());
        }
        std::sort(found.begin(), found.end());
        return found;
    }
    const std::string wide = scratch.path + "/h264_1080p_long.mp4";
    const std::string small = scratch.path + "/h264_200x100.mp4";
    if (!ffmpeg("-f lavfi -i testsrc2=size=1920x1080:rate=30:duration=10 -c:v libx264 "
                "-preset veryfast -pix_fmt yuv420p -g 250 " +
                wide) ||
        !ffmpeg("-f lavfi -i testsrc2=size=200x100:rate=30:duration=5 -c:v libx264 "
                "-pix_fmt yuv420p " +
                small))
        std::abort();
    return {wide, small};
}

double threadSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

class NoQueue final : public kova::platform::MainQueue {
  public:
    void post(std::function<void()>) override {}
};

class NoGrabber final : public kova::platform::FrameGrabber {
  public:
    void grab(kova::FileDescriptor, double, int, int,
              std::function<void(std::optional<std::string>)>) override {
        std::abort(); // a cache hit makes nothing
    }
};

// Counts the answers it gets, and those without a picture, and drops them.
class CountingTask final : public kova::platform::SchemeTask {
  public:
    CountingTask(std::string url, int& answered, int* failed = nullptr)
        : url_(std::move(url)), answered_(answered), failed_(failed) {}
    std::optional<std::string> url() const override { return url_; }
    std::optional<std::string> header(std::string_view) const override { return std::nullopt; }
    bool respond(int status, const std::string&, kova::platform::HttpHeaders,
                 std::string body) override {
        if (status != 200 || body.empty()) {
            if (!failed_)
                std::abort();
            ++*failed_;
        }
        ++answered_;
        return true;
    }

  private:
    std::string url_;
    int& answered_;
    int* failed_;
};

// Processor time of the whole process, all threads: the decoder's work shows
// here even when the machine is busy with other things.
double processSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void generate(benchmark::State& state, const std::string& video) {
    const double start = processSeconds();
    for (auto _ : state) {
        if (!kova::gst::grabFrame(video, 1.0, 320, 72, 30))
            state.SkipWithError("no picture");
    }
    state.counters["process_cpu_ms"] =
        (processSeconds() - start) * 1000.0 / static_cast<double>(state.iterations());
}

// The same through an open descriptor, as the helper reads the video.
void generateFromDescriptor(benchmark::State& state, const std::string& video) {
    const double start = processSeconds();
    for (auto _ : state) {
        const int fd = ::open(video.c_str(), O_RDONLY | O_CLOEXEC);
        if (!kova::gst::grabFrame(fd, 1.0, 320, 72, 30))
            state.SkipWithError("no picture");
        ::close(fd);
    }
    state.counters["process_cpu_ms"] =
        (processSeconds() - start) * 1000.0 / static_cast<double>(state.iterations());
}

kova::thumbnailer::HelperSettings helperSettings(unsigned processes, unsigned threads) {
    kova::thumbnailer::HelperSettings settings;
    settings.program = std::string(KOVA_BENCH_BUILD_DIR) + "/kova-thumbnailer";
    settings.registryFolder = std::string(KOVA_BENCH_BUILD_DIR) + "/thumbnailer-registry";
    settings.processes = processes;
    settings.threadsPerProcess = threads;
    return settings;
}

// One picture through a helper that is already running, as the scheme
// handler asks for it (the descriptor opened here, the answer on the loop).
void helper(benchmark::State& state, const std::string& video) {
    kova::thumbnailer::HelperFrameGrabber grabber(helperSettings(1, 1));
    const auto once = [&] {
        bool answered = false;
        bool made = false;
        grabber.grab(kova::FileDescriptor(::open(video.c_str(), O_RDONLY | O_CLOEXEC)), 1.0, 320,
                     72, [&](std::optional<std::string> jpeg) {
                         answered = true;
                         made = jpeg.has_value();
                     });
        while (!answered)
            g_main_context_iteration(nullptr, TRUE);
        return made;
    };
    once(); // the helper starts and warms up
    for (auto _ : state) {
        if (!once())
            state.SkipWithError("no picture");
    }
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// The two side by side, one after the other in each round, so that the
// machine's other load falls on both alike: counters give the median of each
// and the median of the rounds' ratios (helper / in process).
void sideBySide(benchmark::State& state, const std::string& video) {
    kova::thumbnailer::HelperFrameGrabber grabber(helperSettings(1, 1));
    const auto throughHelper = [&] {
        bool answered = false;
        grabber.grab(kova::FileDescriptor(::open(video.c_str(), O_RDONLY | O_CLOEXEC)), 1.0, 320,
                     72, [&](std::optional<std::string>) { answered = true; });
        while (!answered)
            g_main_context_iteration(nullptr, TRUE);
    };
    throughHelper(); // the helper starts and warms up
    std::vector<double> inProcess, helper, ratios;
    for (auto _ : state) {
        const gint64 start = g_get_monotonic_time();
        if (!kova::gst::grabFrame(video, 1.0, 320, 72, 30))
            state.SkipWithError("no picture");
        const gint64 middle = g_get_monotonic_time();
        throughHelper();
        const gint64 end = g_get_monotonic_time();
        inProcess.push_back(static_cast<double>(middle - start) / 1000.0);
        helper.push_back(static_cast<double>(end - middle) / 1000.0);
        ratios.push_back(helper.back() / inProcess.back());
    }
    state.counters["in_process_ms"] = median(inProcess);
    state.counters["helper_ms"] = median(helper);
    state.counters["ratio"] = median(ratios);
}

void cacheHit(benchmark::State& state, const std::string& library, const std::string& video) {
    NoQueue queue;
    NoGrabber grabber;
    kova::FileSchemeHandler handler(library, queue, grabber);
    const auto jpeg = kova::gst::grabFrame(video, 1.0, 320, 72, 30);
    const auto file = kova::thumbFile(library, video);
    if (!jpeg || !file)
        std::abort();
    std::ofstream(*file, std::ios::binary) << *jpeg;
    const std::string url = kova::thumbURLForPath(video);
    int answered = 0;
    for (auto _ : state)
        handler.start(std::make_shared<CountingTask>(url, answered));
    if (answered != state.iterations())
        std::abort();
}

// `count` thumbnails at once through the handler on the real main loop; the
// counter is the longest time between two ticks of a 5 ms timer. With none,
// two seconds of an idle loop: what the machine's other load costs alone.
enum class Maker { InProcess, HelperProcesses, HelperThreads };

void mainLoopStall(benchmark::State& state, const std::string& library, const std::string& video,
                   int count, Maker maker) {
    kova::glib::GLibMainQueue queue;
    std::unique_ptr<kova::platform::FrameGrabber> grabber;
    if (maker == Maker::InProcess)
        grabber = std::make_unique<kova::gst::GstFrameGrabber>(queue);
    else
        grabber = std::make_unique<kova::thumbnailer::HelperFrameGrabber>(
            maker == Maker::HelperProcesses ? helperSettings(2, 1) : helperSettings(1, 2));
    kova::FileSchemeHandler handler(library, queue, *grabber);
    // Helpers start before the clock does, as they stay once started.
    if (maker != Maker::InProcess) {
        int answered = 0;
        for (int i = 0; i < 2; ++i)
            handler.start(std::make_shared<CountingTask>(kova::thumbURLForPath(video), answered));
        while (answered < 2)
            g_main_context_iteration(nullptr, TRUE);
    }
    // Twenty different videos, or one asked for again and again.
    std::vector<std::string> urls;
    for (const auto& entry : fs::directory_iterator(library)) {
        if (entry.is_regular_file())
            urls.push_back(kova::thumbURLForPath(entry.path().string()));
    }
    std::sort(urls.begin(), urls.end());
    // Wall time between ticks, and the main thread's own processor time
    // between them: a long gap with little processor time means the thread
    // waited for a processor, not for our work.
    struct Ticks {
        gint64 last = 0;
        gint64 longest = 0;
        double lastBusy = 0;
        double longestBusy = 0;
    } ticks;
    // Pictures that did not come (a helper past its deadline on a machine
    // too busy to give it a processor).
    int failed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::error_code ec;
        fs::remove_all(library + "/.thumbs", ec);
        state.ResumeTiming();
        int answered = 0;
        const gint64 start = g_get_monotonic_time();
        ticks.last = start;
        ticks.lastBusy = threadSeconds();
        const guint timer = g_timeout_add(
            5,
            [](gpointer data) -> gboolean {
                auto* ticks = static_cast<Ticks*>(data);
                const gint64 now = g_get_monotonic_time();
                ticks->longest = std::max(ticks->longest, now - ticks->last);
                ticks->last = now;
                const double busy = threadSeconds();
                ticks->longestBusy = std::max(ticks->longestBusy, busy - ticks->lastBusy);
                ticks->lastBusy = busy;
                return G_SOURCE_CONTINUE;
            },
            &ticks);
        for (int i = 0; i < count; ++i)
            handler.start(std::make_shared<CountingTask>(
                urls[static_cast<std::size_t>(i) % urls.size()], answered));
        while (answered < count || (count == 0 && g_get_monotonic_time() - start < 2'000'000))
            g_main_context_iteration(nullptr, TRUE);
        g_source_remove(timer);
    }
    state.counters["longest_gap_ms"] = static_cast<double>(ticks.longest) / 1000.0;
    state.counters["failed"] = failed;
    state.counters["longest_busy_ms"] = ticks.longestBusy * 1000.0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--grab") {
        const auto jpeg = kova::gst::grabFrame(fs::absolute(argv[2]).string(), 1.0, 320, 72, 30);
        if (!jpeg)
            return 1;
        std::ofstream(argv[3], std::ios::binary) << *jpeg;
        return 0;
    }

    Folder scratch;
    const std::vector<std::string> media = videos(scratch);
    for (const auto& video : media) {
        benchmark::RegisterBenchmark(("Generate/" + fs::path(video).filename().string()).c_str(),
                                     generate, video)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(2);
        benchmark::RegisterBenchmark(
            ("GenerateFromDescriptor/" + fs::path(video).filename().string()).c_str(),
            generateFromDescriptor, video)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(2);
        benchmark::RegisterBenchmark(("Helper/" + fs::path(video).filename().string()).c_str(),
                                     helper, video)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(2);
        benchmark::RegisterBenchmark(("SideBySide/" + fs::path(video).filename().string()).c_str(),
                                     sideBySide, video)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(15);
    }
    // The library holds the videos the cache and the stall measure use:
    // twenty, each a copy of one of the videos in turn.
    const std::string library = scratch.path + "/library";
    fs::create_directories(library);
    const std::string video = library + "/" + fs::path(media.front()).filename().string();
    fs::copy_file(media.front(), video, fs::copy_options::overwrite_existing);
    for (int i = 1; i < 20; ++i) {
        const std::string& from = media[static_cast<std::size_t>(i) % media.size()];
        fs::copy_file(from,
                      library + "/" + std::to_string(i) + "-" + fs::path(from).filename().string(),
                      fs::copy_options::overwrite_existing);
    }
    benchmark::RegisterBenchmark("CacheHit", cacheHit, library, video)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("MainLoopStall/Idle", mainLoopStall, library, video, 0,
                                 Maker::InProcess)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(3);
    for (const auto& [name, maker] : {std::pair{"InProcess", Maker::InProcess},
                                      std::pair{"TwoHelperProcesses", Maker::HelperProcesses},
                                      std::pair{"OneHelperTwoThreads", Maker::HelperThreads}}) {
        benchmark::RegisterBenchmark(("TwentyAtOnce/" + std::string(name)).c_str(), mainLoopStall,
                                     library, video, 20, maker)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(3);
    }

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
