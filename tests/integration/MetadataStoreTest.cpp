/*
 * Drives the SQLite-backed metadata store against real files in a temporary folder and checks what
 * survives a reopen, an unusable or locked database, a second store on the same file and a cache
 * that cannot be made. Changes go in through write; results come back through a load callback or,
 * once whenWritten has reported, through plain SQLite queries on the file. Both callbacks are
 * awaited by running the main loop, so the helpers turn them into blocking calls. Stores are
 * destroyed before the database is queried directly, which leaves the queries a file that no store
 * is still working on.
 */
#include "platform/glib/MainLoop.h"
#include "platform/sqlite/SqliteMetadataStore.h"
#include "tests/integration/SqliteRows.h"
#include "tests/support/RunLoop.h"
#include "tests/support/TempDir.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <thread>

namespace kova {
namespace {

using platform::FolderArt;
using platform::IndexChanges;
using platform::StoredFile;
using platform::StoredIndex;
using sqlite::SqliteMetadataStore;

using test::runUntil;

// Gives the tag fields distinct, non-default values so that a lost or swapped column shows up in a
// comparison. The artist holds quotes and a line break, which text pasted unescaped into SQL would
// not survive. The second stamp number is odd and has nineteen digits, too many for a double, so a
// detour through floating point would show as well.
StoredFile fileAt(const std::string& path, const std::string& title, std::int64_t size = 10) {
    StoredFile file{path, {size, 1'700'000'000'123'456'789}, {}};
    file.tags.title = title;
    file.tags.artist = "Artist \"quoted\"\nnext line";
    file.tags.album = "Album";
    file.tags.albumArtist = "Various";
    file.tags.genre = "Jazz";
    file.tags.track = 3;
    file.tags.disc = 1;
    file.tags.year = 1999;
    file.tags.durationMs = 123456;
    file.tags.art = "0123456789abcdef0123456789abcdef";
    return file;
}

// Drops the path, because a loaded index maps each path to the stamp and tags alone.
platform::FileRow rowOf(const StoredFile& file) {
    return {file.stamp, file.tags};
}

// Works through a connection of its own, as another program would. The SQL does not run if the
// file cannot be opened, and either failure gives false.
bool execute(const std::string& file, const std::string& sql) {
    sqlite3* db = nullptr;
    const bool ok = sqlite3_open(file.c_str(), &db) == SQLITE_OK &&
                    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    // SQLite can hand out a handle even when opening fails, and closing null does nothing, so one
    // close serves both outcomes.
    sqlite3_close(db);
    return ok;
}

class MetadataStoreTest : public ::testing::Test {
  protected:
    // Calling this twice without dropping the first store puts two stores on one database. The
    // test with a held lock passes 200 instead of 5000 to keep its wait short.
    std::unique_ptr<SqliteMetadataStore> open(int busyMilliseconds = 5000) {
        return std::make_unique<SqliteMetadataStore>(queue, database, busyMilliseconds);
    }
    // An empty optional means that no answer came in time. That differs from a present index
    // without files, which is the right answer for a database that was made anew.
    std::optional<StoredIndex> load(SqliteMetadataStore& store, const std::string& folder) {
        std::optional<StoredIndex> loaded;
        store.load(folder, {}, [&](StoredIndex stored) { loaded = std::move(stored); });
        runUntil([&] { return loaded.has_value(); }, 20);
        return loaded;
    }
    // Returns once the store reports its earlier writes as done. A timeout fails the test but lets
    // it carry on.
    void written(SqliteMetadataStore& store) {
        bool done = false;
        store.whenWritten([&] { done = true; });
        EXPECT_TRUE(runUntil([&] { return done; }, 20));
    }

