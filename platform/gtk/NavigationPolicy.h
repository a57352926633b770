#pragma once

#include <webkit/webkit.h>

#include <string>

namespace kova::gtk {

// Keeps a web view on one local page: navigation to anything else and new
// windows are refused, and a web link that the person clicked opens in their
// browser instead.
class NavigationPolicy {
  public:
    NavigationPolicy(WebKitWebView* view, std::string pagePath);
    ~NavigationPolicy();
    NavigationPolicy(const NavigationPolicy&) = delete;
    NavigationPolicy& operator=(const NavigationPolicy&) = delete;

  private:
    static gboolean decide(WebKitWebView* view, WebKitPolicyDecision* decision,
                           WebKitPolicyDecisionType type, gpointer self);
    static GtkWidget* createView(WebKitWebView* view, WebKitNavigationAction* action,
                                 gpointer self);

    WebKitWebView* view_; // weak: the view outlives its policy
    std::string pagePath_;
};

} // namespace kova::gtk
