// The window as a desktop user meets it: its size kept across restarts,
// files dropped on it, Ctrl+Q from the page, and the desktop's abilities in
// the diagnostics.

#include "tests/e2e/AppHarness.h"

#include "app/WindowState.h"
#include "platform/glib/GRef.h"
#include "platform/gtk/GtkDesktop.h"
#include "tests/support/ScanEntries.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include <filesystem>
#include <fstream>

namespace kova::test {
namespace {

// Checks how the window keeps its size, takes dropped files, closes at the page's request and
// reports the desktop's abilities. Tests with a RunningApp act through GTK or the page, then run
// the main loop until the effect shows. The size survives between runs in the file "window" of the
// configuration folder, which the restart test shares among three runs in turn. Two table tests
// call the state parser and the motor detection directly, without an application.
void post(WebKitWebView* view, const std::string& fn) {
    callInPage(view, "window.webkit.messageHandlers.kova.postMessage({ fn: " + jsQuote(fn) +
                         ", args: [] }); return true;");
}

// Reads the size that gtk_window_set_default_size sets, not the size laid out on screen, so the
// result can be compared exactly with what a test asked for.
std::pair<int, int> defaultSize(GtkWindow* window) {
    int width = 0;
    int height = 0;
    gtk_window_get_default_size(window, &width, &height);
    return {width, height};
}

// The drop target the application put on its window.
GtkDropTarget* windowDropTarget(GtkWindow* window) {
    auto controllers = glib::adoptRef(gtk_widget_observe_controllers(GTK_WIDGET(window)));
    for (guint i = 0; i < g_list_model_get_n_items(controllers.get()); ++i) {
        // The list model returns a new reference, which is dropped at the end of each round. The
        // pointer returned below is therefore borrowed: the window owns the controller, and it is
        // valid while the window keeps it.
        auto controller = glib::adoptRef(G_OBJECT(g_list_model_get_item(controllers.get(), i)));
        if (GTK_IS_DROP_TARGET(controller.get()))
            return GTK_DROP_TARGET(controller.get());
    }
    return nullptr;
}

TEST(Window, StateTextRoundTripsAndDamagedTextIsRefused) {
    struct Case {
        const char* text;
        // Empty means the text is refused. Numbers out of range are clamped instead: 20 by 99999
        // becomes 200 by 16384. A maximized that is absent or not a boolean reads as false, but a
        // width that is absent or quoted refuses the whole text.
        std::optional<std::tuple<int, int, bool>> expected;
    } cases[] = {
        {R"({"width":900,"height":640,"maximized":false})", std::tuple{900, 640, false}},
        {R"({"width":1600,"height":1000,"maximized":true})", std::tuple{1600, 1000, true}},
        {R"({"width":900,"height":640})", std::tuple{900, 640, false}},
        {R"({"width":20,"height":99999,"maximized":1})", std::tuple{200, 16384, false}},
        {R"({"width":"900","height":640})", std::nullopt},
        {R"({"height":640})", std::nullopt},
        {R"([900,640])", std::nullopt},
        {"", std::nullopt},
        {"{\"width\":900,", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto state = parseWindowState(c.text);
        // Both sides must agree before either is dereferenced, so a mismatch has to leave the test
        // here.
        ASSERT_EQ(state.has_value(), c.expected.has_value());
        if (!state)
            continue;
        EXPECT_EQ(std::tuple(state->width, state->height, state->maximized), *c.expected);
        // Writing, reading and writing again must change nothing. For the clamped case this starts
        // from 200 by 16384, not from the original numbers.
        EXPECT_EQ(
            jsonText(*parseJson(windowStateText(*state))),
            jsonText(*parseJson(windowStateText(*parseWindowState(windowStateText(*state))))));
    }
}

TEST(Window, KeepsItsSizeAcrossARestart) {
    // Declared outside the runs, so the folder and its stored state outlive each application.
    TempDir config;
    {
        // The inner block destroys this application before the next one starts on the same folder.
        RunningApp run({.page = testPage(), .configFolder = config.path()});
        ASSERT_TRUE(run.waitForPage());
        // The first start has a desktop's size, not a phone's.
        EXPECT_EQ(defaultSize(run.app().window()),
                  std::pair(WindowState::defaultWidth, WindowState::defaultHeight));
        gtk_window_set_default_size(run.app().window(), 900, 640);
        gtk_window_close(run.app().window());
        // The window pointer turns null once the close has gone through; the state file is read
        // after that.
        ASSERT_TRUE(spinUntil([&] { return run.app().window() == nullptr; }));
    }
    std::ifstream stored(config.path() + "/window");
    std::string text((std::istreambuf_iterator<char>(stored)), std::istreambuf_iterator<char>());
    // Compared as raw text, so the order of the keys and the lack of spaces count as well.
    EXPECT_EQ(text, R"({"width":900,"height":640,"maximized":false})");
    {
        RunningApp run({.page = testPage(), .configFolder = config.path()});
        ASSERT_TRUE(run.waitForPage());
        EXPECT_EQ(defaultSize(run.app().window()), std::pair(900, 640));
    }
    // A damaged file gives the first start's size.
    std::ofstream(config.path() + "/window") << "{\"width\":";
    RunningApp run({.page = testPage(), .configFolder = config.path()});
    ASSERT_TRUE(run.waitForPage());
    EXPECT_EQ(defaultSize(run.app().window()),
              std::pair(WindowState::defaultWidth, WindowState::defaultHeight));
}

TEST(Window, FilesDroppedOnTheWindowAreImportedLikePickedOnes) {
    RunningApp run({.page = testPage()});
    TempDir elsewhere;
    elsewhere.write("song.mp3", "not really a song");
    elsewhere.write("clip.mkv", "not really a clip");
    // Already in the library under that name: the copy gets the next number.
    std::filesystem::copy_file(elsewhere.path() + "/song.mp3", run.library() + "/song.mp3");
    ASSERT_TRUE(run.waitForPage());
    GtkDropTarget* target = windowDropTarget(run.app().window());
    ASSERT_NE(target, nullptr);
    // In the capture phase the window's controller is offered the drag before the widgets inside
    // it, so the web view cannot take the files first.
    EXPECT_EQ(gtk_event_controller_get_propagation_phase(GTK_EVENT_CONTROLLER(target)),
              GTK_PHASE_CAPTURE);

    GdkDragAction action = GdkDragAction(0);
    // Emitting the signal stands in for a real drag, which would need a pointer. The handler's
    // return value is written through the last argument.
    g_signal_emit_by_name(target, "enter", 10.0, 10.0, &action);
    EXPECT_EQ(action, GDK_ACTION_COPY);
    auto over = run.waitForEvent("drag");
    ASSERT_TRUE(over);
    EXPECT_EQ(ofType(*over, "drag").back().at("over"), true);

    auto song = glib::adoptRef(g_file_new_for_path((elsewhere.path() + "/song.mp3").c_str()));
    auto clip = glib::adoptRef(g_file_new_for_path((elsewhere.path() + "/clip.mkv").c_str()));
    // The list only borrows the two files. The boxed file list takes references of its own, so
    // freeing the list's nodes below leaves the files alone.
    GSList* files = g_slist_append(g_slist_append(nullptr, song.get()), clip.get());
    GValue value = G_VALUE_INIT;
    g_value_init(&value, GDK_TYPE_FILE_LIST);
    g_value_take_boxed(&value, gdk_file_list_new_from_list(files));
    g_slist_free(files);
    gboolean taken = FALSE;
    g_signal_emit_by_name(target, "drop", &value, 10.0, 10.0, &taken);
    // This frees the boxed list as soon as the emission returns, so the handler must have taken
    // what it needs by then.
    g_value_unset(&value);
    EXPECT_TRUE(taken);

    auto events = run.waitForEvent("perm");
    ASSERT_TRUE(events);
    // The last drag event says that nothing hovers any more, so the drop itself ends the state
    // that "enter" began.
    EXPECT_EQ(ofType(*events, "drag").back().at("over"), false);
    EXPECT_TRUE(std::filesystem::exists(run.library() + "/song 1.mp3"));
    EXPECT_TRUE(std::filesystem::exists(run.library() + "/clip.mkv"));
    const auto scans = ofType(*events, "scan");
    ASSERT_FALSE(scans.empty());
    // Three entries: the song.mp3 already there, its numbered copy and clip.mkv. The last scan is
    // used because an earlier one would not show the copies.
    EXPECT_EQ(test::scanEntries(scans.back()).size(), 3u);
}

TEST(Window, QuitFromThePageClosesTheWindowAndKeepsItsState) {
    RunningApp run({.page = testPage()});
    ASSERT_TRUE(run.waitForPage());
    post(run.view(), "quit");
    ASSERT_TRUE(spinUntil([&] { return run.app().window() == nullptr; }));
    // The size was never changed in this run, so the state is stored on closing even without a
    // resize.
    EXPECT_TRUE(std::filesystem::exists(run.config() + "/window"));
}

TEST(Window, TheDiagnosticsSayWhatTheDesktopOffers) {
    RunningApp run({.page = testPage()});
    ASSERT_TRUE(run.waitForPage());
    auto text = callInPage(run.view(), "return window.__KOVA.diag;");
    ASSERT_TRUE(text && text->is_string());
    // The diagnostics reach the page as a string holding JSON, so the value needs a parse of its
    // own.
    const auto diag = boost::json::parse(text->as_string());
    // The expected values are asked of the machine running the test, so it holds with or without a
    // settings program or a motor.
    EXPECT_EQ(diag.at("desktop").at("settings").as_bool(),
              !gtk::settingsCommand(KovaApp::applicationId).empty());
    EXPECT_EQ(diag.at("desktop").at("haptic").as_bool(), gtk::hasVibrationMotor());
}

TEST(Window, OnlyAFeedbackdVibraDeviceCountsAsAMotor) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> devices; // event folder, udev text
        bool expected;
    } cases[] = {
        {"none", {}, false},
        {"a keyboard", {{"event0", "E:ID_INPUT_KEYBOARD=1\n"}}, false},
        {"a vibra motor",
         {{"event0", "E:ID_INPUT_KEY=1\n"}, {"event3", "E:FEEDBACKD_TYPE=vibra\n"}},
         true},
        {"a mouse with no udev data", {{"event1", ""}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir sys;
        TempDir udev;
        // The device number links the two folders: the first event gets 13:64 in its dev file and
        // c13:64 as its udev file name, the second gets 65. In the motor case event3 is thus found
        // under c13:65, not by the number in its name.
        int minor = 64;
        for (const auto& [event, properties] : c.devices) {
            std::filesystem::create_directories(sys.path() + "/" + event);
            sys.write(event + "/dev", "13:" + std::to_string(minor) + "\n");
            // Empty text writes no udev file at all, so that case covers a device whose data is
            // absent.
            if (!properties.empty())
                udev.write("c13:" + std::to_string(minor), properties);
            ++minor;
        }
        // A folder without a dev file is present in each case, and the detection has to pass over
        // it.
        std::filesystem::create_directories(sys.path() + "/input7");
        EXPECT_EQ(gtk::hasVibrationMotor(sys.path(), udev.path()), c.expected);
    }
}

} // namespace
} // namespace kova::test
