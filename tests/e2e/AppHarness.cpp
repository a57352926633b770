/*
 * Runs the application inside the test process and drives it by turning GLib's default main
 * context. A static object redirects the user folders and registers a fake browser before main()
 * begins. The waits rest on spinUntil: callInPage and runProgram start something asynchronous and
 * turn the loop until its callback has set a flag. Callback and waiter share that flag through a
 * shared_ptr, because a wait may time out before the answer arrives.
 */
#include "tests/e2e/AppHarness.h"

#include "app/Resources.h"
#include "platform/glib/GRef.h"
#include "platform/gtk/MediaRelay.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include <csignal>
#include <filesystem>

namespace kova::test {

namespace {

// Everything the application, GTK and WebKit keep in the user's folders goes
// to a folder of the test run; GLib reads these variables once, so they are
// set during static initialisation.
struct TestEnvironment {
    TempDir home;

    TestEnvironment() {
        for (const char* name : {"config", "data", "cache", "state"})
            home.mkdir(name);
        // TRUE replaces values inherited from the session; otherwise a developer's own folders
        // would stay in use.
        g_setenv("XDG_CONFIG_HOME", (home.path() + "/config").c_str(), TRUE);
        g_setenv("XDG_DATA_HOME", (home.path() + "/data").c_str(), TRUE);
        g_setenv("XDG_CACHE_HOME", (home.path() + "/cache").c_str(), TRUE);
        g_setenv("XDG_STATE_HOME", (home.path() + "/state").c_str(), TRUE);
        g_setenv("GSETTINGS_BACKEND", "memory", TRUE);
        g_setenv("GTK_A11Y", "none", TRUE);
        g_setenv("NO_AT_BRIDGE", "1", TRUE);
        // As the program does first thing: page media find the kova plugin.
        gtk::MediaRelay::prepareEnvironment(mediaModules().pluginFolder);

        // A browser that only writes down what it was asked to open.
        std::string browser =
            home.write("bin/test-browser",
                       "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + home.path() + "/browser.log'\n");
        std::filesystem::permissions(browser, std::filesystem::perms::owner_all);
        // GLib finds desktop entries in applications/ under the data folder and defaults in
        // mimeapps.list under the config folder; the entry's file name must match the one in that
        // list.
        home.write("data/applications/kova-test-browser.desktop",
                   "[Desktop Entry]\nType=Application\nName=Test browser\nNoDisplay=true\n"
                   "Exec=" +
                       browser + " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
        home.write("config/mimeapps.list",
                   "[Default Applications]\nx-scheme-handler/http=kova-test-browser.desktop\n"
                   "x-scheme-handler/https=kova-test-browser.desktop\n");
    }
};

TestEnvironment& environment() {
    static TestEnvironment instance;
    return instance;
}

// The initialiser calls environment() during static initialisation, ahead of main(); testHome()
// later gets the same instance.
[[maybe_unused]] const bool environmentReady = (environment(), true);

struct Evaluation {
    bool done = false;
    std::optional<JsonValue> result;
};

void evaluated(GObject* source, GAsyncResult* result, gpointer data) {
    // Takes back the heap-allocated shared_ptr that callInPage passed as user data, so it is freed
    // on each path out, and the Evaluation is still alive if the waiter gave up earlier.
    std::unique_ptr<std::shared_ptr<Evaluation>> holder(
        static_cast<std::shared_ptr<Evaluation>*>(data));
    Evaluation& evaluation = **holder;
    // Set before the early returns: a failed script must end the wait too, with result left empty.
    evaluation.done = true;
    glib::GUniqueOut<GError> error;
    auto value = glib::adoptRef(webkit_web_view_call_async_javascript_function_finish(
        WEBKIT_WEB_VIEW(source), result, error.out()));
    if (!value) {
        ADD_FAILURE() << "script failed: " << (error ? error->message : "?");
        return;
    }
    // undefined has no JSON text. It becomes JSON null, which callers can tell from the empty
    // optional of a failed script.
    if (jsc_value_is_undefined(value.get())) {
        evaluation.result = JsonValue(nullptr);
        return;
    }
    glib::GUnique<char> json(jsc_value_to_json(value.get(), 0));
    boost::system::error_code parseError;
    auto parsed = boost::json::parse(json ? json.get() : "null", parseError);
    if (!parseError)
        evaluation.result = std::move(parsed);
}

} // namespace

const std::string& testHome() {
    return environment().home.path();
}

std::string browserLog() {
    return readFile(testHome() + "/browser.log");
}

bool spinUntil(const std::function<bool()>& done, double seconds) {
    // A short timer keeps the loop waking up while nothing else happens.
    guint tick = g_timeout_add(
        5, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    gint64 end = g_get_monotonic_time() + static_cast<gint64>(seconds * 1e6);
    bool reached = false;
    // done() is tested before the clock, so it runs at least once, even with seconds = 0, and
    // success in the last round still counts.
    while (!(reached = done()) && g_get_monotonic_time() < end) {
        // Checks that run scripts in the page must leave it time of its own.
        gint64 next = g_get_monotonic_time() + 20'000;
        // TRUE blocks until some source is ready; the 5 ms tick bounds each wait, so roughly 20 ms
        // pass between two checks of done().
        while (g_get_monotonic_time() < next)
            g_main_context_iteration(nullptr, TRUE);
    }
    g_source_remove(tick);
    return reached;
}

void spinFor(double seconds) {
    gint64 end = g_get_monotonic_time() + static_cast<gint64>(seconds * 1e6);
    // The limit is one second longer than the wait, so that the lambda's clock test ends the loop
    // and not the timeout.
    spinUntil([end] { return g_get_monotonic_time() >= end; }, seconds + 1);
}

std::optional<JsonValue> callInPage(WebKitWebView* view, const std::string& body, double seconds) {
    auto evaluation = std::make_shared<Evaluation>();
    webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, nullptr, nullptr,
                                                   nullptr, nullptr, &evaluated,
                                                   new std::shared_ptr<Evaluation>(evaluation));
    if (!spinUntil([&] { return evaluation->done; }, seconds))
        return std::nullopt;
    return evaluation->result;
}

// Both arguments go into the page unescaped. script shares one script element with the recorder,
// so a syntax error in it keeps window.__first from being set and waitForPage runs into its limit.
std::string testPage(const std::string& script, const std::string& body) {
    return R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Kova test page</title>
<script>
window.__first = {
  native: typeof window.KovaNative,
  snapshot: window.__KOVA ? Object.keys(window.__KOVA).sort() : null,
  docs: window.__KOVA ? window.__KOVA.docs : null,
  prefs: window.KovaNative ? window.KovaNative.prefsGet() : null
};
window.__events = [];
window.KovaUI = { onNative: function (text) { window.__events.push(JSON.parse(text)); } };
)" + script +
           R"(
</script></head><body>)" +
           body + "</body></html>\n";
}

std::optional<int> runProgram(const std::vector<std::string>& arguments, double seconds) {
    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    GPid pid = 0;
    glib::GUniqueOut<GError> error;
    // Without DO_NOT_REAP_CHILD GLib would reap the child itself and the watch below could not
    // deliver its exit status.
    if (!g_spawn_async(nullptr, argv.data(), nullptr,
                       GSpawnFlags(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_SEARCH_PATH), nullptr,
                       nullptr, &pid, error.out())) {
        ADD_FAILURE() << "cannot start " << arguments.front() << ": " << error->message;
        return std::nullopt;
    }
    struct Exit {
        bool done = false;
        int status = 0;
    };
    auto exit = std::make_shared<Exit>();
    g_child_watch_add_full(
        G_PRIORITY_DEFAULT, pid,
        [](GPid child, gint status, gpointer data) {
            auto& exit = **static_cast<std::shared_ptr<Exit>*>(data);
            exit.done = true;
            exit.status = status;
            g_spawn_close_pid(child);
        },
        new std::shared_ptr<Exit>(exit),
        [](gpointer data) { delete static_cast<std::shared_ptr<Exit>*>(data); });
    if (!spinUntil([&] { return exit->done; }, seconds)) {
        // After the kill the loop turns for up to 5 more seconds so that the watch can collect the
        // child; a run cut short gives nothing, whatever its status.
        kill(pid, SIGKILL);
        spinUntil([&] { return exit->done; }, 5);
        return std::nullopt;
    }
    if (!WIFEXITED(exit->status))
        return std::nullopt;
    return WEXITSTATUS(exit->status);
}

GtkWidget* shownFileChooser() {
    GListModel* toplevels = gtk_window_get_toplevels(); // GTK's own list
    for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
        // get_item hands over a reference, which adoptRef releases at the end of the round; the
        // returned pointer is borrowed and lasts only while GTK keeps the window.
        auto window = glib::adoptRef(GTK_WIDGET(g_list_model_get_item(toplevels, i)));
        if (GTK_IS_FILE_CHOOSER(window.get()) && gtk_widget_get_visible(window.get()))
            return window.get();
    }
    return nullptr;
}

