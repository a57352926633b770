// The kova scheme in the real web view: thumbnails in <img>, byte ranges to
// fetch, and a request the page gives up reaching the handler as a stop.

#include "tests/e2e/AppHarness.h"

#include "platform/gtk/WebKitSchemeTask.h"
#include "server/PathCodec.h"

#include <gtest/gtest.h>

#include <fstream>

namespace kova::test {
namespace {

// The clip is 480x270 and the expected picture 320x180: both sides divided by 1.5, so the
// thumbnail has to be scaled down with its shape kept.
TEST(Scheme, ImageOfAThumbnailUrlShowsAPicture) {
    RunningApp run({.page = testPage()});
    std::string clip = run.library() + "/clip.mp4";
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "testsrc=size=480x270:rate=10:duration=3", "-pix_fmt",
                        "yuv420p", clip}));
    ASSERT_TRUE(run.waitForPage());
    // Both outcomes resolve the promise: a picture that fails to load comes back as an object with
    // "error" instead of leaving the call waiting on a promise that never settles.
    auto size = callInPage(run.view(),
                           R"(
        return new Promise(done => {
          const img = new Image();
          img.onload = () => done({ width: img.naturalWidth, height: img.naturalHeight });
          img.onerror = () => done({ error: true });
          img.src = )" + jsQuote(thumbURLForPath(clip)) +
                               R"(;
          document.body.appendChild(img);
        });)",
                           60);
    ASSERT_TRUE(size && size->is_object());
    EXPECT_FALSE(size->as_object().contains("error"));
    EXPECT_EQ(size->at("width"), 320);
    EXPECT_EQ(size->at("height"), 180);
}

TEST(Scheme, FetchWithARangeGetsPartialContentWithReadableHeaders) {
    RunningApp run({.page = testPage()});
    std::string content;
    // The letters repeat every 26 bytes, so a body cut at a slightly wrong offset differs from the
    // expected one: bytes 10-19 are "klmnopqrst", and byte 990 is 'c', since 990 % 26 is 2.
    for (int i = 0; i < 1000; ++i)
        content.push_back(static_cast<char>('a' + i % 26));
    std::string file = run.library() + "/talk.mp3";
    ASSERT_TRUE(run.waitForPage());
    { std::ofstream(file, std::ios::binary) << content; }
    // Both ends of a byte range count, so 10-19 is ten bytes, and the open range 990- runs to the
    // last byte, 999 of 1000.
    struct Case {
        const char* range;
        int status;
        const char* contentRange;
        std::string body;
    } cases[] = {
        {"bytes=10-19", 206, "bytes 10-19/1000", content.substr(10, 10)},
        {"bytes=990-", 206, "bytes 990-999/1000", content.substr(990)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range);
        // In a cross-origin fetch, get() gives null for a Content-Range the response does not
        // expose, so the check on "range" needs the header to be both sent and readable by the
        // page.
        auto answer = callInPage(run.view(), "return fetch(" + jsQuote(mediaURLForPath(file)) +
                                                 ", { headers: { Range: " + jsQuote(c.range) +
                                                 R"( } }).then(async r => ({
                  status: r.status,
                  range: r.headers.get("Content-Range"),
                  type: r.headers.get("Content-Type"),
                  body: await r.text() }));)");
        ASSERT_TRUE(answer && answer->is_object());
        EXPECT_EQ(answer->at("status"), c.status);
        EXPECT_EQ(answer->at("range"), c.contentRange);
        EXPECT_EQ(answer->at("type"), "audio/mpeg");
        EXPECT_EQ(answer->at("body"), c.body.c_str());
    }
}

// A request WebKit gives up is seen as a stop, once, and only when unanswered.
TEST(Scheme, ARequestThePageAbortsIsStopped) {
    // Declared before the context and the view, so it is destroyed after them; the callbacks below
    // reach it through a raw pointer.
    struct Seen {
        std::vector<std::shared_ptr<gtk::WebKitSchemeTask>> tasks;
        int stops = 0;
    } seen;
    auto context = glib::adoptRef(webkit_web_context_new());
    webkit_web_context_register_uri_scheme(
        context.get(), "held",
        [](WebKitURISchemeRequest* request, gpointer data) {
            auto* seen = static_cast<Seen*>(data);
            // The task is kept and not answered here, which holds the request open until the test
            // decides its fate.
            seen->tasks.push_back(gtk::WebKitSchemeTask::create(
                request, [seen](const gtk::WebKitSchemeTask&) { ++seen->stops; }));
        },
        &seen, nullptr);
    // g_object_new returns a floating reference; sinking it makes it one that adoptRef can own.
    // The window then takes its own.
    auto view = glib::adoptRef(WEBKIT_WEB_VIEW(g_object_ref_sink(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(), nullptr))));
    GtkWidget* window = gtk_window_new();
    gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(view.get()));
    gtk_window_present(GTK_WINDOW(window));

    TempDir page;
    std::string uri = "file://" + page.write("index.html", "<!doctype html><p>held</p>");
    webkit_web_view_load_uri(view.get(), uri.c_str());
    ASSERT_TRUE(spinUntil([&] { return !webkit_web_view_is_loading(view.get()); }));

    // The script returns without awaiting either fetch, because both wait for answers that C++
    // gives later. The controller sits on window so that a later script can reach it.
    callInPage(view.get(), R"(
        window.first = new AbortController();
        fetch("held://one", { signal: window.first.signal }).catch(() => {});
        fetch("held://two").then(r => r.text()).then(t => { window.second = t; });
        return true;)");
    ASSERT_TRUE(spinUntil([&] { return seen.tasks.size() == 2; }));
    // The two requests may arrive in either order, so they are told apart by URL.
    auto& first = seen.tasks[0]->url() == "held://one" ? seen.tasks[0] : seen.tasks[1];
    auto& second = seen.tasks[0]->url() == "held://one" ? seen.tasks[1] : seen.tasks[0];
    EXPECT_EQ(second->header("x-missing"), std::nullopt);
    ASSERT_TRUE(second->respond(
        200, "held://two", {{"Content-Type", "text/plain"}, {"Access-Control-Allow-Origin", "*"}},
        "answered"));
    callInPage(view.get(), "window.first.abort(); return true;");
    ASSERT_TRUE(spinUntil([&] { return seen.stops == 1; }));
    EXPECT_TRUE(first->stopped());
    // Once stopped, a task refuses an answer and says so by returning false.
    EXPECT_FALSE(first->respond(200, "held://one", {}, "late"));
    auto answer = callInPage(view.get(), "return window.second || null;");
    // The text reaches window.second through promises in the page, so it is polled; until then the
    // script gives null.
    EXPECT_TRUE(spinUntil([&] {
        answer = callInPage(view.get(), "return window.second || null;");
        return answer && answer->is_string();
    }));
    EXPECT_EQ(*answer, "answered");
    EXPECT_TRUE(second->answered());
    // Leaves time for a surplus stop to show up, from the answered request or a second time from
    // the aborted one.
    spinFor(0.3);
    EXPECT_EQ(seen.stops, 1);
    gtk_window_destroy(GTK_WINDOW(window));
}

} // namespace
} // namespace kova::test