    glib::GLibMainQueue queue;
    test::TempDir folder;
    // Initialized from folder, which therefore has to be declared above it. Nothing in the fixture
    // makes cache/kova, so the store has to create those folders itself.
    std::string database = folder.path() + "/cache/kova/index.sqlite";
};

// The paths surround "/lib" closely: "/lib2/c.mp3" and "/lib.mp3" begin with the same four
// characters and "/li/d.mp3" is one short. Only the three paths that begin with "/lib/" may come
// back.
TEST_F(MetadataStoreTest, RowsComeBackAsWrittenForTheirFolderOnly) {
    auto store = open();
    const std::vector<StoredFile> files{
        fileAt("/lib/a.mp3", "A"),       fileAt("/lib/sub/b \"quoted\"\nname.flac", "B"),
        fileAt("/lib/é.ogg", "Ünïcode"), fileAt("/lib2/c.mp3", "Beside"),
        fileAt("/li/d.mp3", "Before"),   fileAt("/lib.mp3", "Next to"),
    };
    IndexChanges changes;
    changes.files = files;
    changes.folders = {{"/lib", "s1", ""},
                       {"/lib/sub", "s2", "ffffffffffffffffffffffffffffffff"},
                       {"/lib2", "s3", ""}};
    store->write(changes);
    // No wait stands between write and load: the load has to reflect changes handed over before
    // it.
    const auto loaded = load(*store, "/lib");
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->files.size(), 3u);
    for (const auto& file : {files[0], files[1], files[2]}) {
        SCOPED_TRACE(file.path);
        ASSERT_TRUE(loaded->files.contains(file.path));
        EXPECT_EQ(loaded->files.at(file.path), rowOf(file));
    }
    // The store promises no order here, so the rows are sorted. "/lib" sorts before "/lib/sub",
    // which matches the first two entries of changes.folders; the folder asked for counts as its
    // own content.
    auto folders = loaded->folders;
    std::sort(folders.begin(), folders.end(),
              [](const FolderArt& a, const FolderArt& b) { return a.folder < b.folder; });
    EXPECT_EQ(folders, (std::vector<FolderArt>{changes.folders[0], changes.folders[1]}));

