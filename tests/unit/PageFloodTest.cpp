// A burst of page messages: handled in order, but not all in one turn of the
// main loop, and the state pushes they cause reach the page as one script.

#include "bridge/Bridge.h"
#include "bridge/PageChannel.h"
#include "player/PlayerEngine.h"
#include "tests/support/BridgeRig.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace kova {
namespace {

// A player whose every play or pause takes a millisecond, as a real one that
// flushes its pipeline does.
class SlowPlayer final : public test::QuietAudioPlayer {
  public:
    explicit SlowPlayer(std::vector<std::string>& calls) : calls_(calls) {}
    void play() override { work("play"); }
    void pause() override { work("pause"); }
    void seek(double seconds) override { work("seek " + std::to_string(int(seconds))); }

  private:
    void work(std::string call) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        calls_.push_back(std::move(call));
    }
    std::vector<std::string>& calls_;
};

TEST(PageFlood, BurstWaitsForLaterTurnsAndKeepsItsOrder) {
    test::TempDir library;
    std::vector<std::string> calls;
    test::BridgeRig rig(library.path(), std::make_unique<SlowPlayer>(calls));
    std::vector<std::string> expected;
    for (int i = 0; i < 40; ++i) {
        const bool play = i % 2 == 0;
        rig.bridge->receive(
            jsonText(JsonObject{{"fn", play ? "play" : "seek"}, {"args", JsonArray{i * 1000}}}));
        expected.push_back(play ? "play" : "seek " + std::to_string(i));
    }
    // Only a few fit the work of one turn; the others wait.
    EXPECT_GT(calls.size(), 0u);
    EXPECT_LT(calls.size(), expected.size());
    rig.flush();
    EXPECT_EQ(calls, expected);
}

TEST(PageFlood, StatePushesQueuedBackToBackAreOneScript) {
    test::FakeMainQueue queue;
    auto web = std::make_shared<test::FakeWebHost>();
    const auto channel = PageChannel::create(queue);
    channel->setWeb(web);
    const auto state = [](int index) {
        return JsonObject{{"pos", 0}, {"dur", 0}, {"playing", false}, {"index", index}};
    };
    for (int i = 0; i < 1000; ++i)
        channel->pushState(state(i));
    channel->send(JsonObject{{"type", "track"}, {"index", 7}});
    channel->pushState(state(1000));
    channel->pushState(state(1001));
    queue.runAll();
    ASSERT_EQ(web->scripts.size(), 3u);
    // The newest state of each run of pushes, and the event between them in its place.
    EXPECT_NE(web->scripts[0].find(jsQuote(jsonText(state(999)))), std::string::npos);
    EXPECT_NE(web->scripts[1].find("track"), std::string::npos);
    EXPECT_NE(web->scripts[2].find(jsQuote(jsonText(state(1001)))), std::string::npos);

    // A push queued after the last one ran is a script of its own.
    channel->pushState(state(5));
    queue.runAll();
    EXPECT_EQ(web->scripts.size(), 4u);
}

} // namespace
} // namespace kova
