/*
 * Checks how the engine moves through its queue, turns requests into player commands and reports
 * its state. Each test builds its own EngineRig, whose fake player records commands in `calls` and
 * lets a test end an item by hand. Loading a queue starts nothing; playIndex or next then chooses
 * an item, and the index stays at -1 until that happens. Where earlier steps have left commands
 * behind, `calls` is cleared first, so that a comparison covers only the step being tested.
 */
#include "player/PlayerEngine.h"
#include "tests/support/EngineRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace kova {
namespace {

using test::EngineRig;
using Calls = std::vector<std::string>;

// NaN and the infinities have no integer value, so they test the conversions that must not cast
// them directly.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t int64Min = std::numeric_limits<std::int64_t>::min();

constexpr const char* threeItems =
    R"([{"path": "/m/a.mp3"}, {"path": "/m/b.ogg"}, {"path": "/m/c.flac"}])";

TEST(PlayerEngine, NewEngineReportsNothingPlaying) {
    EngineRig rig;
    EXPECT_EQ(rig.engine->state(),
              boost::json::parse(R"({"pos": 0, "dur": 0, "playing": false, "index": -1})"));
    EXPECT_FALSE(rig.engine->isPlaying());
    EXPECT_EQ(rig.engine->speed(), 1.0f);
    // Building the engine sends no command to the player, but the handler for the end of an item
    // is already in place.
    EXPECT_TRUE(rig.player->calls.empty());
    EXPECT_TRUE(rig.player->events.ended);
}

TEST(PlayerEngine, PlayIndexStartsTheItemAtTheCurrentSpeed) {
    EngineRig rig;
    rig.load(threeItems);
    rig.engine->setSpeed(1.5f);
    rig.engine->playIndex(1);
    // The order matters: the item is loaded, then played, then given the stored speed. Comparing
    // the whole list also shows that setSpeed sent nothing before playback began.
    EXPECT_EQ(rig.player->calls, (Calls{"item /m/b.ogg", "play", "rate 1.500000"}));
    EXPECT_EQ(rig.engine->index(), 1);
    EXPECT_TRUE(rig.engine->isPlaying());
    EXPECT_EQ(rig.engine->state().at("playing"), true);
    EXPECT_EQ(rig.engine->state().at("index"), 1);
}

TEST(PlayerEngine, IndexOutsideTheQueueChangesNothing) {
    // Valid indexes are 0 to 2. The values -1 and 3 lie just outside, and the two extremes would
    // expose narrowing or overflow in the range check.
    for (std::int64_t i : {std::int64_t{-1}, std::int64_t{3}, int64Min, int64Max}) {
        SCOPED_TRACE(i);
        EngineRig rig;
        rig.load(threeItems);
        rig.engine->playIndex(0);
        rig.player->calls.clear();
        rig.engine->playIndex(i);
        EXPECT_EQ(rig.engine->index(), 0);
        EXPECT_TRUE(rig.player->calls.empty());
    }
}

// Such an item is selected but never reaches the player: the item before it stays loaded and
// paused, and observers, desktop controls and the sleep timer are left as they were.
TEST(PlayerEngine, ItemWithoutUsablePathOnlyMovesTheIndex) {
    // The rows cover an object without the key, a path of the wrong type, an empty or null path,
    // and entries that are not objects at all.
    const char* items[] = {
        R"({"title": "no path"})", R"({"path": 5})",     R"({"path": ""})",
        R"({"path": null})",       R"("not an object")", R"([1, 2])",
    };
    for (const char* item : items) {
        SCOPED_TRACE(item);
        EngineRig rig;
        // The odd item goes after a playable one, so that there is a loaded item and a published
        // entry that must survive.
        rig.load(std::string(R"([{"path": "/m/a.mp3"}, )") + item + "]");
        rig.engine->setSleep(5);
        rig.engine->playIndex(0);
        rig.engine->pause();
        rig.player->calls.clear();
        // Taken after the first playIndex and pause, so that the comparison at the end sees only
        // what choosing item 1 does to the timer.
        const auto timer = rig.timers.pending().at(0);
        int observed = 0;
        rig.engine->observePlaying([&](bool) { ++observed; });

        rig.engine->playIndex(1);
        EXPECT_EQ(rig.engine->index(), 1);
        EXPECT_TRUE(rig.player->calls.empty());
        EXPECT_EQ(rig.player->item, "/m/a.mp3");
        EXPECT_FALSE(rig.engine->isPlaying());
        EXPECT_EQ(observed, 0);
        EXPECT_EQ(rig.controls.published.size(), 1u);
        EXPECT_EQ(rig.timers.pending(), std::vector{timer}); // not re-armed
    }
}

TEST(PlayerEngine, NextAdvancesAndPausesAtTheEnd) {
    EngineRig rig;
    rig.load(threeItems);
    // Adding one to the starting index of -1 gives 0, so next on a fresh queue starts the first
    // item.
    rig.engine->next(); // from index -1
    EXPECT_EQ(rig.engine->index(), 0);
    EXPECT_EQ(rig.player->item, "/m/a.mp3");

    rig.engine->playIndex(2);
    // The second round calls next when already paused at the end: pause is sent again, and the
    // index does not run past 2.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        rig.player->calls.clear();
        rig.engine->next();
        EXPECT_EQ(rig.player->calls, (Calls{"pause"}));
        EXPECT_FALSE(rig.engine->isPlaying());
        EXPECT_EQ(rig.engine->index(), 2);
        EXPECT_EQ(rig.player->item, "/m/c.flac"); // the finished item stays
    }
    // Only the starts of items 0 and 2 were published; next at the end of the queue adds nothing.
    EXPECT_EQ(rig.controls.published.size(), 2u);
}

