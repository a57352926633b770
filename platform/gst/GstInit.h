#pragma once

namespace kova::gst {

// Initialises GStreamer once per process; later calls only report the result.
// False, after one message on standard error, when GStreamer cannot start.
bool ensureInitialized();

} // namespace kova::gst
