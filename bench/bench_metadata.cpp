// The metadata index against its floors, in process, runs alternating and
// medians compared (for bench/compare_metadata.sh):
//
//   bench_metadata cold DIR CACHE RUNS
//     a cold index of DIR (empty cache: every file read, every cover made,
//     every row written, every event written as the page gets it) against a
//     bare TagLib loop over the same files reading the same fields and
//     pictures, on one thread and on as many as the index uses; also the
//     main loop's longest stall while the index fills, and the database size.
//   bench_metadata warm DIR CACHE RUNS
//     a rescan as the bridge makes it (scan, scan event, browse map) against
//     the same with the index's check of a full cache behind it (rows loaded,
//     files and folders compared, what is known sent); no file is read.
//
// Both leave CACHE holding the full index of DIR.

#include "bridge/Bridge.h"
#include "bridge/MediaLibrary.h"
#include "index/MetadataIndex.h"
#include "platform/glib/MainLoop.h"
#include "platform/sqlite/SqliteMetadataStore.h"
#include "platform/taglib/TagLibMetadataReader.h"
#include "player/PlayerEngine.h"
#include "tests/support/Fakes.h"

#include <glib.h>
#include <pthread.h>
#include <sys/resource.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4coverart.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tpropertymap.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace kova;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Processor time of the whole process (every thread), in seconds.
double processSeconds() {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Processor time of the calling thread, in milliseconds.
double threadMilliseconds() {
    struct timespec time {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
    return static_cast<double>(time.tv_sec) * 1e3 + static_cast<double>(time.tv_nsec) / 1e6;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

unsigned indexThreads() {
    return std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
}

// What a bare TagLib loop takes from a file: the same texts, numbers,
// duration and the front cover's bytes.
struct Bare {
    std::string texts;
    int numbers = 0;
    int durationMs = 0;
    std::string picture;
};

Bare readBare(const std::string& path) {
    Bare bare;
    TagLib::FileRef file(path.c_str(), true, TagLib::AudioProperties::Average);
    if (file.isNull())
        return bare;
    const TagLib::PropertyMap properties = file.file()->properties();
    for (const char* key : {"TITLE", "ARTIST", "ALBUM", "ALBUMARTIST", "GENRE"}) {
        const auto found = properties.find(key);
        if (found != properties.end())
            bare.texts += found->second.toString(", ").to8Bit(true);
    }
    for (const char* key : {"TRACKNUMBER", "DISCNUMBER", "DATE"}) {
        const auto found = properties.find(key);
        if (found != properties.end())
            bare.numbers += found->second.front().toInt();
    }
    if (const auto* audio = file.audioProperties())
        bare.durationMs = audio->lengthInMilliseconds();
    TagLib::ByteVector picture;
    if (auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(file.file())) {
        if (mpeg->hasID3v2Tag()) {
            const auto& frames = mpeg->ID3v2Tag()->frameListMap()["APIC"];
            if (!frames.isEmpty())
                picture =
                    static_cast<TagLib::ID3v2::AttachedPictureFrame*>(frames.front())->picture();
        }
    } else if (auto* mp4 = dynamic_cast<TagLib::MP4::File*>(file.file())) {
        if (mp4->tag() && mp4->tag()->contains("covr")) {
            const auto covers = mp4->tag()->item("covr").toCoverArtList();
            if (!covers.isEmpty())
                picture = covers.front().data();
        }
    } else if (auto* flac = dynamic_cast<TagLib::FLAC::File*>(file.file())) {
        const auto pictures = flac->pictureList();
        if (!pictures.isEmpty())
            picture = pictures.front()->data();
    }
    bare.picture.assign(picture.data(), picture.size());
    return bare;
}

// The bare loop over the files on `threads` threads, at the priority the
// index reads at, so that on a busy machine both meet the same competition.
std::size_t bareLoop(const std::vector<std::string>& paths, unsigned threads) {
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> pictures{0};
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19);
            ::pthread_setname_np(::pthread_self(), "bare-taglib");
            for (std::size_t i; (i = next++) < paths.size();) {
                if (!readBare(paths[i]).picture.empty())
                    ++pictures;
            }
        });
    }
    for (auto& worker : workers)
        worker.join();
    return pictures;
}