TEST(PlayerEngine, EndOfItemPlaysTheNextOneWhileTheEngineLives) {
    EngineRig rig;
    rig.load(threeItems);
    rig.engine->playIndex(0);
    rig.player->finishItem();
    EXPECT_EQ(rig.engine->index(), 1);
    EXPECT_EQ(rig.player->item, "/m/b.ogg");

    // The handler is copied because the player that holds it goes away with the engine. The copy
    // can still be called afterwards, as a late callback would be, and must then touch nothing.
    auto endOfItem = rig.player->events.ended;
    rig.engine.reset();
    endOfItem(); // the engine and its player are gone: nothing happens
}

TEST(PlayerEngine, ReplacingTheQueueKeepsPlaying) {
    EngineRig rig;
    rig.load(threeItems);
    rig.engine->playIndex(1);
    rig.player->calls.clear();

    rig.load(R"([{"path": "/n/x.mp3"}])");
    rig.engine->playIndex(4); // beyond the new queue
    // The index still names item 1 of the old queue, although the new queue holds only index 0.
    // Replacing the queue does not disturb what is playing.
    EXPECT_EQ(rig.engine->index(), 1);
    EXPECT_TRUE(rig.player->calls.empty());

    rig.load("[]");
    rig.engine->playIndex(0);
    EXPECT_TRUE(rig.player->calls.empty());
    // With an empty queue nothing can follow, so the end of the old item pauses the engine and
    // keeps the index.
    rig.player->finishItem();
    EXPECT_EQ(rig.player->calls, (Calls{"pause"}));
    EXPECT_FALSE(rig.engine->isPlaying());
    EXPECT_EQ(rig.engine->index(), 1);
}

TEST(PlayerEngine, StateConvertsSecondsToWholeMilliseconds) {
    // Milliseconds are cut toward zero: 0.5678 s is 567.8 and gives 567, and -0.0009 s gives 0.
    // Values that are not finite give 0. Beyond 64 bits the result is held at the nearest double
    // inside the range, which is 1024 below 2^63, hence int64Max - 1023 and int64Min + 1024.
    // Without an item the duration is 0 even if the player reports one, while the position is
    // still read.
    struct Row {
        double time;
        double duration;
        bool hasItem;
        double rate;
        std::int64_t pos;
        std::int64_t dur;
        bool playing;
    } rows[] = {
        {0.5678, 3.0009, true, 1, 567, 3000, true},
        {nan, nan, true, 0, 0, 0, false},
        {inf, inf, true, 0.25, 0, 0, true},
        {-inf, -inf, true, 0, 0, 0, false},
        {-0.0009, 1, true, 0, 0, 1000, false},
        {1e300, 1e300, true, 4, int64Max - 1023, int64Max - 1023, true},
        {-1e300, 2, true, 0, int64Min + 1024, 2000, false},
        {1.5, 2, false, 0, 1500, 0, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.time << " " << row.duration);
        EngineRig rig;
        // The fields are set on the fake directly, so no item was chosen through the engine and
        // the index stays at -1. Whether it is playing follows from a rate other than zero.
        rig.player->time = row.time;
        rig.player->itemDuration = row.duration;
        if (row.hasItem)
            rig.player->item = "/m/a.mp3";
        rig.player->playerRate = row.rate;
        const auto state = rig.engine->state();
        EXPECT_EQ(state.as_object().size(), 4u);
        EXPECT_EQ(state.at("pos").as_int64(), row.pos);
        EXPECT_EQ(state.at("dur").as_int64(), row.dur);
        EXPECT_EQ(state.at("playing").as_bool(), row.playing);
        EXPECT_EQ(state.at("index").as_int64(), -1);
    }
}

