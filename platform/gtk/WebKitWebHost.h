#pragma once

#include "platform/api/WebHost.h"
#include "platform/glib/GRef.h"
#include "platform/gtk/WebKitRef.h"

#include <webkit/webkit.h>

#include <string>

namespace kova::gtk {

// Makes `script` the one script of `content` that runs at document start, in
// the top frame of the page at `pageUri` only.
void installStartScript(WebKitUserContentManager* content, const std::string& pageUri,
                        const std::string& script);

// The bridge's view of a WebKit web view. Holds the view until detach(), which
// the owner calls when the view goes away; after that it does nothing.
class WebKitWebHost final : public platform::WebHost {
  public:
    // `content` is the view's; `pageUri` the only page start scripts run in.
    WebKitWebHost(WebKitWebView* view, WebKitUserContentManager* content, std::string pageUri);

    bool hasPage() const override;
    void evaluate(const std::string& script) override;
    void setStartScript(const std::string& script) override;

    void detach() {
        view_.reset();
        content_.reset();
    }

  private:
    glib::GRef<WebKitWebView> view_;
    glib::GRef<WebKitUserContentManager> content_;
    std::string pageUri_;
};

} // namespace kova::gtk
