// The GStreamer audio player on generated files played into a clocked
// fakesink, listened to at the sink. Side by side in one run:
// - how long a new item takes to open (until its duration is known);
// - the silence heard when the rate changes: now (a new segment where the
//   sound stands) against a flushing seek with the new rate, the way the
//   rate used to change;
// - the silence heard when the page starts another item;
// - the gap between two items: following without a gap, against starting
//   the next one when the first has ended, the way items used to change;
// - what restoring a 5,000-item queue adds to the launch.

#include "platform/glib/MainLoop.h"
#include "platform/gst/GstAudioPlayer.h"
#include "platform/posix/FilePreferences.h"
#include "player/ItemOpener.h"
#include "player/PlaybackStore.h"
#include "player/PlayerEngine.h"
#include "tests/support/RunLoop.h"
#include "tests/support/TempDir.h"

#include <benchmark/benchmark.h>
#include <glib.h>
#include <gst/gst.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace kova;
using test::runFor;
using test::runUntil;
using Clock = std::chrono::steady_clock;

constexpr const char* sink = "fakesink name=watch sync=true signal-handoffs=true";

struct Format {
    const char* extension;
    const char* codec;
};

constexpr Format formats[] = {
    {"mp3", "-c:a libmp3lame"}, {"m4a", "-c:a aac"},       {"ogg", "-c:a libvorbis"},
    {"opus", "-c:a libopus"},   {"wav", "-c:a pcm_s16le"}, {"flac", "-c:a flac"},
};

// Tones made once: 60-second ones for rates and track changes, 2-second ones
// for items that follow each other; removed at exit.
const test::TempDir& tones() {
    static const test::TempDir folder;
    static const bool made = [] {
        for (const auto& format : formats) {
            for (const auto& [name, seconds, rate] :
                 {std::tuple("long", 60, 44100), std::tuple("a", 2, 44100),
                  std::tuple("b", 2, 44100), std::tuple("c", 2, 22050)}) {
                const std::string command =
                    "ffmpeg -nostdin -loglevel error -f lavfi -i sine=frequency=440:sample_rate=" +
                    std::to_string(rate) + ":duration=" + std::to_string(seconds) + " -ac 2 " +
                    format.codec + " -y " + folder.path() + "/" + name + "." + format.extension;
                if (std::system(command.c_str()) != 0)
                    std::abort();
            }
        }
        return true;
    }();
    (void)made;
    return folder;
}

std::string tone(const std::string& name, const Format& format) {
    return tones().path() + "/" + name + "." + format.extension;
}

platform::MediaFile open(const std::string& path) {
    auto opened = openItemFile(path);
    if (!opened.file)
        std::abort();
    return std::move(*opened.file);
}

// Every buffer the sink plays: when it was heard, its running time, and the
// stream it belongs to.
class Ear {
  public:
    struct Heard {
        GstClockTime due = 0; // when the sink plays it: base time + running time
        GstClockTime duration = 0;
        GstClockTime start = 0; // running time
        std::uint32_t stream = 0;
    };

    explicit Ear(GstElement* output) {
        sink_ = gst_bin_get_by_name(GST_BIN(output), "watch");
        handler_ = g_signal_connect(sink_, "handoff", G_CALLBACK(&Ear::handoff), this);
    }
    ~Ear() {
        g_signal_handler_disconnect(sink_, handler_);
        gst_object_unref(sink_);
    }
    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return heard_.size();
    }
    std::vector<Heard> since(std::size_t from) const {
        std::lock_guard lock(mutex_);
        return {heard_.begin() + static_cast<std::ptrdiff_t>(std::min(from, heard_.size())),
                heard_.end()};
    }
    // The longest silence, in milliseconds, between buffers heard after
    // `from`: from where one ends on the pipeline clock to where the next is
    // due. A flush or a new pipeline brings a new base time, so the times stay
    // on one clock; scheduling delays of a busy machine do not count.
    double longestSilence(std::size_t from) const {
        const auto heard = since(from > 0 ? from - 1 : 0);
        double longest = 0;
        for (std::size_t i = 1; i < heard.size(); ++i) {
            const double gap = (static_cast<double>(heard[i].due) -
                                static_cast<double>(heard[i - 1].due + heard[i - 1].duration)) /
                               1e6;
            longest = std::max(longest, gap);
        }
        return longest;
    }
    // The running-time gap where the stream changed after `from`, in milliseconds.
    std::optional<double> streamGap(std::size_t from) const {
        const auto heard = since(from > 0 ? from - 1 : 0);
        for (std::size_t i = 1; i < heard.size(); ++i) {
            if (heard[i].stream != heard[i - 1].stream) {
                return (static_cast<double>(heard[i].start) -
                        static_cast<double>(heard[i - 1].start + heard[i - 1].duration)) /
                       1e6;
            }
        }
        return std::nullopt;
    }

  private:
    static void handoff(GstElement* sink, GstBuffer* buffer, GstPad* pad, gpointer data) {
        auto* self = static_cast<Ear*>(data);
        Heard heard{0, GST_BUFFER_DURATION(buffer), 0, 0};
        if (GstEvent* event = gst_pad_get_sticky_event(pad, GST_EVENT_SEGMENT, 0)) {
            const GstSegment* segment = nullptr;
            gst_event_parse_segment(event, &segment);
            heard.start =
                gst_segment_to_running_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
            gst_event_unref(event);
        }
        heard.due = gst_element_get_base_time(sink) + heard.start;
        if (GstEvent* event = gst_pad_get_sticky_event(pad, GST_EVENT_STREAM_START, 0)) {
            heard.stream = gst_event_get_seqnum(event);
            gst_event_unref(event);
        }
        std::lock_guard lock(self->mutex_);
        self->heard_.push_back(heard);
    }

    GstElement* sink_ = nullptr;
    gulong handler_ = 0;
    mutable std::mutex mutex_;
    std::vector<Heard> heard_;
};

