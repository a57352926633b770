// The audio player made on first need: it answers as a player without an item
// until something would change it, and then is the real one.

#include "app/DeferredAudioPlayer.h"
#include "tests/support/Fakes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace kova {
namespace {

struct Made {
    int count = 0;
    test::FakeAudioPlayer* player = nullptr;
};

DeferredAudioPlayer deferred(Made& made) {
    return DeferredAudioPlayer([&made] {
        auto player = std::make_unique<test::FakeAudioPlayer>();
        player->playerRate = 7; // unlike a player that was never asked anything
        made.player = player.get();
        ++made.count;
        return player;
    });
}

TEST(DeferredAudioPlayer, AnswersAsAPlayerWithoutAnItemUntilMade) {
    Made made;
    auto audio = deferred(made);
    EXPECT_EQ(audio.rate(), 0);
    EXPECT_FALSE(audio.hasCurrentItem());
    EXPECT_TRUE(std::isnan(audio.currentTime()));
    EXPECT_TRUE(std::isnan(audio.duration()));
    EXPECT_EQ(made.count, 0);
    EXPECT_FALSE(audio.prepared());
}

TEST(DeferredAudioPlayer, TheFirstChangeMakesThePlayerOnce) {
    const std::vector<std::pair<const char*, std::function<void(DeferredAudioPlayer&)>>> changes{
        {"play", [](DeferredAudioPlayer& a) { a.play(); }},
        {"pause", [](DeferredAudioPlayer& a) { a.pause(); }},
        {"rate 1.500000", [](DeferredAudioPlayer& a) { a.setRate(1.5); }},
        {"item /a.mp3", [](DeferredAudioPlayer& a) { a.replaceCurrentItem("/a.mp3"); }},
        {"seek 2.000000", [](DeferredAudioPlayer& a) { a.seek(2); }},
    };
    for (const auto& [call, change] : changes) {
        SCOPED_TRACE(call);
        Made made;
        auto audio = deferred(made);
        change(audio);
        change(audio);
        ASSERT_EQ(made.count, 1);
        EXPECT_EQ(made.player->calls, (std::vector<std::string>{call, call}));
        // From now on the queries are the player's.
        EXPECT_EQ(audio.rate(), made.player->playerRate);
    }
}

TEST(DeferredAudioPlayer, PrepareMakesItAheadAndTheEndHandlerReachesIt) {
    Made made;
    auto audio = deferred(made);
    int ends = 0;
    audio.setEndOfItemHandler([&] { ++ends; });
    audio.prepare();
    audio.prepare();
    ASSERT_EQ(made.count, 1);
    EXPECT_TRUE(audio.prepared());
    EXPECT_TRUE(made.player->calls.empty());
    ASSERT_TRUE(made.player->endOfItem);
    made.player->endOfItem();
    EXPECT_EQ(ends, 1);

    // A handler set later goes straight to the player.
    audio.setEndOfItemHandler([&] { ends += 10; });
    made.player->endOfItem();
    EXPECT_EQ(ends, 11);
}

} // namespace
} // namespace kova
