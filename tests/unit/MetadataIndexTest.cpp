/*
 * Drives the metadata index with a fake reader, store, main queue and timers, so that each
 * asynchronous step happens only when a test lets it. A scan goes in, the events for the page are
 * parsed and collected, and requests to the reader wait in the fake until an answer helper
 * replies. Running the queue lets out what was known already; advancing the timers lets out the
 * throttled reports. A test therefore scans first, then answers, then runs the queue or the clock,
 * and clears the collected events to look at one step alone. Two tests outside the fixture check
 * the JSON text and the conversion of library entries.
 */
#include "index/MetadataIndex.h"
#include "base/FileTime.h"
#include "base/Paths.h"
#include "bridge/MediaLibrary.h"
#include "index/MetaEvents.h"
#include "tests/support/Fakes.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <map>
#include <set>
#include <sys/stat.h>

namespace kova {
namespace {

using platform::FileReading;
using platform::FileStamp;
using platform::FolderArt;
using platform::MediaTags;
using platform::StoredFile;

const std::string library = "/lib";
// The three hashes differ so that a test can tell from the art alone whether a file's own picture,
// its folder's or the folder's replacement was used.
const std::string embeddedArt = "e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0";
const std::string folderArt = "f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0";
const std::string newFolderArt = "f1f1f1f1f1f1f1f1f1f1f1f1f1f1f1f1";

// Stamps count nanoseconds, while the date of a scanned file counts milliseconds; tests write
// times as multiples of this.
constexpr std::int64_t second = 1'000'000'000;

std::string text(const JsonValue& value) {
    return std::string(value.as_string());
}

MediaTags tagsNamed(const std::string& title, const std::string& art = {}) {
    MediaTags tags;
    tags.title = title;
    tags.artist = "Artist";
    tags.durationMs = 1000;
    tags.art = art;
    return tags;
}

// One meta item as the page gets it.
JsonValue metaItem(std::string_view id, const MediaTags& tags, std::string_view art) {
    // The item is parsed so that tests compare JSON values rather than text. Text that does not
    // parse gives a default value, which equals no item object, so the comparison fails.
    std::string text;
    appendMetaItem(text, id, tags, art);
    return parseJson(text).value_or(JsonValue());
}

class MetadataIndexTest : public ::testing::Test {
  protected:
    // A file of the library as the scan reports it: id "id:<relative>".
    static ScannedFile scanned(const std::string& relative, std::int64_t size = 100,
                               std::int64_t mtimeNs = 7 * second + 250) {
        // The 250 ns are lost here: 7'000'000'250 ns becomes 7000 ms, while the stored stamp keeps
        // them. A row can match a scan only if the index compares at the precision of the scan's
        // date.
        return {"id:" + relative, library + "/" + relative, size, millisecondsSinceEpoch(mtimeNs)};
    }
    // The default time does not follow the file: one scanned with 9 s still gets a stamp of 7 s
    // here unless the time is passed again.
    static FileStamp stampOf(const ScannedFile& file, std::int64_t mtimeNs = 7 * second + 250) {
        return {file.size, mtimeNs};
    }
    // Makes a row that matches a file scanned with the default time. To get a stale row, tests
    // store a default scan of the same path and then scan another size or time.
    void store(const ScannedFile& file, const MediaTags& tags) {
        rows.files[file.path] = StoredFile{file.path, stampOf(file), tags};
    }

    // The callback outlives this call: the index goes on using it for events sent from queue
    // tasks, timers and answers. The assertion leaves only the callback, so an event that does not
    // parse fails the test and is not collected.
    void scan(const std::vector<ScannedFile>& files, const std::string& folder = library) {
        index->libraryScanned(folder, files, [this](const std::string& event) {
            const auto parsed = parseJson(event);
            ASSERT_TRUE(parsed) << event;
            events.push_back(*parsed);
        });
    }

    // Gives copies, so a result stays valid after a test clears the events.
    std::vector<JsonObject> ofType(std::string_view type) const {
        std::vector<JsonObject> found;
        for (const auto& event : events) {
            if (event.at("type").as_string() == type)
                found.push_back(event.as_object());
        }
        return found;
    }
    // Every meta item sent, by id; a later one replaces an earlier one.
    std::map<std::string, JsonObject> items() const {
        std::map<std::string, JsonObject> found;
        for (const auto& event : ofType("meta")) {
            for (const auto& item : event.at("items").as_array())
                found[std::string(item.at("id").as_string())] = item.as_object();
        }
        return found;
    }
    // Each report as {done, total}, in the order of sending.
    std::vector<std::pair<std::int64_t, std::int64_t>> progress() const {
        std::vector<std::pair<std::int64_t, std::int64_t>> found;
        for (const auto& event : ofType("indexing"))
            found.emplace_back(event.at("done").as_int64(), event.at("total").as_int64());
        return found;
    }

