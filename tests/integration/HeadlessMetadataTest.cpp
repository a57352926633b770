// The metadata index as the page sees it, through `kova --headless`: meta and
// indexing events after a scan, covers on the kova scheme, and the database
// in the cache folder across launches, changes, damage and a second process.
#include "base/Base64.h"
#include "platform/image/CoverImage.h"
#include "tests/integration/HeadlessFixture.h"
#include "tests/integration/SqliteRows.h"
#include "tests/integration/TaggedMedia.h"
#include "tests/support/HeadlessProcess.h"
#include "tests/support/ScanEntries.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sys/stat.h>

namespace kova {
namespace {

using test::HeadlessProcess;
using test::startHeadless;

// Runs the program as a child process over a copy of a tagged media library and checks what it
// prints as JSON lines. The usual path is to start it, ask for a scan, and gather entries, tags
// and progress into an IndexRun until done equals total. Covers may come later, so tests that look
// at them go on reading with awaitArt, which fills the same IndexRun. Database checks come after
// quit, once the process has ended. Launches within a test share one temporary folder, so a later
// process finds the cache an earlier one left.
std::string text(const JsonValue& value) {
    return std::string(value.as_string());
}

// What one scan brought: the entries' ids by path, every meta item by id, and
// the indexing events in order.
struct IndexRun {
    // Keyed by path, while items is keyed by id, so looking up a file takes both maps. item() does
    // this with at(), which throws if the scan did not list the path or no meta item came for it.
    std::map<std::string, std::string> ids;
    std::map<std::string, JsonObject> items;
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
    // Stays false if reading ends before an indexing event has done equal to total, so tests
    // assert it before they trust the maps.
    bool finished = false;

    const JsonObject& item(const std::string& path) const { return items.at(ids.at(path)); }
};

class HeadlessMetadataTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(media.made) << "ffmpeg could not make the media";
        // Works on a copy, since one test rewrites a file and deletes another, and media.library
        // must stay as it was for the other tests.
        std::filesystem::copy(media.library, library, std::filesystem::copy_options::recursive);
    }

    std::unique_ptr<HeadlessProcess> start() {
        auto kova = startHeadless(folder, library);
        // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in
        // a function that returns one.
        EXPECT_TRUE(kova->started());
        kova->send(JsonObject{{"load", true}});
        return kova;
    }

    static void askForScan(HeadlessProcess& kova) {
        kova.send(*parseJson(R"({"post":{"fn":"scanAsync","args":[false]}})"));
    }
    // Asks for a scan and reads until the run's last indexing event.
    static IndexRun scan(HeadlessProcess& kova) {
        askForScan(kova);
        return collect(kova);
    }
    // Reads output for up to 60 seconds, sorting each event into the run by its type. A meta event
    // sent after the last indexing event is not read here, so a finished run may still lack
    // covers.
    static IndexRun collect(HeadlessProcess& kova) {
        IndexRun run;
        kova.readUntil(
            [&](const JsonValue& line) {
                const auto event = test::eventOf(line);
                if (!event || !event->is_object())
                    return false;
                const auto type = text(event->at("type"));
                if (type == "scan") {
                    for (const auto& entry : test::scanEntries(*event))
                        run.ids[text(entry.at("path"))] = text(entry.at("id"));
                } else if (type == "meta") {
                    // A later item for the same id replaces the earlier one whole; members are not
                    // merged. The program therefore has to repeat the tags when it sends an item
                    // again with its cover.
                    for (const auto& item : event->at("items").as_array())
                        run.items[text(item.at("id"))] = item.as_object();
                } else if (type == "indexing") {
                    run.progress.emplace_back(event->at("done").as_int64(),
                                              event->at("total").as_int64());
                    // Judged afresh on each indexing event: 0 of 11 goes on reading, 11 of 11 ends
                    // it. A scan with nothing to read reports 0 of 0 and ends at once.
                    run.finished = run.progress.back().first == run.progress.back().second;
                }
                return run.finished;
            },
            60);
        return run;
    }

    // Reads meta events until the items of these files carry art.
    static bool awaitArt(HeadlessProcess& kova, IndexRun& run,
                         const std::vector<std::string>& paths) {
        const auto allHaveArt = [&] {
            return std::all_of(paths.begin(), paths.end(), [&](const std::string& path) {
                const auto item = run.items.find(run.ids.at(path));
                return item != run.items.end() && item->second.contains("art");
            });
        };
        // The covers may already have come while collect was reading. Waiting for another line
        // then could run into the time limit for nothing.
        if (allHaveArt())
            return true;
        kova.readUntil(
            [&](const JsonValue& line) {
                const auto event = test::eventOf(line);
                if (event && event->is_object() && text(event->at("type")) == "meta") {
                    // Stores items of other files too, so the run stays up to date for checks that
                    // follow.
                    for (const auto& item : event->at("items").as_array())
                        run.items[text(item.at("id"))] = item.as_object();
                }
                return allHaveArt();
            },
            60);
        // Asked again rather than taken from readUntil, so a timeout gives false.
        return allHaveArt();
    }

