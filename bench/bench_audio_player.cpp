// The GStreamer audio player on generated files played into a clocked fakesink:
// how long a new item takes to become current (it prerolls so that its
// duration is known), and how long the sound stops when the rate changes.

#include "platform/gst/GstAudioPlayer.h"

#include <benchmark/benchmark.h>
#include <glib.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

struct Format {
    const char* extension;
    const char* codec;
};

constexpr Format formats[] = {
    {"wav", "-c:a pcm_s16le"}, {"mp3", "-c:a libmp3lame"}, {"ogg", "-c:a libvorbis"},
    {"m4a", "-c:a aac"},       {"flac", "-c:a flac"},      {"opus", "-c:a libopus"},
};

// A folder of 60-second tones, made once and removed at exit.
const std::string& toneFolder() {
    static const std::string folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "kova-bench-XXXXXX");
        if (!::mkdtemp(pattern.data()))
            std::abort();
        for (const auto& format : formats) {
            const std::string command = "ffmpeg -nostdin -loglevel error -f lavfi -i "
                                        "sine=frequency=440:duration=60 -ac 2 " +
                                        std::string(format.codec) + " -y " + pattern + "/tone." +
                                        format.extension;
            if (std::system(command.c_str()) != 0)
                std::abort();
        }
        std::atexit([] { std::filesystem::remove_all(toneFolder()); });
        return pattern;
    }();
    return folder;
}

bool runUntil(const std::function<bool()>& done, double seconds) {
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (Clock::now() >= end)
            return false;
        g_main_context_iteration(nullptr, FALSE);
    }
    return true;
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_ReplaceCurrentItem(benchmark::State& state) {
    const Format& format = formats[state.range(0)];
    state.SetLabel(format.extension);
    const std::string path = toneFolder() + "/tone." + format.extension;
    kova::gst::GstAudioPlayer player("fakesink sync=true");
    for (auto _ : state) {
        const auto start = Clock::now();
        player.replaceCurrentItem(path);
        state.SetIterationTime(secondsSince(start));
        if (!std::isfinite(player.duration())) {
            state.SkipWithError("the duration is not known after the item became current");
            break;
        }
        player.replaceCurrentItem(std::nullopt);
        g_main_context_iteration(nullptr, FALSE);
    }
}
BENCHMARK(BM_ReplaceCurrentItem)
    ->DenseRange(0, std::size(formats) - 1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// From the rate change until the position moves again: the silence it costs.
void BM_RateChangeGap(benchmark::State& state) {
    const Format& format = formats[state.range(0)];
    state.SetLabel(format.extension);
    kova::gst::GstAudioPlayer player("fakesink sync=true");
    player.replaceCurrentItem(toneFolder() + "/tone." + format.extension);
    player.play();
    if (!runUntil([&] { return player.currentTime() > 0.2; }, 5)) {
        state.SkipWithError("the item does not play");
        return;
    }
    bool fast = false;
    for (auto _ : state) {
        if (player.currentTime() > 50)
            player.seek(1);
        runUntil([] { return false; }, 0.05);
        fast = !fast;
        const double from = player.currentTime();
        const auto start = Clock::now();
        player.setRate(fast ? 2.0 : 1.0);
        if (!runUntil([&] { return player.currentTime() > from; }, 2)) {
            state.SkipWithError("the position stopped after a rate change");
            break;
        }
        state.SetIterationTime(secondsSince(start));
    }
}
BENCHMARK(BM_RateChangeGap)
    ->DenseRange(0, std::size(formats) - 1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
