#include "app/WebView.h"

#include "app/Resources.h"
#include "platform/gtk/KovaScheme.h"
#include "platform/gtk/MediaRelay.h"
#include "platform/gtk/NavigationPolicy.h"
#include "platform/gtk/PageAddress.h"
#include "platform/gtk/PageMessages.h"
#include "platform/gtk/PageRules.h"
#include "platform/gtk/WebKitRef.h"
#include "platform/gtk/WebKitWebHost.h"
#include "server/FileSchemeHandler.h"

#include <cstdio>
#include <memory>

namespace kova {

std::string pageRulesFolder() {
    return std::string(g_get_user_cache_dir()) + "/kova/content-rules";
}

WebView::WebView(Setup setup) : pagePath_(setup.pageFolder + "/index.html") {
    std::string pageUri = gtk::fileUri(pagePath_).value_or("");

    // Page media play inline and may start on their own.
    webContext_ = glib::adoptRef(webkit_web_context_new());
    auto settings = glib::adoptRef(webkit_settings_new());
    webkit_settings_set_media_playback_allows_inline(settings.get(), TRUE);
    webkit_settings_set_media_playback_requires_user_gesture(settings.get(), FALSE);
    bool hasPage = !pageUri.empty() && g_file_test(pagePath_.c_str(), G_FILE_TEST_IS_REGULAR);
    rules_ = std::move(setup.rules);
    if (hasPage && (!rules_ || rules_->pageUri() != pageUri))
        rules_ = std::make_shared<gtk::PageRules>(pageUri, pageRulesFolder());

    // The bridge starts its push timer at once; this view keeps it alive.
    std::shared_ptr<CurrentLibrary> library = setup.context.library;
    if (!library)
        library = std::make_shared<CurrentLibrary>(LibraryRoot::open(setup.context.libraryFolder));
    setup.context.library = library;
    platform::MainQueue& queue = setup.context.queue;
    bridge_ = Bridge::create(std::move(setup.engine), std::move(setup.context));

    content_ = glib::adoptRef(webkit_user_content_manager_new());

    // The web context may outlive this view (WebKit holds it while its web
    // process ends), so the scheme reaches the handler weakly; a request that
    // comes after the window closed is still answered.
    schemeHandler_ =
        std::make_shared<FileSchemeHandler>(library, queue, setup.grabber, setup.artFolder);
    std::weak_ptr<FileSchemeHandler> weakHandler = schemeHandler_;
    gtk::registerKovaScheme(webContext_.get(),
                            {[weakHandler](std::shared_ptr<platform::SchemeTask> task) {
                                 if (auto handler = weakHandler.lock())
                                     handler->start(std::move(task));
                                 else
                                     FileSchemeHandler::reply(*task, task->url(), 500, "gone");
                             },
                             [weakHandler](const platform::SchemeTask& task) {
                                 if (auto handler = weakHandler.lock())
                                     handler->stop(task);
                             }});
    // Page media elements reach the same handler through the web-process
    // extension; it must be set up before the first web process starts.
    mediaRelay_ = std::make_unique<gtk::MediaRelay>(webContext_.get(), mediaModules(),
                                                    [weakHandler](auto task) {
                                                        if (auto handler = weakHandler.lock())
                                                            handler->start(std::move(task));
                                                    });

    // The bootstrap script runs at document start, in the page's top frame only.
    std::string startScript = setup.startScript ? setup.startScript() : std::string();
    if (startScript.empty())
        startScript = bridge_->shimSource();
    gtk::installStartScript(content_.get(), pageUri, startScript);

    // Without this policy WebKit refuses a page's own play() before a tap.
    auto policies = glib::adoptRef(
        webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr));
    view_ = glib::adoptRef(WEBKIT_WEB_VIEW(g_object_ref_sink(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", webContext_.get(), "settings", settings.get(),
        "user-content-manager", content_.get(), "website-policies", policies.get(), nullptr))));
    webkit_web_view_set_background_color(view_.get(), &background);
    navigation_ = std::make_unique<gtk::NavigationPolicy>(view_.get(), pagePath_);
    messages_ = std::make_unique<gtk::PageMessages>(
        content_.get(), view_.get(), pagePath_,
        [bridge = std::weak_ptr<Bridge>(bridge_)](std::string_view json) {
            if (auto alive = bridge.lock())
                alive->receive(json);
        });

    // Opened files go straight to the bridge once it has the view.
    host_ = std::make_shared<gtk::WebKitWebHost>(view_.get(), content_.get(), pageUri);
    bridge_->setWeb(host_);
    bridge_->webReady();

    g_signal_connect(view_.get(), "load-changed", G_CALLBACK(&WebView::loadChanged), this);
    g_signal_connect(view_.get(), "web-process-terminated", G_CALLBACK(&WebView::webProcessEnded),
                     this);

    // The page, when there is one, loads once its file rules are in place.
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

void WebView::loadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_STARTED)
        static_cast<WebView*>(data)->bridge_->pageLoadStarted();
}

// A web process that ends (a crash, or the system's memory limit) leaves the
// window showing its last picture, deaf to everything; the sound plays on. The
// page is loaded again, and asks for the library anew; a page that takes its
// web process down on every load is given up after a few tries.
void WebView::webProcessEnded(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                              gpointer data) {
    auto* self = static_cast<WebView*>(data);
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || !self->showsPage())
        return;
    const gint64 now = g_get_monotonic_time();
    auto& reloads = self->reloads_;
    std::erase_if(reloads,
                  [now](gint64 at) { return now - at > reloadWindowSeconds * G_USEC_PER_SEC; });
    const char* why =
        reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "ran out of memory" : "crashed";
    if (reloads.size() >= maxReloads) {
        std::fprintf(stderr, "kova: the page's web process %s again; not loading the page again\n",
                     why);
        return;
    }
    reloads.push_back(now);
    std::fprintf(stderr, "kova: the page's web process %s; loading the page again\n", why);
    // The start script of the first load holds the preferences and library
    // of then; the page starts from what they are now.
    self->host_->setStartScript(self->bridge_->shimSource());
    webkit_web_view_load_uri(view, self->rules_->pageUri().c_str());
}

WebView::~WebView() {
    g_signal_handlers_disconnect_by_data(view_.get(), this);
    messages_.reset();
    navigation_.reset();
    host_->detach();
}

bool WebView::showsPage() const {
    return gtk::isPageUri(webkit_web_view_get_uri(view_.get()), pagePath_);
}

} // namespace kova
