// The engine on the real GStreamer pipeline with the files of a real library:
// every change of rate, channels and sample rate, files that cannot play, and
// the end of the queue.

#include "tests/integration/PlaybackRig.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <random>
#include <sys/stat.h>

namespace kova::test {
namespace {

using platform::PlayFailure;

struct Format {
    const char* name;
    int sampleRate;
    int channels;
};

// Audiobooks and podcasts, the users of speed, are often 22.05 kHz mono.
constexpr Format formats[] = {
    {"48k-mono", 48000, 1},   {"48k-stereo", 48000, 2}, {"44k-mono", 44100, 1},
    {"44k-stereo", 44100, 2}, {"22k-mono", 22050, 1},   {"22k-stereo", 22050, 2},
};

class Library {
  public:
    static Library& get() {
        static Library library;
        return library;
    }
    std::string tone(const Format& format) const {
        return folder.path() + "/" + format.name + ".mp3";
    }
    std::string good(int i) const { return folder.path() + "/good" + std::to_string(i) + ".ogg"; }

    TempDir folder;
    std::string video;
    std::string silentVideo;
    std::string pipe;
    std::string empty;
    std::string noise;
    std::string missing;

  private:
    Library() {
        for (const auto& format : formats) {
            makeTone(folder.path(), std::string(format.name) + ".mp3", 8, format.sampleRate,
                     format.channels, "-c:a libmp3lame -b:a 64k");
        }
        for (int i = 0; i < 2; ++i)
            makeTone(folder.path(), "good" + std::to_string(i) + ".ogg", 4, 44100, 2,
                     "-c:a libvorbis");
        const std::string picture = "-f lavfi -i testsrc=size=160x120:rate=15:duration=4";
        video = makeMedia(folder.path() + "/clip.mp4",
                          picture + " -f lavfi -i sine=frequency=330:duration=4",
                          "-c:v mpeg4 -c:a aac -shortest");
        silentVideo = makeMedia(folder.path() + "/silent.mp4", picture, "-c:v mpeg4");
        pipe = folder.path() + "/pipe.mp3";
        ::mkfifo(pipe.c_str(), 0600);
        empty = folder.write("empty.mp3");
        std::string bytes(16384, '\0');
        std::mt19937 random(7);
        for (auto& byte : bytes)
            byte = static_cast<char>(random());
        noise = folder.write("noise.mp3", bytes);
        missing = folder.path() + "/missing.mp3";
    }
};

// Every switch of rate, channels and sample rate, both ways, at the speeds of
// audiobooks: the sound goes on and the position moves within the item.
TEST(EngineRobustness, SwitchesOfFormatAtEverySpeedAreSafe) {
    const auto& library = Library::get();
    PlaybackRig rig;
    for (float speed : {0.5f, 1.5f, 2.0f}) {
        rig.engine->setSpeed(speed);
        for (const auto& from : formats) {
            for (const auto& to : formats) {
                if (&from == &to)
                    continue;
                SCOPED_TRACE(testing::Message() << speed << "x " << from.name << " -> " << to.name);
                for (const auto* format : {&from, &to}) {
                    rig.load({library.tone(*format)});
                    rig.engine->playIndex(0);
                    ASSERT_TRUE(runUntil([&] { return rig.pos() > 120; }))
                        << "stuck at " << rig.pos();
                    EXPECT_TRUE(rig.playing());
                    EXPECT_LE(rig.pos(), rig.dur());
                }
            }
        }
    }
    EXPECT_TRUE(rig.failures.empty());
}

// Random switches among the formats at random speeds with random seeks; the
// position always lies within the item.
TEST(EngineRobustness, SoakOfRandomSwitchesSeeksAndSpeeds) {
    const auto& library = Library::get();
    PlaybackRig rig;
    std::mt19937 random(11);
    const float speeds[] = {0.25f, 0.5f, 0.75f, 1.0f, 1.25f, 1.5f, 2.0f, 3.0f, 4.0f};
    std::vector<std::string> paths;
    for (const auto& format : formats)
        paths.push_back(library.tone(format));
    rig.load(paths);
    for (int step = 0; step < 200; ++step) {
        SCOPED_TRACE(step);
        switch (random() % 4) {
        case 0:
            rig.engine->playIndex(static_cast<std::int64_t>(random() % paths.size()));
            break;
        case 1:
            rig.engine->setSpeed(speeds[random() % std::size(speeds)]);
            break;
        case 2:
            rig.engine->seek(static_cast<std::int64_t>(random() % 9000));
            break;
        default:
            rig.engine->next();
            break;
        }
        runFor(0.03 + static_cast<double>(random() % 60) / 1000.0);
        const auto pos = rig.pos();
        const auto dur = rig.dur();
        EXPECT_GE(pos, 0);
        if (dur > 0) {
            EXPECT_LE(pos, dur);
        }
    }
    EXPECT_TRUE(rig.failures.empty());
}

struct BadItem {
    const char* name;
    std::string Library::*path;
    std::optional<PlayFailure> reason; // none: it plays
};

const BadItem badItems[] = {
    {"video with sound", &Library::video, std::nullopt},
    {"video without sound", &Library::silentVideo, PlayFailure::NoSound},
    {"named pipe", &Library::pipe, PlayFailure::NotAFile},
    {"empty file", &Library::empty, PlayFailure::Corrupt},
    {"random bytes", &Library::noise, PlayFailure::Corrupt},
    {"missing file", &Library::missing, PlayFailure::Missing},
};

// An item in the middle of a queue, started by the page or reached at the end
// of the item before it: it plays, or its failure is reported once, playback
// says so, the main loop never stops, and the next command plays the next item.
TEST(EngineRobustness, ItemsThatCannotPlayAreReportedOnce) {
    auto& library = Library::get();
    for (const auto& row : badItems) {
        for (const bool reachedByItself : {false, true}) {
            SCOPED_TRACE(testing::Message() << row.name << (reachedByItself ? ", reached" : ""));
            PlaybackRig rig;
            LoopWatch loop;
            const std::string bad = library.*(row.path);
            rig.load({library.good(0), bad, library.good(1)});
            if (reachedByItself) {
                rig.engine->playIndex(0);
                ASSERT_TRUE(runUntil([&] { return rig.dur() > 0; }));
                rig.engine->seek(rig.dur() - 300);
                ASSERT_TRUE(runUntil([&] { return rig.engine->index() == 1; }));
            } else {
                rig.engine->playIndex(1);
            }
            if (!row.reason) {
                ASSERT_TRUE(runUntil([&] { return rig.pos() > 300; }));
                EXPECT_TRUE(rig.playing());
                EXPECT_TRUE(rig.failures.empty());
                continue;
            }
            ASSERT_TRUE(runUntil([&] { return !rig.failures.empty(); }));
            runFor(0.5);
            ASSERT_EQ(rig.failures.size(), 1u);
            EXPECT_EQ(rig.failures[0].index, 1);
            EXPECT_EQ(rig.failures[0].path, bad);
            EXPECT_EQ(rig.failures[0].reason, *row.reason);
            EXPECT_EQ(rig.engine->index(), 1);
            EXPECT_FALSE(rig.engine->isPlaying());
            EXPECT_FALSE(rig.playing());
            ASSERT_FALSE(rig.controls.states.empty());
            EXPECT_EQ(rig.controls.states.back().status, platform::PlaybackStatus::Stopped);
            EXPECT_LT(loop.longestGap(), 1.0);

            rig.engine->next();
            EXPECT_EQ(rig.engine->index(), 2);
            EXPECT_TRUE(runUntil([&] { return rig.playing() && rig.pos() > 200; }));
            EXPECT_EQ(rig.failures.size(), 1u);
        }
    }
}

// A video of every kind the library lists plays its sound, read through the
// descriptor of the checked file.
TEST(EngineRobustness, EveryVideoKindPlaysItsSound) {
    test::TempDir folder;
    struct Kind {
        const char* extension;
        const char* codecs;
    } kinds[] = {
        {"mp4", "-c:v mpeg4 -c:a aac"},
        {"m4v", "-c:v mpeg4 -c:a aac -f mp4"},
        {"mov", "-c:v mpeg4 -c:a aac"},
        {"mkv", "-c:v mpeg4 -c:a libvorbis"},
        {"webm", "-c:v libvpx -c:a libopus"},
        {"avi", "-c:v mpeg4 -c:a libmp3lame"},
        {"ts", "-c:v mpeg2video -c:a mp2"},
        {"3gp", "-c:v h263 -s 176x144 -c:a aac -ar 8000 -ac 1"},
    };
    PlaybackRig rig;
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.extension);
        const std::string path = makeMedia(
            folder.path() + "/clip." + kind.extension,
            "-f lavfi -i testsrc=size=176x144:rate=15:duration=2 -f lavfi -i sine=duration=2",
            std::string(kind.codecs) + " -shortest");
        ASSERT_FALSE(path.empty());
        rig.load({path});
        rig.engine->playIndex(0);
        EXPECT_TRUE(runUntil([&] { return rig.playing() && rig.pos() > 300; }, 10)) << rig.pos();
        EXPECT_NEAR(static_cast<double>(rig.dur()), 2000, 150);
    }
    EXPECT_TRUE(rig.failures.empty());
}

// After the last item has ended, play starts it again from its start.
TEST(EngineRobustness, PlayAfterTheEndOfTheQueueStartsOver) {
    const auto& library = Library::get();
    PlaybackRig rig;
    rig.load({library.good(0)});
    rig.engine->playIndex(0);
    ASSERT_TRUE(runUntil([&] { return rig.dur() > 0; }));
    rig.engine->seek(rig.dur() - 200);
    ASSERT_TRUE(runUntil([&] { return !rig.engine->isPlaying(); }));
    EXPECT_FALSE(rig.playing());
    EXPECT_GT(rig.pos(), rig.dur() - 250);

    rig.engine->play();
    EXPECT_TRUE(rig.engine->isPlaying());
    ASSERT_TRUE(runUntil([&] { return rig.playing() && rig.pos() > 100 && rig.pos() < 1500; }))
        << rig.pos();

    // A seek far beyond the end ends the item; the position stays within it.
    rig.engine->seek(600000);
    runFor(0.1);
    EXPECT_LE(rig.pos(), rig.dur());
    ASSERT_TRUE(runUntil([&] { return !rig.engine->isPlaying(); }));
    EXPECT_LE(rig.pos(), rig.dur());
}

} // namespace
} // namespace kova::test