    // Answers the oldest file request of the reader with these readings.
    void answerFiles(const std::map<std::string, MediaTags>& tags = {}) {
        // A request must be pending. It is taken off the list before it is answered, because the
        // answer can make the index ask for more files and so add to the same list.
        auto call = std::move(reader.files.front());
        reader.files.pop_front();
        std::vector<FileReading> readings;
        for (const auto& path : call.paths) {
            // Every reading says 100 bytes and the default time, whatever the scan said. A file
            // scanned with 300 bytes and answered here is thus stored with 100, and a later scan
            // with 100 finds it known.
            FileReading reading{path, FileStamp{100, 7 * second + 250}, {}};
            // A path not in the map gets its file name as title, so it always has something to
            // send: "/lib/a/1.mp3" becomes "1.mp3". To read a file without tags, a test must pass
            // empty tags for it.
            if (const auto found = tags.find(path); found != tags.end())
                reading.tags = found->second;
            else
                reading.tags = tagsNamed(std::string(lastComponent(path)));
            readings.push_back(std::move(reading));
        }
        call.done(std::move(readings));
    }
    // A folder with a picture ("old", folderArt) and two known files: one
    // without a picture of its own, one with; scanned and sent.
    std::pair<ScannedFile, ScannedFile> scanFolderWithPicture() {
        // The scan's folder request is left unanswered, so that the caller decides whether the
        // picture "old" still holds or has been replaced.
        const auto plain = scanned("a/plain.mp3");
        const auto own = scanned("a/own.mp3");
        store(plain, tagsNamed("Plain"));
        store(own, tagsNamed("Own", embeddedArt));
        rows.folders["/lib/a"] = {"/lib/a", "old", folderArt};
        rows.answerLoads = true;
        scan({plain, own});
        queue.runAll();
        return {plain, own};
    }
    // Only folders whose picture changed are passed; an empty list says that all are as the index
    // knew them. A folder request must be pending.
    void answerFolders(std::vector<FolderArt> changed) {
        auto call = std::move(reader.folders.front());
        reader.folders.pop_front();
        call.done(std::move(changed));
    }
    // Every cover asked for, as hash -> source, in order of asking.
    std::vector<std::pair<std::string, std::string>> coversAsked() const {
        // Sees only requests still waiting, since answering removes them. The source is a folder
        // for a folder's picture and a media file for an embedded one.
        std::vector<std::pair<std::string, std::string>> asked;
        for (const auto& call : reader.covers) {
            for (const auto& source : call.sources)
                asked.emplace_back(source.art, source.path);
        }
        return asked;
    }
    // Answers every cover request: the pictures in `made` have their cover.
    void answerCovers(const std::set<std::string>& made) {
        // Goes on until no request is left, including those made during an answer. A picture asked
        // for but not in the set is reported as having no cover, and the index then stops showing
        // it.
        while (!reader.covers.empty()) {
            auto call = std::move(reader.covers.front());
            reader.covers.pop_front();
            std::vector<std::string> stored;
            for (const auto& source : call.sources) {
                if (made.contains(source.art))
                    stored.push_back(source.art);
            }
            call.done(std::move(stored));
        }
    }

