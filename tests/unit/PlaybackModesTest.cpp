// Repeat, shuffle, volume, items that cannot play, and what the engine tells
// the desktop's media controls, on a fake player.

#include "player/PlayerEngine.h"
#include "tests/support/EngineRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace kova {
namespace {

using platform::PlaybackStatus;
using platform::PlayFailure;
using platform::Repeat;
using test::EngineRig;

// The digit in each path is the item's index, so /m/3.mp3 is item 3 and an expected index can be
// matched with a path without counting.
constexpr const char* fiveItems = R"([{"path": "/m/0.mp3"}, {"path": "/m/1.mp3"},
    {"path": "/m/2.mp3"}, {"path": "/m/3.mp3"}, {"path": "/m/4.mp3"}])";

// Plays items to their ends until the engine stops or `limit` items started;
// the indexes started, the first included.
std::vector<std::int64_t> playThrough(EngineRig& rig, std::size_t limit = 50) {
    // The caller must have started an item already, because its index is recorded before anything
    // has ended.
    std::vector<std::int64_t> started{rig.engine->index()};
    // The limit is what ends the loop under Repeat::All and Repeat::One, where the engine never
    // stops by itself.
    while (rig.engine->isPlaying() && started.size() < limit) {
        rig.player->finishItem();
        // Playing is checked again because the end of the last item stops the engine and leaves
        // its index in place. From item 3 of five with repeat off, the first end records 4 and the
        // second end stops. Without the check, 4 would be recorded twice.
        if (rig.engine->isPlaying())
            started.push_back(rig.engine->index());
    }
    return started;
}

TEST(PlaybackModes, RepeatDecidesWhatFollowsTheLastItem) {
    struct Row {
        Repeat repeat;
        std::vector<std::int64_t> played; // from item 3, seven ends at most
    } rows[] = {
        {Repeat::Off, {3, 4}},
        {Repeat::All, {3, 4, 0, 1, 2, 3, 4}},
        {Repeat::One, {3, 3, 3, 3, 3, 3, 3}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.repeat));
        EngineRig rig;
        rig.load(fiveItems);
        rig.engine->setRepeat(row.repeat);
        rig.engine->playIndex(3);
        // The limit counts started items, including the first, so the seven entries of the
        // repeating rows take six ends. With repeat off, the list is shorter because the engine
        // stops after item 4.
        EXPECT_EQ(playThrough(rig, 7), row.played);
    }
}

// Repeat::One governs only what follows by itself at the end of an item. An explicit next or
// previous still moves by one, here from 1 to 2 and back to 1.
TEST(PlaybackModes, RepeatOneStillMovesOnWhenAskedTo) {
    EngineRig rig;
    rig.load(fiveItems);
    rig.engine->setRepeat(Repeat::One);
    rig.engine->playIndex(1);
    // The item that is to follow is handed to the player in advance. It has to be asserted first
    // because the next line dereferences it.
    ASSERT_TRUE(rig.player->next);
    EXPECT_EQ(rig.player->next->first, "/m/1.mp3"); // the same item follows
    rig.engine->next();
    EXPECT_EQ(rig.engine->index(), 2);
    rig.engine->previous();
    EXPECT_EQ(rig.engine->index(), 1);
}

