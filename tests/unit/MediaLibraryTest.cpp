/*
 * Runs the library scan, the folder listings and the diagnostics on real temporary folders and
 * compares the results with fixed lists or with each other. The fixture builds one tree of awkward
 * names, while the tests for limits, order and access build their own. Where a result depends on
 * the order in which the file system returns names, readOrder() reads the same folder to learn it.
 * The combined walk of readLibrary() is held against mediaFiles(), browseMap() and mediaCounts(),
 * so a change to one of them has to show in the others too.
 */
#include "bridge/MediaLibrary.h"
#include "bridge/Diagnostics.h"
#include "server/PathCodec.h"
#include "tests/support/ExpectedUrl.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kova {
namespace {

namespace fs = std::filesystem;

// The visible names of a folder in the order the file system returns them,
// which decides the order of equal sort keys and of the walk.
std::vector<std::string> readOrder(const std::string& folder) {
    std::vector<std::string> names;
    // A folder that cannot be opened gives an empty list. Leaving out names with a leading dot
    // also removes the entries "." and "..".
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(dir)) {
            if (e->d_name[0] != '.')
                names.emplace_back(e->d_name);
        }
        ::closedir(dir);
    }
    return names;
}

// Picks one string member out of each object, in array order. at() throws if the key is missing,
// so a malformed entry fails the test instead of being skipped.
std::vector<std::string> strings(const JsonArray& array, const char* key) {
    std::vector<std::string> out;
    for (const auto& item : array)
        out.emplace_back(item.as_object().at(key).as_string());
    return out;
}

// A browse map holds a listing as JSON text under the folder's path, and this parses one of them
// back. A missing path, a value that is not text and text that is not an object all give an empty
// object, on which the callers' at() then throws.
JsonObject parsedListing(const JsonObject& map, const std::string& path) {
    const auto* text = map.if_contains(path);
    if (!text || !text->is_string())
        return {};
    auto parsed = parseJson(text->as_string());
    return parsed && parsed->is_object() ? parsed->as_object() : JsonObject{};
}

// The tree the library must make sense of: case, accents in both forms,
// numbers in titles, extensions that do and do not classify, a folder named
// like a video, hidden entries, links, a name that is not UTF-8 and an empty file.
class MediaLibraryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        docs = tmp.mkdir("Kova");
        // Each of these gets ten bytes, the size the entry test expects. Albums holds a.mp3 beside
        // A.mp3 and b.mp3 beside B.mp3, so the tree needs a file system that tells case apart.
        for (const char* name : {"Live.MP3",
                                 "a.b.m4a",
                                 "clip.TS",
                                 "Track 10.mp3",
                                 "Track 2.mp3",
                                 "Cafe\u0301.mp3",
                                 "Caff.mp3",
                                 "notes.txt",
                                 "README",
                                 ".hidden.mp3",
                                 "Concert.mp4/song.mp3",
                                 "Albums/b.mp3",
                                 "Albums/B.mp3",
                                 "Albums/a.mp3",
                                 "Albums/A.mp3",
                                 "Albums/Deep/Zebra.flac",
                                 "Albums/Deep/apple.opus",
                                 "Albums/Deep/\u00c9vian.wav",
                                 ".secret/in.mp3",
                                 ".thumbs/0123abcd.jpg",
                                 ".thumbs/x.mp4",
                                 "bad\xff.mp3",
                                 "dir\xfe/inner.mp3"})
            tmp.write("Kova/" + std::string(name), "0123456789");
        tmp.write("Kova/empty.ogg");
        // The links lead to things that are in the tree already. If the scan followed them, the
        // songs in Albums and Live.MP3 would turn up twice.
        fs::create_directory_symlink(docs + "/Albums", docs + "/linkdir");
        fs::create_symlink(docs + "/Live.MP3", docs + "/linkfile.mp3");
    }

    std::string at(const std::string& relative) const { return docs + "/" + relative; }

    test::TempDir tmp;
    // The library folder, set by SetUp(). It lies directly in the temporary folder, which is why
    // its listing names tmp.path() as the parent.
    std::string docs;
};