// Runs the default main context until `done`, noting the longest time
// between two turns of a 2 ms tick: as it passes, and as processor time of
// the main thread (work of its own, apart from the time other programs of a
// busy machine took the processor).
class Loop {
  public:
    void runUntil(const std::function<bool()>& done) {
        last_ = g_get_monotonic_time();
        lastWork_ = threadMilliseconds();
        const guint tick = g_timeout_add(
            2,
            [](gpointer data) -> gboolean {
                auto* self = static_cast<Loop*>(data);
                const gint64 now = g_get_monotonic_time();
                const double work = threadMilliseconds();
                self->longestGap = std::max(self->longestGap, (now - self->last_) / 1000.0);
                self->longestWork = std::max(self->longestWork, work - self->lastWork_);
                self->last_ = now;
                self->lastWork_ = work;
                return G_SOURCE_CONTINUE;
            },
            this);
        while (!done())
            g_main_context_iteration(nullptr, TRUE);
        g_source_remove(tick);
    }
    double longestGap = 0;  // milliseconds
    double longestWork = 0; // milliseconds

  private:
    gint64 last_ = 0;
    double lastWork_ = 0;
};

// A page that takes every script as the web view would be handed it and
// notes when the scan event came and the last indexing event.
class Page final : public platform::WebHost {
  public:
    bool hasPage() const override { return true; }
    void setStartScript(const std::string&) override {}
    void evaluate(const std::string& script) override {
        bytes += script.size();
        if (script.compare(0, scanEventStart.size(), scanEventStart) == 0)
            scanEventAt = Clock::now();
        // The event is JSON text inside a single-quoted script string. An
        // indexing event's script is short; searching the megabytes of the
        // others would cost this page time a web view does not spend.
        if (script.size() < 256 && indexingDone(script))
            finished = true;
    }
    // Whether the text holds an indexing event whose reading is done.
    static bool indexingDone(const std::string& text) {
        static const std::string type = R"("type":"indexing")";
        static const std::string done = R"("done":)";
        static const std::string total = R"("total":)";
        if (text.find(type) == std::string::npos)
            return false;
        const auto doneAt = text.find(done);
        const auto totalAt = text.find(total);
        return doneAt != std::string::npos && totalAt != std::string::npos &&
               std::atoll(text.c_str() + doneAt + done.size()) ==
                   std::atoll(text.c_str() + totalAt + total.size());
    }
    static constexpr std::string_view scanEventStart =
        R"(window.KovaUI && window.KovaUI.onNative('{"type":"scan")";
    std::size_t bytes = 0;
    bool finished = false;
    Clock::time_point scanEventAt;
};

// Counts the files asked for, to show that a warm start reads none.
class CountingReader final : public platform::MetadataReader {
  public:
    explicit CountingReader(platform::MetadataReader& inner) : inner_(inner) {}
    void read(std::string folder, std::vector<std::string> paths,
              std::function<void(std::vector<platform::FileReading>)> done) override {
        filesRead += paths.size();
        inner_.read(std::move(folder), std::move(paths), std::move(done));
    }
    void readFolders(std::string folder, std::vector<platform::FolderArt> known,
                     std::function<void(std::vector<platform::FolderArt>)> done) override {
        ++foldersPending;
        inner_.readFolders(std::move(folder), std::move(known),
                           [this, done = std::move(done)](std::vector<platform::FolderArt> read) {
                               --foldersPending;
                               done(std::move(read));
                           });
    }
    void makeCovers(std::string folder, std::vector<platform::CoverSource> sources,
                    std::function<void(std::vector<std::string>)> done) override {
        // For a profile of the reading alone.
        if (std::getenv("KOVA_BENCH_NO_COVERS"))
            return;
        coversPending += sources.size();
        const std::size_t count = sources.size();
        inner_.makeCovers(std::move(folder), std::move(sources),
                          [this, count, done = std::move(done)](std::vector<std::string> stored) {
                              coversPending -= count;
                              coversMade += stored.size();
                              done(std::move(stored));
                          });
    }
    void cancelPending() override { inner_.cancelPending(); }
    std::size_t filesRead = 0;
    int foldersPending = 0;
    std::size_t coversPending = 0;
    std::size_t coversMade = 0;