    // The six files that should end up with a cover. The other five have none, and waiting for
    // them would use up the whole time limit.
    std::vector<std::string> coveredFiles() const {
        std::vector<std::string> paths;
        for (const char* file : {"Album/01 v23.mp3", "Album/02 v24.mp3", "Album/03.m4a",
                                 "Album/04.flac", "Covered/a.wav", "Covered/b.mp3"})
            paths.push_back(path(file));
        return paths;
    }

    // Takes the map by value, so the caller's run keeps its art.
    static std::map<std::string, JsonObject> withoutArt(std::map<std::string, JsonObject> items) {
        for (auto& [id, item] : items)
            item.erase("art");
        return items;
    }

    // Closing the input asks the program to end, and exit code 0 shows it did so in order. The
    // pointer is reset, so the same variable can hold the next launch.
    static void quit(std::unique_ptr<HeadlessProcess>& kova) {
        kova->closeInput();
        EXPECT_EQ(kova->wait(20), 0);
        kova.reset();
    }

    std::optional<JsonObject> request(HeadlessProcess& kova, const std::string& url) {
        // Static, so ids keep counting up across calls and a late answer to an earlier request is
        // not taken for this one.
        static int id = 0;
        ++id;
        kova.send(JsonObject{{"request", JsonObject{{"id", id}, {"url", url}}}});
        const auto line = kova.readUntil(
            [&](const JsonValue& line) {
                const auto* object = line.if_object();
                return object && object->contains("response") &&
                       object->at("response").at("id") == id;
            },
            20);
        // No answer within 20 seconds gives nullopt, which callers assert on before reading the
        // response.
        if (!line)
            return std::nullopt;
        return line->at("response").as_object();
    }

    std::string database() const { return folder.path() + "/cache/kova/index.sqlite"; }
    std::string path(const std::string& relative) const { return library + "/" + relative; }

    const test::TaggedLibrary& media = test::taggedLibrary();
    // Must be declared before library, whose initializer calls folder.path(); members are
    // initialized in order of declaration.
    test::TempDir folder;
    std::string library = folder.path() + "/Kova";
};

TEST_F(HeadlessMetadataTest, ThePageHearsTagsDurationsAndCoversAfterAScan) {
    auto kova = start();
    IndexRun run = scan(*kova);
    ASSERT_TRUE(run.finished);
    // Covers are made after the reading, and told then.
    ASSERT_TRUE(awaitArt(*kova, run, coveredFiles()));
    const std::size_t files = run.ids.size();
    EXPECT_EQ(files, 11u);
    EXPECT_EQ(run.progress.front(), (std::pair<std::int64_t, std::int64_t>{0, 11}));
    // Every file gets a meta item, even the untagged one, which still has a duration.
    EXPECT_EQ(run.items.size(), files);

    // A cover's address is made from the hash of its bytes, so the four album files with the same
    // picture share one address.
    const std::string cover = "kova://a/" + image::contentHash(media.cover);
    const std::string folderCover = "kova://a/" + image::contentHash(media.folderCover);
    const auto& first = run.item(path("Album/01 v23.mp3"));
    // Compares the whole object, so a missing or an extra member fails. The duration is copied
    // from the item itself and so is not tested here; the loop below sets its lower bound.
    EXPECT_EQ(JsonValue(first), *parseJson(R"({"id":")" + run.ids.at(path("Album/01 v23.mp3")) +
                                           R"(","title":"Première","artist":"Artist A",)"
                                           R"("album":"Album One","albumArtist":"Various",)"
                                           R"("track":1,"disc":1,"year":2001,"genre":"Jazz",)"
                                           R"("dur":)" +
                                           std::to_string(first.at("dur").as_int64()) +
                                           R"(,"art":")" + cover + R"("})"));
    struct Row {
        std::string file;
        std::string art;
        std::string title;
    } rows[] = {
        {"Album/01 v23.mp3", cover, "Première"}, {"Album/02 v24.mp3", cover, "Première"},
        {"Album/03.m4a", cover, "Première"},     {"Album/04.flac", cover, "Première"},
        {"Album/05.ogg", "", "Première"},        {"Album/06.opus", "", "Première"},
        {"Loose/untagged.wav", "", ""},          {"Covered/a.wav", folderCover, ""},
        {"Covered/b.mp3", folderCover, ""},      {"Video/clip.mkv", "", "Clip"},
        {"Video/clip.mp4", "", "Clip"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file);
        const auto& item = run.item(path(row.file));
        // An absent member reads as an empty string, which is how the table marks files without a
        // cover or title.
        EXPECT_EQ(item.contains("art") ? text(item.at("art")) : "", row.art);
        EXPECT_EQ(item.contains("title") ? text(item.at("title")) : "", row.title);
        EXPECT_GT(item.at("dur").as_int64(), 900);
    }

    // The covers are served as thumbnails are; anything else is refused.
    const auto served = request(*kova, cover);
    ASSERT_TRUE(served);
    EXPECT_EQ(served->at("status"), 200);
    EXPECT_EQ(served->at("headers").at("Content-Type"), "image/jpeg");
    EXPECT_EQ(served->at("headers").at("Cache-Control"), "max-age=604800");
    // These three bytes open a JPEG file.
    EXPECT_EQ(base64Decode(text(served->at("body"))).value().substr(0, 3), "\xff\xd8\xff");
    // A well-formed name with no cover behind it is 404; a malformed one is 400. The third has the
    // right length, 31 characters of a real hash plus one, but G is not a hex digit.
    struct Refusal {
        std::string url;
        int status;
        std::string body;
    } refusals[] = {
        {"kova://a/00000000000000000000000000000000", 404, "missing"},
        {"kova://a/..%2F..%2Findex.sqlite", 400, "bad art url"},
        {"kova://a/" + image::contentHash(media.cover).substr(0, 31) + "G", 400, "bad art url"},
        {"kova://a/", 400, "bad art url"},
    };
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.url);
        const auto answer = request(*kova, refusal.url);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->at("status"), refusal.status);
        EXPECT_EQ(base64Decode(text(answer->at("body"))), refusal.body);
    }
    quit(kova);
    EXPECT_EQ(test::sqliteRows(database(), "SELECT count(*) FROM files"),
              std::vector<std::string>{std::to_string(files)});
    EXPECT_EQ(test::sqliteRows(database(),
                               "SELECT title, artist, album, album_artist, track, disc, year, "
                               "genre, art FROM files WHERE path LIKE '%/02 v24.mp3'"),
              std::vector<std::string>{"Première|Artist A|Album One|Various|1|1|2001|Jazz|" +
                                       image::contentHash(media.cover)});
}

