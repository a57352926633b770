/*
 * Checks the engine's sleep timer against a fake clock and fake timers. setSleep turns minutes
 * into a deadline and a pending timer, and when that timer fires at the deadline the engine pauses
 * and forgets both. rig.elapse moves time forward and lets due timers fire, whereas changing
 * rig.clock.seconds directly moves the clock alone, which is how a deadline can pass with its
 * timer still pending.
 */
#include "player/PlayerEngine.h"
#include "tests/support/EngineRig.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace kova {
namespace {

using test::EngineRig;

constexpr const char* twoItems = R"([{"path": "/m/a.mp3"}, {"path": "/m/b.mp3"}])";

// While a deadline is set exactly one engine timer is pending, otherwise none.
void expectInvariant(const EngineRig& rig) {
    EXPECT_EQ(rig.timers.pending().size(), rig.engine->sleepDeadline() ? 1u : 0u);
}

TEST(SleepTimer, ExpiryPausesAndClearsTheDeadline) {
    EngineRig rig;
    rig.load(twoItems);
    rig.engine->playIndex(0);
    const double start = rig.clock.seconds;
    rig.engine->setSleep(1);
    EXPECT_EQ(rig.engine->sleepDeadline(), start + 60);
    ASSERT_EQ(rig.timers.pending().size(), 1u);
    EXPECT_EQ(rig.timers.pending()[0]->interval, 60);

    // 59.5 and 0.5 add up to exactly 60, so the first step stops just short of the deadline and
    // the second lands on it.
    rig.elapse(59.5);
    EXPECT_TRUE(rig.engine->isPlaying());
    rig.player->calls.clear();
    rig.elapse(0.5);
    EXPECT_EQ(rig.player->calls, std::vector<std::string>{"pause"});
    EXPECT_FALSE(rig.engine->isPlaying());
    EXPECT_FALSE(rig.engine->sleepDeadline());
    EXPECT_EQ(rig.engine->index(), 0);
    // Expiry pauses and does not stop: index and loaded item stay, so playback can be resumed.
    EXPECT_EQ(rig.player->item, "/m/a.mp3");
    expectInvariant(rig);
}

TEST(SleepTimer, ZeroOrNegativeMinutesCancelWithoutTouchingPlayback) {
    // The smallest 64-bit value is included because multiplying it by 60 as an integer would
    // overflow.
    for (std::int64_t minutes :
         {std::int64_t{0}, std::int64_t{-5}, std::numeric_limits<std::int64_t>::min()}) {
        SCOPED_TRACE(minutes);
        EngineRig rig;
        rig.load(twoItems);
        rig.engine->playIndex(0);
        rig.engine->setSleep(10);
        rig.player->calls.clear();
        rig.engine->setSleep(minutes);
        EXPECT_FALSE(rig.engine->sleepDeadline());
        expectInvariant(rig);
        // An hour is well past the cancelled deadline at 600 seconds, so a leftover timer would
        // have fired by now.
        rig.elapse(3600);
        EXPECT_TRUE(rig.player->calls.empty());
        EXPECT_TRUE(rig.engine->isPlaying());
    }
}

// Each step runs, then the clock moves on; the deadline and the interval of the
// one pending timer are checked after every step.
TEST(SleepTimer, DeadlineSurvivesItemStartsAndPassedDeadlinesWaitOneSecond) {
    // Setting sleep again at 300 s moves the deadline to 300 + 600 = 900. Starting an item at 540
    // s arms the timer anew with the 360 s left, while a pause leaves it alone. Once the clock
    // reads 940, the time left is -40, and at 899.5 it is 0.5; both are raised to the minimum
    // interval of 1.
    struct Step {
        const char* what;
        std::function<void(EngineRig&)> run;
        // Must be set in every row, since the loop dereferences it.
        std::optional<double> deadline; // seconds after the start
        double interval;                // of the pending timer
    } steps[] = {
        {"sleep 10", [](EngineRig& r) { r.engine->setSleep(10); }, 600, 600},
        {"5 min later", [](EngineRig& r) { r.elapse(300); }, 600, 600},
        {"sleep 10 again", [](EngineRig& r) { r.engine->setSleep(10); }, 900, 600},
        {"4 min later", [](EngineRig& r) { r.elapse(240); }, 900, 600},
        {"next item", [](EngineRig& r) { r.engine->next(); }, 900, 360},
        {"pause", [](EngineRig& r) { r.engine->pause(); }, 900, 360},
        {"page starts item 0", [](EngineRig& r) { r.engine->playIndex(0); }, 900, 360},
        {"clock passes the deadline", [](EngineRig& r) { r.clock.seconds += 400; }, 900, 360},
        {"item starts late", [](EngineRig& r) { r.engine->playIndex(1); }, 900, 1},
        {"deadline 0.5 s ahead",
         [](EngineRig& r) {
             r.clock.seconds -= 40.5;
             r.engine->playIndex(0);
         },
         900, 1},
    };
    EngineRig rig;
    rig.load(twoItems);
    rig.engine->playIndex(0);
    const double start = rig.clock.seconds;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.run(rig);
        ASSERT_EQ(rig.engine->sleepDeadline(), start + *step.deadline);
        expectInvariant(rig);
        EXPECT_EQ(rig.timers.pending().at(0)->interval, step.interval);
    }
    // The clock now reaches the deadline, but the timer was armed for a full second, so playback
    // goes on until the next half second has passed.
    rig.elapse(0.5);
    EXPECT_TRUE(rig.engine->isPlaying());
    rig.elapse(0.5);
    EXPECT_FALSE(rig.engine->isPlaying());
    EXPECT_FALSE(rig.engine->sleepDeadline());
    expectInvariant(rig);
}