  private:
    platform::MetadataReader& inner_;
};

// The application's pieces around one bridge: the real main loop, reader and
// store, a page that takes scripts, and everything else standing still.
struct Host {
    // Without `toPage`, the index's events are made but not written for the
    // page: what remains is the index's own check.
    Host(const std::string& cache, bool withIndex, bool toPage = true)
        : reader(queue, cache + "/art"), counting(reader), store(queue, cache + "/index.sqlite") {
        engine = PlayerEngine::create({std::make_unique<test::QuietAudioPlayer>(), timers, clock});
        BridgeContext context{queue, timers, preferences, desktop, library};
        if (withIndex) {
            index = MetadataIndex::create({queue, timers, counting, store, cache + "/art"});
            context.scanning = [this](const std::string& folder) { index->prepare(folder); };
            context.scanned = [this, toPage](const std::string& folder, const JsonArray& files,
                                             std::function<void(const std::string&)> send) {
                if (!toPage) {
                    send = [this](const std::string& event) {
                        if (event.size() < 256 && Page::indexingDone(event))
                            page->finished = true;
                    };
                }
                index->libraryScanned(folder, scannedFiles(files), std::move(send));
            };
        }
        bridge = Bridge::create(engine, std::move(context));
        bridge->setWeb(page);
    }

    // One rescan; with the index, until its run has ended.
    // Seconds, as they pass and of processor time, to the end of the reading
    // and to the end.
    struct Times {
        double read = 0;
        double readWork = 0;
        double mainWork = 0; // of it, on the main loop (milliseconds)
        double all = 0;
        double allWork = 0;
        double afterScanEvent = 0; // from the scan event at the page to `read`
    };
    // With the index: `read` when the page has had its last indexing event
    // (every file read, or what is known sent), `all` when the index's look
    // at the folders and covers behind it has ended too (every cover asked
    // for made).
    // With `afterScan`, the clocks start once the scan event has gone out:
    // what the index costs beyond the scan the page asks for anyway.
    Times rescan(Loop& loop, bool afterScan = false) {
        page->finished = false;
        bool drained = false;
        double work = processSeconds();
        double mainWork = threadMilliseconds();
        auto start = Clock::now();
        bridge->sendScan();
        if (afterScan) {
            work = processSeconds();
            mainWork = threadMilliseconds();
            start = Clock::now();
        }
        queue.post([&] { drained = true; });
        loop.runUntil([&] { return drained && (!index || page->finished); });
        Times times;
        times.read = secondsSince(start);
        times.afterScanEvent = secondsSince(page->scanEventAt);
        times.readWork = processSeconds() - work;
        times.mainWork = threadMilliseconds() - mainWork;
        loop.runUntil([&] { return counting.foldersPending == 0 && counting.coversPending == 0; });
        times.all = secondsSince(start);
        times.allWork = processSeconds() - work;
        return times;
    }

    void written() {
        bool done = false;
        store.whenWritten([&] { done = true; });
        Loop().runUntil([&] { return done; });
    }

    static inline std::string library;
    glib::GLibMainQueue queue;
    glib::GLibTimers timers;
    test::FakeClock clock;
    test::FakePreferences preferences;
    test::FakeDesktop desktop;
    taglib::TagLibMetadataReader reader;
    CountingReader counting;
    sqlite::SqliteMetadataStore store;
    std::shared_ptr<MetadataIndex> index;
    std::shared_ptr<PlayerEngine> engine;
    std::shared_ptr<Page> page = std::make_shared<Page>();
    std::shared_ptr<Bridge> bridge;
};

std::uintmax_t databaseBytes(const std::string& cache) {
    std::uintmax_t bytes = 0;
    std::error_code ec;
    for (const char* suffix : {"", "-wal"}) {
        const auto size = std::filesystem::file_size(cache + "/index.sqlite" + suffix, ec);
        if (!ec)
            bytes += size;
    }
    return bytes;
}