TEST_F(HeadlessMetadataTest, ALaterLaunchSendsWhatIsKnownAtOnceAndReadsOnlyChanges) {
    auto kova = start();
    IndexRun cold = scan(*kova);
    ASSERT_TRUE(cold.finished);
    // Waits for the covers so that the cold items are complete; the warm run is compared with
    // them, art included.
    ASSERT_TRUE(awaitArt(*kova, cold, coveredFiles()));
    quit(kova);

    kova = start();
    const IndexRun warm = scan(*kova);
    ASSERT_TRUE(warm.finished);
    // A single event of 0 of 0 means no file was read again. Since collect stops there, the known
    // items must have been sent before it.
    EXPECT_EQ(warm.progress, (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 0}}));
    EXPECT_EQ(warm.items, cold.items);

    // New tags and a new time: read again. Gone: dropped.
    const std::string changed = path("Album/05.ogg");
    // Three seconds long, so the new duration of at least 3000 milliseconds proves the file itself
    // was read again, not just its title.
    ASSERT_TRUE(test::ffmpeg("-f lavfi -i sine=duration=3 -c:a libvorbis -metadata title=Renamed " +
                             test::shellQuoted(changed)));
    ASSERT_EQ(::unlink(path("Loose/untagged.wav").c_str()), 0);
    const IndexRun after = scan(*kova);
    ASSERT_TRUE(after.finished);
    // Only the rewritten file counts as work: the deleted one is not in the total, nor are the
    // nine unchanged ones.
    EXPECT_EQ(after.progress.front(), (std::pair<std::int64_t, std::int64_t>{0, 1}));
    EXPECT_EQ(text(after.item(changed).at("title")), "Renamed");
    EXPECT_GE(after.item(changed).at("dur").as_int64(), 3000);
    // The id comes from the cold run, because this scan should no longer list the path and at()
    // would throw.
    EXPECT_FALSE(after.items.contains(cold.ids.at(path("Loose/untagged.wav"))));
    quit(kova);
    EXPECT_EQ(
        test::sqliteRows(database(), "SELECT count(*) FROM files WHERE path LIKE '%untagged.wav'"),
        std::vector<std::string>{"0"});
    EXPECT_EQ(test::sqliteRows(database(), "SELECT title FROM files WHERE path LIKE '%/05.ogg'"),
              std::vector<std::string>{"Renamed"});
}

