#pragma once

#include "base/Json.h"
#include "base/LibraryRoot.h"
#include "bridge/Diagnostics.h"
#include "bridge/PageChannel.h"
#include "platform/api/Desktop.h"
#include "platform/api/FileCopier.h"
#include "platform/api/FolderWatcher.h"
#include "platform/api/MainQueue.h"
#include "platform/api/Preferences.h"
#include "platform/api/Timers.h"
#include "platform/api/WebHost.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kova {

class LibraryWatch;
class PlayerEngine;

// The platform services a bridge works with; they outlive every bridge.
struct BridgeContext {
    platform::MainQueue& queue;
    platform::Timers& timers;
    platform::Preferences& preferences;
    platform::Desktop& desktop;
    // The library folder: absolute, canonical, without a trailing slash. It
    // changes when the person chooses another one.
    std::string libraryFolder;
    // Copies imports off the main loop; without one they are copied at once,
    // on the main loop (tools and tests).
    platform::FileCopier* copier = nullptr;
    // The same folder, held open for everything that reads or writes library
    // files; switched together with `libraryFolder`. Made from
    // `libraryFolder` when not given.
    std::shared_ptr<CurrentLibrary> library = nullptr;
    // Changes on disk reach the page through these watches; without them the
    // library changes only with rescans and imports.
    platform::FolderWatcher* folders = nullptr;
    // Told when a scan of the library folder begins, so that work the result
    // will need can start beside the walk.
    std::function<void(const std::string& libraryFolder)> scanning = nullptr;
    // Told of every scan result, after the scan event has gone to the page;
    // `send` hands events, as JSON text, to the same page for as long as the
    // bridge lives.
    using ScanObserver =
        std::function<void(const std::string& libraryFolder, const JsonArray& files,
                           std::function<void(const std::string& eventJson)> send)>;
    ScanObserver scanned = nullptr;
    // Told of a rescan that found the media of the library as the page has
    // them: the page hears nothing, but other files (folder pictures) may
    // have changed.
    std::function<void(const std::string& libraryFolder)> scannedUnchanged = nullptr;
    // Told when the page starts anew, knowing nothing of the library but
    // what its start script holds: its first scan request after a load.
    std::function<void()> pageStarted = nullptr;
};

class Importer;

// The page's way into the native side: it receives page messages, pushes the
// player state and events into the page, builds the bootstrap script, lists
// the library, imports files and presents native screens.
class Bridge : public std::enable_shared_from_this<Bridge> {
  public:
    // Builds a bridge around the engine and starts its 0.4-second push timer.
    static std::shared_ptr<Bridge> create(std::shared_ptr<PlayerEngine> engine,
                                          BridgeContext context);
    ~Bridge();

    // A page message as posted by the page: JSON text of {fn, args}.
    // Messages are handled in the order they come, at once while the main
    // loop is not busy with them; during a burst, those beyond the work one
    // turn of the loop may take wait for later turns, so that the page's
    // requests for media are answered in between.
    void receive(std::string_view bodyText);
    // The same, already parsed.
    void receive(const JsonValue& body);

    // The page-message work one turn of the main loop takes at most before
    // later messages wait for the next turn.
    static constexpr double turnBudgetSeconds = 0.002;

    // The web view showing the page; held weakly.
    void setWeb(std::weak_ptr<platform::WebHost> web);
    // From now on opened files come here; one held back is handled now.
    void webReady();

    void pushState();
    void send(const JsonValue& event);
    // Runs the script in the page on a later turn of the main loop, in call order.
    void evaluate(std::string script);

    // The bootstrap script with the startup snapshot, run at document start.
    std::string shimSource();

    // Rescan: the scan event, then the new browse map and diagnostics.
    void sendScan();
    // The page's own "scanAsync": a rescan, and, the first time after the
    // page began to load, word that the page starts anew.
    void scanForPage();
    // The web view began to load the page (again).
    void pageLoadStarted();
    // The same, when the library changed on disk since the page last heard:
    // nothing is sent when what the page would get is what it has.
    void refreshLibrary();
    // Shows the folder chooser; the chosen folder becomes the library.
    void chooseLibrary();
    // Makes `folder` the library folder: everything that lists, serves, watches
    // or imports follows at once, the choice is remembered, and the page gets
    // the new folder and its scan. False, changing nothing, when it is not a
    // folder that can be opened.
    bool switchLibrary(const std::string& folder);
    // Shows the file picker; the picked files are copied into the library.
    void importFiles();
    void didPickDocuments(const std::vector<std::string>& paths);
    // A file opened from another application: copied into the library.
    void handleOpen(const std::string& path);
    // Stops the import the page knows by this number.
    void cancelImport(std::int64_t id);
    // True when no page message waits and no import runs (or waits to be
    // announced).
    bool idle() const;
    void presentNativeVideo(const std::string& path);

    // What the desktop offers the page, for the diagnostics.
    DesktopAbilities desktopAbilities() const;

    const std::shared_ptr<PlayerEngine>& engine() const { return engine_; }
    const BridgeContext& context() const { return context_; }

    // The library's watches, when the platform gives any.
    const LibraryWatch* libraryWatch() const { return watch_.get(); }

  private:
    Bridge(std::shared_ptr<PlayerEngine> engine, BridgeContext context);
    void handle(const JsonValue& body);
    void spend(double seconds);
    void queueDrain();
    void drainInbox();
    void scanLibrary(bool onlyWhenChanged);

    std::shared_ptr<PageChannel> page_;
    std::shared_ptr<PlayerEngine> engine_;
    BridgeContext context_;
    std::unique_ptr<platform::FileCopier> inlineCopier_;
    std::shared_ptr<Importer> importer_;
    std::unique_ptr<platform::Timer> pushTimer_;
    // Page messages that wait for a later turn, in order.
    std::deque<JsonValue> inbox_;
    double spentThisTurn_ = 0;
    bool turnMarked_ = false;
    bool drainQueued_ = false;
    std::unique_ptr<LibraryWatch> watch_;
    // What the page was last sent by a rescan, as a hash of its text.
    std::optional<std::size_t> shownLibrary_;
    // Whether the page asked for its scan since it last began to load.
    bool pageAskedScan_ = false;
};

} // namespace kova
