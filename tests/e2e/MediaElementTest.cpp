// Page audio and video elements playing kova media URLs in the real web view:
// each read of the web process's source element goes through the media relay
// to the one scheme handler.

#include "tests/e2e/AppHarness.h"

#include "platform/gtk/MediaRelay.h"
#include "server/FileSchemeHandler.h"
#include "server/PathCodec.h"
#include "server/RangeParser.h"
#include "webext/RangeAnswer.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include <algorithm>
#include <filesystem>
#include <memory>

namespace kova::test {
namespace {

// Generated once: 300-second files at a tiny size and frame rate.
class MediaFiles {
  public:
    static MediaFiles& shared() {
        static MediaFiles files;
        return files;
    }
    const std::string& folder() const { return library.path(); }
    bool ready = false;
    std::string mp4, webm, mp3, garbage;

  private:
    MediaFiles() {
        mp4 = library.path() + "/clip.mp4";
        webm = library.path() + "/clip.webm";
        mp3 = library.path() + "/song.mp3";
        garbage = library.write("broken.mp4", std::string(50000, 'x'));
        const std::vector<std::string> picture{
            "-f", "lavfi", "-i", "testsrc=size=160x90:rate=5:duration=300",
            "-f", "lavfi", "-i", "sine=frequency=440:duration=300"};
        auto with = [&](std::vector<std::string> tail) {
            std::vector<std::string> all = picture;
            all.insert(all.end(), tail.begin(), tail.end());
            return all;
        };
        // No +faststart: the index (moov) is written after the samples.
        ready = ffmpeg(with({"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g",
                             "25", "-c:a", "aac", "-b:a", "32k", mp4})) &&
                ffmpeg(with({"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8",
                             "-pix_fmt", "yuv420p", "-g", "25", "-c:a", "libopus", "-b:a", "32k",
                             webm})) &&
                ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=300", "-c:a",
                        "libmp3lame", "-b:a", "64k", mp3});
    }
    TempDir library;
};

// Page messages as the page posted them, seen beside the application's own
// receiver.
class PageMessages {
  public:
    explicit PageMessages(WebKitWebView* view)
        : manager_(webkit_web_view_get_user_content_manager(view)) {
        handler_ = g_signal_connect(manager_, "script-message-received::kova",
                                    G_CALLBACK(&PageMessages::received), this);
    }
    ~PageMessages() { g_signal_handler_disconnect(manager_, handler_); }

    // The first argument of each message named `fn`.
    std::vector<JsonValue> argumentsOf(const std::string& fn) const {
        std::vector<JsonValue> found;
        for (const auto& message : messages_) {
            const auto* object = message.if_object();
            if (!object || !object->contains("fn") || object->at("fn") != fn.c_str())
                continue;
            const auto* args = object->if_contains("args");
            found.push_back(args && args->is_array() && !args->as_array().empty()
                                ? args->as_array()[0]
                                : JsonValue(nullptr));
        }
        return found;
    }

  private:
    static void received(WebKitUserContentManager*, JSCValue* value, gpointer self) {
        glib::GUnique<char> json(jsc_value_to_json(value, 0));
        boost::system::error_code error;
        auto parsed = boost::json::parse(json ? json.get() : "null", error);
        if (!error)
            static_cast<PageMessages*>(self)->messages_.push_back(std::move(parsed));
    }

    WebKitUserContentManager* manager_;
    gulong handler_ = 0;
    std::vector<JsonValue> messages_;
};

guint toplevelWindows() {
    return g_list_model_get_n_items(gtk_window_get_toplevels());
}

void closeOtherWindows(GtkWindow* keep) {
    std::vector<glib::GRef<GtkWindow>> others;
    GListModel* windows = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(windows); ++i) {
        auto window = glib::adoptRef(GTK_WINDOW(g_list_model_get_item(windows, i)));
        if (window.get() != keep)
            others.push_back(window);
    }
    for (auto& window : others)
        gtk_window_destroy(window.get());
    spinFor(0.2);
}

// Loads the URL into a new element of the page, waits for its metadata, plays
// it for a moment, seeks to 270 s and plays on; what it saw, or the error.
std::string playScript(const std::string& tag, const std::string& url) {
    return R"(
const el = document.createElement()" +
           jsQuote(tag) + R"();
document.body.appendChild(el);
const result = {};
const event = (name) => new Promise((resolve, reject) => {
  el.addEventListener(name, resolve, { once: true });
  el.addEventListener('error', () => reject(new Error('error ' + (el.error && el.error.code))),
                      { once: true });
});
const until = async (test) => {
  for (let i = 0; i < 200 && !test(); ++i) await new Promise(r => setTimeout(r, 50));
  return test();
};
try {
  const metadata = event('loadedmetadata');
  el.src = )" +
           jsQuote(url) + R"(;
  await metadata;
  result.duration = el.duration;
  await el.play();
  result.played = await until(() => el.currentTime > 0.3);
  const seeked = event('seeked');
  el.currentTime = 270;
  await seeked;
  result.seekedTo = el.currentTime;
  result.playedOn = await until(() => el.currentTime > 270.3);
  el.pause();
} catch (e) {
  result.error = String(e);
}
return result;
)";
}

// Sets the URL on a new video element and waits for its error event, then
// makes it fail a second time.
std::string failScript(const std::string& url) {
    return R"(
const el = document.createElement('video');
document.body.appendChild(el);
const failed = () => new Promise((resolve) => {
  el.addEventListener('error', () => resolve(el.error ? el.error.code : -1), { once: true });
  setTimeout(() => resolve(0), 15000);
});
let wait = failed();
el.src = )" +
           jsQuote(url) + R"(;