TEST(PlaybackModes, ShuffleVisitsEveryItemOncePerRoundAndPreviousRetraces) {
    EngineRig rig;
    rig.load(fiveItems);
    rig.engine->setShuffle(true);
    // Without Repeat::All the shuffle would end after one round, and the fifteen starts below need
    // three rounds of five.
    rig.engine->setRepeat(Repeat::All);
    rig.engine->playIndex(2);
    const auto played = playThrough(rig, 15);
    // An assertion, not an expectation, since the lines below index up to played[14].
    ASSERT_EQ(played.size(), 15u);
    // The item chosen by hand opens the first round, so shuffling orders only the other four after
    // it.
    EXPECT_EQ(played[0], 2);
    for (std::size_t round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // A set drops duplicates, so five distinct values among five starts mean that no item was
        // repeated or left out in the round.
        const std::set<std::int64_t> items(played.begin() + round * 5,
                                           played.begin() + round * 5 + 5);
        EXPECT_EQ(items.size(), 5u);
    }
    // A new round never begins with the item that ended the last one.
    EXPECT_NE(played[4], played[5]);
    // Rounds cover 0 to 4, 5 to 9 and 10 to 14, so their seams lie between 4 and 5 and between 9
    // and 10.
    EXPECT_NE(played[9], played[10]);
    // Within the round, previous walks back the order played, and next then
    // replays it.
    for (int back = 1; back <= 4; ++back) {
        // The item playing is now played[14], the last of the third round. The first step back
        // must reach played[13] and the fourth played[10].
        rig.engine->previous();
        EXPECT_EQ(rig.engine->index(), played[14 - back]);
    }
    rig.engine->previous(); // the first of the round: back to its start
    // Previous does not cross into the round before: the index stays at played[10] instead of
    // going to played[9], and the player is only sent back to zero.
    EXPECT_EQ(rig.engine->index(), played[10]);
    EXPECT_EQ(rig.player->calls.back(), "seek 0.000000");
    for (int forward = 1; forward <= 4; ++forward) {
        // The order of the round survives walking back, so the steps forward give played[11] to
        // played[14] again and not a fresh shuffle.
        rig.engine->next();
        EXPECT_EQ(rig.engine->index(), played[10 + forward]);
    }
}

TEST(PlaybackModes, ShuffleWithoutRepeatStopsAfterOneRound) {
    EngineRig rig;
    rig.load(fiveItems);
    rig.engine->setShuffle(true);
    rig.engine->playIndex(0);
    // The default limit of 50 is far above the queue's length, so a size of 5 shows that the
    // engine stopped by itself.
    const auto played = playThrough(rig);
    EXPECT_EQ(played.size(), 5u);
    EXPECT_EQ(std::set(played.begin(), played.end()).size(), 5u);
    EXPECT_FALSE(rig.engine->isPlaying());
    // Turned off, the queue goes on in its own order from the item playing.
    rig.engine->setShuffle(false);
    // The finished round left the engine stopped, and playThrough needs an item playing, so item 2
    // is started by hand.
    rig.engine->playIndex(2);
    EXPECT_EQ(playThrough(rig), (std::vector<std::int64_t>{2, 3, 4}));
}

TEST(PlaybackModes, PlayAfterTheEndStartsTheLastItemOver) {
    EngineRig rig;
    rig.load(fiveItems);
    rig.engine->playIndex(4);
    // A position other than zero stands for the end of the item, so that starting over needs a
    // real seek.
    rig.player->time = 200;
    rig.player->finishItem();
    EXPECT_FALSE(rig.engine->isPlaying());
    // Cleared so that the comparison covers only what play sends. The seek has to come before
    // play, and no "item" call is expected because the finished item is still loaded.
    rig.player->calls.clear();
    rig.engine->play();
    EXPECT_EQ(rig.player->calls,
              (std::vector<std::string>{"seek 0.000000", "play", "rate 1.000000"}));
    EXPECT_TRUE(rig.engine->isPlaying());
    EXPECT_EQ(rig.engine->index(), 4);
}

