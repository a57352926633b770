/*
 * Calls the media-control handlers that a player engine registers and checks what reaches a
 * recording fake player and the list of published now-playing infos. An EngineRig bundles engine,
 * player and controls, and each test or table row builds a new one, so no state carries over. The
 * usual path is to load a JSON queue, start an item with playIndex, clear the recorded calls and
 * then invoke a handler, whose effect is checked straight away. Without that clearing, the calls
 * made by playIndex would mix with those of the handler.
 */
#include "player/PlayerEngine.h"
#include "tests/support/EngineRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace kova {
namespace {

using test::EngineRig;
using Calls = std::vector<std::string>;

constexpr double inf = std::numeric_limits<double>::infinity();
// Indexes start at 0, so 3 is the last item and next has nowhere to go from there.
constexpr const char* fourItems = R"([{"path": "/m/a.mp3"}, {"path": "/m/b.mp3"},
                                      {"path": "/m/c.mp3"}, {"path": "/m/d.mp3"}])";

TEST(RemoteControl, FiveHandlersAreRegisteredOnceAtConstruction) {
    EngineRig rig;
    EXPECT_EQ(rig.controls.handlerRegistrations, 1);
    const auto& h = rig.controls.handlers;
    EXPECT_TRUE(h.play && h.pause && h.next && h.previous && h.changePosition);

    EngineRig withoutControls(false); // an engine without media controls still plays
    withoutControls.load(fourItems);
    withoutControls.engine->playIndex(0);
    EXPECT_TRUE(withoutControls.engine->isPlaying());
}

TEST(RemoteControl, PlayPauseAndNextDriveTheEngine) {
    EngineRig rig;
    rig.load(fourItems);
    // The speed is set while nothing plays and must still be applied when play runs. 0.5 is exact
    // in a float, so the recorded text is "rate 0.500000".
    rig.engine->setSpeed(0.5f);
    rig.controls.handlers.play(); // before any item, as after stop
    EXPECT_TRUE(rig.engine->isPlaying());
    EXPECT_FALSE(rig.player->item);
    EXPECT_EQ(rig.player->calls, (Calls{"play", "rate 0.500000"}));

    rig.engine->playIndex(3);
    rig.controls.handlers.pause();
    EXPECT_FALSE(rig.engine->isPlaying());
    EXPECT_EQ(rig.player->playerRate, 0);

    rig.player->calls.clear();
    rig.controls.handlers.next(); // on the last item: pauses
    EXPECT_EQ(rig.player->calls, Calls{"pause"});
    EXPECT_EQ(rig.engine->index(), 3);
    // The one publication comes from playIndex(3). The play call without an item, the pause and
    // the next at the end added none.
    EXPECT_EQ(rig.controls.published.size(), 1u); // the end of the queue publishes nothing
}

// From index 3 the handler starts item 2. At index 0, or at -1 with nothing selected, there is no
// earlier item, so it seeks to 0 and keeps the index. If the earlier item has no path, the index
// still moves to 2, but the player gets no call and keeps /m/d.mp3.
TEST(RemoteControl, PreviousGoesBackOrRestartsTheItem) {
    struct Row {
        std::int64_t start; // -1: nothing selected yet
        const char* itemTwo;
        std::int64_t index;
        Calls calls;
        std::optional<std::string> item;
    } rows[] = {
        {-1, R"({"path": "/m/c.mp3"})", -1, {"seek 0.000000"}, std::nullopt},
        {0, R"({"path": "/m/c.mp3"})", 0, {"seek 0.000000"}, "/m/a.mp3"},
        {3, R"({"path": "/m/c.mp3"})", 2, {"item /m/c.mp3", "play", "rate 1.000000"}, "/m/c.mp3"},
        {3, R"({"title": "no path"})", 2, {}, "/m/d.mp3"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.start);
        EngineRig rig;
        rig.load(std::string(R"([{"path": "/m/a.mp3"}, {"path": "/m/b.mp3"}, )") + row.itemTwo +
                 R"(, {"path": "/m/d.mp3"}])");
        if (row.start >= 0)
            rig.engine->playIndex(row.start);
        rig.engine->pause();
        // A position well into the item shows that going back does not depend on the time played:
        // at 42 seconds, item 3 still gives way to item 2.
        rig.player->time = 42;
        rig.player->calls.clear();

        rig.controls.handlers.previous();
        EXPECT_EQ(rig.engine->index(), row.index);
        EXPECT_EQ(rig.player->calls, row.calls);
        EXPECT_EQ(rig.player->item, row.item);
        // True for the rows starting at -1 and 0, where the pause above must outlast the seek.
        if (row.index == row.start) {
            EXPECT_FALSE(rig.engine->isPlaying()); // restarting leaves it paused
        }
    }
}

