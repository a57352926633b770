// The web-process extension: lets the page's audio and video elements play
// kova URLs, which WebKit's media player would otherwise refuse. It only
// publishes the way to the UI process; the kova GStreamer plugin, which
// GStreamer loads once the page first plays media, reads through it. So the
// web process starts without initialising GStreamer.

#include "platform/glib/GRef.h"
#include "webext/RelayHook.h"
#include "webext/RelayProtocol.h"

#include <webkit/webkit-web-process-extension.h>

#include <memory>

namespace kova::webext {
namespace {

// Lives as long as the web process.
WebKitWebProcessExtension* theExtension = nullptr;

struct PendingAnswer {
    KovaRelayDone done;
    gpointer data;
};

void replied(GObject* extension, GAsyncResult* result, gpointer data) {
    std::unique_ptr<PendingAnswer> pending(static_cast<PendingAnswer*>(data));
    glib::GUniqueOut<GError> error;
    auto message = glib::adoptRef(webkit_web_process_extension_send_message_to_context_finish(
        WEBKIT_WEB_PROCESS_EXTENSION(extension), result, error.out()));
    pending->done(message ? webkit_user_message_get_parameters(message.get()) : nullptr,
                  pending->data);
}

// Each read goes to the UI process as a user message; the media relay there
// answers it with the scheme handler.
void sendToContext(const char* url, const char* range, KovaRelayDone done, gpointer data) {
    GVariant* parameters = g_variant_new(relay::readParameters, url, range);
    // The extension takes the floating message.
    webkit_web_process_extension_send_message_to_context(
        theExtension, webkit_user_message_new(relay::readMessage, parameters), nullptr, replied,
        new PendingAnswer{done, data});
}

KovaRelayHook relayHook{nullptr, sendToContext};

} // namespace
} // namespace kova::webext

extern "C" G_MODULE_EXPORT void
webkit_web_process_extension_initialize(WebKitWebProcessExtension* extension) {
    kova::webext::theExtension = extension;
    kova::webext::relayHook.mainThread = g_thread_self();
    kova::webext::publishRelayHook(&kova::webext::relayHook);
}