    test::FakeMainQueue queue;
    test::FakeTimers timers;
    test::FakeMetadataReader reader;
    test::FakeMetadataStore rows;
    // Declared after the fakes it is given: members are destroyed in reverse order, so the fixture
    // lets go of the index before the fakes end.
    std::shared_ptr<MetadataIndex> index =
        MetadataIndex::create({queue, timers, reader, rows, "/cache/art"});
    std::vector<JsonValue> events;
};

// The last two rows show that one bad member costs only itself: a title that is not UTF-8 is
// dropped while artist and duration stay, and an art value that is no plain hash is dropped while
// the title stays. Quotes, backslashes and line breaks are escaped instead.
TEST(MetaItem, MembersThatAreUnknownOrCannotBeWrittenAreLeftOut) {
    MediaTags full;
    full.title = "T";
    full.artist = "A";
    full.album = "AL";
    full.albumArtist = "AA";
    full.genre = "G";
    full.track = 3;
    full.disc = 2;
    full.year = 1999;
    full.durationMs = 61234;
    struct Row {
        MediaTags tags;
        std::string art;
        const char* expected;
    } rows[] = {
        {{}, "", R"({"id":"i1"})"},
        {full, embeddedArt,
         R"({"id":"i1","title":"T","artist":"A","album":"AL","albumArtist":"AA","track":3,)"
         R"("disc":2,"year":1999,"genre":"G","dur":61234,)"
         R"("art":"kova://a/e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0"})"},
        {tagsNamed("Only"), "", R"({"id":"i1","title":"Only","artist":"Artist","dur":1000})"},
        {tagsNamed("He said \"hi\" / \\ \u00fc\n"), "",
         R"({"id":"i1","title":"He said \"hi\" / \\ ü\n","artist":"Artist","dur":1000})"},
        {tagsNamed("\xff\xfe"), "", R"({"id":"i1","artist":"Artist","dur":1000})"},
        {tagsNamed("Odd cover"), "\"/../x",
         R"({"id":"i1","title":"Odd cover","artist":"Artist","dur":1000})"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.expected);
        // Starting with a bracket shows that the item is added after what the text already holds,
        // with no separator of its own.
        std::string text = "[";
        appendMetaItem(text, "i1", row.tags, row.art);
        text += ']';
        EXPECT_EQ(text, "[" + std::string(row.expected) + "]");
    }
    EXPECT_EQ(indexingEvent(2, 5), R"({"type":"indexing","done":2,"total":5})");
    // The items go between the brackets as they were written, so whoever joins them has to put in
    // the commas.
    EXPECT_EQ(metaEvent(R"({"id":"a"},{"id":"b"})"),
              R"({"type":"meta","items":[{"id":"a"},{"id":"b"}]})");
}

TEST(ScannedFiles, TakenFromTheLibrarysEntries) {
    test::TempDir folder;
    folder.write("a.mp3", "abc");
    const std::string b = folder.write("sub/b.flac", "12345");
    // An odd time, to check that the entry's date and a reading's stamp meet.
    const struct timespec times[2] = {{1'700'000'000, 123'456'789}, {1'700'000'000, 123'456'789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, b.c_str(), times, 0), 0);
    JsonArray entries = mediaFiles(folder.path());
    // An entry without an id gives no scanned file. It is added last so that the indices of
    // entries and files still agree in the loop below.
    entries.push_back(JsonObject{{"path", "/no/id.mp3"}});
    const auto files = scannedFiles(entries);
    ASSERT_EQ(files.size(), 2u);
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto& entry = entries[i].as_object();
        EXPECT_EQ(files[i].id, entry.at("id").as_string());
        EXPECT_EQ(files[i].path, entry.at("path").as_string());
        EXPECT_EQ(files[i].size, entry.at("size").as_int64());
    }
    // Index 1 is sub/b.flac, the file given the odd time, which relies on a.mp3 being listed
    // first. The expected date is 1'700'000'000'123 ms; the remaining 456'789 ns do not fit in it.
    EXPECT_EQ(files[1].date, millisecondsSinceEpoch(1'700'000'000 * second + 123'456'789));
}

TEST_F(MetadataIndexTest, FirstRunReadsEverythingAndSendsWhatItRead) {
    const auto one = scanned("a/1.mp3");
    const auto two = scanned("a/2.mp3");
    const auto three = scanned("b/3.flac");
    scan({one, two, three});
    // The fake store is not told to answer loads by itself here, so the rows stay out until
    // completeLoad and the state before them can be checked.
    ASSERT_EQ(rows.loads.size(), 1u);
    EXPECT_EQ(rows.loads.front().folder, library);
    EXPECT_TRUE(reader.files.empty()); // not before the rows are there
    rows.completeLoad();

    // Folder by folder, in no particular order of the folders.
    auto asked = reader.pendingPaths();
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked, (std::vector<std::string>{one.path, two.path, three.path}));
    // Every file is read beneath the library folder.
    EXPECT_EQ(reader.files.front().folder, library);
    ASSERT_EQ(reader.folders.size(), 1u);
    EXPECT_EQ(reader.folders.front().folder, library);
    // Both folders come from the paths of the scanned files. Neither has a row, so each goes to
    // the reader with an empty signature and an empty picture.
    auto known = reader.folders.front().known;
    std::sort(known.begin(), known.end(),
              [](const FolderArt& a, const FolderArt& b) { return a.folder < b.folder; });
    EXPECT_EQ(known, (std::vector<FolderArt>{{"/lib/a", "", ""}, {"/lib/b", "", ""}}));
    EXPECT_EQ(progress(), (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 3}}));

    answerFolders({{"/lib/a", "sig-a", folderArt}, {"/lib/b", "sig-b", ""}});
    // One request holds all three files, though they lie in two folders, so this single answer
    // ends the reading. The third file is not in the map and gets its file name as title.
    answerFiles({{one.path, tagsNamed("One", embeddedArt)}, {two.path, tagsNamed("Two")}});
    queue.runAll();

    // Read, but no cover made yet: no art.
    auto sent = items();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(JsonValue(sent.at("id:a/1.mp3")),
              metaItem("id:a/1.mp3", tagsNamed("One", embeddedArt), ""));
    EXPECT_FALSE(sent.at("id:a/2.mp3").contains("art"));
    EXPECT_EQ(text(sent.at("id:a/2.mp3").at("title")), "Two");
    EXPECT_EQ(progress().back(), (std::pair<std::int64_t, std::int64_t>{3, 3}));
    EXPECT_EQ(events.back().at("type").as_string(), "indexing");
    // The last reading was reported without waiting for the interval, and no report may be left on
    // a timer after it.
    EXPECT_TRUE(timers.pending().empty());

    // Then the covers, each asked for once, from where its picture is.
    EXPECT_EQ(coversAsked(), (std::vector<std::pair<std::string, std::string>>{
                                 {folderArt, "/lib/a"}, {embeddedArt, one.path}}));
    events.clear();
    answerCovers({folderArt, embeddedArt});
    timers.advance(MetadataIndex::reportInterval);
    sent = items();
    // Only two files gain art. The third lies in /lib/b, which has no picture, and has none of its
    // own, so nothing about it changed and it is not sent again.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(text(sent.at("id:a/1.mp3").at("art")), "kova://a/" + embeddedArt);
    EXPECT_EQ(text(sent.at("id:a/2.mp3").at("art")), "kova://a/" + folderArt);
    EXPECT_TRUE(progress().empty()); // reading had been reported as done

    ASSERT_EQ(rows.files.size(), 3u);
    EXPECT_EQ(rows.files.at(one.path).tags, tagsNamed("One", embeddedArt));
    EXPECT_EQ(rows.files.at(one.path).stamp, stampOf(one));
    EXPECT_EQ(rows.folders.at("/lib/a"), (FolderArt{"/lib/a", "sig-a", folderArt}));
}

