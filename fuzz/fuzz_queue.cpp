// Any bytes as the queue text of "loadQueue": the queue changes only to the
// whole parsed array of objects, and then the track event and a state push
// follow; otherwise nothing changes and nothing is sent.

#include "bridge/Bridge.h"
#include "player/PlayerEngine.h"
#include "tests/support/BridgeRig.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

using namespace kova;

void check(bool condition) {
    if (!condition)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    test::BridgeRig rig("/nonexistent");
    const std::vector<JsonValue> before{JsonObject{{"path", "/old.mp3"}}};
    rig.engine->queue = before;

    rig.bridge->receive(JsonValue(
        JsonObject{{"fn", "loadQueue"}, {"args", JsonArray{JsonValue(text), JsonValue(1)}}}));
    rig.queue.runAll();

    const auto parsed = parseJson(text);
    bool accepted = parsed && parsed->is_array();
    if (accepted) {
        for (const auto& item : parsed->get_array())
            accepted = accepted && item.is_object();
    }
    if (!accepted) {
        check(rig.engine->queue == before);
        check(rig.engine->index() == -1);
        check(rig.web->scripts.empty());
        return 0;
    }
    const auto& items = parsed->get_array();
    check(rig.engine->queue == std::vector<JsonValue>(items.begin(), items.end()));
    check(rig.engine->index() == (items.size() > 1 ? 1 : -1));
    check(rig.web->scripts.size() == 2);
    return 0;
}
