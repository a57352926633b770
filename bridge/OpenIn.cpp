/*
 * Holds a strong reference to the bridge while it handles a path, so it outlives the call.
 */
#include "bridge/OpenIn.h"

#include "bridge/Bridge.h"

namespace kova {

OpenIn& OpenIn::shared() {
    static OpenIn instance;
    return instance;
}

void OpenIn::open(const std::string& path) {
    if (auto target = bridge.lock()) {
        target->handleOpen(path);
        return;
    }
    pending = path;
}

} // namespace kova
