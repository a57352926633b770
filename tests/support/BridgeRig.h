#pragma once

#include "bridge/Bridge.h"
#include "player/PlayerEngine.h"
#include "tests/support/Fakes.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kova::test {

// A bridge around an engine on fakes, the way the application builds one:
// the engine first, then the bridge over a library folder, then the web view
// it shows. Every fake stays reachable for the test (or fuzzer, or benchmark).
struct BridgeRig {
    // `audio` replaces the recording fake player, e.g. by one that costs nothing.
    explicit BridgeRig(std::string libraryFolder,
                       std::unique_ptr<platform::AudioPlayer> audio = nullptr)
        : library(std::move(libraryFolder)) {
        renew(std::move(audio));
    }

    // A new engine (index -1, empty queue) and a new bridge on it, showing the
    // same web view; the old bridge goes first, as when a window closes.
    void renew(std::unique_ptr<platform::AudioPlayer> audio = nullptr) {
        bridge.reset();
        player = nullptr;
        if (!audio) {
            auto fake = std::make_unique<FakeAudioPlayer>();
            player = fake.get();
            audio = std::move(fake);
        }
        engine = PlayerEngine::create(
            {.player = std::move(audio),
             .timers = timers,
             .clock = clock,
             .opener = [this](const std::string& path) { return opener(path); }});
        bridge = makeBridge();
        bridge->setWeb(web);
    }

    // Another bridge on the same engine and services (not yet showing a page).
    std::shared_ptr<Bridge> makeBridge() {
        return Bridge::create(engine, {.queue = queue,
                                       .timers = timers,
                                       .preferences = preferences,
                                       .desktop = desktop,
                                       .libraryFolder = library,
                                       .library = current,
                                       .folders = &folders});
    }

    // Runs the queued work and returns the scripts that reached the page since the last call.
    std::vector<std::string> flush() {
        queue.runAll();
        return std::exchange(web->scripts, {});
    }

    std::string library;
    // The same folder held open (no root when it does not exist).
    std::shared_ptr<CurrentLibrary> current =
        std::make_shared<CurrentLibrary>(LibraryRoot::open(library));
    FakeFolderWatcher folders;
    FakeMainQueue queue;
    FakeTimers timers;
    FakeClock clock;
    FakePreferences preferences;
    FakeDesktop desktop;
    // Opens every path; those it names fail.
    FakeOpener opener;
    FakeAudioPlayer* player = nullptr; // null when the rig was given another player
    std::shared_ptr<PlayerEngine> engine;
    std::shared_ptr<FakeWebHost> web = std::make_shared<FakeWebHost>();
    std::shared_ptr<Bridge> bridge;
};

} // namespace kova::test
