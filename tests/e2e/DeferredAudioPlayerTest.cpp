// The audio player made on first need: until something would make a sound it
// keeps the restored item, its place, the next item and the volume, and then
// hands them to the real player in order.

#include "app/DeferredAudioPlayer.h"
#include "tests/support/Fakes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fcntl.h>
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

platform::MediaFile file(const std::string& path, std::int64_t key) {
    return {path, FileDescriptor(::open("/dev/null", O_RDONLY | O_CLOEXEC)), key};
}

TEST(DeferredAudioPlayer, AnswersAsAPlayerWithoutAnItemUntilMade) {
    Made made;
    auto audio = deferred(made);
    audio.pause();
    EXPECT_EQ(audio.rate(), 0);
    EXPECT_FALSE(audio.hasCurrentItem());
    EXPECT_TRUE(std::isnan(audio.currentTime()));
    EXPECT_TRUE(std::isnan(audio.duration()));
    EXPECT_EQ(made.count, 0);
    EXPECT_FALSE(audio.prepared());
}

TEST(DeferredAudioPlayer, TheFirstSoundMakesThePlayerOnce) {
    const std::vector<std::pair<const char*, std::function<void(DeferredAudioPlayer&)>>> changes{
        {"play", [](DeferredAudioPlayer& a) { a.play(); }},
        {"rate 1.500000", [](DeferredAudioPlayer& a) { a.setRate(1.5); }},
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

TEST(DeferredAudioPlayer, ARestoredItemWaitsWithItsPlaceUntilThePlayerIsMade) {
    Made made;
    auto audio = deferred(made);
    int ready = 0;
    platform::AudioPlayer::Events events;
    events.ready = [&] { ++ready; };
    audio.setEvents(events);
    audio.setVolume(0.25);
    audio.replaceCurrentItem(file("/old.mp3", 0));
    audio.replaceCurrentItem(file("/a.mp3", 3));
    audio.seek(42);
    audio.setNextItem(file("/b.mp3", 4));
    // Paused where it stood, without a player.
    EXPECT_EQ(made.count, 0);
    EXPECT_TRUE(audio.hasCurrentItem());
    EXPECT_EQ(audio.currentTime(), 42);
    EXPECT_TRUE(std::isnan(audio.duration()));
    EXPECT_EQ(audio.rate(), 0);

    audio.prepare();
    audio.prepare();
    ASSERT_EQ(made.count, 1);
    EXPECT_TRUE(audio.prepared());
    EXPECT_EQ(made.player->calls, (std::vector<std::string>{"item /a.mp3", "seek 42.000000"}));
    EXPECT_EQ(made.player->key, 3);
    EXPECT_EQ(made.player->volume, 0.25);
    ASSERT_TRUE(made.player->next);
    EXPECT_EQ(made.player->next->first, "/b.mp3");
    // The events reach the engine from the real player.
    EXPECT_EQ(ready, 1);

    // Later calls go straight to it.
    audio.seek(5);
    audio.pause();
    EXPECT_EQ(made.player->calls.back(), "pause");
    EXPECT_EQ(audio.currentTime(), 5);
}

TEST(DeferredAudioPlayer, RemovingTheItemForgetsItsPlaceAndTheNextItem) {
    Made made;
    auto audio = deferred(made);
    audio.replaceCurrentItem(file("/a.mp3", 0));
    audio.seek(10);
    audio.setNextItem(file("/b.mp3", 1));
    audio.replaceCurrentItem(std::nullopt);
    EXPECT_FALSE(audio.hasCurrentItem());
    audio.seek(3); // no item: no place to keep
    audio.play();
    ASSERT_EQ(made.count, 1);
    EXPECT_EQ(made.player->calls, (std::vector<std::string>{"play"}));
    EXPECT_FALSE(made.player->next);
}

} // namespace
} // namespace kova
