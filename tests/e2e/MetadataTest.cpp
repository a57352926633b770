// The metadata index in the real window: after the page's scan, its meta
// events reach KovaUI.onNative, and the cover they name shows in an <img>.

#include "tests/e2e/AppHarness.h"
#include "tests/support/ScanEntries.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace kova::test {
namespace {

// The item of the entry at `path` in the meta events so far, once it has art.
std::optional<JsonObject> itemWithArt(const JsonArray& events, const std::string& path) {
    // Meta items carry an id and no path to match on, so the id is first looked up in the scan
    // events. It stays empty until a scan has listed the path, and then no item matches.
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
            // An item without art is passed over, so a caller that polls goes on waiting until the
            // cover is there. With several matches the latest one wins.
            if (!id.empty() && item.at("id") == id.c_str() && item.as_object().contains("art"))
                found = item.as_object();
        }
    }
    return found;
}

TEST(Metadata, ThePageHearsTagsAndShowsTheCover) {
    RunningApp run({.page = testPage()});
    // The picture is made in the page's folder, outside the library, so the scan does not come
    // across it as a file of its own.
    const std::string picture = run.ui.path() + "/cover.jpg";
    const std::string song = run.library() + "/Album/song.mp3";
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "testsrc=size=900x600", "-frames:v", "1", picture}));
    std::filesystem::create_directories(run.library() + "/Album");
    // Input 0 gives the sound and input 1 the picture, which is copied unchanged into the song's
    // ID3 tag as its cover.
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
    // The scan starts only after the page has loaded, because the events are collected by the
    // page's own script.
    ASSERT_TRUE(callInPage(run.view(), "KovaNative.scanAsync(); return true;"));

    std::optional<JsonObject> item;
    ASSERT_TRUE(spinUntil(
        [&] {
            // Looked up afresh on each turn and kept outside the lambda, so the checks below use
            // the very item that ended the wait.
            item = itemWithArt(run.events(), song);
            return item.has_value();
        },
        60));
    EXPECT_EQ(item->at("title"), "Tagged Title");
    EXPECT_EQ(item->at("artist"), "Somebody");
    EXPECT_EQ(item->at("track"), 7);
    // The length is in milliseconds: the three-second tone gives about 3000, and the bound leaves
    // some room for how the file is measured.
    EXPECT_GT(item->at("dur").as_int64(), 2900);
    const auto indexing = ofType(run.events(), "indexing");
    ASSERT_FALSE(indexing.empty());
    EXPECT_EQ(indexing.back().at("done"), indexing.back().at("total"));

    // A picture that fails to load also resolves the promise, with an error field, so the test can
    // tell a broken cover from a script that failed or timed out.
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
    // The 900x600 picture comes back with its longer side at 512; the height follows as 600 * 512
    // / 900 = 341.3, so 341.
    EXPECT_EQ(size->at("width"), 512);
    EXPECT_EQ(size->at("height"), 341);
}

// The web process below this one (through the sandbox's processes), or 0.
int webProcess(int pid) {
    // The kernel lists here the children started by the process's main thread, as numbers with
    // spaces between them. If the process has ended in the meantime the file does not open, the
    // loop reads nothing and the answer is 0.
    std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                           "/children");
    for (int child = 0; children >> child;) {
        std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
        std::string name;
        comm >> name;
        // Linux cuts a process name to 15 characters, so the last letter of WebKitWebProcess is
        // missing.
        if (name.rfind("WebKitWebProces", 0) == 0)
            return child;
        if (const int deeper = webProcess(child))
            return deeper;
    }
    return 0;
}

// How many meta items of the page's document so far carry this title.
std::size_t itemsTitled(const JsonArray& events, const std::string& title) {
    std::size_t count = 0;
    for (const auto& meta : ofType(events, "meta")) {
        for (const auto& item : meta.at("items").as_array())
            count += item.as_object().contains("title") && item.at("title") == title.c_str();
    }
    return count;
}

// The page keeps what it was told: a rescan tells it nothing again. A page
// whose web process ended is loaded again, and told everything anew.
TEST(Metadata, APageIsToldTagsOnceAndAgainAfterItsWebProcessEnds) {
    RunningApp run({.page = testPage()});
    const std::string song = run.library() + "/song.mp3";
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "sine=duration=2", "-c:a", "libmp3lame", "-metadata",
                        "title=Told Once", song}));
    ASSERT_TRUE(run.waitForPage());
    // A run of the index ends with an indexing event whose done is its total.
    const auto runsEnded = [&] {
        std::size_t ended = 0;
        for (const auto& event : ofType(run.events(), "indexing"))
            ended += event.at("done") == event.at("total");
        return ended;
    };
    ASSERT_TRUE(callInPage(run.view(), "KovaNative.scanAsync(); return true;"));
    ASSERT_TRUE(spinUntil([&] { return itemsTitled(run.events(), "Told Once") == 1; }, 60));
    // The first run has to end before the next scan is asked for; otherwise the count of two below
    // could not be tied to the rescan.
    ASSERT_TRUE(spinUntil([&] { return runsEnded() == 1; }));

    ASSERT_TRUE(callInPage(run.view(), "KovaNative.scanAsync(); return true;"));
    ASSERT_TRUE(spinUntil([&] { return runsEnded() == 2; }));
    // Two scan events show that the rescan did reach the page, so the single title below means
    // that the tags were held back and not that nothing happened.
    EXPECT_EQ(ofType(run.events(), "scan").size(), 2u);
    EXPECT_EQ(itemsTitled(run.events(), "Told Once"), 1u);

    const int web = webProcess(getpid());
    // Must stop the test when no process was found: kill() with 0 would signal this test's whole
    // process group.
    ASSERT_GT(web, 0);
    ASSERT_EQ(::kill(web, SIGKILL), 0);
    // The search gives 0 between the end of the old process and the start of the new one, so a
    // different number alone does not show that a new one runs.
    ASSERT_TRUE(
        spinUntil([&] { return webProcess(getpid()) != web && webProcess(getpid()) != 0; }));
    ASSERT_TRUE(run.waitForPage());
    // The event list lives in the page's window and went with the old document. The empty list
    // shows that this is a new page, and that the count below starts from zero.
    EXPECT_TRUE(run.events().empty());
    ASSERT_TRUE(callInPage(run.view(), "KovaNative.scanAsync(); return true;"));
    EXPECT_TRUE(spinUntil([&] { return itemsTitled(run.events(), "Told Once") == 1; }, 30));
}

} // namespace
} // namespace kova::test
