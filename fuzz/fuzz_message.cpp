// Any bytes as the body of a page message: the bridge must never crash, and
// nothing may change beyond what the command table allows.

#include "bridge/Bridge.h"
#include "player/PlayerEngine.h"
#include "tests/support/BridgeRig.h"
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
    test::BridgeRig rig(library.path());

    rig.bridge->receive(std::string_view(reinterpret_cast<const char*>(data), size));
    rig.queue.runAll();
    rig.timers.advance(1.0);
    rig.queue.runAll();

    check(rig.engine->speed() >= 0.25f && rig.engine->speed() <= 4.0f);
    check(rig.engine->index() == -1 ||
          (rig.engine->index() >= 0 &&
           rig.engine->index() < static_cast<std::int64_t>(rig.engine->queue.size())));
    for (const auto& item : rig.engine->queue)
        check(item.is_object());
    check(rig.preferences.values.size() <= 1);
    check(rig.preferences.values.empty() || rig.preferences.values.begin()->first == "kova.ui");
    check(rig.desktop.presented.empty());
    check(rig.desktop.haptics + rig.desktop.settingsOpened + rig.desktop.pickers <= 1);
    for (const auto& script : rig.web->scripts)
        check(knownScript(script));
    return 0;
}
