#include "webext/MediaChannel.h"

#include "webext/RelayHook.h"
#include "webext/RelayProtocol.h"

#include <glib.h>

#include <mutex>

namespace kova::webext {
namespace {

// Both live as long as the process.
MediaChannel::Sender* theSender = nullptr;
GThread* mainThread = nullptr;

struct Outgoing {
    std::shared_ptr<PendingRead> read;
};

gboolean sendOnMainThread(gpointer data) {
    const auto& read = static_cast<Outgoing*>(data)->read;
    // The element may have given up while the request waited for its turn.
    if (read->cancelled())
        return G_SOURCE_REMOVE;
    try {
        (*theSender)(read);
    } catch (...) {
        read->complete(std::nullopt);
    }
    return G_SOURCE_REMOVE;
}

std::optional<RangeReply> replyFromParameters(GVariant* parameters) {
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

void relayAnswered(GVariant* answer, gpointer data) {
    std::unique_ptr<std::shared_ptr<PendingRead>> read(
        static_cast<std::shared_ptr<PendingRead>*>(data));
    try {
        (*read)->complete(replyFromParameters(answer));
    } catch (...) {
        (*read)->complete(std::nullopt);
    }
}

// In the web process the extension has published its way to the UI process
// by the time any element reads; tests install a sender of their own instead.
void findPublishedChannel() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (theSender)
            return;
        const KovaRelayHook* hook = findRelayHook();
        if (!hook)
            return;
        theSender = new MediaChannel::Sender([hook](const std::shared_ptr<PendingRead>& read) {
            hook->send(read->url().c_str(), read->range().c_str(), relayAnswered,
                       new std::shared_ptr<PendingRead>(read));
        });
        mainThread = hook->mainThread;
    });
}

} // namespace

void MediaChannel::install(Sender sender) {
    delete theSender;
    theSender = new Sender(std::move(sender));
    mainThread = g_thread_self();
}

bool MediaChannel::isMainThread() {
    findPublishedChannel();
    return g_thread_self() == mainThread;
}

std::shared_ptr<PendingRead> MediaChannel::send(std::string url, std::string range) {
    findPublishedChannel();
    auto read = std::make_shared<PendingRead>(std::move(url), std::move(range));
    if (!theSender || !*theSender) {
        read->complete(std::nullopt);
        return read;
    }
    // Ahead of the page's own work: a streaming thread is waiting for it.
    g_main_context_invoke_full(nullptr, G_PRIORITY_HIGH, sendOnMainThread, new Outgoing{read},
                               [](gpointer data) { delete static_cast<Outgoing*>(data); });
    return read;
}

} // namespace kova::webext
