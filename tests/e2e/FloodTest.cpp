// A page that floods the native side with messages must not starve the
// scheme handler: the page's next request is answered within seconds.

#include "tests/e2e/AppHarness.h"

#include "server/PathCodec.h"

#include <gtest/gtest.h>

#include <fstream>

namespace kova::test {
namespace {

TEST(Flood, RequestAfterTwentyThousandMessagesIsAnswered) {
    RunningApp run({.page = testPage()});
    const std::string tone = run.library() + "/tone.ogg";
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "sine=duration=30", "-c:a", "libvorbis", tone}));
    const std::string small = run.library() + "/small.mp3";
    { std::ofstream(small, std::ios::binary) << std::string(1000, 'x'); }
    ASSERT_TRUE(run.waitForPage());
    // A queue that plays, so that every play and pause reaches the player.
    const JsonArray queue{JsonObject{{"path", tone}, {"title", "tone"}}};
    ASSERT_TRUE(callInPage(run.view(), "KovaNative.loadQueue(" + jsQuote(jsonText(queue)) +
                                           ", 0); return true;"));

    const auto timing = callInPage(run.view(),
                                   R"(
        const start = performance.now();
        for (let i = 0; i < 20000; ++i)
          window.webkit.messageHandlers.kova.postMessage({ fn: i % 2 ? 'pause' : 'play', args: [] });
        const posted = performance.now();
        const answer = await fetch()" + jsQuote(mediaURLForPath(small)) +
                                       R"();
        const body = await answer.text();
        return { post: posted - start, fetch: performance.now() - posted,
                 status: answer.status, length: body.length };)",
                                   120);
    ASSERT_TRUE(timing && timing->is_object());
    EXPECT_EQ(timing->at("status"), 200);
    EXPECT_EQ(timing->at("length"), 1000);
    std::printf("[ flood ] posting %.0f ms, then the fetch %.0f ms\n",
                timing->at("post").to_number<double>(), timing->at("fetch").to_number<double>());
    EXPECT_LT(timing->at("fetch").to_number<double>(), 5000);

    // Every message was still handled, in order: the last one paused.
    ASSERT_TRUE(spinUntil(
        [&] {
            const auto state = callInPage(run.view(), "return window.__KOVA.state;", 5);
            const auto parsed = state && state->is_string()
                                    ? parseJson(std::string(state->as_string()))
                                    : std::nullopt;
            return parsed && parsed->at("playing") == false;
        },
        60));
}

} // namespace
} // namespace kova::test