TEST_F(MetadataIndexTest, KnownFilesAreSentAtOnceAndNotRead) {
    const auto one = scanned("a/1.mp3");
    const auto two = scanned("2.ogg");
    store(one, tagsNamed("One"));
    store(two, tagsNamed("Two", embeddedArt));
    rows.folders["/lib/a"] = {"/lib/a", "sig", folderArt};
    rows.answerLoads = true;
    scan({one, two});

    EXPECT_TRUE(reader.files.empty());
    // The scan itself sends nothing, even when every row is at hand: known items go out from tasks
    // of the main queue, which has not run yet.
    EXPECT_TRUE(events.empty());
    // The folder check covers the library folder itself too.
    ASSERT_EQ(reader.folders.size(), 1u);
    EXPECT_EQ(reader.folders.front().known.size(), 2u);
    queue.runAll();
    // Nothing to read: the run ends after what is known.
    ASSERT_EQ(events.size(), 2u);
    // The total counts files to read, not files in the library, so two known files give 0 of 0.
    // This one report both opens and ends the run.
    EXPECT_EQ(progress(), (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 0}}));
    EXPECT_EQ(events.back().at("type").as_string(), "indexing");
    const auto sent = items();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(JsonValue(sent.at("id:a/1.mp3")),
              metaItem("id:a/1.mp3", tagsNamed("One"), folderArt));
    EXPECT_EQ(text(sent.at("id:2.ogg").at("art")), "kova://a/" + embeddedArt);
    // Rows that match the scan are not written back.
    EXPECT_TRUE(rows.writes.empty());
}

// The page keeps every item it was told: a rescan tells it only what
// changed, and a page that starts anew is told everything it lacks.
TEST_F(MetadataIndexTest, ThePageIsToldEachItemOnceUntilItStartsAnew) {
    const auto one = scanned("a/1.mp3");
    const auto two = scanned("a/2.mp3");
    const auto bare = scanned("a/bare.mp3");
    store(one, tagsNamed("One"));
    store(two, tagsNamed("Two"));
    // Empty tags, and no picture in its folder either: the file is known to the index, yet its
    // item would hold nothing but the id.
    store(bare, {});
    rows.answerLoads = true;
    const auto idsSent = [this] {
        std::set<std::string> ids;
        for (const auto& [id, item] : items())
            ids.insert(id);
        return ids;
    };
    scan({one, two, bare});
    queue.runAll();
    // A file with neither tags nor a cover has nothing to tell.
    EXPECT_EQ(idsSent(), (std::set<std::string>{one.id, two.id}));

    events.clear();
    scan({one, two, bare});
    queue.runAll();
    EXPECT_TRUE(items().empty());
    EXPECT_EQ(progress(), (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 0}}));

    // Changed on disk and read again: one lost its tags, two has others.
    events.clear();
    // 300 and 200 bytes differ from the 100 in the rows, so both files are read again; the bare
    // one still matches.
    scan({scanned("a/1.mp3", 300), scanned("a/2.mp3", 200), bare});
    queue.runAll();
    answerFiles({{one.path, MediaTags{}}, {two.path, tagsNamed("Two, remastered")}});
    auto sent = items();
    ASSERT_EQ(sent.size(), 2u);
    // An item with only the id still has to go out: the page was told a title before and keeps it
    // until a new item replaces it.
    EXPECT_EQ(JsonValue(sent.at(one.id)), metaItem(one.id, {}, ""));
    EXPECT_EQ(text(sent.at(two.id).at("title")), "Two, remastered");

    index->pageStarted();
    events.clear();
    // These sizes of 100 match the stamps that answerFiles gave, so nothing is read. The first
    // file has no tags any more and the page has been told nothing since its start, so only the
    // second is sent.
    scan({one, two, bare});
    queue.runAll();
    EXPECT_EQ(idsSent(), std::set<std::string>{two.id});
    EXPECT_EQ(text(items().at(two.id).at("title")), "Two, remastered");
}

TEST_F(MetadataIndexTest, RowsLoadWhileTheScanWalks) {
    const auto one = scanned("1.mp3");
    store(one, tagsNamed("One"));
    // Preparing starts the load before any file is known. The rows are there when the scan comes,
    // so it can use them without a load of its own.
    index->prepare(library);
    ASSERT_EQ(rows.loads.size(), 1u);
    rows.completeLoad();
    // Prepared twice, or scanned after: loaded once.
    index->prepare(library);
    scan({one});
    EXPECT_TRUE(rows.loads.empty());
    queue.runAll();
    EXPECT_EQ(items().size(), 1u);
    EXPECT_EQ(progress().back(), (std::pair<std::int64_t, std::int64_t>{0, 0}));
}

