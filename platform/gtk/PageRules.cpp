/*
 * Obtains a compiled content filter asynchronously and hands it to one waiting callback. The
 * constructor starts a load, `loaded` falls back to saving the rule text, which compiles it, and
 * both paths end in `settle`. Destruction cancels whichever step is running.
 */
#include "platform/gtk/PageRules.h"

#include "platform/gtk/PageAddress.h"

namespace kova::gtk {

PageRules::PageRules(const std::string& pageUri, const std::string& storeFolder)
    : pageUri_(pageUri), rules_(pageFolderRules(pageUri.substr(0, pageUri.rfind('/')))),
      cancellable_(glib::adoptRef(g_cancellable_new())),
      store_(glib::adoptRef(webkit_user_content_filter_store_new(storeFolder.c_str()))) {
    // Changed rule text gives a different name, so an outdated compiled filter is not loaded in
    // its place.
    glib::GUnique<char> digest(g_compute_checksum_for_string(G_CHECKSUM_SHA256, rules_.c_str(),
                                                             static_cast<gssize>(rules_.size())));
    identifier_ = "page-" + std::string(digest.get()).substr(0, 32);
    webkit_user_content_filter_store_load(store_.get(), identifier_.c_str(), cancellable_.get(),
                                          &PageRules::loaded, this);
}

PageRules::~PageRules() {
    g_cancellable_cancel(cancellable_.get());
}

void PageRules::whenReady(Ready ready) {
    // Until the rules settle a single callback is held; a later call replaces it.
    if (settled_)
        return ready(filter_.get());
    ready_ = std::move(ready);
}

void PageRules::loaded(GObject* store, GAsyncResult* result, gpointer data) {
    glib::GUniqueOut<GError> failure;
    glib::GUnique<WebKitUserContentFilter> filter(webkit_user_content_filter_store_load_finish(
        WEBKIT_USER_CONTENT_FILTER_STORE(store), result, failure.out()));
    // After a cancel `data` may point to a destroyed object, so this test has to come before any
    // use of it.
    if (failure && g_error_matches(failure.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED))
        return; // the rules are no longer wanted
    auto* self = static_cast<PageRules*>(data);
    if (filter)
        return self->settle(filter.release(), nullptr);
    glib::GUnique<GBytes> source(g_bytes_new(self->rules_.data(), self->rules_.size()));
    webkit_user_content_filter_store_save(self->store_.get(), self->identifier_.c_str(),
                                          source.get(), self->cancellable_.get(),
                                          &PageRules::compiled, self);
}

void PageRules::compiled(GObject* store, GAsyncResult* result, gpointer data) {
    glib::GUniqueOut<GError> failure;
    WebKitUserContentFilter* filter = webkit_user_content_filter_store_save_finish(
        WEBKIT_USER_CONTENT_FILTER_STORE(store), result, failure.out());
    if (failure && g_error_matches(failure.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED))
        return;
    static_cast<PageRules*>(data)->settle(filter, failure.get());
}

// Takes over the caller's reference to `filter`, which is null on failure. Setting settled_ before
// the callback runs lets a whenReady() call made from inside it be answered at once.
void PageRules::settle(WebKitUserContentFilter* filter, const GError* failure) {
    filter_.reset(filter);
    settled_ = true;
    if (!filter)
        g_printerr("kova: the page's file rules failed: %s\n",
                   failure ? failure->message : "unknown error");
    // The local copy keeps the callback alive while it runs, even if it replaces ready_.
    if (auto ready = std::move(ready_))
        ready(filter_.get());
}

} // namespace kova::gtk
