#pragma once

#include <gst/gst.h>

namespace kova::webext {

// Registers with GStreamer the source element "kovasrc" for kova URIs, ranked
// above every other source so that the page's media elements get it. It reads
// nothing by itself: each read is a range request answered by the UI process's
// scheme handler (see MediaChannel). GStreamer must be initialised. With a
// plugin, the element is the plugin's; without, it belongs to the program.
bool registerKovaSource(GstPlugin* plugin = nullptr);

} // namespace kova::webext