// Reads every file once, so that each measurement starts with them in the
// file cache (a busy machine may have pushed them out meanwhile).
void warmFileCache(const std::vector<std::string>& paths) {
    std::vector<char> buffer(1 << 20);
    for (const auto& path : paths) {
        FILE* file = std::fopen(path.c_str(), "rb");
        if (!file)
            continue;
        while (std::fread(buffer.data(), 1, buffer.size(), file) == buffer.size()) {
        }
        std::fclose(file);
    }
}

int cold(const std::string& folder, const std::string& cache, int runs) {
    std::vector<std::string> paths;
    for (const auto& entry : mediaFiles(folder))
        paths.emplace_back(entry.at("path").as_string());
    const unsigned threads = indexThreads();
    std::vector<double> bare1, bareN, index, withCovers, bareWork, readWork, indexWork, mainWork;
    double longestGap = 0, longestWork = 0;
    std::size_t pictures = 0;
    for (int run = 0; run < runs; ++run) {
        warmFileCache(paths);
        auto start = Clock::now();
        pictures = bareLoop(paths, 1);
        bare1.push_back(secondsSince(start));
        double work = processSeconds();
        start = Clock::now();
        bareLoop(paths, threads);
        bareN.push_back(secondsSince(start));
        bareWork.push_back(processSeconds() - work);

        std::filesystem::remove_all(cache);
        warmFileCache(paths);
        Host host(cache, true);
        Loop loop;
        const auto times = host.rescan(loop, true);
        index.push_back(times.read);
        readWork.push_back(times.readWork);
        mainWork.push_back(times.mainWork);
        withCovers.push_back(times.all);
        indexWork.push_back(times.allWork);
        host.written();
        longestGap = std::max(longestGap, loop.longestGap);
        longestWork = std::max(longestWork, loop.longestWork);
        if (host.counting.filesRead != paths.size()) {
            std::fprintf(stderr, "the cold index read %zu of %zu files\n", host.counting.filesRead,
                         paths.size());
            return 1;
        }
    }
    std::size_t covers = 0;
    std::error_code none;
    for (auto file = std::filesystem::directory_iterator(cache + "/art", none);
         file != std::filesystem::directory_iterator(); ++file)
        ++covers;
    std::printf("%zu files, %zu with a cover, %zu distinct covers; %u threads; medians of %d\n",
                paths.size(), pictures, covers, threads, runs);
    std::printf("  bare TagLib loop, 1 thread    %8.0f ms\n", median(bare1) * 1000);
    std::printf("  bare TagLib loop, %u threads   %8.0f ms   processor %8.0f ms\n", threads,
                median(bareN) * 1000, median(bareWork) * 1000);
    std::printf(
        "  cold index, every file read  %8.0f ms   processor %8.0f ms (after the scan; %.0f ms "
        "on the main loop)\n",
        median(index) * 1000, median(readWork) * 1000, median(mainWork));
    std::printf("  cold index, every cover made %8.0f ms   processor %8.0f ms\n",
                median(withCovers) * 1000, median(indexWork) * 1000);
    std::printf("  ratio cold index (read) / bare loop on %u threads: %.2f (goal at most 1.30), "
                "in processor time %.2f; / bare loop on 1 thread: %.2f\n",
                threads, median(index) / median(bareN), median(readWork) / median(bareWork),
                median(index) / median(bare1));
    std::printf("  ratio cold index (covers made) / bare loop on %u threads: %.2f, in processor "
                "time %.2f\n",
                threads, median(withCovers) / median(bareN), median(indexWork) / median(bareWork));
    std::printf("  longest main loop stall while the index fills: %.1f ms (goal under 20), "
                "of which work of the main loop %.1f ms\n",
                longestGap, longestWork);
    std::printf("  database: %.2f MB (%.0f bytes per file)\n", databaseBytes(cache) / 1e6,
                static_cast<double>(databaseBytes(cache)) / static_cast<double>(paths.size()));
    return 0;
}