bool ffmpeg(const std::vector<std::string>& arguments) {
    std::vector<std::string> command{"ffmpeg", "-nostdin", "-y", "-loglevel", "error"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    // An empty optional never equals 0, so a timeout, a crash or a failed start counts as false
    // just like a non-zero exit.
    return runProgram(command, 120) == 0;
}

// ownLibrary_ and ownConfig_ are declared before the two strings, so their paths exist when these
// initialisers read them; that member order must stay.
RunningApp::RunningApp(Setup setup)
    : libraryFolder_(setup.libraryFolder.empty() ? ownLibrary_.path() : setup.libraryFolder),
      configFolder_(setup.configFolder.empty() ? ownConfig_.path() : setup.configFolder) {
    if (setup.page)
        ui.write("index.html", *setup.page);
    app_ = std::make_unique<KovaApp>(
        AppSettings{libraryFolder_, setup.uiFolder.empty() ? ui.path() : setup.uiFolder,
                    "fakesink sync=true", configFolder_});
    if (!app_->start(setup.files))
        ADD_FAILURE() << "the application did not register";
}

RunningApp::~RunningApp() {
    // The application goes first, while the temporary folders, destroyed as members after this
    // body, still exist.
    app_.reset();
    // Lets WebKit and the bus finish with the old instance before the next.
    spinFor(0.2);
}

bool RunningApp::waitForPage(double seconds) {
    if (!app_->webView())
        return false;
    return spinUntil(
        [&] {
            // Each probe has its own 5-second limit inside the outer wait, so a hanging page can
            // exceed seconds by about that much.
            auto ready = callInPage(
                view(), "return !!window.__first && document.readyState === 'complete';", 5);
            return ready && ready->is_bool() && ready->as_bool();
        },
        seconds);
}

JsonArray RunningApp::events() {
    auto events = callInPage(view(), "return window.__events || [];");
    if (!events || !events->is_array())
        return {};
    return events->as_array();
}

std::optional<JsonArray> RunningApp::waitForEvent(const std::string& type, double seconds) {
    JsonArray seen;
    bool found = spinUntil(
        [&] {
            // Nothing here clears the page's list, so an event from before this call satisfies the
            // wait as well.
            seen = events();
            return !ofType(seen, type).empty();
        },
        seconds);
    if (!found)
        return std::nullopt;
    return seen;
}

std::vector<JsonObject> ofType(const JsonArray& events, const std::string& type) {
    std::vector<JsonObject> matching;
    for (const auto& event : events) {
        if (!event.is_object())
            continue;
        const auto* kind = event.as_object().if_contains("type");
        if (kind && kind->is_string() && kind->as_string() == type)
            matching.push_back(event.as_object());
    }
    return matching;
}

} // namespace kova::test
