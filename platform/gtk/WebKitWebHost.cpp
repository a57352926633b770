/*
 * Lets the bridge run scripts in a web view and choose the one that runs as its page starts. Both
 * references are held until detach() clears them, and the methods check them before touching
 * WebKit.
 */
#include "platform/gtk/WebKitWebHost.h"

namespace kova::gtk {

void installStartScript(WebKitUserContentManager* content, const std::string& pageUri,
                        const std::string& script) {
    // The null entry ends the list. Passing no list at all would let the script run in every page.
    const char* allowList[] = {pageUri.c_str(), nullptr};
    glib::GUnique<WebKitUserScript> userScript(
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowList, nullptr));
    // Removing the earlier scripts makes a repeated call replace the start script; otherwise old
    // and new would both run.
    webkit_user_content_manager_remove_all_scripts(content);
    webkit_user_content_manager_add_script(content, userScript.get());
}

WebKitWebHost::WebKitWebHost(WebKitWebView* view, WebKitUserContentManager* content,
                             std::string pageUri)
    : view_(glib::GRef<WebKitWebView>::share(view)),
      content_(glib::GRef<WebKitUserContentManager>::share(content)), pageUri_(std::move(pageUri)) {
}

// False after detach() and also while the view has no address yet.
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

void WebKitWebHost::setStartScript(const std::string& script) {
    if (content_)
        installStartScript(content_.get(), pageUri_, script);
}

} // namespace kova::gtk
