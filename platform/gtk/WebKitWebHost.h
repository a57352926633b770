#pragma once

#include "platform/api/WebHost.h"
#include "platform/glib/GRef.h"

#include <webkit/webkit.h>

namespace kova::gtk {

// The bridge's view of a WebKit web view. Holds the view until detach(), which
// the owner calls when the view goes away; after that it does nothing.
class WebKitWebHost final : public platform::WebHost {
  public:
    explicit WebKitWebHost(WebKitWebView* view);

    bool hasPage() const override;
    void evaluate(const std::string& script) override;

    void detach() { view_.reset(); }

  private:
    glib::GRef<WebKitWebView> view_;
};

} // namespace kova::gtk
