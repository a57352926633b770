// Items that follow each other without a gap, repeat and shuffle, on the real
// GStreamer pipeline: what the sink hears, sample by sample.

#include "tests/integration/PlaybackRig.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace kova::test {
namespace {

using platform::Repeat;

class Tones {
  public:
    static Tones& get() {
        static Tones tones;
        return tones;
    }
    TempDir folder;
    std::string wavA, wavB, oggA, oggB, mp3Mono22, opus48;

  private:
    Tones() {
        const auto& f = folder.path();
        wavA = makeTone(f, "a.wav", 1.5, 48000, 2, "-c:a pcm_s16le");
        wavB = makeTone(f, "b.wav", 1.5, 48000, 2, "-c:a pcm_s16le");
        oggA = makeTone(f, "a.ogg", 1.5, 44100, 2, "-c:a libvorbis");
        oggB = makeTone(f, "b.ogg", 1.5, 44100, 2, "-c:a libvorbis");
        mp3Mono22 = makeTone(f, "c.mp3", 1.5, 22050, 1, "-c:a libmp3lame");
        opus48 = makeTone(f, "d.opus", 1.5, 48000, 2, "-c:a libopus");
    }
};

// The gap, in milliseconds, where the sink moved from the first item to the
// second while the engine advanced by itself.
double gapBetween(const std::string& first, const std::string& second, float speed) {
    PlaybackRig rig;
    SoundWatch sound(rig.player->audioSink());
    rig.load({first, second});
    rig.engine->setSpeed(speed);
    rig.engine->playIndex(0);
    if (!runUntil([&] { return rig.engine->index() == 1 && rig.pos() > 300; }, 10))
        return NAN;
    const auto gaps = sound.streamChangeGaps();
    EXPECT_EQ(gaps.size(), 1u);
    EXPECT_TRUE(rig.failures.empty());
    // The advance is published like any start of an item.
    EXPECT_EQ(rig.controls.published.back().title, second);
    return gaps.empty() ? NAN : static_cast<double>(gaps[0]) / 1e6;
}

TEST(Gapless, ItemsOfOneFormatFollowWithoutAGap) {
    const auto& tones = Tones::get();
    struct Row {
        std::string first, second;
        float speed;
        double limitMs;
    } rows[] = {
        // One sample at 48 kHz is about 0.02 ms.
        {tones.wavA, tones.wavB, 1.0f, 0.021},
        {tones.oggA, tones.oggB, 1.0f, 0.021},
        {tones.wavA, tones.wavB, 1.5f, 0.021},
        {tones.oggA, tones.oggB, 1.5f, 0.021},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.first << " " << row.speed << "x");
        const double gap = gapBetween(row.first, row.second, row.speed);
        EXPECT_LT(std::fabs(gap), row.limitMs) << gap << " ms";
    }
}

// The last frame of one item and the first frame of the next are
// neighbours in what the sink plays: not one sample lost or added.
TEST(Gapless, NotOneSampleBetweenItemsOfOneFormat) {
    const auto& tones = Tones::get();
    const std::string first = writeClicks(tones.folder.path() + "/ends.wav", 48000, {47999});
    const std::string second = writeClicks(tones.folder.path() + "/starts.wav", 48000, {0});
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    PlaybackRig rig;
    SoundWatch sound(rig.player->audioSink());
    rig.load({first, second});
    rig.engine->playIndex(0);
    ASSERT_TRUE(runUntil([&] { return rig.engine->index() == 1 && rig.pos() > 300; }, 10));
    const auto clicks = sound.clicks();
    ASSERT_EQ(clicks.size(), 2u);
    EXPECT_EQ(clicks[1] - clicks[0], 1u);
    EXPECT_EQ(clicks[0], 47999u); // nothing before the first item's end was lost either
}

TEST(Gapless, ItemsOfOtherFormatsFollowWithinFiveMilliseconds) {
    const auto& tones = Tones::get();
    struct Row {
        std::string first, second;
        float speed;
    } rows[] = {
        {tones.wavA, tones.oggB, 1.0f},        {tones.oggA, tones.mp3Mono22, 1.0f},
        {tones.mp3Mono22, tones.opus48, 1.0f}, {tones.wavA, tones.oggB, 1.5f},
        {tones.oggA, tones.mp3Mono22, 1.5f},   {tones.mp3Mono22, tones.opus48, 1.5f},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message()
                     << row.first << " -> " << row.second << " " << row.speed << "x");
        const double gap = gapBetween(row.first, row.second, row.speed);
        EXPECT_LT(std::fabs(gap), 5.0) << gap << " ms";
    }
}

// Repeat one plays the item again without a gap; repeat all goes from the
// last item to the first.
TEST(Gapless, RepeatOneReplaysAndRepeatAllWraps) {
    const auto& tones = Tones::get();
    {
        PlaybackRig rig;
        SoundWatch sound(rig.player->audioSink());
        rig.load({tones.wavA, tones.wavB});
        rig.engine->setRepeat(Repeat::One);
        rig.engine->playIndex(0);
        ASSERT_TRUE(runUntil([&] { return sound.streams() == 3; }, 10));
        EXPECT_EQ(rig.engine->index(), 0);
        for (const auto gap : sound.streamChangeGaps())
            EXPECT_LT(std::llabs(gap), 21'000) << gap << " ns";
    }
    {
        PlaybackRig rig;
        rig.load({tones.wavA, tones.wavB});
        rig.engine->setRepeat(Repeat::All);
        rig.engine->playIndex(1);
        ASSERT_TRUE(runUntil([&] { return rig.engine->index() == 0 && rig.pos() > 200; }, 10));
        EXPECT_TRUE(rig.engine->isPlaying());
        EXPECT_TRUE(rig.playing());
    }
}

// Shuffle plays every item once per round, and previous walks the round back.
TEST(Gapless, ShuffleVisitsEachItemOncePerRound) {
    const auto& tones = Tones::get();
    PlaybackRig rig;
    rig.load({tones.wavA, tones.wavB, tones.oggA});
    rig.engine->setShuffle(true);
    rig.engine->setSpeed(4.0f);
    rig.engine->playIndex(1);
    std::vector<std::int64_t> played{1};
    ASSERT_TRUE(runUntil(
        [&] {
            if (rig.engine->index() != played.back())
                played.push_back(rig.engine->index());
            return !rig.engine->isPlaying();
        },
        10));
    ASSERT_EQ(played.size(), 3u);
    EXPECT_EQ(std::set(played.begin(), played.end()).size(), 3u);
    rig.engine->previous();
    EXPECT_EQ(rig.engine->index(), played[1]);
    rig.engine->previous();
    EXPECT_EQ(rig.engine->index(), played[0]);
    EXPECT_TRUE(runUntil([&] { return rig.playing() && rig.pos() > 100; }));
}

} // namespace
} // namespace kova::test
