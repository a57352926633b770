#include "app/WebView.h"

#include "platform/gtk/MediaRelay.h"
#include "platform/gtk/PageAddress.h"
#include "platform/gtk/PageRules.h"
#include "platform/gtk/WebKitSchemeTask.h"
#include "platform/gtk/WebKitWebHost.h"
#include "server/FileSchemeHandler.h"

#include <memory>

namespace kova {

namespace {

struct UserScriptDeleter {
    void operator()(WebKitUserScript* script) const { webkit_user_script_unref(script); }
};

// A scheme request whose handler is already gone (the window is closing)
// still gets an answer: every request is answered.
void answerRequest(WebKitURISchemeRequest* request, gpointer data) {
    auto handler = static_cast<std::weak_ptr<FileSchemeHandler>*>(data)->lock();
    std::weak_ptr<FileSchemeHandler> weak = handler;
    auto task = gtk::WebKitSchemeTask::create(request, [weak](const gtk::WebKitSchemeTask& task) {
        if (auto handler = weak.lock())
            handler->stop(task);
    });
    try {
        if (handler)
            handler->start(task);
        else
            FileSchemeHandler::reply(*task, task->url(), 500, "gone");
    } catch (...) {
        // Nothing unwinds into WebKit; an unanswered request fails in the page.
    }
}

} // namespace

std::string pageRulesFolder() {
    return std::string(g_get_user_cache_dir()) + "/kova/content-rules";
}

WebView::WebView(Setup setup) : pagePath_(setup.pageFolder + "/index.html") {
    std::string pageUri = gtk::fileUri(pagePath_).value_or("");

    // 1. The configuration: page media play inline and may start on their own.
    webContext_ = glib::adoptRef(webkit_web_context_new());
    auto settings = glib::adoptRef(webkit_settings_new());
    webkit_settings_set_media_playback_allows_inline(settings.get(), TRUE);
    webkit_settings_set_media_playback_requires_user_gesture(settings.get(), FALSE);
    bool hasPage = !pageUri.empty() && g_file_test(pagePath_.c_str(), G_FILE_TEST_IS_REGULAR);
    rules_ = std::move(setup.rules);
    if (hasPage && (!rules_ || rules_->pageUri() != pageUri))
        rules_ = std::make_shared<gtk::PageRules>(pageUri, pageRulesFolder());

    // 2–3. The bridge, which starts its push timer; this host keeps it.
    std::string libraryFolder = setup.context.libraryFolder;
    platform::MainQueue& queue = setup.context.queue;
    bridge_ = Bridge::create(std::move(setup.engine), std::move(setup.context));

    // 4. Page messages on the channel "kova".
    content_ = glib::adoptRef(webkit_user_content_manager_new());
    webkit_user_content_manager_register_script_message_handler(content_.get(), "kova", nullptr);
    g_signal_connect(content_.get(), "script-message-received::kova",
                     G_CALLBACK(&WebView::messageReceived), this);

    // 5. A new scheme handler for kova URLs.
    schemeHandler_ = std::make_shared<FileSchemeHandler>(libraryFolder, queue, setup.grabber);
    webkit_web_context_register_uri_scheme(
        webContext_.get(), "kova", &answerRequest,
        new std::weak_ptr<FileSchemeHandler>(schemeHandler_),
        [](gpointer data) { delete static_cast<std::weak_ptr<FileSchemeHandler>*>(data); });
    // Page media elements reach the same handler through the web-process
    // extension; it must be set up before the first web process starts.
    mediaRelay_ = std::make_unique<gtk::MediaRelay>(
        webContext_.get(), gtk::MediaRelay::extensionFolder(KOVA_BUILD_DIR, KOVA_EXTENSION_DIR),
        [weak = std::weak_ptr<FileSchemeHandler>(schemeHandler_)](auto task) {
            if (auto handler = weak.lock())
                handler->start(std::move(task));
        });

    // 6. The bootstrap script, at document start, in the page's top frame only.
    const char* allowList[] = {pageUri.c_str(), nullptr};
    std::unique_ptr<WebKitUserScript, UserScriptDeleter> script(
        webkit_user_script_new(bridge_->shimSource().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowList, nullptr));
    webkit_user_content_manager_add_script(content_.get(), script.get());

    // 7–9. The view, over the page's background colour.
    // Without this policy WebKit refuses a page's own play() before a tap.
    auto policies = glib::adoptRef(
        webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr));
    view_ = glib::adoptRef(WEBKIT_WEB_VIEW(g_object_ref_sink(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", webContext_.get(), "settings", settings.get(),
        "user-content-manager", content_.get(), "website-policies", policies.get(), nullptr))));
    webkit_web_view_set_background_color(view_.get(), &background);
    g_signal_connect(view_.get(), "decide-policy", G_CALLBACK(&WebView::decidePolicy), this);
    g_signal_connect(view_.get(), "create", G_CALLBACK(&WebView::createView), this);

    // 10–11. The bridge gets the view; opened files now go straight to it.
    host_ = std::make_shared<gtk::WebKitWebHost>(view_.get());
    bridge_->setWeb(host_);
    bridge_->webReady();

    // 12. The page, when there is one, once its file rules are in place.
    if (hasPage) {
        rules_->whenReady([this, alive = std::weak_ptr<int>(alive_)](auto* rules) {
            if (!alive.expired())
                loadPage(rules);
        });
    }
}

// The page's scripts are modules, which a file page may only load with access
// to local files; the rules limit that access to the page's own folder.
void WebView::loadPage(WebKitUserContentFilter* rules) {
    if (rules) {
        webkit_user_content_manager_add_filter(content_.get(), rules);
        webkit_settings_set_allow_file_access_from_file_urls(
            webkit_web_view_get_settings(view_.get()), TRUE);
    }
    // Without them the page keeps WebKit's default, its own document only.
    webkit_web_view_load_uri(view_.get(), rules_->pageUri().c_str());
}

WebView::~WebView() {
    g_signal_handlers_disconnect_by_data(content_.get(), this);
    g_signal_handlers_disconnect_by_data(view_.get(), this);
    webkit_user_content_manager_unregister_script_message_handler(content_.get(), "kova", nullptr);
    host_->detach();
}

bool WebView::showsPage() const {
    return gtk::isPageUri(webkit_web_view_get_uri(view_.get()), pagePath_);
}

void WebView::messageReceived(WebKitUserContentManager*, JSCValue* value, gpointer data) {
    auto* self = static_cast<WebView*>(data);
    // Only the application's own page may drive the native side.
    if (!self->showsPage())
        return;
    glib::GUnique<char> json(jsc_value_to_json(value, 0));
    if (!json)
        return;
    try {
        self->bridge_->receive(std::string_view(json.get()));
    } catch (...) {
        // A message that cannot be handled is dropped, like a malformed one.
    }
}

gboolean WebView::decidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision,
                               WebKitPolicyDecisionType type, gpointer data) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    auto* self = static_cast<WebView*>(data);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));

    // The view shows the page and nothing else, in no other window.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        gtk::isPageUri(uri, self->pagePath_)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // A link to a web site that the person followed opens in their browser.
    if (gtk::isWebLink(uri) &&
        webkit_navigation_action_get_navigation_type(action) ==
            WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
        webkit_navigation_action_is_user_gesture(action)) {
        auto* window = GTK_WINDOW(gtk_widget_get_root(GTK_WIDGET(view)));
        gtk_show_uri(window, uri, GDK_CURRENT_TIME);
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

GtkWidget* WebView::createView(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;
}

} // namespace kova