TEST_F(MetadataIndexTest, ChangedFilesAreReadAgainAndGoneOnesDropped) {
    const auto same = scanned("same.mp3");
    const auto grown = scanned("grown.mp3", 200);
    // Same size as its row but 9 s instead of 7 s: a change of time alone is enough for a new
    // reading.
    const auto touched = scanned("touched.mp3", 100, 9 * second);
    store(same, tagsNamed("Same"));
    store(scanned("grown.mp3"), tagsNamed("Old"));
    store(scanned("touched.mp3"), tagsNamed("Old"));
    store(scanned("gone.mp3"), tagsNamed("Gone"));
    rows.files["/other/x.mp3"] = StoredFile{"/other/x.mp3", {1, 1}, tagsNamed("Elsewhere")};
    // The path begins with the text "/lib" but does not lie in that folder. Comparing prefixes
    // without the separator would drop this row with the gone file's.
    rows.files["/lib2/y.mp3"] = StoredFile{"/lib2/y.mp3", {1, 1}, tagsNamed("Beside")};
    rows.answerLoads = true;
    scan({same, grown, touched});

    EXPECT_EQ(reader.pendingPaths(), (std::vector<std::string>{grown.path, touched.path}));
    EXPECT_FALSE(rows.files.contains(library + "/gone.mp3"));
    // Rows of other folders belong to other libraries.
    EXPECT_TRUE(rows.files.contains("/other/x.mp3"));
    EXPECT_TRUE(rows.files.contains("/lib2/y.mp3"));
    queue.runAll();
    // Only the unchanged file is sent. The two with stale rows wait for their reading, and their
    // old titles are not shown meanwhile.
    EXPECT_EQ(items().size(), 1u);
    EXPECT_EQ(progress().back(), (std::pair<std::int64_t, std::int64_t>{0, 2}));
}

TEST_F(MetadataIndexTest, WhatIsKnownGoesInEventsOfAThousandOnePerTurn) {
    std::vector<ScannedFile> files;
    for (int i = 0; i < 2500; ++i) {
        files.push_back(scanned("f" + std::to_string(i) + ".mp3"));
        store(files.back(), tagsNamed("T"));
    }
    rows.answerLoads = true;
    scan(files);
    std::vector<std::size_t> sizes;
    while (!queue.tasks.empty()) {
        // Tasks are run one by one because runAll would hide how much each turn sends. The task is
        // taken off first, since running it can post the next one.
        auto task = std::move(queue.tasks.front());
        queue.tasks.pop_front();
        const std::size_t before = ofType("meta").size();
        task();
        const auto meta = ofType("meta");
        ASSERT_LE(meta.size(), before + 1); // one event per turn
        if (meta.size() > before)
            sizes.push_back(meta.back().at("items").as_array().size());
    }
    // 2500 known files make two full events and one with the remaining 500.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{1000, 1000, 500}));
    EXPECT_EQ(items().size(), 2500u);
    EXPECT_EQ(events.back().at("type").as_string(), "indexing");
}

TEST_F(MetadataIndexTest, TheLastReportFollowsWhatIsKnownWhenReadingEndsFirst) {
    std::vector<ScannedFile> files;
    for (int i = 0; i < 1500; ++i) {
        files.push_back(scanned("f" + std::to_string(i) + ".mp3"));
        store(files.back(), tagsNamed("T"));
    }
    files.push_back(scanned("new.mp3"));
    rows.answerLoads = true;
    scan(files);
    // The only unread file is answered while all 1500 known ones still wait in the queue. A report
    // of 1 of 1 now would tell the page that the run is over before it has them, so it is held
    // back.
    answerFiles();
    EXPECT_EQ(progress(), (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 1}}));
    queue.runAll();
    EXPECT_EQ(items().size(), 1501u);
    EXPECT_EQ(progress().back(), (std::pair<std::int64_t, std::int64_t>{1, 1}));
    EXPECT_EQ(events.back().at("type").as_string(), "indexing");
    // The opening report and the closing one, which must not be sent a second time when the queue
    // runs out.
    EXPECT_EQ(progress().size(), 2u);
}

TEST_F(MetadataIndexTest, ReadingIsReportedAtMostFourTimesASecondAndAtTheEnd) {
    constexpr std::size_t batch = MetadataIndex::readBatch;
    constexpr auto total = static_cast<std::int64_t>(5 * batch);
    std::vector<ScannedFile> files;
    for (std::int64_t i = 0; i < total; ++i)
        files.push_back(scanned("f" + std::to_string(i) + ".mp3"));
    rows.answerLoads = true;
    scan(files);
    ASSERT_EQ(reader.files.size(), 5u);
    events.clear();

    // Two of five requests are answered within one interval, so their readings are gathered and
    // nothing goes out until the timer fires.
    answerFiles();
    answerFiles();
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(rows.writes.empty()); // the store gets readings with the reports
    timers.advance(MetadataIndex::reportInterval);
    EXPECT_EQ(items().size(), 2 * batch);
    ASSERT_EQ(rows.writes.size(), 1u);
    EXPECT_EQ(rows.writes[0].files.size(), 2 * batch);
    EXPECT_EQ(progress(), (std::vector<std::pair<std::int64_t, std::int64_t>>{
                              {static_cast<std::int64_t>(2 * batch), total}}));

    answerFiles();
    answerFiles();
    // Shorter than the interval, so the third and fourth answers stay gathered and the number of
    // reports does not change.
    timers.advance(0.1);
    EXPECT_EQ(progress().size(), 1u);
    answerFiles();
    // The last reading is reported at once.
    EXPECT_EQ(progress().back(), (std::pair<std::int64_t, std::int64_t>{total, total}));
    // The second write holds the last three requests together: what was gathered goes to the store
    // with the closing report, not after it.
    EXPECT_EQ(rows.writes.size(), 2u);
    EXPECT_EQ(rows.files.size(), 5 * batch);
    EXPECT_EQ(items().size(), 5 * batch);
    EXPECT_TRUE(timers.pending().empty());
}