const first = await wait;
wait = failed();
el.load();
const second = await wait;
return [first, second];
)";
}

class MediaElementTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(MediaFiles::shared().ready) << "ffmpeg could not make the test media";
        run = std::make_unique<RunningApp>(
            RunningApp::Setup{.page = testPage(), .libraryFolder = MediaFiles::shared().folder()});
        ASSERT_TRUE(run->waitForPage());
        run->host().mediaRelay().setObserver(
            [this](const gtk::RelayedRead& read) { reads.push_back(read); });
    }
    void TearDown() override {
        if (run && run->app().webView())
            run->host().mediaRelay().setObserver({});
    }

    std::unique_ptr<RunningApp> run;
    std::vector<gtk::RelayedRead> reads;
};

TEST_F(MediaElementTest, PlaysAndSeeksEachFormatThroughTheSchemeHandler) {
    const auto& files = MediaFiles::shared();
    struct Case {
        std::string tag;
        std::string path;
    };
    const Case cases[] = {{"video", files.mp4}, {"video", files.webm}, {"audio", files.mp3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        reads.clear();
        const std::string url = mediaURLForPath(c.path);
        auto result = callInPage(run->view(), playScript(c.tag, url), 60);
        ASSERT_TRUE(result && result->is_object());
        const auto& seen = result->as_object();
        ASSERT_FALSE(seen.contains("error")) << seen.at("error").as_string();
        EXPECT_NEAR(seen.at("duration").to_number<double>(), 300.0, 0.1);
        EXPECT_EQ(seen.at("played"), true);
        EXPECT_NEAR(seen.at("seekedTo").to_number<double>(), 270.0, 0.5);
        EXPECT_EQ(seen.at("playedOn"), true);

        // Every byte the element got came from the handler, one chunk at most
        // per answer, exactly the range it asked for.
        const std::string content = readFile(c.path);
        ASSERT_FALSE(reads.empty());
        std::uint64_t furthest = 0;
        for (const auto& read : reads) {
            SCOPED_TRACE(read.range);
            EXPECT_EQ(read.url, url);
            EXPECT_EQ(read.status, 206);
            EXPECT_LE(read.bodySize, static_cast<std::size_t>(FileSchemeHandler::chunkSize));
            const auto asked = parseRange(read.range, static_cast<std::int64_t>(content.size()));
            const auto answered = webext::parseContentRange(read.contentRange);
            ASSERT_TRUE(asked && answered);
            EXPECT_EQ(answered->start, static_cast<std::uint64_t>(asked->start));
            EXPECT_EQ(answered->last - answered->start + 1, read.bodySize);
            EXPECT_EQ(answered->total, content.size());
            furthest = std::max(furthest, answered->last);
        }
        // The mp4's index sits at the very end of the file.
        EXPECT_EQ(furthest + 1, content.size());
    }
}

TEST_F(MediaElementTest, FailingVideosReportErrorsAndAskForTheNativePlayerOnce) {
    const auto& files = MediaFiles::shared();
    TempDir elsewhere;
    const std::string outside = elsewhere.path() + "/clip.mp4";
    std::filesystem::copy_file(files.mp4, outside);
    struct Case {
        std::string name;
        std::string path;
        int status;
        // What the page hears of the desktop's player: "failed" for a path it
        // is not given and for a file it cannot play either.
        const char* desktopPlayer;
    };
    const Case cases[] = {
        {"missing", files.folder() + "/missing.mp4", 404, "failed"},
        {"outside the library", outside, 404, "failed"},
        // Served, but nothing can decode it: the desktop's player gets its
        // turn, fails too, and shows no window.
        {"undecodable", files.garbage, 206, "failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reads.clear();
        PageMessages messages(run->view());
        const guint windowsBefore = toplevelWindows();

        auto codes = callInPage(run->view(), failScript(mediaURLForPath(c.path)), 40);
        ASSERT_TRUE(codes && codes->is_array());
        EXPECT_GT(codes->as_array()[0].to_number<int>(), 0) << "the video did not fail";
        ASSERT_FALSE(reads.empty());
        EXPECT_EQ(reads.front().status, c.status);

        // Posted once, with the decoded path, despite the second error.
        spinFor(1.0);
        const auto posted = messages.argumentsOf("videoNative");
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_EQ(posted[0], c.path.c_str());
        const auto answered = [&] {
            const auto answers = ofType(run->events(), "video");
            return !answers.empty() && answers.back().at("path") == c.path.c_str();
        };
        ASSERT_TRUE(spinUntil(answered));
        EXPECT_EQ(ofType(run->events(), "video").back().at("state"), c.desktopPlayer);
        spinFor(0.3);
        EXPECT_EQ(toplevelWindows(), windowsBefore);
        // Closes a native player again so that the next case starts from the
        // application's window alone.
        closeOtherWindows(run->app().window());
    }
}

// The web process's sandbox holds no folder of the person's files: the page
// gets library files only through kova URLs.
TEST_F(MediaElementTest, TheWebProcessCannotReadTheLibraryByItself) {
    glib::GUnique<char> fileUrl(
        g_filename_to_uri(MediaFiles::shared().mp4.c_str(), nullptr, nullptr));
    PageMessages messages(run->view());
    auto codes = callInPage(run->view(), failScript(fileUrl.get()), 40);
    ASSERT_TRUE(codes && codes->is_array());
    EXPECT_GT(codes->as_array()[0].to_number<int>(), 0) << "the file:// video played";
    EXPECT_TRUE(reads.empty());
    spinFor(0.5);
    EXPECT_TRUE(messages.argumentsOf("videoNative").empty());
}

} // namespace
} // namespace kova::test
