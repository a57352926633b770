#pragma once

#include "base/Json.h"
#include "base/LibraryRoot.h"
#include "base/LineBuffer.h"
#include "platform/dbus/Mpris.h"
#include "platform/glib/GRef.h"
#include "platform/glib/MainLoop.h"
#include "platform/headless/HeadlessDesktop.h"
#include "platform/headless/HeadlessMediaControls.h"
#include "platform/headless/HeadlessScheme.h"
#include "platform/headless/HeadlessWebHost.h"
#include "platform/inotify/InotifyFolderWatcher.h"
#include "platform/posix/FilePreferences.h"
#include "platform/posix/ThreadFileCopier.h"
#include "platform/thumbnailer/HelperFrameGrabber.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kova {

class Bridge;
class FileSchemeHandler;
class MetadataServices;
class PlayerEngine;

struct HeadlessOptions {
    // Absolute, canonical, without a trailing slash.
    std::string libraryFolder;
    // A pipeline description of the audio output; the system's when absent.
    std::optional<std::string> audioSink;
};

// `kova --headless`: the whole native side without a window. The page is
// replaced by JSON lines: one object per line on standard input, each naming
// what it is by one member ({"load": true}, {"post": BODY}, ...), and one
// object per line on standard output for what the native side does to the
// page and the desktop. The end of the input ends the program.
class HeadlessHost {
  public:
    explicit HeadlessHost(HeadlessOptions options);
    ~HeadlessHost();
    HeadlessHost(const HeadlessHost&) = delete;
    HeadlessHost& operator=(const HeadlessHost&) = delete;

    // Runs the main loop until the input ends or the process is told to stop.
    // The exit status of the program.
    int run();

    // Writes one line to standard output and flushes it.
    void write(const JsonValue& line);

    // Input lines, each handled by the row of its member in the line table.
    // {"load": true}: the page begins to load.
    void load(const JsonObject& line);
    // {"post": BODY}: a page message with that body.
    void post(const JsonObject& line);
    // {"open": PATH}: a file opened from another application.
    void open(const JsonObject& line);
    // {"pick": [PATH, ...]}: the answer to the last picker; an empty list dismisses it.
    void pick(const JsonObject& line);
    // {"chooseFolder": PATH}: the answer to the last folder chooser; null or ""
    // dismisses it.
    void chooseFolder(const JsonObject& line);
    // {"remote": NAME, "position": SECONDS}: a command of the desktop's media controls.
    void remote(const JsonObject& line);
    // {"request": {"id": N, "url": URL, "headers": {...}}}: a request for a kova URL.
    void request(const JsonObject& line);
    // {"stop": N}: the page stops request N.
    void stop(const JsonObject& line);

  private:
    static gboolean onInput(gint fd, GIOCondition condition, gpointer self);
    static gboolean onStopSignal(gpointer self);
    bool readInput();
    void handleLine(std::string_view text);
    void endOfInput();
    void quitWhenDone();

    HeadlessOptions options_;
    glib::GLibMainQueue queue_;
    glib::GLibTimers timers_;
    glib::SystemClock clock_;
    platform::FilePreferences preferences_;
    headless::HeadlessDesktop desktop_;
    inotify::InotifyFolderWatcher folders_;
    // The library folder the engine, the bridge and the scheme handler serve.
    std::shared_ptr<CurrentLibrary> library_;
    std::shared_ptr<headless::HeadlessWebHost> web_;
    // The desktop's media controls when there is a session bus, and the
    // nowPlaying lines and remote commands of the headless protocol.
    std::unique_ptr<dbus::Mpris> mpris_;
    headless::HeadlessMediaControls controls_;
    std::unique_ptr<MetadataServices> metadata_;
    std::shared_ptr<PlayerEngine> engine_;
    std::shared_ptr<Bridge> bridge_;
    // The kova scheme, answered by the same handler as in a web view.
    thumbnailer::HelperFrameGrabber grabber_;
    std::shared_ptr<FileSchemeHandler> schemeHandler_;
    posix::ThreadFileCopier copier_;
    std::unique_ptr<headless::HeadlessScheme> scheme_;

    glib::GUnique<GMainLoop> loop_;
    glib::GUnique<GSource> inputSource_;
    glib::GUnique<GSource> interrupt_;
    glib::GUnique<GSource> terminate_;
    LineBuffer input_;
    std::unique_ptr<platform::Timer> quitTimer_;
};

} // namespace kova
