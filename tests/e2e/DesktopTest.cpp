// The desktop services behind page messages and playback: the native video
// window, haptic feedback, GNOME Settings, suspend inhibition and MPRIS Raise.

#include "tests/e2e/AppHarness.h"
#include "tests/e2e/FakeBusService.h"

#include "platform/gtk/SuspendInhibitor.h"
#include "player/PlayerEngine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace kova::test {
namespace {

// fn is quoted here, but args is pasted in as JavaScript source, so callers quote their own
// strings. The function waits for the posting only; the effect may come later, so tests wait for
// it themselves.
void post(WebKitWebView* view, const std::string& fn, const std::string& args = "[]") {
    callInPage(view, "window.webkit.messageHandlers.kova.postMessage({ fn: " + jsQuote(fn) +
                         ", args: " + args + " }); return true;");
}

// The windows other than the application's own that show a GtkVideo.
std::vector<GtkWindow*> videoWindows() {
    std::vector<GtkWindow*> found;
    GListModel* toplevels = gtk_window_get_toplevels(); // GTK's own list
    for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
        auto window = glib::adoptRef(GTK_WINDOW(g_list_model_get_item(toplevels, i)));
        // Only the child's type decides what counts. The collected pointers are borrowed and last
        // only while GTK keeps the windows.
        if (GTK_IS_VIDEO(gtk_window_get_child(window.get())))
            found.push_back(window.get());
    }
    return found;
}

TEST(Desktop, VideoNativeShowsTheFileInAWindowThatPlaysOnTopOfTheApplication) {
    RunningApp run({.page = testPage()});
    std::string clip = run.library() + "/clip.mp4";
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=10:duration=20", "-pix_fmt",
                        "yuv420p", clip}));
    TempDir outside;
    std::string foreign = outside.path() + "/clip.mp4";
    // A copy of the playable clip, so that its place outside the library is the one reason left to
    // refuse it.
    std::filesystem::copy_file(clip, foreign);
    ASSERT_TRUE(run.waitForPage());

    // Nothing is shown for what is not a file of the library.
    for (const std::string& args :
         {"[" + jsQuote(run.library() + "/none.mp4") + "]", std::string("['']"), std::string("[5]"),
          "[" + jsQuote(foreign) + "]", "[" + jsQuote(run.library()) + "]"}) {
        SCOPED_TRACE(args);
        post(run.view(), "videoNative", args);
        // A window that must not appear cannot be waited for, so the loop turns for 0.3 seconds
        // before the check.
        spinFor(0.3);
        EXPECT_TRUE(videoWindows().empty());
    }

    post(run.view(), "videoNative", "[" + jsQuote(clip) + "]");
    ASSERT_TRUE(spinUntil([] { return videoWindows().size() == 1; }));
    GtkWindow* window = videoWindows()[0];
    EXPECT_EQ(gtk_window_get_transient_for(window), run.app().window());
    EXPECT_TRUE(gtk_window_get_modal(window));
    GtkVideo* video = GTK_VIDEO(gtk_window_get_child(window));
    GFile* file = gtk_video_get_file(video);
    ASSERT_NE(file, nullptr);
    glib::GUnique<char> path(g_file_get_path(file));
    EXPECT_EQ(path.get(), clip);
    // A timestamp above 0 shows that the stream really moves on, which the playing flag alone
    // would not prove.
    EXPECT_TRUE(spinUntil([&] {
        GtkMediaStream* stream = gtk_video_get_media_stream(video);
        return stream && gtk_media_stream_get_playing(stream) &&
               gtk_media_stream_get_timestamp(stream) > 0;
    }));
    // The engine was not touched.
    EXPECT_FALSE(run.app().engine()->isPlaying());
    // The page hears that the desktop's player shows it, and that the paths
    // before were refused (all but the empty one).
    std::vector<std::string> answers;
    // events() returns the whole history each time, so answers is rebuilt in every round. Of the
    // five refused arguments, '' and 5 bring no answer; the other three and the shown clip make
    // four.
    ASSERT_TRUE(spinUntil([&] {
        answers.clear();
        for (const auto& event : ofType(run.events(), "video"))
            answers.push_back(std::string(event.at("state").as_string()) + " " +
                              std::string(event.at("path").as_string()));
        return answers.size() == 4;
    }));
    EXPECT_EQ(answers, (std::vector<std::string>{"failed " + run.library() + "/none.mp4",
                                                 "failed " + foreign, "failed " + run.library(),
                                                 "shown " + clip}));
    // GTK's window list is shared by the whole process, so a window left open would be counted by
    // videoWindows() in later tests.
    gtk_window_destroy(window);
}