int warm(const std::string& cache, int runs) {
    {
        // Fills the cache when it is not yet full.
        Host host(cache, true);
        Loop loop;
        host.rescan(loop);
        host.written();
    }
    std::vector<double> scan, check, sent, behind, scanWork, checkWork, sentWork, afterEvent,
        afterEventSent;
    double longestGap = 0, longestWork = 0;
    std::size_t scanBytes = 0, allBytes = 0;
    for (int run = 0; run < runs + 1; ++run) {
        Host plain(cache, false);
        Loop loop;
        const auto scanTimes = plain.rescan(loop);
        const double scanned = scanTimes.read;
        // Every start loads the rows anew, as a launch does.
        Host checking(cache, true, false);
        Loop checkLoop;
        const auto checkTimes = checking.rescan(checkLoop);
        const double checked = checkTimes.read;
        Host indexed(cache, true);
        Loop indexLoop;
        const auto sentTimes = indexed.rescan(indexLoop);
        const double withEvents = sentTimes.read;
        if (indexed.counting.filesRead != 0 || checking.counting.filesRead != 0) {
            std::fprintf(stderr, "a warm start read %zu files\n", indexed.counting.filesRead);
            return 1;
        }
        scanBytes = plain.page->bytes;
        allBytes = indexed.page->bytes;
        if (run == 0)
            continue; // the first runs warm the caches
        scan.push_back(scanned);
        check.push_back(checked);
        behind.push_back(checkTimes.all);
        scanWork.push_back(scanTimes.allWork);
        checkWork.push_back(checkTimes.allWork);
        sentWork.push_back(sentTimes.allWork);
        sent.push_back(withEvents);
        afterEvent.push_back(checkTimes.afterScanEvent);
        afterEventSent.push_back(sentTimes.afterScanEvent);
        longestGap = std::max(longestGap, indexLoop.longestGap);
        longestWork = std::max(longestWork, indexLoop.longestWork);
    }
    std::printf("warm start, nothing changed; medians of %d\n", runs);
    std::printf("  rescan as the bridge makes it              %7.1f ms (%zu bytes of scripts)\n",
                median(scan) * 1000, scanBytes);
    std::printf("  with the index's check (events not written) %6.1f ms; its look at folders "
                "and covers done behind it at %.1f ms\n",
                median(check) * 1000, median(behind) * 1000);
    std::printf("  with the check and the meta events          %6.1f ms (%zu bytes of scripts)\n",
                median(sent) * 1000, allBytes);
    std::printf(
        "  the check adds %.0f%% to the scan (goal at most 10%%), in processor time "
        "%.0f%%; with what is known sent to the page %.0f%%, in processor time %.0f%%\n",
        (median(check) / median(scan) - 1) * 100, (median(checkWork) / median(scanWork) - 1) * 100,
        (median(sent) / median(scan) - 1) * 100, (median(sentWork) / median(scanWork) - 1) * 100);
    // The walk's own time varies from run to run by more than the check
    // costs (on a virtual machine by a third); what comes after the scan
    // event does not depend on it.
    std::printf("  after the page has the scan event, to the index's last event: %.1f ms, "
                "%.0f%% of the rescan (goal at most 10%%); with what is known sent %.1f ms, "
                "%.0f%%\n",
                median(afterEvent) * 1000, median(afterEvent) / median(scan) * 100,
                median(afterEventSent) * 1000, median(afterEventSent) / median(scan) * 100);
    std::printf("  files read: 0; longest main loop stall %.1f ms, of which work of the main loop "
                "%.1f ms\n",
                longestGap, longestWork);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: bench_metadata cold|warm DIR CACHE RUNS\n");
        return 2;
    }
    const std::string command = argv[1];
    Host::library = std::filesystem::canonical(argv[2]).string();
    const std::string cache = argv[3];
    const int runs = std::max(1, std::atoi(argv[4]));
    if (command == "cold")
        return cold(Host::library, cache, runs);
    if (command == "warm")
        return warm(cache, runs);
    return 2;
}
