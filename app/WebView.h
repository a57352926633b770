#pragma once

#include "bridge/Bridge.h"
#include "platform/api/FrameGrabber.h"
#include "platform/glib/GRef.h"

#include <webkit/webkit.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kova {

class FileSchemeHandler;
class PlayerEngine;
namespace gtk {
class MediaRelay;
class NavigationPolicy;
class PageMessages;
class PageRules;
class WebKitWebHost;
} // namespace gtk

// Where the page's compiled file rules are kept.
std::string pageRulesFolder();

// The web view that shows the page, made once, with the bridge, the kova
// scheme and the bootstrap script wired in before the page loads. It keeps
// the bridge alive as long as it lives and only ever shows the page.
class WebView {
  public:
    struct Setup {
        std::shared_ptr<PlayerEngine> engine;
        BridgeContext context;
        platform::FrameGrabber& grabber;
        // The page's folder; the page is its index.html, when that exists.
        std::string pageFolder;
        // The page's file rules, started early; made here when missing.
        std::shared_ptr<gtk::PageRules> rules = nullptr;
        // Where cached covers are; none without it.
        std::string artFolder = {};
        // The bootstrap script, built ahead; the bridge builds it when this
        // is missing or gives nothing.
        std::function<std::string()> startScript = nullptr;
    };

    explicit WebView(Setup setup);
    ~WebView();
    WebView(const WebView&) = delete;
    WebView& operator=(const WebView&) = delete;

    GtkWidget* widget() const { return GTK_WIDGET(view_.get()); }
    WebKitWebView* view() const { return view_.get(); }
    const std::shared_ptr<Bridge>& bridge() const { return bridge_; }
    // The page's absolute path, whether or not the file exists.
    const std::string& pagePath() const { return pagePath_; }
    bool showsPage() const;
    gtk::MediaRelay& mediaRelay() const { return *mediaRelay_; }
    gtk::NavigationPolicy& navigation() const { return *navigation_; }

    // The page's background; the window shows it while nothing is loaded.
    static constexpr GdkRGBA background{0.95f, 0.96f, 0.93f, 1.0f};

    // A web process that ends is replaced at most this often in this time.
    static constexpr std::size_t maxReloads = 3;
    static constexpr gint64 reloadWindowSeconds = 60;

  private:
    void loadPage(WebKitUserContentFilter* rules);
    static void loadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
    static void webProcessEnded(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                gpointer self);

    std::string pagePath_;
    std::shared_ptr<gtk::PageRules> rules_;
    // When the page was loaded again after its web process ended, lately.
    std::vector<gint64> reloads_;
    // Lets a late answer about the rules see that this view is gone.
    std::shared_ptr<int> alive_ = std::make_shared<int>();
    glib::GRef<WebKitWebContext> webContext_;
    glib::GRef<WebKitUserContentManager> content_;
    glib::GRef<WebKitWebView> view_;
    std::shared_ptr<Bridge> bridge_;
    std::shared_ptr<FileSchemeHandler> schemeHandler_;
    std::unique_ptr<gtk::MediaRelay> mediaRelay_;
    std::shared_ptr<gtk::WebKitWebHost> host_;
    std::unique_ptr<gtk::NavigationPolicy> navigation_;
    std::unique_ptr<gtk::PageMessages> messages_;
};

} // namespace kova