TEST_F(MediaLibraryTest, KindByExtension) {
    const struct {
        const char* name;
        const char* kind;
    } cases[] = {
        {"Live.MP3", "audio"},
        {"clip.TS", "video"},
        {"a.b.m4a", "audio"},
        {"x.mp3", "audio"},
        {"x.m4a", "audio"},
        {"x.aac", "audio"},
        {"x.wav", "audio"},
        {"x.ogg", "audio"},
        {"x.oga", "audio"},
        {"x.flac", "audio"},
        {"x.opus", "audio"},
        {"x.m4b", "audio"},
        {"x.mp4", "video"},
        {"x.m4v", "video"},
        {"x.mov", "video"},
        {"x.mkv", "video"},
        {"x.webm", "video"},
        {"x.avi", "video"},
        {"x.ts", "video"},
        {"x.3gp", "video"},
        {"x.M\u212aV", "video"},
        {"notes.txt", ""},
        {"README", ""},
        {"mp3", ""},
        {"x.", ""},
        {"x.mpeg", ""},
        {"x.mp2", ""},
        {"x.aiff", ""},
        {"x.wma", ""},
        {"x.mka", ""},
        {"x.mp3.part", ""},
        {"/a/Concert.mp4/x", ""},
        {"/a/b.mp3/x.ogg", "audio"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kind(c.name), c.kind);
    }
}