TEST_F(MetadataIndexTest, TheReaderHasAFewRequestsAtATimeFolderByFolder) {
    // Twice as many files as the reader is given at once, in folders of
    // one request's worth, scanned in title order across the folders.
    constexpr std::size_t perFolder = MetadataIndex::readBatch;
    constexpr std::size_t folders = 2 * MetadataIndex::readsAhead;
    constexpr std::size_t total = perFolder * folders;
    std::vector<ScannedFile> files;
    // The remainder spreads neighbouring files over the folders: with 4 folders, files 0, 4 and 8
    // would share one. Taking files in scan order would therefore mix folders within a request.
    for (std::size_t i = 0; i < total; ++i)
        files.push_back(
            scanned("f" + std::to_string(i % folders) + "/" + std::to_string(i) + ".mp3"));
    rows.answerLoads = true;
    scan(files);
    EXPECT_EQ(reader.files.size(), MetadataIndex::readsAhead);
    // Each request holds the files of one folder together.
    std::vector<std::string> order = reader.pendingPaths();
    // With one folder to a request, the folder changes only from one request to the next, so n
    // requests give n - 1 changes. A mixed request would raise the count.
    std::size_t changes = 0;
    for (std::size_t i = 1; i < order.size(); ++i)
        changes += parentPath(order[i]) != parentPath(order[i - 1]);
    EXPECT_EQ(changes, MetadataIndex::readsAhead - 1);
    std::set<std::string> asked(order.begin(), order.end());
    while (!reader.files.empty()) {
        answerFiles();
        EXPECT_LE(reader.files.size(), MetadataIndex::readsAhead);
        for (const auto& path : reader.pendingPaths())
            asked.insert(path);
    }
    // The set collects the paths of every request, so its size shows that refilling after each
    // answer passed over no file.
    EXPECT_EQ(asked.size(), total);
    const auto all = static_cast<std::int64_t>(total);
    EXPECT_EQ(progress().back(), (std::pair<std::int64_t, std::int64_t>{all, all}));
}

TEST_F(MetadataIndexTest, ANewScanReplacesTheRunAndKeepsWhatWasReadMeanwhile) {
    constexpr std::size_t batch = MetadataIndex::readBatch;
    std::vector<ScannedFile> files;
    for (std::size_t i = 0; i < 2 * batch; ++i)
        files.push_back(scanned("f" + std::to_string(i) + ".mp3"));
    rows.answerLoads = true;
    scan(files);
    ASSERT_EQ(reader.files.size(), 2u);
    // The second request is being read when the next scan comes.
    auto inFlight = std::move(reader.files.back());
    reader.files.pop_back();
    answerFiles();

    files.erase(files.begin()); // read already, now deleted
    files.push_back(scanned("new.mp3"));
    events.clear();
    const int cancels = reader.cancels;
    scan(files);
    EXPECT_EQ(reader.cancels, cancels + 1);
    // Read by the first run, the rest of the first request is known now; the
    // second request and the new file are read.
    const auto toRead = static_cast<std::int64_t>(batch + 1);
    // The files of the unanswered second request, asked for again, plus the new one. What the
    // first request read needs no second reading, though it came in the run that was replaced.
    EXPECT_EQ(reader.pendingPaths().size(), batch + 1);
    EXPECT_EQ(progress(), (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, toRead}}));
    EXPECT_FALSE(rows.files.contains(library + "/f0.mp3"));

    std::vector<FileReading> late;
    for (const auto& path : inFlight.paths)
        late.push_back({path, FileStamp{100, 7 * second + 250}, tagsNamed("Late")});
    inFlight.done(std::move(late));
    timers.advance(MetadataIndex::reportInterval);
    // Stored and sent, but not counted for the new run.
    const std::string lateName = "f" + std::to_string(batch) + ".mp3";
    EXPECT_EQ(rows.files.at(library + "/" + lateName).tags.title, "Late");
    EXPECT_EQ(text(items().at("id:" + lateName).at("title")), "Late");
    // The late answer is not a reply to the new run's own requests. Counting it would bring the
    // run to its total before those are answered.
    EXPECT_EQ(progress().back().first, 0);
}

TEST_F(MetadataIndexTest, ANewFolderPictureChangesTheFilesThatHaveNoneOfTheirOwn) {
    const auto [plain, own] = scanFolderWithPicture();
    EXPECT_EQ(text(items().at("id:a/plain.mp3").at("art")), "kova://a/" + folderArt);
    events.clear();

    answerFolders({{"/lib/a", "new", newFolderArt}});
    timers.advance(MetadataIndex::reportInterval);
    // Without art until its cover is made.
    EXPECT_FALSE(items().at("id:a/plain.mp3").contains("art"));
    events.clear();
    // The covers of the earlier run are there; the new one is made.
    answerCovers({newFolderArt, embeddedArt, folderArt});
    timers.advance(MetadataIndex::reportInterval);
    const auto sent = items();
    // The other file has an embedded picture, which goes before its folder's, so the change does
    // not touch it.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(text(sent.at("id:a/plain.mp3").at("art")), "kova://a/" + newFolderArt);
    EXPECT_EQ(rows.folders.at("/lib/a").signature, "new");
    EXPECT_EQ(index->track(plain.path)->artFile, "/cache/art/" + newFolderArt + ".jpg");
}