// Unlike the paths refused in the test before, this one is a regular file inside the library, so
// the failure has to come from its content.
TEST(Desktop, AVideoTheDesktopPlayerCannotPlayShowsNoWindowAndThePageHearsSo) {
    RunningApp run({.page = testPage()});
    // A file with a video name whose bytes are no video at all.
    const std::string broken = run.library() + "/broken.mp4";
    // The temporary stream closes at the end of the statement, so the 4096 bytes are written out
    // before the page asks for the file.
    std::ofstream(broken) << std::string(4096, 'x');
    ASSERT_TRUE(run.waitForPage());
    post(run.view(), "videoNative", "[" + jsQuote(broken) + "]");
    auto events = run.waitForEvent("video");
    ASSERT_TRUE(events);
    const auto answers = ofType(*events, "video");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].at("path"), broken.c_str());
    EXPECT_EQ(answers[0].at("state"), "failed");
    spinFor(0.3);
    EXPECT_TRUE(videoWindows().empty());
}

TEST(Desktop, HapticFiresOneFeedbackEventPerMessage) {
    // Takes the feedback daemon's place on the session bus and records each call as text, the
    // method name followed by its arguments.
    FakeBusService feedbackd(
        "org.sigxcpu.Feedback", "/org/sigxcpu/Feedback",
        R"(<node><interface name="org.sigxcpu.Feedback">
             <method name="TriggerFeedback"><arg direction="in" type="s"/><arg direction="in" type="s"/>
               <arg direction="in" type="a{sv}"/><arg direction="in" type="i"/><arg direction="out" type="u"/></method>
             <method name="EndFeedback"><arg direction="in" type="u"/></method>
             <signal name="FeedbackEnded"><arg type="u"/><arg type="u"/></signal>
             <property name="Profile" type="s" access="readwrite"/>
           </interface></node>)",
        [](const std::string& method, GVariant*) -> GVariant* {
            // TriggerFeedback must return an id by its signature, here 1; EndFeedback has no out
            // argument, so there is no value to give.
            return method == "TriggerFeedback" ? g_variant_new("(u)", 1u) : nullptr;
        },
        "full");
    if (!feedbackd.ready())
        GTEST_SKIP() << "needs a session bus without feedbackd";
    RunningApp run({.page = testPage()});
    ASSERT_TRUE(run.waitForPage());
    post(run.view(), "haptic");
    post(run.view(), "haptic");
    auto triggered = [&] {
        std::vector<std::string> calls;
        for (const auto& call : feedbackd.calls()) {
            if (call.starts_with("TriggerFeedback "))
                calls.push_back(call);
        }
        return calls;
    };
    ASSERT_TRUE(spinUntil([&] { return triggered().size() >= 2; }));
    // Two calls end the wait above; the extra 0.3 seconds let a surplus third one arrive, which
    // the exact count then catches.
    spinFor(0.3);
    auto calls = triggered();
    ASSERT_EQ(calls.size(), 2u);
    for (const auto& call : calls)
        EXPECT_EQ(call.rfind("TriggerFeedback ('org.kova.Player', 'button-pressed',", 0), 0u)
            << call;
}

TEST(Desktop, OpenSettingsStartsGnomeSettingsOnTheApplicationsPage) {
    TempDir bin;
    std::string log = bin.path() + "/settings.log";
    // The script logs its arguments joined by spaces; its folder goes to the front of PATH, so it
    // is found before a real gnome-control-center.
    std::string program =
        bin.write("gnome-control-center", "#!/bin/sh\necho \"$@\" >> '" + log + "'\n");
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    // Copied into a string, since g_setenv may invalidate the pointer g_getenv returned.
    std::string path = g_getenv("PATH") ? g_getenv("PATH") : "";
    g_setenv("PATH", (bin.path() + ":" + path).c_str(), TRUE);

    RunningApp run({.page = testPage()});
    ASSERT_TRUE(run.waitForPage());
    post(run.view(), "openSettings");
    EXPECT_TRUE(spinUntil([&] { return readFile(log) == "applications org.kova.Player\n"; }));
    g_setenv("PATH", path.c_str(), TRUE);
}

