/*
 * Decides where the web view may go: the page itself loads in the view, a web link the person
 * clicks opens outside it, and other navigation is dropped. Both signal handlers work for as long
 * as the policy object lives.
 */
#include "platform/gtk/NavigationPolicy.h"

#include "platform/gtk/PageAddress.h"

namespace kova::gtk {

NavigationPolicy::NavigationPolicy(WebKitWebView* view, std::string pagePath)
    : view_(view), pagePath_(std::move(pagePath)) {
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&NavigationPolicy::decide), this);
    g_signal_connect(view_, "create", G_CALLBACK(&NavigationPolicy::createView), this);
}

NavigationPolicy::~NavigationPolicy() {
    // The handlers carry `this`, so none may stay connected to a view that lives on.
    g_signal_handlers_disconnect_by_data(view_, this);
}

gboolean NavigationPolicy::decide(WebKitWebView* view, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer data) {
    // FALSE leaves other decisions, such as those on responses, to WebKit's default.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    auto* self = static_cast<NavigationPolicy*>(data);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));

    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && isPageUri(uri, self->pagePath_)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // Requiring a click and a user gesture keeps a script from opening links by itself.
    if (isWebLink(uri) &&
        webkit_navigation_action_get_navigation_type(action) ==
            WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
        webkit_navigation_action_is_user_gesture(action)) {
        auto* window = GTK_WINDOW(gtk_widget_get_root(GTK_WIDGET(view)));
        gtk_show_uri(window, uri, GDK_CURRENT_TIME);
    }
    // Also reached after a link was opened outside, so the view stays on its page.
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// Returning null refuses the page a new view.
GtkWidget* NavigationPolicy::createView(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;
}

} // namespace kova::gtk
