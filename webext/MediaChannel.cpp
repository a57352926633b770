#include "webext/MediaChannel.h"

#include "webext/RelayProtocol.h"

#include <strings.h>

namespace kova::webext {
namespace {

// Both live as long as the web process.
WebKitWebProcessExtension* theExtension = nullptr;
GThread* mainThread = nullptr;

struct Outgoing {
    std::shared_ptr<PendingRead> read;
    std::string url;
    std::string range;
};

std::optional<RangeReply> replyFromMessage(WebKitUserMessage* message) {
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(relay::answerParameters)))
        return std::nullopt;
    RangeReply reply;
    glib::GVariantPtr status(g_variant_get_child_value(parameters, 0));
    reply.status = g_variant_get_int32(status.get());
    glib::GVariantPtr headers(g_variant_get_child_value(parameters, 1));
    GVariantIter iter;
    g_variant_iter_init(&iter, headers.get());
    const char* name = nullptr;
    const char* value = nullptr;
    while (g_variant_iter_next(&iter, "(&s&s)", &name, &value))
        reply.headers.emplace_back(name, value);
    glib::GVariantPtr body(g_variant_get_child_value(parameters, 2));
    // The bytes keep the message's data alive: no copy on the way to the buffer.
    reply.body.reset(g_variant_get_data_as_bytes(body.get()));
    return reply;
}

void onReply(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::shared_ptr<PendingRead>> read(
        static_cast<std::shared_ptr<PendingRead>*>(data));
    GError* rawError = nullptr;
    auto message = glib::adoptRef(webkit_web_process_extension_send_message_to_context_finish(
        WEBKIT_WEB_PROCESS_EXTENSION(source), result, &rawError));
    glib::GErrorPtr error(rawError);
    (*read)->complete(message ? replyFromMessage(message.get()) : std::nullopt);
}

gboolean sendOnMainThread(gpointer data) {
    auto* outgoing = static_cast<Outgoing*>(data);
    if (g_cancellable_is_cancelled(outgoing->read->cancellable()))
        return G_SOURCE_REMOVE;
    GVariant* parameters =
        g_variant_new(relay::readParameters, outgoing->url.c_str(), outgoing->range.c_str());
    // The extension takes the floating message.
    webkit_web_process_extension_send_message_to_context(
        theExtension, webkit_user_message_new(relay::readMessage, parameters),
        outgoing->read->cancellable(), onReply, new std::shared_ptr<PendingRead>(outgoing->read));
    return G_SOURCE_REMOVE;
}

} // namespace

std::optional<std::string> RangeReply::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0)
            return value;
    }
    return std::nullopt;
}

PendingRead::Outcome PendingRead::wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return outcome_.has_value(); });
    return *outcome_;
}

void PendingRead::cancel() {
    {
        std::lock_guard lock(mutex_);
        if (!outcome_)
            outcome_ = Outcome::Cancelled;
    }
    changed_.notify_all();
    g_cancellable_cancel(cancellable_.get());
}

void PendingRead::complete(std::optional<RangeReply> reply) {
    {
        std::lock_guard lock(mutex_);
        if (outcome_)
            return;
        if (reply) {
            reply_ = std::move(*reply);
            outcome_ = Outcome::Answered;
        } else {
            outcome_ = Outcome::Failed;
        }
    }
    changed_.notify_all();
}

void MediaChannel::install(WebKitWebProcessExtension* extension) {
    theExtension = extension;
    mainThread = g_thread_self();
}

bool MediaChannel::isMainThread() {
    return g_thread_self() == mainThread;
}

std::shared_ptr<PendingRead> MediaChannel::send(std::string url, std::string range) {
    auto read = std::make_shared<PendingRead>();
    if (!theExtension) {
        read->complete(std::nullopt);
        return read;
    }
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, sendOnMainThread,
                               new Outgoing{read, std::move(url), std::move(range)},
                               [](gpointer data) { delete static_cast<Outgoing*>(data); });
    return read;
}

} // namespace kova::webext
