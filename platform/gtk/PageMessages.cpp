/*
 * Passes script messages from the page to a receiver as JSON text. The constructor registers the
 * channel and connects the signal, `received` checks the view's current address before it converts
 * and hands on a message, and the destructor undoes both steps.
 */
#include "platform/gtk/PageMessages.h"

#include "platform/gtk/PageAddress.h"

namespace kova::gtk {

namespace {
constexpr const char* channelName = "kova";
}

PageMessages::PageMessages(WebKitUserContentManager* content, WebKitWebView* view,
                           std::string pagePath, Receiver receive)
    : content_(glib::GRef<WebKitUserContentManager>::share(content)), view_(view),
      pagePath_(std::move(pagePath)), receive_(std::move(receive)) {
    webkit_user_content_manager_register_script_message_handler(content_.get(), channelName,
                                                                nullptr);
    // The detail after the colons has to equal channelName, or messages on the registered channel
    // would not reach this handler.
    g_signal_connect(content_.get(), "script-message-received::kova",
                     G_CALLBACK(&PageMessages::received), this);
}

PageMessages::~PageMessages() {
    // The handler carries a plain `this`, so it has to be gone before the object is.
    g_signal_handlers_disconnect_by_data(content_.get(), this);
    webkit_user_content_manager_unregister_script_message_handler(content_.get(), channelName,
                                                                  nullptr);
}

void PageMessages::received(WebKitUserContentManager*, JSCValue* value, gpointer data) {
    auto* self = static_cast<PageMessages*>(data);
    if (!isPageUri(webkit_web_view_get_uri(self->view_), self->pagePath_))
        return;
    glib::GUnique<char> json(jsc_value_to_json(value, 0));
    if (!json)
        return;
    // GLib's C code calls this function, so no exception from the receiver may leave it.
    try {
        self->receive_(std::string_view(json.get()));
    } catch (...) {
        // A message that cannot be handled is dropped, like a malformed one.
    }
}

} // namespace kova::gtk