TEST(Desktop, PlaybackInhibitsSuspendUntilItStops) {
    struct Inhibition {
        std::mutex mutex;
        // Incremented before use, so the first Inhibit returns 42, the number the Uninhibit call
        // at the end must carry.
        guint next = 41;
    };
    auto inhibition = std::make_shared<Inhibition>();
    FakeBusService sessionManager("org.gnome.SessionManager", "/org/gnome/SessionManager",
                                  R"(<node><interface name="org.gnome.SessionManager">
             <method name="Inhibit"><arg direction="in" type="s"/><arg direction="in" type="u"/>
               <arg direction="in" type="s"/><arg direction="in" type="u"/><arg direction="out" type="u"/></method>
             <method name="Uninhibit"><arg direction="in" type="u"/></method>
             <method name="IsInhibited"><arg direction="in" type="u"/><arg direction="out" type="b"/></method>
           </interface></node>)",
                                  [inhibition](const std::string& method, GVariant*) -> GVariant* {
                                      std::lock_guard lock(inhibition->mutex);
                                      if (method == "Inhibit")
                                          return g_variant_new("(u)", ++inhibition->next);
                                      if (method == "IsInhibited")
                                          return g_variant_new("(b)", FALSE);
                                      return nullptr;
                                  });
    if (!sessionManager.ready())
        GTEST_SKIP() << "needs a session bus without a session manager";
    RunningApp run({.page = testPage()});
    std::string tone = run.library() + "/tone.mp3";
    // 30 seconds of sound are meant to outlast the steps below, so that playback stops through
    // pause() and not at the end of the file.
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=30", tone}));
    ASSERT_TRUE(run.waitForPage());

    JsonArray queue{JsonObject{{"path", tone}, {"title", "Tone"}, {"artist", ""}, {"album", ""}}};
    // loadQueue gets the queue as JSON text, so the array is serialised first and then quoted as
    // one JavaScript string.
    callInPage(run.view(),
               "KovaNative.loadQueue(" + jsQuote(jsonText(queue)) + ", 0); return true;");
    ASSERT_TRUE(spinUntil([&] { return run.app().engine()->isPlaying(); }));
    EXPECT_TRUE(run.app().inhibitor()->inhibiting());
    callInPage(run.view(), "KovaNative.play(); return true;"); // already playing: no second one
    callInPage(run.view(), "KovaNative.pause(); return true;");
    ASSERT_TRUE(spinUntil([&] { return !run.app().engine()->isPlaying(); }));
    EXPECT_FALSE(run.app().inhibitor()->inhibiting());
    // The inhibitor's own state is checked without a wait, but its bus calls reach the fake
    // separately and have to be awaited.
    ASSERT_TRUE(spinUntil([&] { return sessionManager.calls().size() >= 2; }));
    spinFor(0.3);

    auto calls = sessionManager.calls();
    // Exactly two: the repeated play() must not have sent a second Inhibit.
    ASSERT_EQ(calls.size(), 2u);
    // Suspend (4) and idle (8), for the application's window.
    EXPECT_EQ(calls[0].rfind("Inhibit ('org.kova.Player', ", 0), 0u) << calls[0];
    // 12 is 4 | 8. The window argument sits between the compared prefix and suffix, so its value
    // is left open.
    EXPECT_TRUE(calls[0].ends_with(", 'Playing audio', 12)")) << calls[0];
    EXPECT_EQ(calls[1], "Uninhibit (42,)");
}

TEST(Desktop, MprisRaiseBringsTheWindowBack) {
    if (!g_getenv("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "needs a session bus";
    RunningApp run({.page = testPage()});
    ASSERT_TRUE(run.waitForPage());
    // Hidden first, so that a visible window at the end shows that Raise had an effect.
    gtk_widget_set_visible(GTK_WIDGET(run.app().window()), FALSE);
    // gdbus runs as a child process while runProgram turns the main loop, because the application
    // answering the call lives in this same process; a blocking call from here would keep it from
    // answering.
    EXPECT_EQ(runProgram({"gdbus", "call", "--session", "--dest", "org.mpris.MediaPlayer2.kova",
                          "--object-path", "/org/mpris/MediaPlayer2", "--method",
                          "org.mpris.MediaPlayer2.Raise"}),
              0);
    EXPECT_TRUE(spinUntil([&] { return gtk_widget_get_visible(GTK_WIDGET(run.app().window())); }));
}

} // namespace
} // namespace kova::test
