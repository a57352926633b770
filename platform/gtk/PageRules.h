#pragma once

#include "platform/gtk/WebKitRef.h"

#include <webkit/webkit.h>

#include <functional>
#include <memory>
#include <string>

namespace kova::gtk {

// WebKit content rules that let a file page read the files of its own folder
// and no other local file. Making them takes WebKit a tenth of a second or
// more, so they are started early, kept compiled under a name made from their
// text, and compiled again only when missing.
class PageRules {
  public:
    using Ready = std::function<void(WebKitUserContentFilter* filter)>;

    // Starts loading (or else compiling) the rules for the page at `pageUri`,
    // kept in `storeFolder`.
    PageRules(const std::string& pageUri, const std::string& storeFolder);
    ~PageRules();
    PageRules(const PageRules&) = delete;
    PageRules& operator=(const PageRules&) = delete;

    // Calls `ready` once, on the main loop, with the rules, or with nullptr
    // when they could not be made; at once when that is already known.
    void whenReady(Ready ready);

    const std::string& pageUri() const { return pageUri_; }

  private:
    static void loaded(GObject* store, GAsyncResult* result, gpointer self);
    static void compiled(GObject* store, GAsyncResult* result, gpointer self);
    void settle(WebKitUserContentFilter* filter, const GError* failure);

    std::string pageUri_;
    std::string rules_;
    std::string identifier_;
    glib::GRef<GCancellable> cancellable_;
    glib::GRef<WebKitUserContentFilterStore> store_;
    bool settled_ = false;
    glib::GUnique<WebKitUserContentFilter> filter_;
    Ready ready_;
};

} // namespace kova::gtk
