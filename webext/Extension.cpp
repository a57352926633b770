// The web-process extension: lets the page's audio and video elements play
// kova URLs, which WebKit's media player would otherwise refuse.

#include "platform/glib/GRef.h"
#include "webext/KovaSource.h"
#include "webext/MediaChannel.h"

#include <gst/gst.h>
#include <webkit/webkit-web-process-extension.h>

extern "C" G_MODULE_EXPORT void
webkit_web_process_extension_initialize(WebKitWebProcessExtension* extension) {
    // WebKit initialises GStreamer only once a page first plays media; the
    // element must be known before that.
    GError* rawError = nullptr;
    if (!gst_init_check(nullptr, nullptr, &rawError)) {
        kova::glib::GErrorPtr error(rawError);
        g_warning("kova: GStreamer could not start: %s", error ? error->message : "");
        return;
    }
    kova::webext::MediaChannel::install(extension);
    if (!kova::webext::registerKovaSource())
        g_warning("kova: the kova media source could not be registered");
}