TEST(PlaybackModes, AnItemThatCannotPlayIsReportedAtEveryStart) {
    EngineRig rig;
    rig.opener.failing["/m/1.mp3"] = PlayFailure::NotAFile;
    // A known length for item 0 gives the later check something to differ from, when the failed
    // item is published without one.
    rig.player->itemDuration = 100;
    rig.load(fiveItems);
    std::vector<PlayerEngine::Failure> failures;
    rig.engine->observeFailures([&](const PlayerEngine::Failure& f) { failures.push_back(f); });
    int changes = 0;
    rig.engine->observeChanges([&] { ++changes; });

    rig.engine->playIndex(0);
    EXPECT_EQ(rig.controls.published.back().duration, 100);
    // The player is normally given the following item ahead of time. Item 1 cannot be opened, so
    // nothing is queued, and the failure is not reported until item 0 ends.
    EXPECT_FALSE(rig.player->next); // nothing to follow without a gap
    rig.player->finishItem();       // the end of item 0 reaches item 1
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].index, 1);
    EXPECT_EQ(failures[0].path, "/m/1.mp3");
    EXPECT_EQ(failures[0].reason, PlayFailure::NotAFile);
    EXPECT_EQ(rig.engine->index(), 1);
    EXPECT_FALSE(rig.engine->isPlaying());
    EXPECT_FALSE(rig.player->item); // the item before it does not go on
    EXPECT_EQ(rig.controls.states.back().status, PlaybackStatus::Stopped);
    // The desktop names the item that failed, as a new item, with no length.
    ASSERT_GE(rig.controls.published.size(), 2u);
    // itemStart is what tells one item from another in the published entries, so it must differ
    // between item 0 and the failed item 1.
    EXPECT_NE(rig.controls.published.back().itemStart,
              rig.controls.published[rig.controls.published.size() - 2].itemStart);
    EXPECT_FALSE(rig.controls.published.back().duration);
    EXPECT_GE(changes, 1);

    rig.engine->play(); // tried again, and reported again
    EXPECT_EQ(failures.size(), 2u);
    EXPECT_FALSE(rig.engine->isPlaying());

    // A failed item does not block the queue: next moves on from index 1, and the count stays at
    // two because item 2 opens normally.
    rig.engine->next();
    EXPECT_EQ(rig.engine->index(), 2);
    EXPECT_EQ(rig.player->item, "/m/2.mp3");
    EXPECT_TRUE(rig.engine->isPlaying());
    EXPECT_EQ(failures.size(), 2u);

    // A failure found by the player is reported the same way.
    rig.player->events.failed(PlayFailure::Corrupt);
    ASSERT_EQ(failures.size(), 3u);
    EXPECT_EQ(failures[2].index, 2);
    EXPECT_EQ(failures[2].reason, PlayFailure::Corrupt);
    EXPECT_FALSE(rig.engine->isPlaying());
}

TEST(PlaybackModes, TheControlsAreToldEveryChange) {
    EngineRig rig;
    rig.load(fiveItems);
    // Reads the newest state at the moment of the call, so each expectation below requires the
    // change before it to have been sent already.
    auto last = [&] { return rig.controls.states.back(); };
    rig.engine->playIndex(0);
    EXPECT_EQ(last().status, PlaybackStatus::Playing);
    EXPECT_TRUE(last().canGoNext);
    // Going back is offered even at the first item.
    EXPECT_TRUE(last().canGoPrevious);
    rig.engine->playIndex(4);
    // With repeat off nothing follows item 4. Repeat::All makes item 0 follow it, so changing the
    // mode alone must send a new state.
    EXPECT_FALSE(last().canGoNext);
    rig.engine->setRepeat(Repeat::All);
    EXPECT_TRUE(last().canGoNext);
    EXPECT_EQ(last().repeat, Repeat::All);
    rig.engine->setShuffle(true);
    EXPECT_TRUE(last().shuffle);
    rig.engine->setSpeed(1.5f);
    EXPECT_EQ(last().rate, 1.5);
    rig.engine->setVolume(0.25);
    EXPECT_EQ(last().volume, 0.25);
    EXPECT_EQ(rig.player->volume, 0.25);
    // The fake player's clock is set by hand, and pause must read it, since 7 is expected as the
    // position sent.
    rig.player->time = 7;
    rig.engine->pause();
    EXPECT_EQ(last().status, PlaybackStatus::Paused);
    EXPECT_EQ(last().position, 7);
    rig.engine->stop();
    EXPECT_EQ(last().status, PlaybackStatus::Stopped);

    // Nothing changed, nothing told.
    const auto told = rig.controls.states.size();
    // Both values equal those set above, so neither call may add a state.
    rig.engine->setVolume(0.25);
    rig.engine->setRepeat(Repeat::All);
    EXPECT_EQ(rig.controls.states.size(), told);
}

