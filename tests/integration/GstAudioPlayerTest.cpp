// The player engine on the real GStreamer player and the real GLib main loop,
// with generated files of every audio extension played into a clocked fakesink.

#include "platform/gst/GstAudioPlayer.h"
#include "platform/glib/MainLoop.h"
#include "player/ItemOpener.h"
#include "player/PlayerEngine.h"
#include "tests/integration/PlaybackRig.h"
#include "tests/support/TempDir.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

namespace kova {
namespace {

using test::runFor;
using test::runUntil;

using Clock = std::chrono::steady_clock;

struct Format {
    const char* extension;
    const char* codec; // ffmpeg's encoder options
    // Raw ADTS streams carry no duration; GStreamer estimates it after about
    // a second of playback.
    bool durationAtStart;
};

constexpr Format formats[] = {
    {"mp3", "-c:a libmp3lame -b:a 128k", true},
    {"m4a", "-c:a aac -b:a 128k", true},
    {"aac", "-c:a aac -b:a 128k -f adts", false},
    {"wav", "-c:a pcm_s16le", true},
    {"ogg", "-c:a libvorbis", true},
    {"oga", "-c:a libvorbis -f ogg", true},
    {"flac", "-c:a flac", true},
    {"opus", "-c:a libopus -b:a 96k", true},
    {"m4b", "-c:a aac -b:a 128k -f ipod", true},
};

void PrintTo(const Format& format, std::ostream* out) {
    *out << format.extension;
}

constexpr double fileSeconds = 8.0;

class GstAudioPlayerTest : public testing::TestWithParam<Format> {
  protected:
    static void SetUpTestSuite() {
        folder = new test::TempDir;
        for (const auto& format : formats) {
            const std::string command =
                "ffmpeg -nostdin -loglevel error -f lavfi -i sine=frequency=440:sample_rate=44100:"
                "duration=" +
                std::to_string(fileSeconds) + " -ac 2 " + format.codec + " -y '" + folder->path() +
                "/tone." + format.extension + "'";
            ASSERT_EQ(std::system(command.c_str()), 0) << command;
        }
    }
    static void TearDownTestSuite() { delete folder; }

    void SetUp() override {
        auto audio = std::make_unique<gst::GstAudioPlayer>("fakesink sync=true");
        player = audio.get();
        engine =
            PlayerEngine::create({.player = std::move(audio), .timers = timers, .clock = clock});
        path = folder->path() + "/tone." + GetParam().extension;
        engine->setQueue({JsonObject{{"path", path}}, JsonObject{{"path", path}}});
    }

    std::int64_t pos() const { return engine->state().at("pos").as_int64(); }
    std::int64_t dur() const { return engine->state().at("dur").as_int64(); }
    bool playing() const { return engine->state().at("playing").as_bool(); }

    // How fast the position moves against the wall clock over `seconds`, from
    // the moment it moves after a seek or a rate change.
    double measuredRate(double seconds) const {
        const auto settled = pos();
        if (!runUntil([&] { return pos() > settled; }))
            return 0;
        const auto start = Clock::now();
        const auto from = pos();
        runFor(seconds);
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        return static_cast<double>(pos() - from) / 1000.0 / wall;
    }

    // A new rate reaches the sink behind the sound already on its way there,
    // so it is read again, a few times at most, until it is near `speed`.
    double settledRate(double speed, double seconds) const {
        double rate = 0;
        for (int attempt = 0; attempt < 3; ++attempt) {
            rate = measuredRate(seconds);
            if (rate > speed * 0.6 && rate < speed * 1.4)
                break;
        }
        return rate;
    }

