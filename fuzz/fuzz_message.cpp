// Any bytes as the body of a page message: the bridge must never crash, and
// nothing may change beyond what the command table allows.

#include "bridge/Bridge.h"
#include "player/PlayerEngine.h"
#include "tests/support/Fakes.h"
#include "tests/support/TempDir.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

using namespace kova;

void check(bool condition) {
    if (!condition)
        __builtin_trap();
}

bool knownScript(std::string_view script) {
    for (std::string_view start :
         {"window.__KOVA && (window.__KOVA.state = ", "window.KovaUI && window.KovaUI.onNative(",
          "window.__KOVA && (window.__KOVA.browse = "}) {
        if (script.starts_with(start))
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An empty library: "scanAsync" walks it, and no path the page names exists in it.
    static const test::TempDir library;
    test::FakeMainQueue queue;
    test::FakeTimers timers;
    test::FakeClock clock;
    test::FakePreferences preferences;
    test::FakeDesktop desktop;
    auto engine = PlayerEngine::create({.player = std::make_unique<test::FakeAudioPlayer>(),
                                        .timers = timers,
                                        .clock = clock,
                                        .opener = test::FakeOpener{}});
    auto web = std::make_shared<test::FakeWebHost>();
    auto bridge = Bridge::create(engine, {queue, timers, preferences, desktop, library.path()});
    bridge->setWeb(web);

    bridge->receive(std::string_view(reinterpret_cast<const char*>(data), size));
    queue.runAll();
    timers.advance(1.0);
    queue.runAll();

    check(engine->speed() >= 0.25f && engine->speed() <= 4.0f);
    check(engine->index() == -1 ||
          (engine->index() >= 0 &&
           engine->index() < static_cast<std::int64_t>(engine->queue().size())));
    for (const auto& item : engine->queue())
        check(item.is_object());
    check(preferences.values.size() <= 1);
    check(preferences.values.empty() || preferences.values.begin()->first == "kova.ui");
    check(desktop.presented.empty());
    check(desktop.haptics + desktop.settingsOpened + desktop.pickers <= 1);
    for (const auto& script : web->scripts)
        check(knownScript(script));
    return 0;
}