TEST_F(HeadlessMetadataTest, NowPlayingCatchesUpWithTagsAndCoverOfTheItemPlaying) {
    auto kova = start();
    const std::string playing = path("Album/02 v24.mp3");
    // The page names a file it knows nothing of yet by its file name.
    const std::string queue =
        jsonText(JsonArray{JsonObject{{"path", playing}, {"title", "02 v24"}}});
    // The queue travels as JSON text inside a string argument, not as a nested array.
    kova->send(
        JsonObject{{"post", JsonObject{{"fn", "loadQueue"}, {"args", JsonArray{queue, 0}}}}});
    const auto nowPlaying = [&](std::function<bool(const JsonValue&)> test) {
        return kova->readUntil(
            [&](const JsonValue& line) {
                const auto* object = line.if_object();
                return object && object->contains("nowPlaying") && test(object->at("nowPlaying"));
            },
            60);
    };
    const auto before = nowPlaying([](const JsonValue&) { return true; });
    ASSERT_TRUE(before);
    EXPECT_EQ(before->at("nowPlaying").at("title"), "02 v24");

    // Does not use scan(), whose reading keeps only events and could pass over the nowPlaying
    // lines awaited next.
    askForScan(*kova);
    // Tags and cover may arrive in separate updates, so one that has the title but no artUrl yet
    // is skipped.
    const auto after = nowPlaying([](const JsonValue& info) {
        return info.as_object().contains("artUrl") && info.at("title") == "Première";
    });
    ASSERT_TRUE(after);
    const auto& info = after->at("nowPlaying");
    EXPECT_EQ(info.at("artist"), "Artist A");
    EXPECT_EQ(info.at("album"), "Album One");
    EXPECT_EQ(info.at("albumArtist"), "Various");
    EXPECT_EQ(info.at("trackNumber"), 1);
    // Now playing names the cached picture as a file on disk, unlike the page's items, which use
    // the kova scheme.
    EXPECT_EQ(text(info.at("artUrl")), "file://" + folder.path() + "/cache/kova/art/" +
                                           image::contentHash(media.cover) + ".jpg");
    quit(kova);
}

TEST_F(HeadlessMetadataTest, ADamagedDatabaseIsReplacedAndTheIndexRebuilt) {
    const std::string garbage(50000, '\x42');
    // Written before the launch, so the program meets the damage when it first opens its database.
    folder.write("cache/kova/index.sqlite", garbage);
    auto kova = start();
    const IndexRun run = scan(*kova);
    ASSERT_TRUE(run.finished);
    // With nothing usable in the cache, the total covers the whole library.
    EXPECT_EQ(run.progress.front().second, static_cast<std::int64_t>(run.ids.size()));
    EXPECT_EQ(run.items.size(), run.ids.size());
    quit(kova);
    // The damaged file is set aside byte for byte, not deleted.
    EXPECT_EQ(test::readFile(database() + ".old"), garbage);
    EXPECT_EQ(test::sqliteRows(database(), "PRAGMA integrity_check"),
              std::vector<std::string>{"ok"});
    EXPECT_EQ(test::sqliteRows(database(), "SELECT count(*) FROM files"),
              std::vector<std::string>{std::to_string(run.ids.size())});
}

TEST_F(HeadlessMetadataTest, TwoProcessesShareTheCacheWithoutHarm) {
    // The same library and another one, indexed by two programs at once.
    test::TempDir other;
    const std::string otherLibrary = other.path() + "/Kova";
    std::filesystem::copy(media.library, otherLibrary, std::filesystem::copy_options::recursive);
    // The first two index the same paths and the third other ones, yet all three are given the
    // same folder and so write to one database.
    auto first = start();
    auto second = start();
    auto third = startHeadless(folder, otherLibrary);
    third->send(JsonObject{{"load", true}});
    // Every scan is asked for before any output is collected, so that the runs can overlap.
    for (auto* kova : {first.get(), second.get(), third.get()})
        askForScan(*kova);
    IndexRun runs[3];
    int i = 0;
    for (auto* kova : {first.get(), second.get(), third.get()}) {
        runs[i] = collect(*kova);
        ASSERT_TRUE(runs[i].finished);
        EXPECT_EQ(runs[i].items.size(), runs[i].ids.size());
        ++i;
    }
    // Covers are told after the reading, so at this point one process may have heard of more of
    // them than the other. Tags, durations and ids must agree.
    EXPECT_EQ(withoutArt(runs[0].items), withoutArt(runs[1].items));
    quit(first);
    quit(second);
    quit(third);
    EXPECT_EQ(test::sqliteRows(database(), "PRAGMA integrity_check"),
              std::vector<std::string>{"ok"});
    // The first two processes share their rows, as their paths are the same, and the third adds as
    // many again: 2 times 11 is 22.
    EXPECT_EQ(test::sqliteRows(database(), "SELECT count(*) FROM files"),
              std::vector<std::string>{std::to_string(2 * runs[0].ids.size())});
    // A process that took the shared database for damaged would have set it aside under this name,
    // as in the test above.
    EXPECT_FALSE(std::filesystem::exists(database() + ".old"));
}

} // namespace
} // namespace kova
