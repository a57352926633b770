// Where playback stood, kept in the preferences folder and restored paused at
// the next launch.

#include "player/PlaybackStore.h"
#include "player/PlayerEngine.h"
#include "tests/support/EngineRig.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace kova {
namespace {

using platform::Repeat;
using test::EngineRig;

// A queue of real files: a restored queue leaves out the files that are gone.
struct Queue {
    // Entry i of the text names paths[i], so a test can go from a queue index to its file, to
    // compare it or to delete it.
    explicit Queue(int count) {
        JsonArray items;
        for (int i = 0; i < count; ++i) {
            paths.push_back(folder.write("item" + std::to_string(i) + ".mp3", "x"));
            items.push_back(
                JsonObject{{"path", paths.back()}, {"title", "Item " + std::to_string(i)}});
        }
        text = jsonText(items);
    }
    test::TempDir folder;
    std::vector<std::string> paths;
    std::string text;
};

// Matches a recorded call by its whole text, so a seek must be spelled with its six decimals, as
// in "seek 42.500000".
bool called(const EngineRig& rig, const std::string& call) {
    return std::find(rig.player->calls.begin(), rig.player->calls.end(), call) !=
           rig.player->calls.end();
}

// Covers the full round trip: modes, position and the place in the shuffled round must all survive
// a restart, and nothing may start to play by itself.
TEST(PlaybackMemory, QuitInTheMiddleOfAnItemAndStartAgainPaused) {
    const Queue queue(5);
    EngineRig rig(true, true);
    rig.load(queue.text);
    rig.engine->setSpeed(1.5f);
    rig.engine->setShuffle(true);
    rig.engine->setRepeat(Repeat::All);
    rig.engine->setVolume(0.6);
    rig.engine->playIndex(3);
    rig.player->finishItem(); // one step into the shuffled round
    // Shuffle decides which item follows, so the index and the prepared next item are noted here
    // instead of being written as constants.
    const auto index = rig.engine->index();
    const auto following = rig.player->next;
    ASSERT_TRUE(following);
    // No engine call comes between this and the restart, so 42.5 can be restored only if the
    // position is read once more as the old engine quits.
    rig.player->time = 42.5;

    rig.start();
    EXPECT_EQ(rig.engine->queue().size(), 5u);
    EXPECT_EQ(rig.engine->index(), index);
    EXPECT_EQ(rig.player->item, queue.paths[static_cast<std::size_t>(index)]);
    EXPECT_TRUE(called(rig, "seek 42.500000"));
    EXPECT_FALSE(called(rig, "play"));
    EXPECT_FALSE(rig.engine->isPlaying());
    // The page's state counts in milliseconds, the player in seconds: 42.5 becomes 42500.
    EXPECT_EQ(rig.engine->state().at("pos"), 42500);
    EXPECT_EQ(rig.engine->speed(), 1.5f);
    EXPECT_TRUE(rig.engine->shuffle());
    EXPECT_EQ(rig.engine->repeat(), Repeat::All);
    EXPECT_EQ(rig.engine->volume(), 0.6);
    EXPECT_EQ(rig.player->volume, 0.6);
    // The same round goes on.
    EXPECT_EQ(rig.player->next, following);
    // The desktop's controls show the item at once, also before a player
    // that is made later has opened it.
    ASSERT_FALSE(rig.controls.published.empty());
    EXPECT_EQ(rig.controls.published.back().title, "Item " + std::to_string(index));
    EXPECT_EQ(rig.controls.states.back().status, platform::PlaybackStatus::Paused);

    // The restored speed has to reach the player after playback begins, so the rate is the last
    // call recorded and not the play itself.
    rig.engine->play();
    EXPECT_EQ(rig.player->calls.back(), "rate 1.500000");
}

TEST(PlaybackMemory, TheDesktopShowsTheRestoredItemBeforeThePlayerHasOpenedIt) {
    const Queue queue(3);
    EngineRig rig(true, true);
    rig.load(queue.text);
    rig.engine->playIndex(1);
    rig.player->time = 7;
    // Here the player has not yet reported the item as ready; the ready event further down does
    // that by hand. Until then the title comes from the stored queue and the duration stays unset.
    rig.start(false);
    ASSERT_EQ(rig.controls.published.size(), 1u);
    EXPECT_EQ(rig.controls.published[0].title, "Item 1");
    EXPECT_FALSE(rig.controls.published[0].duration);
    EXPECT_EQ(rig.controls.states.back().status, platform::PlaybackStatus::Paused);
    // Its length follows once the player has opened it.
    rig.player->itemDuration = 30;
    rig.player->events.ready();
    ASSERT_EQ(rig.controls.published.size(), 2u);
    EXPECT_EQ(rig.controls.published[1].duration, 30.0);
}

// The index follows the current item when that survives: with item 1 gone, 3 becomes 2. When the
// current item itself is gone, the index stays and so names the item after it, but is held to the
// last entry: with 3 and 4 gone, three items remain and 3 becomes 2. An empty queue gives -1.
TEST(PlaybackMemory, FilesThatAreGoneAreLeftOut) {
    struct Row {
        const char* name;
        std::vector<int> gone;
        std::int64_t index; // the current item was 3
        bool samePosition;
        std::size_t size;
    } rows[] = {
        {"one before", {1}, 2, true, 4},        {"one after", {4}, 3, true, 4},
        {"the current one", {3}, 3, false, 4},  {"the current and the last", {3, 4}, 2, false, 3},
        {"all", {0, 1, 2, 3, 4}, -1, false, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Queue queue(5);
        EngineRig rig(true, true);
        rig.load(queue.text);
        rig.engine->playIndex(3);
        rig.player->time = 12;
        rig.engine->pause();
        // The files go only after the engine has loaded all five, so it is the restart that has to
        // notice they are missing.
        for (int i : row.gone)
            std::remove(queue.paths[static_cast<std::size_t>(i)].c_str());

        rig.start();
        EXPECT_EQ(rig.engine->queue().size(), row.size);
        EXPECT_EQ(rig.engine->index(), row.index);
        // The old position belongs to the old item; an item that takes its place must not be
        // entered twelve seconds in.
        EXPECT_EQ(called(rig, "seek 12.000000"), row.samePosition);
        // With nothing left the index is -1, which as an unsigned subscript would lie far outside
        // the queue.
        if (row.index >= 0) {
            EXPECT_EQ(rig.player->item,
                      std::string(rig.engine->queue()[static_cast<std::size_t>(row.index)]
                                      .at("path")
                                      .as_string()));
        }
    }
}

// A healthy engine first writes a valid pair of texts. Each row then spoils one of them, so a
// failure to restore can be traced to that one text.
TEST(PlaybackMemory, ADamagedStoreIsIgnoredWithOneLine) {
    const Queue queue(3);
    EngineRig original(true, true);
    original.load(queue.text);
    original.engine->playIndex(1);
    original.engine->pause();
    // Pausing stores at once, so both texts are there while the engine still runs; at() would
    // throw if either were missing.
    const auto state = original.memory.values.at(std::string(PlaybackStore::stateKey));
    const auto items = original.memory.values.at(std::string(PlaybackStore::queueKey));
    struct Row {
        const char* name;
        std::string state;
        std::string queue;
    } rows[] = {
        {"truncated state", state.substr(0, state.size() / 2), items},
        {"truncated queue", state, items.substr(0, items.size() - 3)},
        {"empty state", "", items},
        {"not JSON", "\x01\x02garbage", items},
        {"another version", R"({"version":99})", items},
        {"queue of numbers", state, R"({"version":1,"id":"0000000000000001","items":[1,2]})"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EngineRig rig(true, true);
        rig.engine.reset(); // quits first, so it does not write over the damage
        rig.memory.values[std::string(PlaybackStore::stateKey)] = row.state;
        rig.memory.values[std::string(PlaybackStore::queueKey)] = row.queue;
        // Capturing begins after the old engine is gone, so the one line counted below comes from
        // the restart.
        testing::internal::CaptureStderr();
        rig.start();
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(rig.engine->queue().empty());
        EXPECT_EQ(rig.engine->index(), -1);
        EXPECT_FALSE(rig.player->item);
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        EXPECT_NE(said.find("playback"), std::string::npos) << said;
    }
}

// The rig's clock is moved by hand, so the moments just before and just after a write is due can
// be told apart.
TEST(PlaybackMemory, WrittenAtOnceOnChangesAndEveryFewSecondsWhilePlaying) {
    const Queue queue(3);
    EngineRig rig(true, true);
    // Parses both texts afresh on each call, so every check sees what a restart at that moment
    // would read.
    const auto stored = [&] {
        return PlaybackStore::parse(rig.memory.values[std::string(PlaybackStore::stateKey)],
                                    rig.memory.values[std::string(PlaybackStore::queueKey)]);
    };
    rig.load(queue.text);
    rig.engine->playIndex(2);
    ASSERT_TRUE(stored());
    EXPECT_EQ(stored()->index, 2); // a track change: at once

    // While playing, the position follows every five seconds; the queue file
    // is not written again.
    // Blanks after the text read the same, and would be gone after a rewrite.
    rig.memory.values[std::string(PlaybackStore::queueKey)] += "  ";
    const auto queueText = rig.memory.values[std::string(PlaybackStore::queueKey)];
    rig.player->time = 3;
    // 4.9 seconds stay short of the five-second interval, so the stored position is still the 0 of
    // the track change; 0.2 more make 5.1 and pass it.
    rig.elapse(4.9);
    EXPECT_EQ(stored()->position, 0);
    rig.elapse(0.2);
    EXPECT_EQ(stored()->position, 3);
    EXPECT_EQ(rig.memory.values[std::string(PlaybackStore::queueKey)], queueText);

    rig.player->time = 4;
    rig.engine->pause(); // at once
    EXPECT_EQ(stored()->position, 4);
    // A changed position that must not be stored: 4 has to remain, however long the pause lasts.
    rig.player->time = 9;
    rig.elapse(20); // paused: nothing more
    EXPECT_EQ(stored()->position, 4);

    rig.engine->setRepeat(Repeat::One); // modes within a few seconds
    rig.engine->setVolume(0.2);
    // Still the old mode, which shows that a mode change waits, unlike a pause or a track change.
    // It is written later even though playback is paused.
    EXPECT_EQ(stored()->repeat, Repeat::Off);
    rig.elapse(5.1);
    EXPECT_EQ(stored()->repeat, Repeat::One);
    EXPECT_EQ(stored()->volume, 0.2);
}

// Takes the texts through writing and parsing without an engine, with values that are easily lost
// on the way.
TEST(PlaybackMemory, StoreTextsReadBack) {
    SavedPlayback saved;
    saved.queue = {JsonObject{{"path", "/m/a.mp3"}, {"url", "kova://m/L20vYS5tcDM"}, {"size", 3}},
                   JsonObject{{"title", "\xE2\x80\xA8x"}, {"artist", 5}}};
    // The top bit is set, so this id fits neither a signed 64-bit integer nor, without rounding, a
    // double. The shuffle seed below tests the same with all bits set.
    saved.queueId = 0xFEDCBA9876543210ull;
    saved.index = 1;
    // This position, the speed and the volume are exact in binary, so they can be compared without
    // a tolerance.
    saved.position = 12.25;
    saved.speed = 0.75f;
    saved.repeat = Repeat::One;
    saved.shuffle = true;
    saved.round = SavedShuffle{0xFFFFFFFFFFFFFFFFull, 1, 0};
    saved.volume = 0.5;
    const auto back = PlaybackStore::parse(PlaybackStore::stateText(saved),
                                           PlaybackStore::queueText(saved.queue, saved.queueId));
    ASSERT_TRUE(back);
    // Of each entry, only the text members the engine reads are kept.
    EXPECT_EQ(back->queue, (std::vector<JsonValue>{JsonObject{{"path", "/m/a.mp3"}},
                                                   JsonObject{{"title", "\xE2\x80\xA8x"}}}));
    EXPECT_EQ(back->queueId, saved.queueId);
    EXPECT_EQ(back->index, 1);
    EXPECT_EQ(back->position, 12.25);
    EXPECT_EQ(back->speed, 0.75f);
    EXPECT_EQ(back->repeat, Repeat::One);
    EXPECT_TRUE(back->shuffle);
    ASSERT_TRUE(back->round);
    EXPECT_EQ(back->round->seed, 0xFFFFFFFFFFFFFFFFull);
    EXPECT_EQ(back->volume, 0.5);

    // A position for another queue is dropped; the queue is kept.
    const auto other = PlaybackStore::parse(PlaybackStore::stateText(saved),
                                            PlaybackStore::queueText(saved.queue, 7));
    // The queue's id ties the two texts together. With 7 in place of the id in the state, the
    // index falls back to 0, the start of the queue, and the shuffled round is dropped.
    ASSERT_TRUE(other);
    EXPECT_EQ(other->queue.size(), 2u);
    EXPECT_EQ(other->index, 0);
    EXPECT_EQ(other->position, 0);
    EXPECT_FALSE(other->round);
}

} // namespace
} // namespace kova
