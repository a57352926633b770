// The kova GStreamer plugin: the kovasrc element for kova URLs. GStreamer
// finds it on GST_PLUGIN_PATH, which the application points at its folder for
// the web process (and itself), and loads it when a kova URL is first played.

#include "base/Config.h"
#include "webext/KovaSource.h"

#include <gst/gst.h>

// The plugin description names the package it comes from.
#define PACKAGE "kova"

namespace {

gboolean pluginInit(GstPlugin* plugin) {
    return kova::webext::registerKovaSource(plugin);
}

} // namespace

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, kova,
                  "Reads kova media URLs through the Kova application", pluginInit,
                  kova::config::version, "unknown", "Kova", "Kova")
