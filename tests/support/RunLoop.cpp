/*
 * Polls the default GLib main context without blocking, so the deadline holds even when no event
 * comes.
 */
#include "tests/support/RunLoop.h"

#include <glib.h>

#include <chrono>

namespace kova::test {

bool runUntil(const std::function<bool()>& done, double seconds) {
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        // Reached only after `done` was tested, so a condition that already holds wins even with
        // zero seconds.
        if (Clock::now() >= end)
            return false;
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(1000);
    }
    return true;
}

void runFor(double seconds) {
    runUntil([] { return false; }, seconds);
}

} // namespace kova::test