TEST(PlayerEngine, SpeedIsClampedAndAppliedOnlyWhilePlaying) {
    // Speeds are held between 0.25 and 4, so zero or reverse playback cannot be stored. NaN has no
    // nearest bound and falls back to normal speed, 1.
    struct Row {
        float x;
        float stored;
    } rows[] = {
        {10, 4},
        {0.1f, 0.25f},
        {1.5f, 1.5f},
        {-1, 0.25f},
        {std::numeric_limits<float>::infinity(), 4},
        {-std::numeric_limits<float>::infinity(), 0.25f},
        {std::numeric_limits<float>::quiet_NaN(), 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.x);
        EngineRig rig;
        rig.load(threeItems);
        rig.engine->setSpeed(row.x);
        EXPECT_EQ(rig.engine->speed(), row.stored);
        EXPECT_TRUE(rig.player->calls.empty()); // paused: the rate is left alone

        // The speed stored while paused takes effect here, although no item was chosen. Once
        // playing, a new speed goes to the player at once.
        rig.engine->play();
        EXPECT_EQ(rig.player->playerRate, row.stored);
        rig.engine->setSpeed(2);
        EXPECT_EQ(rig.player->calls.back(), "rate 2.000000");
        EXPECT_EQ(rig.player->playerRate, 2);
    }
}

TEST(PlayerEngine, SeekGoesToMillisecondsAsSeconds) {
    // Seeking does not clamp: -250 ms reaches the player as -0.25 s. The largest value is
    // converted to double before the division, since integer division would drop the fraction.
    struct Row {
        std::int64_t ms;
        double seconds;
    } rows[] = {
        {1500, 1.5},
        {0, 0},
        {-250, -0.25},
        {int64Max, static_cast<double>(int64Max) / 1000},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.ms);
        EngineRig rig;
        rig.engine->seek(row.ms);
        EXPECT_EQ(rig.player->time, row.seconds);
        EXPECT_EQ(rig.player->calls.size(), 1u); // neither rate nor playing changes
        EXPECT_FALSE(rig.engine->isPlaying());
    }
}

TEST(PlayerEngine, StopRemovesTheItemAndPlayThenPlaysNothing) {
    EngineRig rig;
    rig.load(threeItems);
    rig.engine->setSpeed(2);
    rig.engine->playIndex(0);
    rig.player->calls.clear();

    rig.engine->stop();
    EXPECT_EQ(rig.player->calls, (Calls{"pause", "item none"}));
    EXPECT_FALSE(rig.engine->isPlaying());
    // Stop removes the item but not the place in the queue, so a later next would go on from index
    // 0.
    EXPECT_EQ(rig.engine->index(), 0);
    EXPECT_EQ(rig.engine->state().at("dur"), 0);

    // Play does not load the item again: the engine counts as playing at speed 2 with nothing to
    // play.
    rig.engine->play();
    EXPECT_TRUE(rig.engine->isPlaying());
    EXPECT_FALSE(rig.player->item);
    EXPECT_EQ(rig.player->calls.back(), "rate 2.000000");
}

TEST(PlayerEngine, ObserversHearEveryAssignmentBeforeItHappens) {
    EngineRig rig;
    rig.load(threeItems);
    std::vector<std::pair<bool, bool>> heard; // {value about to be set, value before}
    // The observer asks the engine for its state while being told the new one, so the second value
    // shows whether the assignment has happened yet.
    rig.engine->observePlaying(
        [&](bool playing) { heard.emplace_back(playing, rig.engine->isPlaying()); });

    rig.engine->playIndex(0);
    rig.engine->play();
    rig.engine->pause();
    rig.engine->stop();
    rig.engine->next(); // from index 0: starts item 1
    // Repeated values are not filtered: play while playing gives {true, true}, and stop after
    // pause gives {false, false}. Five requests give five reports.
    EXPECT_EQ(heard,
              (std::vector<std::pair<bool, bool>>{
                  {true, false}, {true, true}, {false, true}, {false, false}, {true, false}}));
}

} // namespace
} // namespace kova
