#pragma once

#include "platform/glib/GRef.h"

#include <webkit/webkit.h>

#include <functional>
#include <string>
#include <string_view>

namespace kova::gtk {

// The page's message channel "kova": every message the page posts while the
// view shows the application's own page reaches `receive` as JSON text.
// Messages from any other document are dropped, so nothing else can drive the
// native side.
class PageMessages {
  public:
    using Receiver = std::function<void(std::string_view json)>;

    PageMessages(WebKitUserContentManager* content, WebKitWebView* view, std::string pagePath,
                 Receiver receive);
    ~PageMessages();
    PageMessages(const PageMessages&) = delete;
    PageMessages& operator=(const PageMessages&) = delete;

  private:
    static void received(WebKitUserContentManager* content, JSCValue* value, gpointer self);

    glib::GRef<WebKitUserContentManager> content_;
    WebKitWebView* view_; // weak: the view outlives this channel
    std::string pagePath_;
    Receiver receive_;
};

} // namespace kova::gtk