// Seconds become whole milliseconds, cut toward zero: 12.3456 gives 12345 ms and so 12.345, and
// -1.0009 gives -1000 ms and so -1.0. Values too large for 64 bits are held at 9223372036854774784
// ms, the largest double below 2^63. NaN causes no seek.
TEST(RemoteControl, PositionChangeSeeksToTruncatedMilliseconds) {
    struct Row {
        double seconds;
        std::optional<double> seekTo; // none: no seek at all
    } rows[] = {
        {12.3456, 12.345},
        {0, 0},
        {-1.0009, -1.0},
        {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
        {inf, 9223372036854774.784},
        {-inf, -9223372036854774.784},
        {1e300, 9223372036854774.784},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.seconds);
        EngineRig rig;
        rig.load(fourItems);
        rig.engine->playIndex(0);
        rig.player->calls.clear();
        // A marker value: if no seek happens, the time must still be 7, which is what value_or(7)
        // expects below.
        rig.player->time = 7;

        rig.controls.handlers.changePosition(row.seconds);
        EXPECT_EQ(rig.player->calls.size(), row.seekTo ? 1u : 0u);
        EXPECT_DOUBLE_EQ(rig.player->time, row.seekTo.value_or(7));
        EXPECT_TRUE(rig.engine->isPlaying());
    }
}

TEST(RemoteControl, HandlersDoNothingOnceTheEngineIsGone) {
    EngineRig rig;
    rig.load(fourItems);
    rig.engine->playIndex(2);
    // The copy keeps the callables in the test's hands, so they can be invoked after the engine is
    // destroyed.
    const auto handlers = rig.controls.handlers;
    rig.engine.reset();
    handlers.play();
    handlers.pause();
    handlers.next();
    handlers.previous();
    handlers.changePosition(3);
    EXPECT_EQ(rig.controls.published.size(), 1u);
}

// A missing title or one that is not a string gets the default title, while an empty string is
// kept as given. Artist and album fall back to empty text. A duration that is not finite is
// published as absent.
TEST(RemoteControl, EachStartedItemIsPublishedWithItsFallbacks) {
    struct Row {
        const char* extra;
        double duration;
        platform::NowPlayingInfo expected;
    } rows[] = {
        {R"("title": "T", "artist": "A", "album": "B")", 183.5, {"T", "A", "B", 183.5}},
        {"", 2, {"كوفا", "", "", 2}},
        {R"("title": "", "artist": "", "album": "")", 2, {"", "", "", 2}},
        {R"("title": 7, "artist": null, "album": ["x"])", 2, {"كوفا", "", "", 2}},
        {R"("title": "T")", std::numeric_limits<double>::quiet_NaN(), {"T", "", "", std::nullopt}},
        {R"("title": "T")", inf, {"T", "", "", std::nullopt}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.extra);
        EngineRig rig;
        // Must be set before playIndex, because the duration is published when the item starts.
        rig.player->itemDuration = row.duration;
        std::string entry =
            std::string(R"({"path": "/m/a.mp3")") + (*row.extra ? ", " : "") + row.extra + "}";
        rig.load("[" + entry + "]");
        rig.engine->playIndex(0);
        ASSERT_EQ(rig.controls.published.size(), 1u);
        const auto& info = rig.controls.published[0];
        EXPECT_EQ(info.title, row.expected.title);
        EXPECT_EQ(info.artist, row.expected.artist);
        EXPECT_EQ(info.album, row.expected.album);
        EXPECT_EQ(info.duration, row.expected.duration);

        // Nothing but the start of an item publishes.
        rig.engine->pause();
        rig.engine->play();
        rig.engine->seek(100);
        rig.engine->setSpeed(2);
        rig.engine->next();
        rig.engine->stop();
        EXPECT_EQ(rig.controls.published.size(), 1u);
    }
}

} // namespace
} // namespace kova
