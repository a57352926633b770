/*
 * Starts GStreamer on the first call and keeps the outcome, so a failed start is not tried again;
 * threads calling meanwhile wait in call_once until the result is set.
 */
#include "platform/gst/GstInit.h"

#include "platform/glib/GRef.h"

#include <gst/gst.h>

#include <cstdio>
#include <mutex>

namespace kova::gst {

bool ensureInitialized() {
    static std::once_flag once;
    static bool initialized = false;
    std::call_once(once, [] {
        glib::GUniqueOut<GError> error;
        initialized = gst_init_check(nullptr, nullptr, error.out());
        if (!initialized)
            std::fprintf(stderr, "kova: GStreamer cannot start: %s\n",
                         error ? error->message : "unknown error");
    });
    return initialized;
}

} // namespace kova::gst