TEST_F(MetadataIndexTest, AFolderPictureThatChangesWhileWhatIsKnownGoesOutIsNotShownOld) {
    std::vector<ScannedFile> files;
    for (int i = 0; i < 1500; ++i) {
        files.push_back(scanned("a/f" + std::to_string(i) + ".mp3"));
        store(files.back(), tagsNamed("T"));
    }
    rows.folders["/lib/a"] = {"/lib/a", "old", folderArt};
    rows.answerLoads = true;
    scan(files);
    // The first thousand go out with the folder's picture of the last run.
    while (ofType("meta").empty()) {
        auto task = std::move(queue.tasks.front());
        queue.tasks.pop_front();
        task();
    }
    EXPECT_EQ(text(items().at("id:a/f0.mp3").at("art")), "kova://a/" + folderArt);
    answerFolders({{"/lib/a", "new", newFolderArt}});
    events.clear();
    queue.runAll();
    // Nothing sent after shows the old picture: none until the new one is made.
    std::size_t after = 0;
    for (const auto& event : ofType("meta")) {
        for (const auto& item : event.at("items").as_array()) {
            ++after;
            EXPECT_FALSE(item.as_object().contains("art")) << jsonText(item);
        }
    }
    // The 500 files still due and the 1000 already sent with the old picture, which have to be
    // told again without it.
    EXPECT_GE(after, 1500u);
}

TEST_F(MetadataIndexTest, ARescanWithTheSameMediaLooksAtTheFolderPicturesAgain) {
    const auto [plain, own] = scanFolderWithPicture();
    // The first scan's requests are settled here, so that whatever is pending later comes from the
    // unchanged rescan.
    answerFolders({});
    answerCovers({embeddedArt, folderArt});
    timers.advance(MetadataIndex::reportInterval);
    events.clear();

    // Another library folder's rescan is not this one's.
    index->libraryUnchanged("/elsewhere");
    EXPECT_TRUE(reader.folders.empty());
    index->libraryUnchanged(library);
    ASSERT_EQ(reader.folders.size(), 1u);
    ASSERT_EQ(reader.folders.front().known.size(), 1u);
    // The stored signature goes along with the request, for the reader to tell whether the picture
    // is still the same.
    EXPECT_EQ(reader.folders.front().known.front().signature, "old");
    // The folder's picture was replaced: the file without one of its own
    // changes with it, and nothing else is read or sent.
    answerFolders({{"/lib/a", "new", newFolderArt}});
    answerCovers({newFolderArt});
    timers.advance(MetadataIndex::reportInterval);
    const auto sent = items();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(text(sent.at("id:a/plain.mp3").at("art")), "kova://a/" + newFolderArt);
    EXPECT_TRUE(reader.files.empty());
    EXPECT_EQ(rows.folders.at("/lib/a").signature, "new");
}

TEST_F(MetadataIndexTest, CoversAreMadeOnceEveryFileOfTheRunIsRead) {
    constexpr std::size_t batch = MetadataIndex::readBatch;
    std::vector<ScannedFile> files;
    std::map<std::string, MediaTags> tags;
    for (std::size_t i = 0; i < 2 * batch; ++i) {
        files.push_back(scanned("a/" + std::to_string(i) + ".mp3"));
        tags[files.back().path] = tagsNamed("T", embeddedArt);
    }
    rows.answerLoads = true;
    scan(files);
    answerFolders({{"/lib/a", "sig-a", folderArt}});
    answerFiles(tags);
    queue.runAll();
    // Converting pictures would take the reader from the titles still unread.
    EXPECT_TRUE(coversAsked().empty());
    answerFiles(tags);
    queue.runAll();
    std::vector<std::pair<std::string, std::string>> asked = coversAsked();
    std::sort(asked.begin(), asked.end());
    // The embedded picture is in every file but is asked for once, from the first of them. The
    // folder's is asked for too, though each file here has a picture of its own.
    EXPECT_EQ(asked, (std::vector<std::pair<std::string, std::string>>{{embeddedArt, files[0].path},
                                                                       {folderArt, "/lib/a"}}));
}

TEST_F(MetadataIndexTest, CoversOfEarlierRunsAreCheckedAfterwards) {
    const auto one = scanned("a/1.mp3");
    const auto two = scanned("a/2.mp3");
    const auto three = scanned("b/3.mp3");
    const std::string lostArt = "0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a";
    store(one, tagsNamed("One", embeddedArt));
    store(two, tagsNamed("Two", embeddedArt));
    store(three, tagsNamed("Three", lostArt));
    rows.answerLoads = true;
    scan({one, two, three});
    queue.runAll();
    // Believed made: sent with their art at once.
    EXPECT_EQ(text(items().at("id:b/3.mp3").at("art")), "kova://a/" + lostArt);
    std::vector<std::pair<std::string, std::string>> asked = coversAsked();
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked, (std::vector<std::pair<std::string, std::string>>{{lostArt, three.path},
                                                                       {embeddedArt, one.path}}));
    // One is there, the other cannot be made any more: its file loses it.
    events.clear();
    answerCovers({embeddedArt});
    timers.advance(MetadataIndex::reportInterval);
    const auto sent = items();
    // Only the file whose cover failed is sent again; the two whose cover was confirmed were
    // already shown with it.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_FALSE(sent.at("id:b/3.mp3").contains("art"));
    EXPECT_EQ(index->track(three.path)->artFile, "");
    EXPECT_EQ(index->track(one.path)->artFile, "/cache/art/" + embeddedArt + ".jpg");
    // Asked once per process.
    scan({one, two, three});
    queue.runAll();
    EXPECT_TRUE(reader.covers.empty());
}

