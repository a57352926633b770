// The web-process extension: lets the page's audio and video elements play
// kova URLs, which WebKit's media player would otherwise refuse.

#include "platform/glib/GRef.h"
#include "webext/KovaSource.h"
#include "webext/MediaChannel.h"
#include "webext/RelayProtocol.h"

#include <gst/gst.h>
#include <webkit/webkit-web-process-extension.h>

namespace kova::webext {
namespace {

std::optional<RangeReply> replyFromMessage(WebKitUserMessage* message) {
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(relay::answerParameters)))
        return std::nullopt;
    RangeReply reply;
    glib::GUnique<GVariant> status(g_variant_get_child_value(parameters, 0));
    reply.status = g_variant_get_int32(status.get());
    glib::GUnique<GVariant> headers(g_variant_get_child_value(parameters, 1));
    GVariantIter iter;
    g_variant_iter_init(&iter, headers.get());
    const char* name = nullptr;
    const char* value = nullptr;
    while (g_variant_iter_next(&iter, "(&s&s)", &name, &value))
        reply.headers.emplace_back(name, value);
    glib::GUnique<GVariant> body(g_variant_get_child_value(parameters, 2));
    // The bytes keep the message's data alive: no copy on the way to the buffer.
    reply.body.reset(g_variant_get_data_as_bytes(body.get()));
    return reply;
}

void replied(GObject* extension, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::shared_ptr<PendingRead>> read(
        static_cast<std::shared_ptr<PendingRead>*>(data));
    glib::GUniqueOut<GError> error;
    auto message = glib::adoptRef(webkit_web_process_extension_send_message_to_context_finish(
        WEBKIT_WEB_PROCESS_EXTENSION(extension), result, error.out()));
    try {
        (*read)->complete(message ? replyFromMessage(message.get()) : std::nullopt);
    } catch (...) {
        (*read)->complete(std::nullopt);
    }
}

// Each read goes to the UI process as a user message; the media relay there
// answers it with the scheme handler.
void sendToContext(WebKitWebProcessExtension* extension, const std::shared_ptr<PendingRead>& read) {
    GVariant* parameters =
        g_variant_new(relay::readParameters, read->url().c_str(), read->range().c_str());
    // The extension takes the floating message.
    webkit_web_process_extension_send_message_to_context(
        extension, webkit_user_message_new(relay::readMessage, parameters), nullptr, replied,
        new std::shared_ptr<PendingRead>(read));
}

} // namespace
} // namespace kova::webext

extern "C" G_MODULE_EXPORT void
webkit_web_process_extension_initialize(WebKitWebProcessExtension* extension) {
    // WebKit initialises GStreamer only once a page first plays media; the
    // element must be known before that.
    kova::glib::GUniqueOut<GError> error;
    if (!gst_init_check(nullptr, nullptr, error.out())) {
        g_warning("kova: GStreamer could not start: %s", error ? error->message : "");
        return;
    }
    // The extension object lives as long as the web process.
    kova::webext::MediaChannel::install(
        [extension](const std::shared_ptr<kova::webext::PendingRead>& read) {
            kova::webext::sendToContext(extension, read);
        });
    if (!kova::webext::registerKovaSource())
        g_warning("kova: the kova media source could not be registered");
}
