#include "platform/gtk/WebKitWebHost.h"

namespace kova::gtk {

WebKitWebHost::WebKitWebHost(WebKitWebView* view) : view_(glib::GRef<WebKitWebView>::share(view)) {}

bool WebKitWebHost::hasPage() const {
    return view_ && webkit_web_view_get_uri(view_.get()) != nullptr;
}

void WebKitWebHost::evaluate(const std::string& script) {
    if (!view_)
        return;
    // WebKit runs evaluations in call order; nobody waits for the result.
    webkit_web_view_evaluate_javascript(view_.get(), script.data(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

} // namespace kova::gtk
