#include "server/PathCodec.h"
#include "tests/integration/HeadlessFixture.h"
#include "tests/support/ExpectedUrl.h"
#include "tests/support/HeadlessProcess.h"
#include "tests/support/ScanEntries.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace kova {
namespace {

using test::HeadlessProcess;
using test::startHeadless;

// `kova --headless` importing files: opened from another application, and
// picked in the file picker.
class HeadlessImportTest : public test::HeadlessFixture {
  protected:
    // The next event other than a state push, as its "type", or "picker" when
    // the picker is shown; "nothing" when the output ends first.
    std::string nextAction() {
        const auto line = process->readUntil(
            [](const JsonValue& line) {
                const auto event = test::eventOf(line);
                // Progress of imports and the metadata index's reports on
                // every scan are followed by tests of their own.
                if (event && event->is_object()) {
                    const auto& type = event->at("type");
                    return type != "state" && type != "import" && type != "meta" &&
                           type != "indexing";
                }
                return line.is_object() && line.as_object().contains("picker");
            },
            20);
        if (!line)
            return "nothing";
        if (const auto event = test::eventOf(*line)) {
            last = *event;
            return std::string(event->at("type").as_string());
        }
        return std::string(line->as_object().begin()->key());
    }

    std::vector<std::string> libraryNames() const {
        std::vector<std::string> names;
        for (const auto& item : std::filesystem::directory_iterator(library))
            names.push_back(item.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    JsonValue last;
};

TEST_F(HeadlessImportTest, OpenedFileIsCopiedRescannedAndAnnounced) {
    const std::string source = folder.write("elsewhere/clip.mkv", "video bytes");
    process->send(JsonObject{{"load", true}});
    process->send(JsonObject{{"open", source}});
    EXPECT_EQ(nextAction(), "scan");
    ASSERT_EQ(test::scanEntries(last).size(), 1u);
    EXPECT_EQ(test::scanEntries(last).at(0).at("path"), JsonValue(library + "/clip.mkv"));
    EXPECT_EQ(nextAction(), "intent");
    EXPECT_EQ(last.at("uri"), JsonValue(test::expectedMediaUrl(library + "/clip.mkv")));
    EXPECT_EQ(last.at("mime"), "video/mp4");

    process->send(JsonObject{{"open", source}});
    EXPECT_EQ(nextAction(), "scan");
    EXPECT_EQ(nextAction(), "intent");
    EXPECT_EQ(last.at("uri"), JsonValue(test::expectedMediaUrl(library + "/clip 1.mkv")));

    process->send(JsonObject{{"open", folder.path() + "/missing.mp3"}});
    EXPECT_EQ(nextAction(), "perm");
    EXPECT_EQ(libraryNames(), (std::vector<std::string>{"clip 1.mkv", "clip.mkv"}));
}

TEST_F(HeadlessImportTest, PickerAnswerIsCopiedThenRescannedThenPerm) {
    folder.write("Kova/song.mp3", "old");
    folder.mkdir("Kova/talk.m4a");
    process->send(JsonObject{{"load", true}});

    // Dismissed: nothing follows.
    process->send(JsonObject{{"post", JsonObject{{"fn", "pickFolder"}, {"args", JsonArray{}}}}});
    EXPECT_EQ(nextAction(), "picker");
    process->send(JsonObject{{"pick", JsonArray{}}});

    process->send(JsonObject{{"post", JsonObject{{"fn", "pickFolder"}, {"args", JsonArray{}}}}});
    EXPECT_EQ(nextAction(), "picker");
    process->send(JsonObject{
        {"pick", JsonArray{folder.write("a/song.mp3", "a"), folder.write("b/song.mp3", "b"),
                           folder.write("a/talk.m4a", "t"), folder.path() + "/a/missing.ogg"}}});
    EXPECT_EQ(nextAction(), "scan");
    EXPECT_EQ(test::scanEntries(last).size(), 4u);
    EXPECT_EQ(nextAction(), "perm");
    EXPECT_EQ(libraryNames(), (std::vector<std::string>{"song 1.mp3", "song 2.mp3", "song.mp3",
                                                        "talk 1.m4a", "talk.m4a"}));
    EXPECT_EQ(test::readFile(library + "/song.mp3"), "old");
    EXPECT_EQ(test::readFile(library + "/song 2.mp3"), "b");

    // A second answer without a new request is not a pick.
    process->send(JsonObject{{"pick", JsonArray{folder.write("c/late.mp3")}}});
    process->closeInput();
    EXPECT_EQ(nextAction(), "nothing");
    EXPECT_EQ(process->wait(20), 0);
    EXPECT_FALSE(std::filesystem::exists(library + "/late.mp3"));
}

// A file of `bytes` bytes that costs no disk: a hole.
std::string sparseFile(const test::TempDir& folder, const std::string& name, off_t bytes) {
    const std::string path = folder.write(name, "");
    if (::truncate(path.c_str(), bytes) != 0)
        return {};
    return path;
}

// Everything in the folder, hidden entries too.
std::vector<std::string> allNames(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& item : std::filesystem::directory_iterator(folder))
        names.push_back(item.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<JsonValue> nextImportEvent(HeadlessProcess& process, double seconds = 60) {
    const auto line = process.readUntil(
        [](const JsonValue& line) { return test::eventOfType(line, "import").has_value(); },
        seconds);
    return line ? test::eventOfType(*line, "import") : std::nullopt;
}

// Opens `source` from another application and waits until its copy runs; the
// first import event, or nothing when the copy did not start.
std::optional<JsonValue> startCopying(HeadlessProcess& process, const std::string& source) {
    process.send(JsonObject{{"load", true}});
    process.send(JsonObject{{"open", source}});
    auto first = nextImportEvent(process);
    if (!first || first->at("state") != "copying")
        return std::nullopt;
    return first;
}

// An import reports that it began, how far it got a few times a second, and
// how it ended, before the rescan and the intent event.
TEST_F(HeadlessImportTest, ImportReportsProgressThenEnds) {
    constexpr off_t size = off_t{512} << 20;
    const std::string source = sparseFile(folder, "in/film.mkv", size);
    ASSERT_FALSE(source.empty());
    process->send(JsonObject{{"load", true}});
    const auto started = std::chrono::steady_clock::now();
    process->send(JsonObject{{"open", source}});
    std::vector<JsonValue> events;
    for (;;) {
        auto event = nextImportEvent(*process);
        ASSERT_TRUE(event);
        events.push_back(*event);
        if (event->at("state") != "copying")
            break;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(nextAction(), "scan");
    EXPECT_EQ(nextAction(), "intent");

    ASSERT_GE(events.size(), 2u);
    const std::int64_t id = events.front().at("id").as_int64();
    std::int64_t done = 0;
    for (const auto& event : events) {
        EXPECT_EQ(event.at("id").as_int64(), id);
        EXPECT_EQ(event.at("name"), "film.mkv");
        EXPECT_EQ(event.at("total").as_int64(), size);
        EXPECT_GE(event.at("done").as_int64(), done);
        done = event.at("done").as_int64();
    }
    EXPECT_EQ(events.front().at("done").as_int64(), 0);
    EXPECT_EQ(events.back().at("state"), "done");
    EXPECT_EQ(events.back().at("done").as_int64(), size);
    // At most four reports a second while copying, besides the first and the last.
    EXPECT_LE(events.size(), 2 + static_cast<std::size_t>(seconds * 4) + 1);
    EXPECT_EQ(std::filesystem::file_size(library + "/film.mkv"), static_cast<std::uintmax_t>(size));
}

// The page cancels a running import: nothing of it stays, and the page hears
// it failed (perm), as for any opened file that could not be copied.
TEST_F(HeadlessImportTest, CancelledImportLeavesNothing) {
    const std::string source = sparseFile(folder, "in/big.mp4", off_t{4} << 30);
    ASSERT_FALSE(source.empty());
    const auto first = startCopying(*process, source);
    ASSERT_TRUE(first);
    process->send(JsonObject{
        {"post", JsonObject{{"fn", "cancelImport"}, {"args", JsonArray{first->at("id")}}}}});
    std::optional<JsonValue> last;
    do {
        last = nextImportEvent(*process);
        ASSERT_TRUE(last);
    } while (last->at("state") == "copying");
    EXPECT_EQ(last->at("state"), "cancelled");
    EXPECT_LT(last->at("done").as_int64(), off_t{4} << 30);
    EXPECT_EQ(nextAction(), "perm");
    EXPECT_TRUE(allNames(library).empty());
}

// Killed in the middle of a copy: at the next start no file has the copy's
// name, or any other, and the library lists nothing.
TEST_F(HeadlessImportTest, KilledDuringImportLeavesNoFile) {
    const std::string source = sparseFile(folder, "in/movie.mp4", off_t{1} << 30);
    ASSERT_FALSE(source.empty());
    const auto first = startCopying(*process, source);
    ASSERT_TRUE(first);
    process->signal(SIGKILL);
    EXPECT_FALSE(process->wait(10)); // died by the signal
    EXPECT_TRUE(allNames(library).empty());

    process = startHeadless(folder, library);
    process->send(JsonObject{{"load", true}});
    process->send(JsonObject{{"post", JsonObject{{"fn", "scanAsync"}, {"args", JsonArray{}}}}});
    EXPECT_EQ(nextAction(), "scan");
    EXPECT_TRUE(test::scanEntries(last).empty());
    EXPECT_TRUE(allNames(library).empty());
}

// A copy larger than the file size limit (ulimit -f) fails like any other
// copy; the program goes on.
TEST_F(HeadlessImportTest, FileSizeLimitFailsTheCopyNotTheProgram) {
    const std::string source = folder.write("in/song.flac", std::string(4 << 20, 'f'));
    rlimit previous{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    rlimit small = previous;
    small.rlim_cur = 1 << 20;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto limited = startHeadless(folder, library);
    ::setrlimit(RLIMIT_FSIZE, &previous);
    process = std::move(limited);
    process->send(JsonObject{{"load", true}});
    process->send(JsonObject{{"open", source}});
    std::optional<JsonValue> last;
    do {
        last = nextImportEvent(*process);
        ASSERT_TRUE(last);
    } while (last->at("state") == "copying");
    EXPECT_EQ(last->at("state"), "failed");
    EXPECT_EQ(nextAction(), "perm");
    process->send(JsonObject{{"post", JsonObject{{"fn", "scanAsync"}, {"args", JsonArray{}}}}});
    EXPECT_EQ(nextAction(), "scan");
    EXPECT_TRUE(allNames(library).empty());
    process->closeInput();
    EXPECT_EQ(process->wait(20), 0);
}

} // namespace
} // namespace kova
