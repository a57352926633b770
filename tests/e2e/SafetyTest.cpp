// The web view only ever shows the application's page: navigations elsewhere
// and new windows are refused, links to web sites go to the browser, and
// nothing but the page can send page messages.

#include "tests/e2e/AppHarness.h"

#include "platform/gtk/NavigationPolicy.h"

#include "platform/gtk/PageAddress.h"
#include "platform/posix/FilePreferences.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace kova::test {
namespace {

// Hidden windows are not counted, so the result changes when a window is shown or closed, not when
// one is merely created.
std::size_t toplevelCount() {
    GListModel* toplevels = gtk_window_get_toplevels(); // GTK's own list
    std::size_t shown = 0;
    for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
        // The list model returns a new reference for each item, which is adopted here so that
        // counting doesn't keep windows alive.
        auto window = glib::adoptRef(GTK_WIDGET(g_list_model_get_item(toplevels, i)));
        shown += gtk_widget_get_visible(window.get()) ? 1 : 0;
    }
    return shown;
}

TEST(Safety, PageAddressesAreRecognisedWhateverTheirEncoding) {
    const std::string page = "/srv/kova ui/index.html";
    // The address is decoded before it is compared, a fragment or query is ignored, and the host
    // may be empty or localhost. Dots in the path are not resolved: "./index.html" is refused
    // although it would lead to the same file.
    struct Case {
        const char* uri;
        bool isPage;
    } cases[] = {
        {"file:///srv/kova%20ui/index.html", true},
        {"file:///srv/kova%20ui/index.html#library", true},
        {"file:///srv/kova%20ui/index.html?tab=2", true},
        {"file://localhost/srv/kova%20ui/index.html", true},
        {"file://elsewhere/srv/kova%20ui/index.html", false},
        {"file:///srv/kova%20ui/other.html", false},
        {"file:///srv/kova%20ui/./index.html", false},
        {"file:///srv/kova%20ui/", false},
        {"https://example.com/srv/kova%20ui/index.html", false},
        {"kova://m/L3Nydg", false},
        {"about:blank", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        EXPECT_EQ(gtk::isPageUri(c.uri, page), c.isPage);
    }
    // A web view that has loaded nothing has a null address, so null must be accepted and answered
    // with false.
    EXPECT_FALSE(gtk::isPageUri(nullptr, page));
    EXPECT_EQ(gtk::fileUri(page), "file:///srv/kova%20ui/index.html");

    // Upper case in the scheme makes no difference, but a scheme must be there: "example.com"
    // alone is no web link.
    struct Link {
        const char* uri;
        bool web;
    } links[] = {{"https://example.com/", true}, {"HTTP://example.com/a", true},
                 {"file:///etc/passwd", false},  {"mailto:a@example.com", false},
                 {"javascript:alert(1)", false}, {"kova://m/x", false},
                 {"example.com", false}};
    for (const auto& l : links) {
        SCOPED_TRACE(l.uri);
        EXPECT_EQ(gtk::isWebLink(l.uri), l.web);
    }
}

TEST(Safety, NavigationsAwayFromThePageAreRefused) {
    TempDir other;
    // The other page really exists, so staying put can't be explained by a missing file.
    std::string otherPage = other.write("index.html", "<!doctype html><p>other</p>");
    RunningApp run({.page = testPage()});
    ASSERT_TRUE(run.waitForPage());
    std::string pageUri = webkit_web_view_get_uri(run.view());
    // The marker lives in the page's window object and would be lost in a reload. It shows that
    // the document itself stayed, which the address alone can't.
    callInPage(run.view(), "window.__marker = 'still here'; return true;");

    const std::string targets[] = {"https://example.com/", "file://" + otherPage,
                                   "kova://m/L2V0Yy9wYXNzd2Q", "data:text/html,<p>data</p>"};
    for (const auto& target : targets) {
        SCOPED_TRACE(target);
        callInPage(run.view(), "location.href = " + jsQuote(target) + "; return true;");
        // A refused navigation gives no event to wait for, so the loop runs for a while to let a
        // wrong one take effect.
        spinFor(0.5);
        EXPECT_EQ(webkit_web_view_get_uri(run.view()), pageUri);
        // `|| null` gives a lost marker a definite value, so the comparison fails plainly.
        EXPECT_EQ(callInPage(run.view(), "return window.__marker || null;"), "still here");
    }

    // The page may move within itself.
    callInPage(run.view(), "location.hash = 'library'; return true;");
    EXPECT_TRUE(spinUntil([&] {
        // A change of fragment keeps the document, so `showsPage` still holds and the marker
        // checked next survives.
        return run.host().showsPage() &&
               std::string(webkit_web_view_get_uri(run.view())) == pageUri + "#library";
    }));
    EXPECT_EQ(callInPage(run.view(), "return window.__marker || null;"), "still here");
}

TEST(Safety, ALinkToAWebSiteOpensInTheBrowserAndNewWindowsAreRefused) {
    RunningApp run({.page = testPage("", R"(<a id="site" href="https://example.com/kova">site</a>
        <a id="blank" href="https://example.org/new" target="_blank">new</a>)")});
    ASSERT_TRUE(run.waitForPage());
    std::string pageUri = webkit_web_view_get_uri(run.view());
    // The count is taken before the clicks, so windows already open don't matter and any new one
    // shows as a difference.
    std::size_t windows = toplevelCount();

    callInPage(run.view(), "document.getElementById('site').click(); return true;");
    // The newline in the searched text makes the address match to its end; a longer address that
    // merely begins the same would not pass.
    EXPECT_TRUE(spinUntil(
        [] { return browserLog().find("https://example.com/kova\n") != std::string::npos; }));
    callInPage(run.view(), "document.getElementById('blank').click(); return true;");
    EXPECT_TRUE(spinUntil(
        [] { return browserLog().find("https://example.org/new\n") != std::string::npos; }));

    // A script may neither open a window nor send the browser anywhere.
    auto opened = callInPage(run.view(), "return window.open('https://example.net/') === null;");
    // `window.open` returns null when no window was made, so the page itself can tell the refusal.
    EXPECT_EQ(opened, true);
    spinFor(0.5);
    EXPECT_EQ(browserLog().find("example.net"), std::string::npos);
    EXPECT_EQ(toplevelCount(), windows);
    EXPECT_EQ(webkit_web_view_get_uri(run.view()), pageUri);
}

TEST(Safety, OnlyThePageCanSendPageMessages) {
    RunningApp run({.page = testPage()});
    ASSERT_TRUE(run.waitForPage());
    platform::FilePreferences preferences(run.config());
    // The message goes straight to WebKit's handler, bypassing `KovaNative`, which a foreign
    // document would not have. It asks for a change that can be seen in the stored preferences.
    const std::string post = "window.webkit.messageHandlers.kova.postMessage("
                             "{ fn: 'prefsSet', args: ['from elsewhere'] });";
    TempDir other;
    // No file is written at this address. `webkit_web_view_load_html` takes the text itself and
    // uses the address as the document's own, which is enough to make it foreign.
    std::string otherUri = "file://" + other.path() + "/index.html";
    std::string html =
        "<!doctype html><script>" + post + "window.__native = typeof window.KovaNative;</script>";

    // The navigation policy keeps another document out...
    webkit_web_view_load_html(run.view(), html.c_str(), otherUri.c_str());
    spinFor(0.5);
    EXPECT_TRUE(run.host().showsPage());

    // ...and should one get in all the same, it has no bootstrap script and
    // its messages are dropped.
    gpointer policy = &run.host().navigation();
    // Handlers are picked out by their user data, the navigation policy object. Just its handlers
    // are silenced, and others on the view keep working.
    g_signal_handlers_block_matched(run.view(), G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                    policy);
    webkit_web_view_load_html(run.view(), html.c_str(), otherUri.c_str());
    // Both conditions are needed: the address may change before the load has ended, and the
    // document's script must have run before `__native` is read.
    ASSERT_TRUE(spinUntil([&] {
        const char* uri = webkit_web_view_get_uri(run.view());
        return uri && otherUri == uri && !webkit_web_view_is_loading(run.view());
    }));
    // The policy is back in force before the view returns to the page, so that last navigation is
    // judged as usual.
    g_signal_handlers_unblock_matched(run.view(), G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                      policy);
    EXPECT_FALSE(run.host().showsPage());
    EXPECT_EQ(callInPage(run.view(), "return window.__native;"), "undefined");
    // The document's own script has already posted once while loading; this sends the message
    // again from the finished document.
    callInPage(run.view(), post + " return true;");
    spinFor(0.5);
    // Nothing may have been stored by any of the attempts, whether the load was refused or the
    // document got in.
    EXPECT_EQ(preferences.get("kova.ui"), std::nullopt);

    // The page itself still can.
    callInPage(run.view(), "location.href = " + jsQuote(*gtk::fileUri(run.host().pagePath())) +
                               "; return true;");
    ASSERT_TRUE(run.waitForPage());
    callInPage(run.view(), post + " return true;");
    // The same message now works, which shows that it was well formed and that its sender was the
    // reason it was dropped before.
    EXPECT_TRUE(spinUntil([&] { return preferences.get("kova.ui") == "from elsewhere"; }));
}

TEST(Safety, ThePageReadsItsOwnFolderAndNoOtherLocalFile) {
    RunningApp run({.page = testPage()});
    run.ui.write("data.txt", "own");
    // The sibling's path begins with the page folder's whole path, as "/x/ui-more" does with
    // "/x/ui". A rule that compared the start without a closing slash would let it through.
    std::string sibling = run.ui.path() + "-more";
    std::filesystem::create_directories(sibling);
    {
        // Each stream is a temporary that closes at the end of its statement, so the files are
        // complete before the page asks for them.
        std::ofstream(sibling + "/data.txt") << "sibling";
        std::ofstream(run.library() + "/notes.txt") << "library";
    }
    ASSERT_TRUE(run.waitForPage());
    // The first two cases reach the same file by a relative and a full address. The last starts
    // inside the page's folder but climbs out through "..", so it must be refused like the
    // sibling's direct address.
    struct Case {
        std::string url;
        const char* answer;
    } cases[] = {
        {"data.txt", "own"},
        {*gtk::fileUri(run.ui.path() + "/data.txt"), "own"},
        {*gtk::fileUri(sibling + "/data.txt"), "refused"},
        {*gtk::fileUri(run.library() + "/notes.txt"), "refused"},
        {"file:///etc/hostname", "refused"},
        {*gtk::fileUri(run.ui.path() + "/../" + std::filesystem::path(sibling).filename().string() +
                       "/data.txt"),
         "refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto answer = callInPage(run.view(), "return fetch(" + jsQuote(c.url) +
                                                 ").then(r => r.text(), () => 'refused');");
        EXPECT_EQ(answer, c.answer);
    }
    // The sibling lies beside the temporary folder, not in it, so it has to be removed here.
    std::filesystem::remove_all(sibling);
}

} // namespace
} // namespace kova::test
