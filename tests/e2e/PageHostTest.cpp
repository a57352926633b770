// The window and its web view: the bootstrap script, page messages reaching
// the engine, state pushes, preferences across a restart, and a page that
// cannot leave.

#include "tests/e2e/AppHarness.h"

#include "platform/gtk/PageAddress.h"
#include "platform/posix/FilePreferences.h"
#include "player/PlayerEngine.h"
#include "server/PathCodec.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <cmath>
#include <filesystem>
#include <functional>

namespace kova::test {
namespace {

TEST(PageHost, BootstrapScriptRunsBeforeThePagesFirstScript) {
    RunningApp run({.page = testPage()});
    ASSERT_TRUE(run.waitForPage());
    // The test reads values kept in `__first`, not the live snapshot, which later pushes may have
    // changed by now.
    auto first = callInPage(run.view(), "return window.__first;");
    ASSERT_TRUE(first && first->is_object());
    const auto& seen = first->as_object();
    EXPECT_EQ(seen.at("native"), "object");
    // JSON arrays compare by position as well as content, so the names must match in this
    // alphabetical order, with none added or missing.
    EXPECT_EQ(seen.at("snapshot"), boost::json::parse(R"(["browse","diag","docs","info","perm",
                                                          "prefs","roots","state"])"));
    EXPECT_EQ(seen.at("docs"), run.library().c_str());
    // With nothing stored yet, the preferences reach the page as the text of an empty object.
    EXPECT_EQ(seen.at("prefs"), "{}");
}

TEST(PageHost, PageMessagesReachTheEngineAndStatePushesReachThePage) {
    RunningApp run({.page = testPage()});
    std::string tone = run.library() + "/tone.mp3";
    // Thirty seconds of tone leave room for the seek to 12 s and keep the track from ending while
    // the commands run.
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=30", tone}));
    ASSERT_TRUE(run.waitForPage());
    auto& engine = *run.app().engine();

    JsonArray queue{JsonObject{{"path", tone}, {"title", "Tone"}, {"artist", ""}, {"album", ""}}};
    // The queue is turned into JSON text and then quoted as a JavaScript string, so `loadQueue`
    // receives one string and not an array.
    callInPage(run.view(),
               "KovaNative.loadQueue(" + jsQuote(jsonText(queue)) + ", 0); return true;");
    ASSERT_TRUE(spinUntil([&] { return engine.isPlaying() && engine.index() == 0; }));

    // The order of the commands matters, as they share one engine. Pausing comes while it plays,
    // and the timer is set before it is cleared, so those conditions are not already true when
    // their command is sent.
    struct Command {
        const char* call;
        std::function<bool()> reached;
    } commands[] = {
        {"KovaNative.pause()", [&] { return !engine.isPlaying(); }},
        {"KovaNative.play()", [&] { return engine.isPlaying(); }},
        {"KovaNative.seek(12000)", [&] { return std::abs(engine.position() - 12.0) < 0.5; }},
        {"KovaNative.setSpeed(1.5)", [&] { return engine.speed() == 1.5f; }},
        {"KovaNative.setSleepTimer(5)", [&] { return engine.sleepDeadline().has_value(); }},
        {"KovaNative.setSleepTimer(0)", [&] { return !engine.sleepDeadline().has_value(); }},
    };
    for (const auto& command : commands) {
        SCOPED_TRACE(command.call);
        callInPage(run.view(), std::string(command.call) + "; return true;");
        EXPECT_TRUE(spinUntil(command.reached));
    }

    // The snapshot's state is JSON text; the handler gets events.
    auto state = [&]() -> std::optional<JsonValue> {
        auto text = callInPage(run.view(), "return window.__KOVA.state;");
        // A failed call or a value that isn't text gives nullopt, so the wait below tries again.
        if (!text || !text->is_string())
            return std::nullopt;
        return boost::json::parse(text->as_string());
    };
    // Pushes arrive some time after the engine changes. `pos` is looked for first because `at`
    // throws on a missing key, and a snapshot without any push has none.
    ASSERT_TRUE(spinUntil([&] {
        auto now = state();
        return now && now->is_object() && now->as_object().contains("pos") &&
               now->at("playing") == true && now->at("index") == 0;
    }));
    auto events = run.events();
    auto tracks = ofType(events, "track");
    // Pausing, seeking and changing speed must not announce the track again; loading the queue
    // accounts for the single event.
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(tracks[0].at("index"), 0);
    auto states = ofType(events, "state");
    ASSERT_FALSE(states.empty());
    for (const char* key : {"pos", "dur", "playing", "index"})
        EXPECT_TRUE(states.back().contains(key)) << key;

    callInPage(run.view(), "KovaNative.stop(); return true;");
    // A pause would also end playing, so the missing item is what shows that this was a stop.
    EXPECT_TRUE(spinUntil([&] { return !engine.isPlaying() && !engine.hasItem(); }));
}

// The same page folder both times: the second start also finds the page's
// file rules already compiled.
// Page media may start without a tap: the page's own script, not a gesture of
// the test, asks a kova audio element to play.
TEST(PageHost, PageMediaStartWithoutATap) {
    // The library folder is made before the app because the page's script needs the tone's
    // address. Being declared first, it also outlives `run`.
    test::TempDir library;
    const std::string tone = library.path() + "/tone.mp3";
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=5", tone}));
    RunningApp run({.page = testPage(R"(
window.__autoplay = "waiting";
addEventListener("load", function () {
  var audio = new Audio()" + jsQuote(mediaURLForPath(tone)) +
                                     R"();
  audio.play().then(function () { window.__autoplay = "playing"; },
                    function (e) { window.__autoplay = e.name; });
});)"),
                    .libraryFolder = library.path()});
    ASSERT_TRUE(run.waitForPage());
    std::optional<JsonValue> outcome;
    // The value leaves "waiting" when `play()` succeeds or is rejected. A refusal therefore ends
    // the wait too, and the error's name shows up in the comparison below.
    ASSERT_TRUE(spinUntil([&] {
        outcome = callInPage(run.view(), "return window.__autoplay;");
        return outcome && *outcome != "waiting";
    }));
    EXPECT_EQ(*outcome, "playing");
}

TEST(PageHost, PreferencesSurviveARestart) {
    // Both folders are declared outside the inner block, so they outlast the first app and the
    // second one finds the same files.
    TempDir config;
    TempDir ui;
    ui.write("index.html", testPage());
    ui.write("data.txt", "own");
    const std::string stored = R"({"theme":"dark","speed":1.5})";
    {
        // The first app is destroyed at the end of this block, before the second starts, so the
        // two never run on the same folders at once.
        RunningApp first({.configFolder = config.path(), .uiFolder = ui.path()});
        ASSERT_TRUE(first.waitForPage());
        callInPage(first.view(), "KovaNative.prefsSet(" + jsQuote(stored) + "); return true;");
        platform::FilePreferences preferences(config.path());
        // A separate reader of the same folder must see the value before the first app closes;
        // otherwise the restart could come before the write.
        ASSERT_TRUE(spinUntil([&] { return preferences.get("kova.ui") == stored; }));
    }
    RunningApp second({.configFolder = config.path(), .uiFolder = ui.path()});
    ASSERT_TRUE(second.waitForPage());
    // The stored text has to be there for the page's first script, without the page asking for it
    // later.
    auto first = callInPage(second.view(), "return window.__first.prefs;");
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, stored.c_str());
    auto own = callInPage(second.view(), "return fetch('data.txt').then(r => r.text());");
    EXPECT_EQ(own, "own");
    // A second handler on the promise turns a rejected fetch into the word 'refused', so the
    // refusal can be compared as a plain answer.
    auto foreign = callInPage(second.view(), "return fetch('file:///etc/hostname').then("
                                             "r => r.text(), () => 'refused');");
    EXPECT_EQ(foreign, "refused");
}

TEST(PageHost, WithoutAPageTheWindowShowsItsBackground) {
    RunningApp run({.page = std::nullopt});
    ASSERT_NE(run.app().window(), nullptr);
    ASSERT_NE(run.app().webView(), nullptr);
    // Time is given for a load to begin, so that the null address below means that none was
    // started.
    spinFor(1.0);
    EXPECT_EQ(webkit_web_view_get_uri(run.view()), nullptr);
    GdkRGBA colour{};
    webkit_web_view_get_background_color(run.view(), &colour);
    // WebKit keeps eight bits per component.
    EXPECT_NEAR(colour.red, 0.95f, 1 / 255.0);
    // For example, 0.96 * 255 = 244.8 is kept as 244 or 245, that is 0.957 or 0.961; both lie
    // within 1/255 of 0.96. An alpha of 1.0 is 255 exactly and needs no tolerance.
    EXPECT_NEAR(colour.green, 0.96f, 1 / 255.0);
    EXPECT_NEAR(colour.blue, 0.93f, 1 / 255.0);
    EXPECT_EQ(colour.alpha, 1.0f);
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(run.app().window())));
}

TEST(PageHost, TheApplicationsOwnPageStartsAndTakesEvents) {
    RunningApp run({.uiFolder = std::string(KOVA_TEST_SOURCE_DIR) + "/ui"});
    ASSERT_TRUE(std::filesystem::exists(run.host().pagePath())) << run.host().pagePath();
    // Its scripts, modules read from its folder, run and define the handler...
    ASSERT_TRUE(spinUntil([&] {
        auto ready = callInPage(run.view(),
                                "return typeof window.KovaUI === 'object' && "
                                "typeof window.KovaUI.onNative === 'function';",
                                5);
        // While the page is still loading the call may give nothing, or false; both mean another
        // try.
        return ready && *ready == true;
    }));
    // ...and the state pushes reach the snapshot.
    EXPECT_TRUE(spinUntil([&] {
        auto state = callInPage(run.view(), "return window.__KOVA.state;");
        // "{}" is the snapshot's state before any push, so any other text shows that one has
        // arrived.
        return state && state->is_string() && state->as_string() != "{}";
    }));
}

} // namespace
} // namespace kova::test