// Stopping, pausing or running off the queue must leave the timer armed. At 119 of 120 seconds the
// deadline still stands, and one second later a pause is sent even though playback had already
// ended.
TEST(SleepTimer, FiresAtTheDeadlineAfterStopOrEndOfQueue) {
    const std::function<void(PlayerEngine&)> interruptions[] = {
        [](PlayerEngine& e) { e.stop(); },
        [](PlayerEngine& e) { e.next(); }, // on the last item
        [](PlayerEngine& e) { e.pause(); },
    };
    for (std::size_t i = 0; i < std::size(interruptions); ++i) {
        SCOPED_TRACE(i);
        EngineRig rig;
        rig.load(twoItems);
        rig.engine->playIndex(1);
        rig.engine->setSleep(2);
        interruptions[i](*rig.engine);
        expectInvariant(rig);
        rig.elapse(119);
        EXPECT_TRUE(rig.engine->sleepDeadline());
        rig.player->calls.clear();
        rig.elapse(1);
        EXPECT_EQ(rig.player->calls, std::vector<std::string>{"pause"});
        EXPECT_FALSE(rig.engine->sleepDeadline());
        expectInvariant(rig);
    }
}

TEST(SleepTimer, HugeMinutesGiveAFarDeadline) {
    EngineRig rig;
    // The largest 64-bit count times 60 is about 5.5e20 seconds, too big for an integer but fine
    // as a double. No queue is loaded, so a deadline does not need an item.
    rig.engine->setSleep(std::numeric_limits<std::int64_t>::max());
    ASSERT_TRUE(rig.engine->sleepDeadline());
    EXPECT_GT(*rig.engine->sleepDeadline(), rig.clock.seconds + 1e20);
    expectInvariant(rig);
}

TEST(SleepTimer, DoesNothingOnceTheEngineIsGone) {
    EngineRig rig;
    rig.load(twoItems);
    rig.engine->playIndex(0);
    rig.engine->setSleep(1);
    // Taken before the engine goes, because destroying it empties the pending list.
    auto fire = rig.timers.pending().at(0)->fire;
    rig.engine.reset();
    EXPECT_TRUE(rig.timers.pending().empty()); // cancelled with the engine
    fire();                                    // a late tick finds no engine
}

} // namespace
} // namespace kova
