#include "tests/integration/HeadlessFixture.h"
#include "tests/support/HeadlessProcess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

namespace kova {
namespace {

using test::eventOfType;
using test::HeadlessProcess;

// A sine tone of `seconds` made by ffmpeg.
bool makeTone(const std::string& path, int seconds, int frequency) {
    const std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=" +
                                std::to_string(frequency) + ":duration=" + std::to_string(seconds) +
                                " '" + path + "'";
    return std::system(command.c_str()) == 0;
}

JsonValue post(std::string_view fn, JsonArray args = {}) {
    return JsonObject{{"post", JsonObject{{"fn", fn}, {"args", std::move(args)}}}};
}

std::function<bool(const JsonValue&)> stateWhere(std::function<bool(const JsonObject&)> test) {
    return [test](const JsonValue& line) {
        const auto event = eventOfType(line, "state");
        return event && test(event->get_object());
    };
}

using HeadlessHostTest = test::HeadlessFixture;

TEST_F(HeadlessHostTest, PlaysAQueueOfTwoFiles) {
    const std::string first = library + "/one.mp3";
    const std::string second = library + "/two.ogg";
    ASSERT_TRUE(makeTone(first, 3, 440));
    ASSERT_TRUE(makeTone(second, 3, 660));

    process->send(JsonObject{{"load", true}});
    const std::string queue = jsonText(
        JsonArray{JsonObject{{"path", first}, {"title", "One"}}, JsonObject{{"path", second}}});
    process->send(post("loadQueue", {queue.c_str(), 0}));

    // The track event, then the state push that follows it.
    const auto track = process->readUntil(
        [](const JsonValue& line) { return eventOfType(line, "track").has_value(); }, 10);
    ASSERT_TRUE(track);
    EXPECT_EQ(eventOfType(*track, "track"), JsonValue(JsonObject{{"type", "track"}, {"index", 0}}));
    const auto pushed = process->readLine(5);
    ASSERT_TRUE(pushed && eventOfType(*pushed, "state"));
    EXPECT_EQ(eventOfType(*pushed, "state")->at("index"), 0);

    // The push timer reports the position moving while it plays.
    const auto early =
        process->readUntil(stateWhere([](const JsonObject& s) {
                               return s.at("playing") == true && s.at("pos").as_int64() > 0;
                           }),
                           10);
    ASSERT_TRUE(early);
    const std::int64_t earlyPos = eventOfType(*early, "state")->at("pos").as_int64();
    const auto later = process->readUntil(stateWhere([&](const JsonObject& s) {
                                              return s.at("playing") == true &&
                                                     s.at("pos").as_int64() >= earlyPos + 600;
                                          }),
                                          10);
    ASSERT_TRUE(later);
    const auto laterState = eventOfType(*later, "state");
    EXPECT_EQ(laterState->at("index"), 0);
    EXPECT_NEAR(static_cast<double>(laterState->at("dur").as_int64()), 3000, 100);

    process->send(post("pause"));
    ASSERT_TRUE(process->readUntil(
        stateWhere([](const JsonObject& s) { return s.at("playing") == false; }), 10));

    process->send(post("seek", {1500}));
    const auto sought = process->readUntil(stateWhere([](const JsonObject& s) {
                                               const auto pos = s.at("pos").as_int64();
                                               return pos >= 1450 && pos <= 1550;
                                           }),
                                           10);
    ASSERT_TRUE(sought);
    EXPECT_EQ(eventOfType(*sought, "state")->at("playing"), false);

    process->send(post("stop"));
    ASSERT_TRUE(process->readUntil(stateWhere([](const JsonObject& s) {
                                       return s.at("playing") == false && s.at("dur") == 0;
                                   }),
                                   10));

    process->closeInput();
    EXPECT_EQ(process->wait(10), 0);
}

TEST_F(HeadlessHostTest, IgnoresBadLinesAndEndsWithItsInput) {
    for (const char* line : {"", "garbage", "[1,2]", "\"post\"", "{\"post\":", "{\"unknown\":1}",
                             "{\"post\":\"play\"}", "{\"post\":{\"fn\":5}}", "{\"load\":\"yes\"}",
                             "{\"post\":{\"fn\":\"haptic\"}} trailing", "{\"post\":\"\xff\"}"})
        ASSERT_TRUE(process->sendText(line));
    ASSERT_TRUE(process->send(post("haptic")));
    const auto haptic = process->readLine(10);
    ASSERT_TRUE(haptic);
    EXPECT_EQ(*haptic, JsonValue(JsonObject{{"haptic", true}}));

    // Before the page loads, pushes are skipped; a last line without its line
    // end still counts.
    ASSERT_TRUE(process->sendBytes("{\"post\":{\"fn\":\"openSettings\",\"args\":[]}}"));
    process->closeInput();
    EXPECT_EQ(process->wait(10), 0);
    EXPECT_EQ(process->readLine(1), JsonValue(JsonObject{{"settings", true}}));
    EXPECT_FALSE(process->readLine(1));
}

} // namespace
} // namespace kova
