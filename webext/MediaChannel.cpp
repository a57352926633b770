#include "webext/MediaChannel.h"

#include <glib.h>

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

} // namespace

void MediaChannel::install(Sender sender) {
    delete theSender;
    theSender = new Sender(std::move(sender));
    mainThread = g_thread_self();
}

bool MediaChannel::isMainThread() {
    return g_thread_self() == mainThread;
}

std::shared_ptr<PendingRead> MediaChannel::send(std::string url, std::string range) {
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