TEST_F(MetadataIndexTest, ObserversHearOfEveryFileWhoseMetadataGoesOut) {
    const auto known = scanned("a/known.mp3");
    const auto fresh = scanned("a/fresh.mp3");
    store(known, tagsNamed("Known", embeddedArt));
    rows.answerLoads = true;
    std::vector<std::string> heard;
    // Called once for each item that goes out, so a file is named again when its cover is made
    // later.
    index->observeFiles([&](const std::string& path) { heard.push_back(path); });
    scan({known, fresh});
    queue.runAll();
    EXPECT_EQ(heard, std::vector<std::string>{known.path});
    answerFiles({{fresh.path, tagsNamed("Fresh", folderArt)}});
    // No timer has to run here: the one unread file ends the reading, and the closing report is
    // sent at once.
    EXPECT_EQ(heard, (std::vector<std::string>{known.path, fresh.path}));
    // Its cover made: told again with the next report. The known file's
    // cover was there.
    answerCovers({folderArt, embeddedArt});
    timers.advance(MetadataIndex::reportInterval);
    EXPECT_EQ(heard, (std::vector<std::string>{known.path, fresh.path, fresh.path}));
}

TEST_F(MetadataIndexTest, AFileThatCannotBeReadAsAFileLeavesTheIndex) {
    const auto pipe = scanned("pipe.mp3", 100, 9 * second);
    store(scanned("pipe.mp3"), tagsNamed("Was a file"));
    rows.answerLoads = true;
    scan({pipe});
    auto call = std::move(reader.files.front());
    reader.files.pop_front();
    // A reading without a stamp means that the path was not readable as a file. Its row and its
    // track go and no item is sent, but it still counts as done, or the run would never reach its
    // total.
    call.done({FileReading{pipe.path, std::nullopt, {}}});
    EXPECT_FALSE(rows.files.contains(pipe.path));
    EXPECT_FALSE(index->track(pipe.path));
    EXPECT_TRUE(items().empty());
    EXPECT_EQ(progress().back(), (std::pair<std::int64_t, std::int64_t>{1, 1}));
}

TEST_F(MetadataIndexTest, TrackGivesTagsAndTheCoverFile) {
    const auto own = scanned("a/own.mp3");
    const auto plain = scanned("a/plain.mp3");
    const auto bare = scanned("b/bare.mp3");
    store(own, tagsNamed("Own", embeddedArt));
    store(plain, tagsNamed("Plain"));
    store(bare, tagsNamed("Bare"));
    rows.folders["/lib/a"] = {"/lib/a", "sig", folderArt};
    rows.answerLoads = true;
    EXPECT_FALSE(index->track(own.path)); // nothing before the rows are loaded
    scan({own, plain, bare});
    struct Row {
        std::string path;
        // No title means that the index does not know the path, which is different from a file
        // known to have no tags.
        std::optional<std::string> title;
        std::string artFile;
    } cases[] = {
        {own.path, "Own", "/cache/art/" + embeddedArt + ".jpg"},
        {plain.path, "Plain", "/cache/art/" + folderArt + ".jpg"},
        {bare.path, "Bare", ""},
        {library + "/unknown.mp3", std::nullopt, ""},
    };
    // The cover file comes from the file's own picture, else from its folder's, else it is empty.
    // No cover was made in this test: pictures from stored rows are taken to have theirs until a
    // check says otherwise.
    for (const auto& row : cases) {
        SCOPED_TRACE(row.path);
        const auto track = index->track(row.path);
        ASSERT_EQ(track.has_value(), row.title.has_value());
        if (!track)
            continue;
        EXPECT_EQ(track->tags.title, *row.title);
        EXPECT_EQ(track->artFile, row.artFile);
    }
}

TEST_F(MetadataIndexTest, AnotherLibraryFolderLoadsItsOwnRows) {
    const auto first = scanned("1.mp3");
    rows.answerLoads = true;
    scan({first});
    // Kept back so that the old folder's reading can arrive after the library has changed.
    auto inFlight = std::move(reader.files.front());
    reader.files.pop_front();

    ScannedFile other{"id:other", "/lib2/2.mp3", 100, millisecondsSinceEpoch(7 * second + 250)};
    rows.files[other.path] = StoredFile{other.path, {100, 7 * second + 250}, tagsNamed("Two")};
    events.clear();
    scan({other}, "/lib2");
    ASSERT_EQ(rows.loads.size(), 0u);
    // Changing the library folder writes nothing: files of the old folder that are not in this
    // scan must not be taken for deleted.
    EXPECT_EQ(rows.writes.size(), 0u);
    queue.runAll();
    EXPECT_EQ(items().size(), 1u);
    EXPECT_TRUE(index->track(other.path));
    EXPECT_FALSE(index->track(first.path));

    // A reading of the old folder still reaches the store, not the page.
    inFlight.done({FileReading{first.path, FileStamp{100, 7 * second + 250}, tagsNamed("One")}});
    // Long enough for a report to fall due. The reading is stored, since it stays true of the
    // file, but the page now shows another library and gets no item for it.
    timers.advance(1);
    EXPECT_EQ(items().size(), 1u);
    EXPECT_TRUE(rows.files.contains(first.path));
}

} // namespace
} // namespace kova
