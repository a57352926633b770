#pragma once

#include <glib-object.h>

// Where the web-process extension and the kova GStreamer plugin meet. WebKit
// loads the extension when the web process starts; GStreamer loads the plugin
// (found on GST_PLUGIN_PATH) only once the page first plays media, so the web
// process starts without GStreamer. The two are separate modules of one
// process: the extension publishes how to reach the UI process as data of a
// GType of its own, which the plugin looks up by name. Only C types cross.

extern "C" {

// Delivers a reply's parameters ("(ia(ss)ay)"), or null when there is none.
// The parameters are valid during the call only.
typedef void (*KovaRelayDone)(GVariant* answer, gpointer data);

struct KovaRelayHook {
    // The web process's main thread, the only one that may call send().
    GThread* mainThread;
    // Sends a range request ("bytes=first-last") for a kova URL to the UI
    // process; `done` runs later on the main thread, exactly once.
    void (*send)(const char* url, const char* range, KovaRelayDone done, gpointer data);
};
}

namespace kova::webext {

inline constexpr char relayTypeName[] = "KovaMediaRelay";

inline GQuark relayHookQuark() {
    return g_quark_from_static_string("kova-media-relay-hook");
}

// Publishes `hook`, which must live as long as the process.
inline void publishRelayHook(const KovaRelayHook* hook) {
    GType type = g_type_from_name(relayTypeName);
    if (!type)
        type = g_pointer_type_register_static(relayTypeName);
    g_type_set_qdata(type, relayHookQuark(), const_cast<KovaRelayHook*>(hook));
}

// The published hook; null outside a web process with the extension.
inline const KovaRelayHook* findRelayHook() {
    const GType type = g_type_from_name(relayTypeName);
    return type ? static_cast<const KovaRelayHook*>(g_type_get_qdata(type, relayHookQuark()))
                : nullptr;
}

} // namespace kova::webext