TEST_F(MediaLibraryTest, EntryHasTwelveKeys) {
    const std::string path = at("Live.MP3");
    // The first time is the access time and the second the modification time. They differ in their
    // nanoseconds, so the date check below shows which one is used.
    const struct timespec times[2] = {{1'700'000'000, 0}, {1'700'000'000, 123'456'789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);

    const JsonObject e = entry(path);
    EXPECT_EQ(e.size(), 12u);
    // The number in an id may be negative. The next lines require the same path to give the same
    // id again and another path to give a different one.
    EXPECT_TRUE(std::regex_match(std::string(e.at("id").as_string()), std::regex("i-?[0-9]+")));
    EXPECT_EQ(e.at("id"), entry(path).at("id"));
    EXPECT_NE(e.at("id"), entry(at("a.b.m4a")).at("id"));
    EXPECT_EQ(e.at("title"), "Live");
    EXPECT_EQ(e.at("path"), JsonValue(path));
    EXPECT_EQ(e.at("folder"), "Kova");
    EXPECT_EQ(e.at("kind"), "audio");
    EXPECT_EQ(e.at("ext"), "mp3");
    EXPECT_EQ(e.at("size"), 10);
    // The number types are checked as well as the values: the size is an integer, the date a
    // double that keeps fractions of a millisecond.
    ASSERT_TRUE(e.at("size").is_int64());
    ASSERT_TRUE(e.at("date").is_double());
    // 1,700,000,000 seconds are 1,700,000,000,000 ms, and 123,456,789 ns add 123.456789 ms.
    EXPECT_DOUBLE_EQ(e.at("date").as_double(), 1'700'000'000'123.456789);
    EXPECT_EQ(e.at("dur"), 0);
    EXPECT_EQ(e.at("artist"), "");
    EXPECT_EQ(e.at("album"), "");
    EXPECT_EQ(e.at("url"), JsonValue(test::expectedMediaUrl(path)));

    const JsonObject nested = entry(at("Albums/Deep/Zebra.flac"));
    EXPECT_EQ(nested.at("folder"), "Deep");
    EXPECT_EQ(nested.at("title"), "Zebra");
    EXPECT_EQ(entry(at("a.b.m4a")).at("title"), "a.b");

    // A file that does not exist still gives a complete entry, with zero for the size and the
    // date.
    const JsonObject missing = entry(at("gone.mp3"));
    EXPECT_EQ(missing.size(), 12u);
    EXPECT_EQ(missing.at("size"), 0);
    EXPECT_EQ(missing.at("date"), 0.0);
}

TEST_F(MediaLibraryTest, ScanFindsVisibleRegularMediaFilesInTitleOrder) {
    const JsonArray files = mediaFiles(docs);
    // Titles sort by code point across all folders, so capitals come before small letters and
    // Zebra precedes a. Caff precedes the accented name because f is U+0066 and the composed
    // letter is U+00E9; Track 10 precedes Track 2 because 1 is below 2. Hidden entries, links,
    // names that are not UTF-8 and files without a media extension are absent.
    const std::vector<std::string> expected = {
        "Albums/A.mp3",
        "Albums/B.mp3",
        "Caff.mp3",
        "Cafe\u0301.mp3",
        "Live.MP3",
        "Track 10.mp3",
        "Track 2.mp3",
        "Albums/Deep/Zebra.flac",
        "Albums/a.mp3",
        "a.b.m4a",
        "Albums/Deep/apple.opus",
        "Albums/b.mp3",
        "clip.TS",
        "empty.ogg",
        "Concert.mp4/song.mp3",
        "Albums/Deep/\u00c9vian.wav",
    };
    std::vector<std::string> expectedPaths;
    for (const auto& relative : expected)
        expectedPaths.push_back(at(relative));
    EXPECT_EQ(strings(files, "path"), expectedPaths);
    for (const auto& item : files) {
        SCOPED_TRACE(std::string(item.as_object().at("path").as_string()));
        // An entry made during the scan has to equal one made for its path alone, member by
        // member.
        EXPECT_EQ(item, entry(std::string(item.as_object().at("path").as_string())));
    }
    EXPECT_EQ(files.at(13).as_object().at("size"), 0); // empty.ogg
}

TEST_F(MediaLibraryTest, ListingsSortFoldersAndFilesAndCountLinksToFolders) {
    const JsonObject top = browseObject(docs);
    EXPECT_EQ(top.size(), 4u);
    EXPECT_EQ(top.at("path"), JsonValue(docs));
    EXPECT_EQ(top.at("parent"), JsonValue(tmp.path()));
    const JsonArray& dirs = top.at("dirs").as_array();
    // The link to a folder is listed beside the real folders, although the scan does not go into
    // it. The hidden folders and the one whose name is not UTF-8 are missing.
    EXPECT_EQ(strings(dirs, "name"),
              (std::vector<std::string>{"Albums", "Concert.mp4", "linkdir"}));
    EXPECT_EQ(strings(dirs, "path"),
              (std::vector<std::string>{at("Albums"), at("Concert.mp4"), at("linkdir")}));
    EXPECT_EQ(dirs.at(0).as_object().size(), 2u);
    const JsonArray& files = top.at("files").as_array();
    EXPECT_EQ(strings(files, "title"),
              (std::vector<std::string>{"Caff", "Cafe\u0301", "Live", "Track 10", "Track 2", "a.b",
                                        "clip", "empty", "linkfile"}));
    // A link to a file is listed with the attributes of the link itself.
    struct stat link;
    // lstat() does not follow the link. The size it gives is the length of the target path, not
    // the ten bytes of Live.MP3.
    ASSERT_EQ(::lstat(at("linkfile.mp3").c_str(), &link), 0);
    EXPECT_EQ(files.at(8).as_object().at("size"), link.st_size);
    EXPECT_EQ(files.at(0), entry(at("Caff.mp3")));

    const JsonObject albums = browseObject(at("Albums"));
    EXPECT_EQ(albums.at("parent"), JsonValue(docs));
    EXPECT_EQ(strings(albums.at("dirs").as_array(), "name"), std::vector<std::string>{"Deep"});
    EXPECT_EQ(strings(albums.at("files").as_array(), "title"),
              (std::vector<std::string>{"A", "B", "a", "b"}));

    // A missing folder is answered with the usual four members: the parent comes from the path,
    // and both lists are empty. Comparing text instead of objects checks the order of the members
    // as well.
    const JsonObject missing = browseObject(at("nothing"));
    EXPECT_EQ(jsonText(missing), jsonText(JsonObject{{"path", at("nothing")},
                                                     {"parent", docs},
                                                     {"dirs", JsonArray{}},
                                                     {"files", JsonArray{}}}));
}

TEST_F(MediaLibraryTest, BrowseMapHoldsRealVisibleFoldersOnly) {
    const JsonObject map = browseMap(docs);
    std::vector<std::string> keys;
    for (const auto& member : map)
        keys.emplace_back(member.key());
    // Sorted because the order of the map's members is not what is being checked here.
    std::sort(keys.begin(), keys.end());
    // linkdir appears in the top listing but has no listing of its own in the map, since links are
    // not walked.
    EXPECT_EQ(keys,
              (std::vector<std::string>{docs, at("Albums"), at("Albums/Deep"), at("Concert.mp4")}));
    for (const auto& key : keys) {
        SCOPED_TRACE(key);
        // The value is a string holding the listing's JSON, not a nested object, and must match a
        // separate browseObject() call character for character.
        EXPECT_EQ(map.at(key), JsonValue(jsonText(browseObject(key))));
    }
    const JsonObject deep = parsedListing(map, at("Albums/Deep"));
    EXPECT_EQ(strings(deep.at("files").as_array(), "title"),
              (std::vector<std::string>{"Zebra", "apple", "\u00c9vian"}));
    EXPECT_TRUE(deep.at("dirs").as_array().empty());
}

TEST_F(MediaLibraryTest, OneWalkGivesWhatTheSeparateOperationsGive) {
    const LibraryReading reading = readLibrary(docs, true);
    // Compared as text, so the order of the members has to agree too.
    EXPECT_EQ(jsonText(reading.files), jsonText(mediaFiles(docs)));
    EXPECT_EQ(reading.browse, browseMap(docs));
    const MediaCounts counts = countMedia(reading.files);
    // The sixteen are the files of the scan, with clip.TS as the one video. linkfile.mp3 is shown
    // in a listing but not counted.
    EXPECT_EQ(counts.audio, 15);
    EXPECT_EQ(counts.video, 1);
    EXPECT_EQ(counts.items, 16);
    for (const MediaCounts& other : {reading.counts, mediaCounts(docs)}) {
        EXPECT_EQ(other.audio, counts.audio);
        EXPECT_EQ(other.video, counts.video);
        EXPECT_EQ(other.items, counts.items);
    }
    // With false the files are not handed back, yet they are still counted and the browse map is
    // the same.
    const LibraryReading withoutFiles = readLibrary(docs, false);
    EXPECT_TRUE(withoutFiles.files.empty());
    EXPECT_EQ(withoutFiles.browse, reading.browse);
    EXPECT_EQ(withoutFiles.counts.items, 16);

    // Compact subfolder listings: the library folder's own stays text, the
    // others are held under the same paths.
    const LibraryReading compact = readLibrary(docs, false, {}, SubfolderListings::Compact);
    EXPECT_EQ(compact.browse, (JsonObject{{docs, reading.browse.at(docs)}}));
    std::vector<std::string> compactKeys;
    for (const auto& member : compact.compact)
        compactKeys.emplace_back(member.key());
    std::sort(compactKeys.begin(), compactKeys.end());
    EXPECT_EQ(compactKeys,
              (std::vector<std::string>{at("Albums"), at("Albums/Deep"), at("Concert.mp4")}));
    // A compact listing is an array instead of text, and its first element is the path of the
    // parent folder.
    EXPECT_EQ(compact.compact.at(at("Albums/Deep")).as_array().at(0), JsonValue(at("Albums")));
}

TEST_F(MediaLibraryTest, DiagnosticsCountTheScan) {
    const JsonObject diag = diagObject(docs);
    EXPECT_EQ(diag.size(), 8u);
    EXPECT_EQ(diag.at("counts"), (JsonObject{{"audio", 15}, {"video", 1}, {"items", 16}}));
    EXPECT_EQ(diag.at("store"), (JsonObject{{"folder", docs}}));
    // The version and the code are repeated here as literals, so changing them in the program
    // means changing them here as well.
    EXPECT_EQ(diag.at("version"), "1.0.37");
    EXPECT_EQ(diag.at("code"), "1037");
    EXPECT_EQ(diag.at("perms"), (JsonObject{{"media", true}, {"notif", true}, {"allFiles", true}}));
    EXPECT_EQ(diag.at("prefs"), JsonObject{});
    EXPECT_TRUE(diag.at("device").is_string());
    EXPECT_TRUE(diag.at("sdk").is_string());
}

TEST(MediaLibraryEmpty, EmptyAndMissingFolders) {
    test::TempDir tmp;
    EXPECT_TRUE(mediaFiles(tmp.path()).empty());
    EXPECT_TRUE(mediaFiles(tmp.path() + "/missing").empty());
    const JsonObject map = browseMap(tmp.path());
    // The folder asked for has a listing in the map even when it is empty or, as at the end of
    // this test, does not exist.
    EXPECT_EQ(map.size(), 1u);
    EXPECT_EQ(map.at(tmp.path()), JsonValue(jsonText(browseObject(tmp.path()))));
    const JsonObject listing = browseObject(tmp.path());
    EXPECT_TRUE(listing.at("dirs").as_array().empty());
    EXPECT_TRUE(listing.at("files").as_array().empty());
    EXPECT_EQ(diagObject(tmp.path()).at("counts"),
              (JsonObject{{"audio", 0}, {"video", 0}, {"items", 0}}));
    EXPECT_EQ(browseMap(tmp.path() + "/missing").size(), 1u);
}

TEST(MediaLibraryLimits, BrowseMapStopsAfter501Subfolders) {
    test::TempDir tmp;
    for (int i = 0; i < 600; ++i)
        tmp.mkdir("d" + std::to_string(i));
    // Which 501 of the 600 folders get into the map depends on the read order, so the expectation
    // is taken from the file system and not from the names.
    const std::vector<std::string> order = readOrder(tmp.path());
    ASSERT_EQ(order.size(), 600u);
    // A file in the last folder walked: beyond the map, yet counted.
    tmp.write(order.back() + "/late.mp3");

    const JsonObject map = browseMap(tmp.path());
    // 502 listings are the folder itself and 501 subfolders. In read order, indexes 0 to 500 are
    // in the map and 501 to 599 are not.
    EXPECT_EQ(map.size(), 502u);
    for (std::size_t i = 0; i < order.size(); ++i) {
        SCOPED_TRACE(order[i]);
        EXPECT_EQ(map.contains(tmp.path() + "/" + order[i]), i < 501);
    }
    // The limit concerns how many listings the map holds, not how long one is: the top listing
    // still names all 600 folders.
    EXPECT_EQ(parsedListing(map, tmp.path()).at("dirs").as_array().size(), 600u);

    const LibraryReading reading = readLibrary(tmp.path(), true);
    EXPECT_EQ(reading.browse, map);
    // The one file lies in the 600th folder, so the walk has to go on after the map is full.
    EXPECT_EQ(reading.counts.items, 1);
    EXPECT_EQ(reading.files.size(), 1u);
    // The compact set leaves out the library folder itself, hence 501 and not 502.
    EXPECT_EQ(readLibrary(tmp.path(), false, {}, SubfolderListings::Compact).compact.size(), 501u);
}

TEST(MediaLibraryLimits, NestedFoldersCountInWalkOrder) {
    test::TempDir tmp;
    // Pre-order: a folder counts before its contents, so the deep chain fills the map.
    std::string chain;
    // Builds c/c/c and so on, 510 levels deep.
    for (int i = 0; i < 510; ++i)
        chain += (i ? "/" : "") + std::string("c");
    tmp.mkdir(chain);
    const JsonObject map = browseMap(tmp.path());
    EXPECT_EQ(map.size(), 502u);
    // A chain of n levels is 2n - 1 characters long. The first 501 levels take 1001 characters and
    // are in the map; the 502nd level, at 1003 characters, is not.
    EXPECT_TRUE(map.contains(tmp.path() + "/" + chain.substr(0, 501 * 2 - 1)));
    EXPECT_FALSE(map.contains(tmp.path() + "/" + chain.substr(0, 502 * 2 - 1)));
}

TEST(MediaLibraryOrder, EqualTitlesKeepTheOrderOfTheFolderRead) {
    test::TempDir tmp;
    // Three files share the title x, and the last two share a sort key because their accents
    // differ only in form.
    for (const char* name : {"x.mp3", "x.m4a", "x.ogg", "Caf\u00e9.mp3", "Cafe\u0301.wav"})
        tmp.write(name);
    std::vector<std::string> expected;
    // The outer loop gives the order of the keys, the inner one the read order within equal keys.
    // A sort that is not stable could break the second part.
    for (const char* title : {"Caf\u00e9", "x"}) {
        for (const auto& name : readOrder(tmp.path())) {
            if (sortKey(name.substr(0, name.rfind('.'))) == sortKey(title))
                expected.push_back(tmp.path() + "/" + name);
        }
    }
    EXPECT_EQ(strings(mediaFiles(tmp.path()), "path"), expected);
    EXPECT_EQ(strings(browseObject(tmp.path()).at("files").as_array(), "path"), expected);
}

TEST(MediaLibraryOrder, SortKeyIsTheNfcForm) {
    // Two examples: in a, circumflex, dot below, the dot has the lower combining class, so it
    // moves forward and all three compose to U+1EAD. U+1100 and U+1161 compose to the syllable
    // U+AC00, and adding U+11A8 gives U+AC01.
    const struct {
        const char* text;
        const char* nfc;
    } cases[] = {
        {"Track 10", "Track 10"},
        {"Cafe\u0301", "Caf\u00e9"},
        {"Caf\u00e9", "Caf\u00e9"},
        {"A\u030a", "\u00c5"},
        {"\u212b", "\u00c5"},                   // singleton decomposition
        {"a\u0323\u0302", "\u1ead"},            // marks in canonical order
        {"a\u0302\u0323", "\u1ead"},            // marks reordered first
        {"a\u0301\u0301", "\u00e1\u0301"},      // second mark blocked
        {"\u1100\u1161\u11a8", "\uac01"},       // Hangul jamo
        {"\uac00\u11a8", "\uac01"},             // LV + T
        {"\u0915\u093c", "\u0915\u093c"},       // composition exclusion
        {"\u0958", "\u0915\u093c"},             // excluded composite decomposes
        {"\u0301e", "\u0301e"},                 // leading mark stays
        {"\u1e9b\u0323", "\u1e9b\u0323"},       // long s with dot stays composed
        {"\u0344", "\u0308\u0301"},             // non-starter decomposition
        {"\U0001d15e", "\U0001d157\U0001d165"}, // excluded musical symbol
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(sortKey(c.text), c.nfc);
    }
}

TEST(MediaLibraryOrder, CodePointOrderWithoutCaseFolding) {
    // U+FFFF before U+10000 holds for code points and for UTF-8 bytes, but not for UTF-16 units,
    // where the second one starts with a surrogate. The accented f comes before the accented e
    // because it has no composed form and so starts with U+0066, while the e becomes U+00E9.
    const struct {
        const char* before;
        const char* after;
    } cases[] = {
        {"Zebra", "apple"},
        {"A", "B"},
        {"B", "a"},
        {"Track 10", "Track 2"},
        {"z", "\u00e9"},
        {"Caff", "Cafe\u0301"},
        {"a", "a.b"},
        {"a.b", "apple"},
        {"\u00e9", "\uac01"},
        {"\uffff", "\U00010000"},
        {"f\u0301", "e\u0301"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.before) + " < " + c.after);
        EXPECT_LT(sortKey(c.before), sortKey(c.after));
        EXPECT_FALSE(sortKey(c.after) < sortKey(c.before));
    }
}

TEST(MediaLibraryAccess, UnreadableFolderIsListedEmptyAndPassedOver) {
    test::TempDir tmp;
    tmp.write("top.mp3");
    tmp.write("locked/inside.mp3");
    const std::string locked = tmp.path() + "/locked";
    ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
    // Root passes this check in spite of mode 0 and would find inside.mp3, so the expectations
    // below would not hold.
    if (::access(locked.c_str(), R_OK | X_OK) == 0)
        GTEST_SKIP() << "this user reads folders whatever their permissions";
    EXPECT_EQ(strings(mediaFiles(tmp.path()), "path"),
              std::vector<std::string>{tmp.path() + "/top.mp3"});
    const JsonObject map = browseMap(tmp.path());
    // The two listings are the top folder and the locked one, which keeps its place in the map
    // with both lists empty.
    EXPECT_EQ(map.size(), 2u);
    const JsonObject listing = parsedListing(map, locked);
    EXPECT_TRUE(listing.at("dirs").as_array().empty());
    EXPECT_TRUE(listing.at("files").as_array().empty());
    EXPECT_TRUE(mediaFiles(locked).empty());
}

} // namespace
} // namespace kova
