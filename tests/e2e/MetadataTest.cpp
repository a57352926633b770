// The metadata index in the real window: after the page's scan, its meta
// events reach KovaUI.onNative, and the cover they name shows in an <img>.

#include "tests/e2e/AppHarness.h"
#include "tests/support/ScanEntries.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace kova::test {
namespace {

// The item of the entry at `path` in the meta events so far, once it has art.
std::optional<JsonObject> itemWithArt(const JsonArray& events, const std::string& path) {
    std::string id;
    for (const auto& scan : ofType(events, "scan")) {
        for (const auto& entry : test::scanEntries(scan)) {
            if (entry.at("path") == path.c_str())
                id = entry.at("id").as_string();
        }
    }
    std::optional<JsonObject> found;
    for (const auto& meta : ofType(events, "meta")) {
        for (const auto& item : meta.at("items").as_array()) {
            if (!id.empty() && item.at("id") == id.c_str() && item.as_object().contains("art"))
                found = item.as_object();
        }
    }
    return found;
}

TEST(Metadata, ThePageHearsTagsAndShowsTheCover) {
    RunningApp run({.page = testPage()});
    const std::string picture = run.ui.path() + "/cover.jpg";
    const std::string song = run.library() + "/Album/song.mp3";
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "testsrc=size=900x600", "-frames:v", "1", picture}));
    std::filesystem::create_directories(run.library() + "/Album");
    ASSERT_TRUE(ffmpeg({"-f",
                        "lavfi",
                        "-i",
                        "sine=duration=3",
                        "-i",
                        picture,
                        "-map",
                        "0",
                        "-map",
                        "1",
                        "-c:a",
                        "libmp3lame",
                        "-c:v",
                        "copy",
                        "-id3v2_version",
                        "3",
                        "-metadata",
                        "title=Tagged Title",
                        "-metadata",
                        "artist=Somebody",
                        "-metadata",
                        "track=7",
                        song}));
    ASSERT_TRUE(run.waitForPage());
    ASSERT_TRUE(callInPage(run.view(), "KovaNative.scanAsync(); return true;"));

    std::optional<JsonObject> item;
    ASSERT_TRUE(spinUntil(
        [&] {
            item = itemWithArt(run.events(), song);
            return item.has_value();
        },
        60));
    EXPECT_EQ(item->at("title"), "Tagged Title");
    EXPECT_EQ(item->at("artist"), "Somebody");
    EXPECT_EQ(item->at("track"), 7);
    EXPECT_GT(item->at("dur").as_int64(), 2900);
    const auto indexing = ofType(run.events(), "indexing");
    ASSERT_FALSE(indexing.empty());
    EXPECT_EQ(indexing.back().at("done"), indexing.back().at("total"));

    const auto size = callInPage(run.view(),
                                 R"(
        return new Promise(done => {
          const img = new Image();
          img.onload = () => done({ width: img.naturalWidth, height: img.naturalHeight });
          img.onerror = () => done({ error: true });
          img.src = )" + jsQuote(std::string(item->at("art").as_string())) +
                                     R"(;
          document.body.appendChild(img);
        });)",
                                 30);
    ASSERT_TRUE(size && size->is_object());
    EXPECT_FALSE(size->as_object().contains("error"));
    EXPECT_EQ(size->at("width"), 512);
    EXPECT_EQ(size->at("height"), 341);
}

} // namespace
} // namespace kova::test
