#pragma once

// The application in-process under a test: a page written by the test, a
// library of its own, and helpers to run the main loop and scripts in the page.

#include "app/KovaApp.h"
#include "app/WebView.h"
#include "base/Json.h"
#include "tests/support/TempDir.h"

#include <webkit/webkit.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kova::test {

// The folder that holds the test process's XDG folders (set before GLib reads
// them), with a fake web browser registered for http and https whose every
// launch appends the URL to browserLog().
const std::string& testHome();
std::string browserLog();

// Iterates the default main context until `done` holds; false after `seconds`.
bool spinUntil(const std::function<bool()>& done, double seconds = 20);
void spinFor(double seconds);

// Runs `body` as the body of an async function in the page and gives what it
// returns (a promise is awaited) as JSON; nothing on a script error.
std::optional<JsonValue> callInPage(WebKitWebView* view, const std::string& body,
                                    double seconds = 20);

// A page whose first script records what it found (window.__first), collects
// every event the native side sends (window.__events, parsed) and then runs
// `script`.
std::string testPage(const std::string& script = "", const std::string& body = "");

// Runs a program to its end with the main loop turning; its exit status.
std::optional<int> runProgram(const std::vector<std::string>& argv, double seconds = 60);

// The file chooser on screen (GTK's own dialog outside a sandbox), or null.
GtkWidget* shownFileChooser();

// ffmpeg with `arguments` (quiet, overwriting); true when it made its output.
bool ffmpeg(const std::vector<std::string>& arguments);

// The application with a test page (or none) and its own library, started
// in-process. The configuration folder can be shared to test a restart.
class RunningApp {
  public:
    struct Setup {
        std::optional<std::string> page = {}; // index.html; none: an empty ui folder
        std::vector<std::string> files = {};  // opened at start
        std::string configFolder = {};        // empty: a folder of its own
        std::string libraryFolder = {};       // empty: a folder of its own
        std::string uiFolder = {};            // another page's folder instead
    };
    explicit RunningApp(Setup setup);
    ~RunningApp();

    KovaApp& app() { return *app_; }
    WebView& host() { return *app_->webView(); }
    WebKitWebView* view() { return app_->webView()->view(); }
    const std::string& library() const { return libraryFolder_; }
    const std::string& config() const { return configFolder_; }

    // Waits until the page has loaded and run its first script.
    bool waitForPage(double seconds = 30);
    // The events the page received so far, in order.
    JsonArray events();
    // Waits until the page has received an event of `type`; all events so far.
    std::optional<JsonArray> waitForEvent(const std::string& type, double seconds = 20);

    TempDir ui;

  private:
    TempDir ownLibrary_;
    TempDir ownConfig_;
    std::string libraryFolder_;
    std::string configFolder_;
    std::unique_ptr<KovaApp> app_;
};

// Events of one type, in order.
std::vector<JsonObject> ofType(const JsonArray& events, const std::string& type);

} // namespace kova::test