struct Player {
    Player() : ear(player.audioSink()) {
        platform::AudioPlayer::Events events;
        events.ready = [this] { ready = true; };
        events.ended = [this] { ended = true; };
        events.advanced = [this](std::int64_t) { advanced = true; };
        player.setEvents(std::move(events));
    }
    void start(const std::string& path, double rate = 1.0) {
        ready = false;
        ended = false;
        player.replaceCurrentItem(open(path));
        player.play();
        player.setRate(rate);
    }
    gst::GstAudioPlayer player{sink};
    Ear ear;
    bool ready = false;
    bool ended = false;
    bool advanced = false;
};

void BM_OpenItem(benchmark::State& state) {
    const Format& format = formats[state.range(0)];
    state.SetLabel(format.extension);
    const std::string path = tone("long", format);
    Player p;
    for (auto _ : state) {
        p.ready = false;
        const auto start = Clock::now();
        p.player.replaceCurrentItem(open(path));
        if (!runUntil([&] { return p.ready; }, 5)) {
            state.SkipWithError("the item did not open");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        if (!std::isfinite(p.player.duration()))
            state.SkipWithError("no duration once open");
    }
}
BENCHMARK(BM_OpenItem)->DenseRange(0, 3)->UseManualTime()->Unit(benchmark::kMillisecond);

// The silence heard around a change of rate to `to` (from the other of 1 and
// 1.5). Mode 0: the rate as it changes now; mode 1: a flushing seek with it.
void BM_RateChangeGap(benchmark::State& state) {
    const Format& format = formats[state.range(0)];
    const double to = state.range(1) == 15 ? 1.5 : 1.0;
    const bool flushing = state.range(2) == 1;
    state.SetLabel(std::string(format.extension) + (to == 1.5 ? " to 1.5x" : " to 1x") +
                   (flushing ? ", flushing seek (before)" : ", new segment (now)"));
    Player p;
    p.start(tone("long", format), to == 1.5 ? 1.0 : 1.5);
    if (!runUntil([&] { return p.ready && p.ear.count() > 20; }, 5)) {
        state.SkipWithError("the item does not play");
        return;
    }
    double worst = 0;
    for (auto _ : state) {
        p.player.setRate(to == 1.5 ? 1.0 : 1.5);
        runFor(0.3);
        const std::size_t before = p.ear.count();
        if (flushing)
            p.player.seek(p.player.currentTime());
        p.player.setRate(to);
        runUntil([&] { return p.ear.count() > before + 15; }, 3);
        const double silence = p.ear.longestSilence(before);
        worst = std::max(worst, silence);
        state.SetIterationTime(silence / 1000.0);
    }
    state.counters["worst_ms"] = worst;
}
BENCHMARK(BM_RateChangeGap)
    ->ArgsProduct({{0, 1, 2, 3}, {10, 15}, {0, 1}})
    ->Iterations(6)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The silence heard when the page starts another item of the same format.
void BM_TrackChangeGap(benchmark::State& state) {
    const Format& format = formats[state.range(0)];
    const double rate = state.range(1) == 15 ? 1.5 : 1.0;
    state.SetLabel(std::string(format.extension) + (rate == 1.5 ? " at 1.5x" : " at 1x"));
    Player p;
    p.start(tone("long", format), rate);
    runUntil([&] { return p.ear.count() > 20; }, 5);
    double worst = 0;
    for (auto _ : state) {
        runFor(0.3);
        const std::size_t before = p.ear.count();
        p.start(tone("long", format), rate);
        runUntil([&] { return p.ear.count() > before + 10; }, 3);
        const double silence = p.ear.longestSilence(before);
        worst = std::max(worst, silence);
        state.SetIterationTime(silence / 1000.0);
    }
    state.counters["worst_ms"] = worst;
}
BENCHMARK(BM_TrackChangeGap)
    ->ArgsProduct({{0, 1, 2, 3}, {10, 15}})
    ->Iterations(6)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The gap between two items at the end of the first. Pairs: 0 two items of
// one format and rate, 1 the second at another sample rate, 2 another
// format. Mode 0: following without a gap (now); mode 1: the next item
// started when the first has ended (before). The gap is read from the sink's
// running time when the items follow each other, from the wall clock when
// the pipeline starts anew.
void BM_ItemChangeGap(benchmark::State& state) {
    const Format& format = formats[state.range(0)];
    const int pair = static_cast<int>(state.range(1));
    const bool gapless = state.range(2) == 0;
    const double rate = state.range(3) == 15 ? 1.5 : 1.0;
    const std::string first = tone("a", format);
    const std::string second = pair == 0   ? tone("b", format)
                               : pair == 1 ? tone("c", format)
                                           : tone("b", formats[(state.range(0) + 1) % 4]);
    static const char* pairs[] = {"same format", "other rate", "other format"};
    state.SetLabel(std::string(format.extension) + ", " + pairs[pair] +
                   (rate == 1.5 ? " at 1.5x" : " at 1x") +
                   (gapless ? ", without a gap (now)" : ", after the end (before)"));
    double worst = 0;
    for (auto _ : state) {
        Player p;
        p.start(first, rate);
        if (gapless)
            p.player.setNextItem(open(second));
        runUntil([&] { return p.ready; }, 5);
        p.player.seek(1.3);
        const std::size_t before = p.ear.count();
        if (!gapless) {
            runUntil([&] { return p.ended; }, 5);
            p.start(second, rate);
        }
        // The item has started once the sink hears it, a little after playbin
        // says so.
        runUntil(
            [&] { return p.ear.streamGap(before).has_value() && p.ear.since(before).size() > 10; },
            5);
        double gap = 0;
        if (gapless) {
            const auto streamGap = p.ear.streamGap(before);
            if (!streamGap) {
                state.SkipWithError("the second item did not follow");
                break;
            }
            gap = std::fabs(*streamGap);
        } else {
            gap = p.ear.longestSilence(before);
        }
        worst = std::max(worst, gap);
        state.SetIterationTime(gap / 1000.0);
    }
    state.counters["worst_ms"] = worst;
}
BENCHMARK(BM_ItemChangeGap)
    ->ArgsProduct({{0, 2, 3, 4}, {0, 1, 2}, {0, 1}, {10, 15}})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The launch of an engine with a stored queue of `range(0)` items, the
// current one playable, against one without a stored queue.
void BM_RestoreAtLaunch(benchmark::State& state) {
    const auto items = static_cast<std::size_t>(state.range(0));
    state.SetLabel(std::to_string(items) + " stored items");
    test::TempDir folder;
    const std::string library = folder.mkdir("library");
    JsonArray queue;
    for (std::size_t i = 0; i < items; ++i) {
        const std::string path = i == items / 2
                                     ? tone("long", formats[0])
                                     : folder.write("library/" + std::to_string(i) + ".mp3", "x");
        // The twelve members of a media entry.
        queue.push_back(JsonObject{{"id", std::to_string(i)},
                                   {"path", path},
                                   {"url", "kova://m/" + std::to_string(i)},
                                   {"name", std::to_string(i) + ".mp3"},
                                   {"title", "Title " + std::to_string(i)},
                                   {"artist", "An Artist"},
                                   {"album", "An Album"},
                                   {"kind", "audio"},
                                   {"folder", library},
                                   {"size", 123456},
                                   {"mtime", 1700000000},
                                   {"ext", "mp3"}});
    }
    glib::GLibTimers timers;
    glib::SystemClock clock;
    platform::FilePreferences memory(folder.mkdir("config"));
    if (items > 0) {
        SavedPlayback saved;
        saved.queueId = 42;
        saved.index = static_cast<std::int64_t>(items / 2);
        saved.position = 12.5;
        saved.speed = 1.5f;
        saved.shuffle = true;
        PlaybackStore(memory).save(saved, std::vector<JsonValue>(queue.begin(), queue.end()));
    }
    for (auto _ : state) {
        const auto start = Clock::now();
        auto engine = PlayerEngine::create({
            .player = std::make_unique<gst::GstAudioPlayer>("fakesink sync=true"),
            .timers = timers,
            .clock = clock,
            .memory = &memory,
        });
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        if (engine->queue().size() != items)
            state.SkipWithError("the queue was not restored");
        state.PauseTiming();
        engine.reset();
        g_main_context_iteration(nullptr, FALSE);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_RestoreAtLaunch)
    ->Arg(0)
    ->Arg(5000)
    ->Iterations(10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
