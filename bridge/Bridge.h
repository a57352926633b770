#pragma once

#include "base/Json.h"
#include "bridge/Diagnostics.h"
#include "bridge/PageChannel.h"
#include "platform/api/Desktop.h"
#include "platform/api/MainQueue.h"
#include "platform/api/Preferences.h"
#include "platform/api/Timers.h"
#include "platform/api/WebHost.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kova {

class PlayerEngine;

// The platform services a bridge works with; they outlive every bridge.
struct BridgeContext {
    platform::MainQueue& queue;
    platform::Timers& timers;
    platform::Preferences& preferences;
    platform::Desktop& desktop;
    // The library folder: absolute, canonical, without a trailing slash.
    std::string libraryFolder;
    // Told when a scan of the library folder begins, so that work the result
    // will need can start beside the walk.
    std::function<void(const std::string& libraryFolder)> scanning = nullptr;
    // Told of every scan result, after the scan event has gone to the page;
    // `send` hands events to the same page for as long as the bridge lives.
    using ScanObserver =
        std::function<void(const std::string& libraryFolder, const JsonArray& files,
                           std::function<void(const JsonValue& event)> send)>;
    ScanObserver scanned = nullptr;
};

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
    void receive(std::string_view bodyText);
    // The same, already parsed.
    void receive(const JsonValue& body);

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
    // Shows the file picker; the picked files are copied into the library.
    void importFiles();
    void didPickDocuments(const std::vector<std::string>& paths);
    // A file opened from another application: copied into the library.
    void handleOpen(const std::string& path);
    void presentNativeVideo(const std::string& path);

    // What the desktop offers the page, for the diagnostics.
    DesktopAbilities desktopAbilities() const;

    const std::shared_ptr<PlayerEngine>& engine() const { return engine_; }
    const BridgeContext& context() const { return context_; }

  private:
    Bridge(std::shared_ptr<PlayerEngine> engine, BridgeContext context);

    std::shared_ptr<PageChannel> page_;
    std::shared_ptr<PlayerEngine> engine_;
    BridgeContext context_;
    std::unique_ptr<platform::Timer> pushTimer_;
};

} // namespace kova
