// `kova --headless` keeping the page's library current while files come and
// go on disk: created, renamed, deleted, a new folder filled, a burst of a
// thousand files, the thumbnail cache, and the kernel's limit of watches
// lowered in a user namespace of its own.

#include "server/PathCodec.h"
#include "tests/integration/HeadlessFixture.h"
#include "tests/support/HeadlessProcess.h"
#include "tests/support/ScanEntries.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kova {
namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The paths of a scan event's list, sorted.
std::vector<std::string> pathsOf(const JsonValue& scan) {
    std::vector<std::string> paths;
    for (const auto& item : test::scanEntries(scan))
        paths.emplace_back(item.at("path").as_string());
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Reads the next scan event of `process`; nothing within `seconds`.
std::optional<JsonValue> nextScan(test::HeadlessProcess& process, double seconds) {
    const auto line = process.readUntil(
        [](const JsonValue& line) { return test::eventOfType(line, "scan").has_value(); }, seconds);
    if (!line)
        return std::nullopt;
    return test::eventOfType(*line, "scan");
}

class LiveLibraryTest : public test::HeadlessFixture {
  protected:
    // The page loads and asks for its first scan, as the real page does;
    // from then on the library is watched.
    std::vector<std::string> start() {
        process->send(JsonObject{{"load", true}});
        process->send(JsonObject{{"post", JsonObject{{"fn", "scanAsync"}, {"args", {false}}}}});
        const auto scan = nextScan(*process, 20);
        return scan ? pathsOf(*scan) : std::vector<std::string>{"no scan"};
    }
    std::string at(const std::string& relative) const { return library + "/" + relative; }
};

TEST_F(LiveLibraryTest, CreatedRenamedAndDeletedFilesReachThePage) {
    folder.write("Kova/Album/one.mp3");
    ASSERT_EQ(start(), (std::vector<std::string>{at("Album/one.mp3")}));

    struct Step {
        const char* what;
        std::function<void()> change;
        std::vector<std::string> expected;
    };
    const Step steps[] = {
        {"created",
         [&] { folder.write("Kova/Album/two.flac", "x"); },
         {at("Album/one.mp3"), at("Album/two.flac")}},
        {"renamed",
         [&] { fs::rename(at("Album/two.flac"), at("Album/deux.flac")); },
         {at("Album/deux.flac"), at("Album/one.mp3")}},
        {"deleted", [&] { fs::remove(at("Album/one.mp3")); }, {at("Album/deux.flac")}},
        {"folder renamed", [&] { fs::rename(at("Album"), at("Disc")); }, {at("Disc/deux.flac")}},
        // The renamed folder is still watched, under its new name.
        {"created in the renamed folder",
         [&] { folder.write("Kova/Disc/trois.ogg"); },
         {at("Disc/deux.flac"), at("Disc/trois.ogg")}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        const auto changed = Clock::now();
        step.change();
        const auto scan = nextScan(*process, 10);
        ASSERT_TRUE(scan);
        EXPECT_LT(secondsSince(changed), 2.5);
        EXPECT_EQ(pathsOf(*scan), step.expected);
    }
}

TEST_F(LiveLibraryTest, AFolderCreatedThenFilledIsWatchedToItsDepth) {
    ASSERT_TRUE(start().empty());
    // An empty folder is news for the folder listings.
    fs::create_directory(at("New"));
    auto scan = nextScan(*process, 10);
    ASSERT_TRUE(scan);
    EXPECT_TRUE(pathsOf(*scan).empty());
    // So is what is put into it, and into folders made inside it.
    folder.write("Kova/New/song.mp3");
    scan = nextScan(*process, 10);
    ASSERT_TRUE(scan);
    EXPECT_EQ(pathsOf(*scan), (std::vector<std::string>{at("New/song.mp3")}));

    fs::create_directories(at("New/Deeper/Still"));
    folder.write("Kova/New/Deeper/Still/deep.m4a");
    scan = nextScan(*process, 10);
    ASSERT_TRUE(scan);
    if (pathsOf(*scan).size() < 2) // the folders and the file may come in two rescans
        scan = nextScan(*process, 10);
    ASSERT_TRUE(scan);
    EXPECT_EQ(pathsOf(*scan),
              (std::vector<std::string>{at("New/Deeper/Still/deep.m4a"), at("New/song.mp3")}));
    folder.write("Kova/New/Deeper/Still/deeper.opus");
    scan = nextScan(*process, 10);
    ASSERT_TRUE(scan);
    EXPECT_EQ(pathsOf(*scan).size(), 3u);
}

TEST_F(LiveLibraryTest, AThousandFilesCopiedInOneBurstGiveOneScan) {
    test::TempDir outside;
    for (int i = 0; i < 1000; ++i)
        outside.write("Box/Disc " + std::to_string(i / 100) + "/track " + std::to_string(i) +
                      ".mp3");
    ASSERT_TRUE(start().empty());
    const std::string copy = "cp -r '" + outside.path() + "/Box' '" + library + "/'";
    ASSERT_EQ(std::system(copy.c_str()), 0);
    const auto copied = Clock::now();
    const auto scan = nextScan(*process, 10);
    ASSERT_TRUE(scan);
    EXPECT_LT(secondsSince(copied), 1.5);
    EXPECT_EQ(test::scanEntries(*scan).size(), 1000u);
    // Nothing more follows.
    EXPECT_FALSE(nextScan(*process, 3));
}

TEST_F(LiveLibraryTest, ChangesInTheThumbnailCacheAndHiddenFoldersSayNothing) {
    folder.write("Kova/song.mp3");
    ASSERT_EQ(start().size(), 1u);
    folder.write("Kova/.thumbs/5970b5-1000.jpg", "jpeg");
    folder.write("Kova/.hidden/inside.mp3");
    folder.write("Kova/.partial.mp3");
    fs::remove(at(".thumbs/5970b5-1000.jpg"));
    EXPECT_FALSE(nextScan(*process, 3));
    // The watches are alive all the same.
    folder.write("Kova/song 2.mp3");
    EXPECT_TRUE(nextScan(*process, 10));
}

JsonValue mediaRequest(int id, const std::string& path) {
    return JsonObject{{"request", JsonObject{{"id", id},
                                             {"url", mediaURLForPath(path)},
                                             {"headers", JsonObject{{"Range", "bytes=0-1"}}}}}};
}

int statusOf(test::HeadlessProcess& process, int id) {
    const auto line = process.readUntil(
        [id](const JsonValue& line) {
            const auto* object = line.if_object();
            const auto* response = object ? object->if_contains("response") : nullptr;
            return response && response->is_object() && response->at("id") == id;
        },
        20);
    return line ? line->at("response").at("status").to_number<int>() : -1;
}

TEST_F(LiveLibraryTest, TheChosenFolderIsListedServedAndWatchedInsteadOfTheOldOne) {
    const std::string oldSong = folder.write("Kova/old.mp3", "old");
    test::TempDir other;
    const std::string newSong = other.write("Music/new.mp3", "new");
    ASSERT_EQ(start(), (std::vector<std::string>{oldSong}));

    process->send(JsonObject{{"post", JsonObject{{"fn", "pickLibrary"}}}});
    ASSERT_TRUE(process->readUntil(
        [](const JsonValue& line) {
            return line.is_object() && line.as_object().contains("folderChooser");
        },
        10));
    process->send(JsonObject{{"chooseFolder", other.path()}});
    const auto scan = nextScan(*process, 10);
    ASSERT_TRUE(scan);
    EXPECT_EQ(pathsOf(*scan), std::vector<std::string>{newSong});
    EXPECT_EQ(test::readFile(folder.path() + "/config/kova/library"), other.path());

    process->send(mediaRequest(1, oldSong));
    EXPECT_EQ(statusOf(*process, 1), 404);
    process->send(mediaRequest(2, newSong));
    EXPECT_EQ(statusOf(*process, 2), 206);

    // The old folder is no longer watched; the new one is, to its depth.
    folder.write("Kova/later.mp3");
    EXPECT_FALSE(nextScan(*process, 2.5));
    other.write("Music/later.mp3");
    const auto later = nextScan(*process, 10);
    ASSERT_TRUE(later);
    EXPECT_EQ(pathsOf(*later).size(), 2u);
}

// Under a kernel limit of one watch: the program says so once, keeps the
// watch it got, and finds the rest of the changes by a rescan every minute.
TEST(LiveLibraryAtTheWatchLimit, SaysSoOnceAndRescansEveryMinute) {
    // A user namespace of its own, whose limit of inotify watches can be
    // lowered without touching the machine's.
    ASSERT_EQ(std::system("unshare -Ur true"), 0)
        << "user namespaces are needed (the web engine's sandbox needs them too)";
    test::TempDir folder;
    const std::string library = folder.mkdir("Kova");
    for (int i = 0; i < 8; ++i)
        folder.write("Kova/Folder " + std::to_string(i) + "/song.mp3");
    const std::string errors = folder.path() + "/stderr.txt";
    const std::string wrapper =
        folder.write("limited.sh", "#!/bin/sh\nexec unshare -Ur sh -c 'echo 1 > "
                                   "/proc/sys/user/max_inotify_watches && exec \"$0\" \"$@\" 2>\"" +
                                       errors + "\"' " KOVA_EXECUTABLE " \"$@\"\n");
    fs::permissions(wrapper, fs::perms::owner_exec, fs::perm_options::add);
    test::HeadlessProcess process(
        wrapper, {"--library", library, "--audio-sink", "fakesink sync=true"},
        {{"XDG_CONFIG_HOME", folder.path() + "/config"}, {"KOVA_LIBRARY", ""}});
    ASSERT_TRUE(process.started());
    process.send(JsonObject{{"load", true}});
    process.send(JsonObject{{"post", JsonObject{{"fn", "scanAsync"}, {"args", {false}}}}});
    ASSERT_TRUE(nextScan(process, 20));

    const auto notices = [&] {
        std::ifstream in(errors);
        std::string line;
        int count = 0;
        while (std::getline(in, line))
            count += line.find("limit of folder watches") != std::string::npos;
        return count;
    };
    EXPECT_EQ(notices(), 1);

    // The library folder itself got the one watch: a change there is seen at once.
    const auto added = Clock::now();
    folder.write("Kova/top.mp3");
    auto scan = nextScan(process, 10);
    ASSERT_TRUE(scan);
    EXPECT_LT(secondsSince(added), 2.5);
    EXPECT_EQ(test::scanEntries(*scan).size(), 9u);

    // Its folders got none: the minute's rescan finds the change.
    const auto late = Clock::now();
    folder.write("Kova/Folder 7/late.mp3");
    scan = nextScan(process, 75);
    ASSERT_TRUE(scan);
    EXPECT_GT(secondsSince(late), 20);
    EXPECT_EQ(test::scanEntries(*scan).size(), 10u);
    EXPECT_EQ(notices(), 1);
}

} // namespace
} // namespace kova