    // Kept across a new store on the same file; replaced and dropped rows too.
    IndexChanges more;
    // The same path with size 11 instead of 10 and a new title has to replace the row, not add
    // one. With "/lib/é.ogg" dropped, three files become two.
    more.files = {fileAt("/lib/a.mp3", "A again", 11)};
    more.goneFiles = {"/lib/é.ogg"};
    more.goneFolders = {"/lib/sub"};
    store->write(more);
    // Assigning a new store directly would build it while the old one still had the file open.
    // Destroying the old one first also shows that its pending write reaches the disk without a
    // call to written.
    store.reset();
    store = open();
    const auto again = load(*store, "/lib");
    ASSERT_TRUE(again);
    ASSERT_EQ(again->files.size(), 2u);
    EXPECT_EQ(again->files.at("/lib/a.mp3"), rowOf(more.files[0]));
    EXPECT_TRUE(again->files.contains(files[1].path));
    EXPECT_EQ(again->folders, (std::vector<FolderArt>{changes.folders[0]}));
    EXPECT_EQ(load(*store, "/lib2")->files.size(), 1u);
}

// Each case spoils a good database in its own way and expects the same outcome: an empty index,
// the spoiled file kept under ".old", and a fresh database that takes new rows.
TEST_F(MetadataStoreTest, UnusableDatabasesAreMovedAsideAndMadeAnew) {
    const std::string garbage(10000, 'x');
    // Removing the whole cache keeps one case's ".old" file from reaching the next. The inner
    // block ends the store before spoil runs, so the spoiling works on a closed file that already
    // holds a row.
    const auto make = [&](const std::function<void()>& spoil) {
        std::filesystem::remove_all(folder.path() + "/cache");
        {
            auto store = open();
            IndexChanges changes;
            changes.files = {fileAt("/lib/a.mp3", "A")};
            store->write(changes);
        }
        spoil();
    };
    struct Case {
        std::string name;
        std::function<void()> spoil;
    } cases[] = {
        {"not a database", [&] { folder.write("cache/kova/index.sqlite", garbage); }},
        {"damaged pages",
         [&] {
             // The first page stays; every page after it is overwritten.
             std::string bytes = test::readFile(database);
             // SQLite's default page is 4096 bytes, so the header stays readable and the damage
             // appears only when later pages are read.
             std::fill(bytes.begin() + 4096, bytes.end(), '\x5a');
             folder.write("cache/kova/index.sqlite", bytes);
         }},
        {"a newer schema", [&] { ASSERT_TRUE(execute(database, "PRAGMA user_version=3")); }},
        // Its rows name covers by another hash of the pictures.
        {"an older schema", [&] { ASSERT_TRUE(execute(database, "PRAGMA user_version=1")); }},
        {"another program's",
         [&] { ASSERT_TRUE(execute(database, "PRAGMA application_id=1234")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make(c.spoil);
        // Taken before the store opens, so the comparison with ".old" also catches a store that
        // alters the file before moving it.
        const std::string before = test::readFile(database);
        auto store = open();
        const auto loaded = load(*store, "/lib");
        ASSERT_TRUE(loaded);
        EXPECT_TRUE(loaded->files.empty());
        IndexChanges changes;
        changes.files = {fileAt("/lib/new.mp3", "New")};
        store->write(changes);
        written(*store);
        store.reset();
        EXPECT_EQ(test::readFile(database + ".old"), before);
        EXPECT_EQ(test::sqliteRows(database, "PRAGMA integrity_check"),
                  std::vector<std::string>{"ok"});
        EXPECT_EQ(test::sqliteRows(database, "SELECT path, title FROM files"),
                  std::vector<std::string>{"/lib/new.mp3|New"});
        // Version 2 lies between the two schema cases above: both 3 and 1 are turned away.
        EXPECT_EQ(test::sqliteRows(database, "PRAGMA user_version"), std::vector<std::string>{"2"});
    }
}

// A store that cannot get past another connection's lock gives up after its wait, moves the file
// aside and starts a new one at the same path.
TEST_F(MetadataStoreTest, ADatabaseLockedForLongIsMovedAside) {
    {
        auto store = open();
        IndexChanges changes;
        changes.files = {fileAt("/lib/a.mp3", "A")};
        store->write(changes);
    }
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(database.c_str(), &holder), SQLITE_OK);
    // BEGIN EXCLUSIVE takes the lock at once instead of at the first write, so it is in place
    // before the store opens.
    ASSERT_EQ(sqlite3_exec(holder, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    auto store = open(200);
    const auto loaded = load(*store, "/lib");
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->files.empty());
    IndexChanges changes;
    changes.files = {fileAt("/lib/b.mp3", "B")};
    store->write(changes);
    written(*store);
    store.reset();
    // A rename leaves open descriptors alone, so the holder still has the file that is now ".old".
    // It lets go of its lock here, before the rows of that file are read.
    sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    EXPECT_EQ(test::sqliteRows(database, "SELECT path FROM files"),
              std::vector<std::string>{"/lib/b.mp3"});
    EXPECT_EQ(test::sqliteRows(database + ".old", "SELECT path FROM files"),
              std::vector<std::string>{"/lib/a.mp3"});
}

// Two stores write to one database without waiting for each other, and no row of either may be
// lost.
TEST_F(MetadataStoreTest, TwoStoresOnOneFileKeepEverything) {
    auto first = open();
    auto second = open();
    std::vector<std::thread> writers;
    constexpr int rowsEach = 500;
    for (auto* store : {first.get(), second.get()}) {
        const std::string prefix = store == first.get() ? "/lib/one/" : "/lib/two/";
        // i runs from 0 to 450 in steps of 50, which gives each store ten writes of fifty rows.
        // The prefixes keep the paths of the two stores apart, so neither replaces rows of the
        // other.
        for (int i = 0; i < rowsEach; i += 50) {
            IndexChanges changes;
            for (int j = i; j < i + 50; ++j)
                changes.files.push_back(fileAt(prefix + std::to_string(j) + ".mp3", "T"));
            store->write(std::move(changes));
        }
    }
    written(*first);
    written(*second);
    // "/lib" covers both prefixes, so the first store has to return the second one's rows too: 2 *
    // 500 = 1000.
    EXPECT_EQ(load(*first, "/lib")->files.size(), 2u * rowsEach);
    first.reset();
    second.reset();
    EXPECT_EQ(test::sqliteRows(database, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    EXPECT_EQ(test::sqliteRows(database, "SELECT count(*) FROM files"),
              std::vector<std::string>{std::to_string(2 * rowsEach)});
}

// With no database to fall back on, the load has to answer from what write handed over earlier.
TEST_F(MetadataStoreTest, ACacheThatCannotBeWrittenKeepsTheIndexInMemory) {
    // A file where the cache folder should be: no folder can be made there,
    // whoever runs the test.
    const std::string blocker = folder.write("cache", "a file");
    SqliteMetadataStore store(queue, blocker + "/kova/index.sqlite");
    IndexChanges changes;
    changes.files = {fileAt("/lib/a.mp3", "A")};
    store.write(changes);
    const auto loaded = load(store, "/lib");
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->files.size(), 1u);
    EXPECT_EQ(loaded->files.at("/lib/a.mp3"), rowOf(changes.files[0]));
    // The file in the way has to stay as it was, neither replaced nor moved aside as an unusable
    // database would be.
    EXPECT_EQ(test::readFile(blocker), "a file");
}

} // namespace
} // namespace kova