    static inline test::TempDir* folder = nullptr;
    glib::GLibTimers timers;
    glib::SystemClock clock;
    gst::GstAudioPlayer* player = nullptr;
    std::shared_ptr<PlayerEngine> engine;
    std::string path;
};

TEST_P(GstAudioPlayerTest, PlaysSeeksChangesSpeedAndMovesOnAtTheEnd) {
    engine->playIndex(0);
    EXPECT_TRUE(playing());
    EXPECT_EQ(engine->state().at("index"), 0);
    // The item opens without holding up the main loop; its duration is known
    // once it has (a raw ADTS stream learns it only while it plays).
    if (GetParam().durationAtStart) {
        ASSERT_TRUE(runUntil([&] { return dur() > 0; }));
        EXPECT_NEAR(dur(), fileSeconds * 1000, 50);
    }
    ASSERT_TRUE(runUntil([&] { return pos() > 200; })) << "position stuck at " << pos();
    ASSERT_TRUE(runUntil([&] { return dur() > 0; })) << "no duration";
    EXPECT_NEAR(dur(), fileSeconds * 1000, 50);

    // Exact seeks, paused and playing.
    engine->pause();
    EXPECT_FALSE(playing());
    for (std::int64_t target : {1234, 321}) {
        SCOPED_TRACE(target);
        engine->seek(target);
        runFor(0.1);
        EXPECT_NEAR(pos(), target, 20);
        EXPECT_FALSE(playing());
    }
    engine->play();
    engine->seek(500);
    runFor(0.05);
    EXPECT_GE(pos(), 500);
    EXPECT_LT(pos(), 700);

    // Other speeds while playing: the position follows the rate.
    struct Speed {
        float speed;
        double seconds;
    } speeds[] = {{4.0f, 0.5}, {0.25f, 1.0}, {1.0f, 0.5}};
    for (const auto& row : speeds) {
        SCOPED_TRACE(row.speed);
        engine->seek(200);
        engine->setSpeed(row.speed);
        EXPECT_EQ(player->rate(), row.speed);
        EXPECT_TRUE(playing());
        // Loose bounds: the machine may be busy, and the speeds differ fourfold.
        const double rate = settledRate(row.speed, row.seconds);
        EXPECT_GT(rate, row.speed * 0.6);
        EXPECT_LT(rate, row.speed * 1.4);
    }

    // The end of the first item starts the second; the end of the queue pauses.
    engine->seek(static_cast<std::int64_t>(fileSeconds * 1000) - 150);
    ASSERT_TRUE(runUntil([&] { return engine->index() == 1; }));
    EXPECT_TRUE(engine->isPlaying());
    ASSERT_TRUE(runUntil([&] { return playing() && pos() > 50; }));
    engine->seek(static_cast<std::int64_t>(fileSeconds * 1000) - 150);
    ASSERT_TRUE(runUntil([&] { return !engine->isPlaying(); }));
    EXPECT_FALSE(playing());
    EXPECT_EQ(engine->index(), 1);
    EXPECT_GT(pos(), fileSeconds * 1000 - 200);
    EXPECT_TRUE(engine->hasItem());
}

INSTANTIATE_TEST_SUITE_P(EveryExtension, GstAudioPlayerTest, testing::ValuesIn(formats),
                         [](const auto& info) { return std::string(info.param.extension); });

TEST(GstAudioPlayer, UnplayableFileIsAnItemThatDoesNotPlay) {
    test::TempDir folder;
    const std::string noise = folder.write("noise.mp3", std::string(4096, 'x'));
    gst::GstAudioPlayer player("fakesink sync=true");
    std::optional<platform::PlayFailure> failure;
    platform::AudioPlayer::Events events;
    events.failed = [&](platform::PlayFailure why) { failure = why; };
    player.setEvents(std::move(events));
    auto opened = openItemFile(noise);
    ASSERT_TRUE(opened.file);
    player.replaceCurrentItem(std::move(opened.file));
    player.play();
    player.setRate(1);
    ASSERT_TRUE(runUntil([&] { return failure.has_value(); }));
    EXPECT_EQ(failure, platform::PlayFailure::Corrupt);
    EXPECT_TRUE(player.hasCurrentItem());
    EXPECT_EQ(player.rate(), 0);
    EXPECT_TRUE(std::isnan(player.duration()));
    player.seek(1); // harmless on a failed item
    player.replaceCurrentItem(std::nullopt);
    EXPECT_FALSE(player.hasCurrentItem());
    EXPECT_TRUE(std::isnan(player.currentTime()));
}

} // namespace
} // namespace kova