TEST(PlaybackModes, RemoteSeekStopAndModes) {
    EngineRig rig;
    rig.load(fiveItems);
    rig.player->itemDuration = 100;
    rig.engine->playIndex(0);
    rig.player->time = 40;
    // These are the callbacks the engine gave the controls. Calling them plays the part of the
    // desktop.
    const auto& remote = rig.controls.handlers;
    struct Row {
        double offset;
        double landsAt;
    } seeks[] = {{10, 50}, {-5, 45}, {-100, 0}, {1000, 100}};
    for (const auto& row : seeks) {
        SCOPED_TRACE(row.offset);
        remote.seekBy(row.offset);
        EXPECT_DOUBLE_EQ(rig.player->time, row.landsAt);
        // The desktop is told the position reached, not the offset it asked for.
        EXPECT_DOUBLE_EQ(rig.controls.seeks.back(), row.landsAt);
    }
    remote.stop();
    EXPECT_FALSE(rig.engine->isPlaying());
    // A desktop stop rewinds to the start but leaves the item loaded, unlike the engine's own
    // stop, which removes it.
    EXPECT_EQ(rig.player->time, 0);
    EXPECT_TRUE(rig.player->item); // stop from the desktop keeps the item
    remote.setRepeat(Repeat::One);
    EXPECT_EQ(rig.engine->repeat(), Repeat::One);
    remote.setShuffle(true);
    EXPECT_TRUE(rig.engine->shuffle());
    remote.setVolume(0.5);
    EXPECT_EQ(rig.engine->volume(), 0.5);
}

TEST(PlaybackModes, VolumeIsClamped) {
    struct Row {
        double given;
        // Volume is kept between 0 and 1. A NaN cannot be ordered against those bounds, and it
        // becomes full volume rather than leaving the volume before it.
        double kept;
    } rows[] = {{0.5, 0.5}, {-1, 0}, {2, 1}, {std::numeric_limits<double>::quiet_NaN(), 1}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.given);
        EngineRig rig;
        // Setting 0.3 first makes sure that no expected value could be left over from before the
        // call under test.
        rig.engine->setVolume(0.3);
        rig.engine->setVolume(row.given);
        EXPECT_EQ(rig.engine->volume(), row.kept);
        EXPECT_EQ(rig.player->volume, row.kept);
    }
}

TEST(PlaybackModes, NowPlayingIsEnrichedAndRepublishedAsTheSameItem) {
    EngineRig rig;
    rig.load(R"([{"path": "/m/a.mp3", "title": "A"}, {"path": "/m/b.mp3", "title": "B"}])");
    std::string knownAlbumArtist;
    rig.engine->setNowPlayingEnricher([&](const std::string& path, platform::NowPlayingInfo& info) {
        // When the enricher runs, the player must already hold the item being described. value_or
        // turns an absent item into a mismatch instead of an invalid read.
        EXPECT_EQ(path, rig.player->item.value_or(""));
        // Only an empty album artist is filled in, so a value that came with the item would win.
        if (info.albumArtist.empty())
            info.albumArtist = knownAlbumArtist;
        info.trackNumber = 7;
        info.artUrl = "file:///cache/a.jpg";
    });
    rig.engine->playIndex(0);
    ASSERT_EQ(rig.controls.published.size(), 1u);
    EXPECT_EQ(rig.controls.published[0].albumArtist, "");
    EXPECT_EQ(rig.controls.published[0].trackNumber, 7);

    // The enricher captured this string by reference, so the new value is seen as soon as it runs
    // again.
    knownAlbumArtist = "Various";
    rig.engine->republishNowPlaying();
    ASSERT_EQ(rig.controls.published.size(), 2u);
    EXPECT_EQ(rig.controls.published[1].title, "A");
    EXPECT_EQ(rig.controls.published[1].albumArtist, "Various");
    // An unchanged itemStart marks the second entry as an update of the same item and not as a new
    // start.
    EXPECT_EQ(rig.controls.published[1].itemStart, rig.controls.published[0].itemStart);

    // Moving on at the end of an item publishes by itself, with the next title and a new
    // itemStart.
    rig.player->finishItem();
    ASSERT_EQ(rig.controls.published.size(), 3u);
    EXPECT_EQ(rig.controls.published[2].title, "B");
    EXPECT_NE(rig.controls.published[2].itemStart, rig.controls.published[1].itemStart);
}

} // namespace
} // namespace kova
