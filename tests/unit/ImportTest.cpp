/*
 * Exercises how files are named and copied into a media library, first through plain functions and
 * then through a bridge that reports to a page. importName turns a source path into a name the
 * page can list, candidateName adds a number to it, and copyIntoFolder returns the path of the
 * copy under the first free such name, or nothing on failure. The bridge tests start an import
 * with importFiles, didPickDocuments or handleOpen, then flush the rig and check the scripts and
 * their order. Import progress events are split off into `imports`, which keeps growing over the
 * flushes of one test.
 */
#include "base/Utf8.h"
#include "bridge/BootstrapScript.h"
#include "bridge/Bridge.h"
#include "bridge/FileImport.h"
#include "bridge/MediaLibrary.h"
#include "server/PathCodec.h"
#include "tests/support/BridgeRig.h"
#include "tests/support/Fakes.h"
#include "tests/support/HeadlessProcess.h"
#include "tests/support/ScanEntries.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kova {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// The names in a folder, sorted, with "/" after those of folders.
std::vector<std::string> folderContents(const std::string& folder) {
    std::vector<std::string> names;
    // The iteration order of a folder is unspecified, hence the sort below. symlink_status looks
    // at the entry itself, so a link to a folder gets no "/".
    for (const auto& item : fs::directory_iterator(folder))
        names.push_back(item.path().filename().string() +
                        (fs::is_directory(item.symlink_status()) ? "/" : ""));
    // Plain byte order: a space (0x20) sorts before a dot (0x2E), so "song 1.mp3" comes before
    // "song.mp3" in the expected lists.
    std::sort(names.begin(), names.end());
    return names;
}

// Number 0 means the name as it is. Any other number goes before the last dot only, so "a.tar.gz"
// becomes "a.tar 1.gz"; without a dot it goes at the end. A trailing dot with nothing after it is
// dropped once a number is added: "x." gives "x 1".
TEST(FileImport, CandidateNames) {
    const struct {
        const char* name;
        unsigned number;
        const char* expected;
    } cases[] = {
        {"song.mp3", 0, "song.mp3"},
        {"song.mp3", 1, "song 1.mp3"},
        {"song.mp3", 12, "song 12.mp3"},
        {"README", 1, "README 1"},
        {"a.tar.gz", 1, "a.tar 1.gz"},
        {"a.tar.gz", 2, "a.tar 2.gz"},
        {"x.", 1, "x 1"},
        {"ملف", 3, "ملف 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + std::string(" ") + std::to_string(c.number));
        EXPECT_EQ(candidateName(c.name, c.number), c.expected);
    }
}

// Names that the page could not list (not UTF-8) are repaired; numbered
// names are shortened on a character boundary to fit 255 bytes.
TEST(FileImport, NamesAreUtf8AndFit) {
    // U+FFFD, the replacement character, takes three bytes in UTF-8, so repairing a name can make
    // it up to three times as long.
    const std::string fffd = "\xEF\xBF\xBD";
    const std::string e = "\xC3\xA9"; // é, two bytes
    const auto repeat = [](const std::string& piece, std::size_t times) {
        std::string out;
        for (std::size_t i = 0; i < times; ++i)
            out += piece;
        return out;
    };
    // Each stray byte becomes one U+FFFD, and so does a lead byte with nothing after it ("\xC3").
    // Valid names such as é pass unchanged. An empty path and "/" have no last component, so they
    // get the fallback name.
    struct ImportRow {
        std::string source;
        std::string name;
    } imports[] = {
        {"/in/song.mp3", "song.mp3"},
        {"/in/caf\xE9.mp3", "caf" + fffd + ".mp3"},
        {"/in/\xFF\xFE.ogg", fffd + fffd + ".ogg"},
        {"/in/\xC3", fffd},
        {"/in/" + e + ".flac", e + ".flac"},
        {"", "ملف"},
        {"/", "ملف"},
    };
    for (const auto& row : imports) {
        SCOPED_TRACE(row.source);
        EXPECT_EQ(importName(row.source), row.name);
    }

    // The name already fills the limit, so what the number adds must come off the stem: " 1" costs
    // two bytes (249 + 2 + 4 = 255) and " 12" costs three (248 + 3 + 4 = 255). The extension is
    // kept.
    const std::string longName = std::string(251, 'a') + ".mp3"; // 255 bytes
    // Adding " 1" gives 256 bytes, one too many, but é cannot be halved. A whole é goes, leaving
    // 248 + 2 + 4 = 254 bytes rather than 255.
    const std::string wide = repeat(e, 125) + ".mp3";            // 254 bytes
    // Here the extension alone nearly fills the limit, so shortening the stem cannot make room.
    // The whole name is cut to 253 bytes and the number goes at the very end.
    const std::string longExt = "a." + std::string(253, 'x');    // 255 bytes
    // A hundred bad bytes would become 300 bytes plus ".mp3", so this name needs cutting even for
    // number 0. 83 replacement characters fit (249 + 4 = 253), 84 would not (252 + 4 = 256). With
    // " 2" the 83 still fit, at exactly 255 bytes.
    const std::string repaired = importName("/in/" + std::string(100, '\xFF') + ".mp3");
    struct Row {
        std::string name;
        unsigned number;
        std::string expected;
    } rows[] = {
        {longName, 0, longName},
        {longName, 1, std::string(249, 'a') + " 1.mp3"},
        {longName, 12, std::string(248, 'a') + " 12.mp3"},
        {wide, 1, repeat(e, 124) + " 1.mp3"},
        {longExt, 1, longExt.substr(0, 253) + " 1"},
        {repaired, 0, repeat(fffd, 83) + ".mp3"},
        {repaired, 2, repeat(fffd, 83) + " 2.mp3"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name.substr(0, 20) + " " + std::to_string(row.number));
        const std::string candidate = candidateName(row.name, row.number);
        EXPECT_EQ(candidate, row.expected);
        EXPECT_LE(candidate.size(), 255u);
        // Reads as an implication: a valid name must give a valid candidate, so a cut through the
        // middle of a character fails here even when the length is right.
        EXPECT_TRUE(isValidUtf8(candidate) || !isValidUtf8(row.name));
    }
}

TEST(FileImport, CopiesUnderTheFirstFreeName) {
    // The lowest free number wins, so a gap is filled: with "song.mp3" and "song 2.mp3" taken, the
    // copy becomes "song 1.mp3". A folder takes up a name just as a file does.
    const struct {
        const char* name;
        std::vector<std::string> files;   // already in the library
        std::vector<std::string> folders; // already in the library
        const char* expected;
    } cases[] = {
        {"song.mp3", {}, {}, "song.mp3"},
        {"song.mp3", {"song.mp3", "song 1.mp3"}, {}, "song 2.mp3"},
        {"song.mp3", {"song.mp3", "song 2.mp3"}, {}, "song 1.mp3"},
        {"README", {"README"}, {}, "README 1"},
        {"a.tar.gz", {"a.tar.gz"}, {}, "a.tar 1.gz"},
        {"a.tar.gz", {"a.tar.gz", "a.tar 1.gz"}, {"a.tar 2.gz"}, "a.tar 3.gz"},
        {"clip.mkv", {}, {"clip.mkv"}, "clip 1.mkv"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        // Each row gets its own folder, since a copy left by an earlier row would take a name and
        // shift the numbers.
        test::TempDir tmp;
        const std::string source = tmp.write("in/" + std::string(c.name), "new content");
        const std::string library = tmp.mkdir("library");
        for (const auto& file : c.files)
            tmp.write("library/" + file, "old " + file);
        for (const auto& folder : c.folders)
            tmp.mkdir("library/" + folder);

        const auto copy = copyIntoFolder(source, library, c.name);
        ASSERT_TRUE(copy);
        EXPECT_EQ(*copy, library + "/" + c.expected);
        EXPECT_EQ(test::readFile(*copy), "new content");
        // Every older file holds its own name as content, so overwriting or mixing up any of them
        // shows. The source must survive too: this is a copy, not a move.
        for (const auto& file : c.files)
            EXPECT_EQ(test::readFile(library + "/" + file), "old " + file);
        EXPECT_EQ(test::readFile(source), "new content");
    }
}

TEST(FileImport, NeverWritesThroughALink) {
    test::TempDir tmp;
    const std::string source = tmp.write("in/x.mp3", "new");
    const std::string library = tmp.mkdir("library");
    const std::string target = tmp.write("elsewhere/victim", "keep");
    // Both links count as taken names, so the copy goes to number 2. The second link dangles: a
    // check that follows links would call that name free, and creating the file through it would
    // make "nowhere" outside the library.
    fs::create_symlink(target, library + "/x.mp3");
    fs::create_symlink(tmp.path() + "/nowhere", library + "/x 1.mp3");

    EXPECT_EQ(copyIntoFolder(source, library, "x.mp3"), library + "/x 2.mp3");
    EXPECT_EQ(test::readFile(target), "keep");
    EXPECT_FALSE(fs::exists(tmp.path() + "/nowhere"));
}

TEST(FileImport, KeepsContentAndModificationTime) {
    test::TempDir tmp;
    std::string content;
    // Running numbers keep the content from repeating, so a chunk that is lost, doubled or swapped
    // changes it. At more than 3 MiB it is also too large to pass for a small single read.
    for (int i = 0; content.size() < 3 * 1024 * 1024 + 17; ++i)
        content += std::to_string(i) + ",";
    const std::string source = tmp.write("in/big.flac", content);
    // utimensat takes the access time first and the modification time second. The quarter second
    // is there to catch a copy that keeps whole seconds only.
    const struct timespec times[2] = {{1'600'000'000, 0}, {1'600'000'000, 250'000'000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
    const auto copy = copyIntoFolder(source, tmp.mkdir("library"), "big.flac");
    ASSERT_TRUE(copy);
    EXPECT_EQ(test::readFile(*copy), content);
    struct stat st;
    ASSERT_EQ(::stat(copy->c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1'600'000'000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 250'000'000);
}

TEST(FileImport, RefusesWhatIsNotARegularFile) {
    test::TempDir tmp;
    const std::string library = tmp.mkdir("library");
    const std::string fifo = tmp.path() + "/pipe.mp3";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The first three rows fail because of the source: missing, a folder, a pipe. The last three
    // have a good source but a name that is empty, "..", or holds a slash, and so could point
    // outside the library folder.
    const struct {
        std::string source;
        std::string name;
    } cases[] = {
        {tmp.path() + "/missing.mp3", "missing.mp3"},
        {tmp.mkdir("folder.mp3"), "folder.mp3"},
        {fifo, "pipe.mp3"}, // would block a plain open for reading
        {tmp.write("ok.mp3", "x"), ""},
        {tmp.write("ok2.mp3", "x"), ".."},
        {tmp.write("ok3.mp3", "x"), "a/b.mp3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source + " as " + c.name);
        EXPECT_FALSE(copyIntoFolder(c.source, library, c.name));
    }
    // Refusal must come without side effects: not even an empty file may be left under the
    // requested name.
    EXPECT_TRUE(folderContents(library).empty());
}

TEST(FileImport, FailedCopyLeavesNothingBehind) {
    test::TempDir tmp;
    // Written before the limit is lowered, as the limit holds for the whole process and would stop
    // this write as well.
    const std::string source = tmp.write("in/long.wav", std::string(256 * 1024, 'x'));
    const std::string library = tmp.mkdir("library");
    // Files may not grow past 4 KiB while the copy runs: the write fails midway.
    const auto previousSignal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit previous;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    // Only the soft limit is changed. The hard limit stays, so the process may raise the soft one
    // again without privileges.
    rlimit small = previous;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // SIGXFSZ would by default end the process; ignored, it lets the write fail with an error
    // instead. No assertion stands between lowering and restoring the limit, since a failed ASSERT
    // returns from the test and would leave the limit in force.
    const auto copy = copyIntoFolder(source, library, "long.wav");
    ::setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousSignal);

    EXPECT_FALSE(copy);
    EXPECT_TRUE(folderContents(library).empty());
}

// A bridge over a library folder, with the page's scripts collected.
class ImportBridgeTest : public ::testing::Test {
  protected:
    // The scripts that reached the page, but for the import events, which go
    // to `imports` (each as the text of its members but id).
    std::vector<std::string> flush() {
        // Keeps the order of the remaining scripts. Import events are added to `imports` and never
        // cleared here, so a test that compares them after several flushes must clear the vector
        // itself.
        std::vector<std::string> others;
        for (auto& script : rig.flush()) {
            const auto event = test::eventInScript(script);
            if (event && event->at("type") == "import") {
                imports.push_back(jsonText(JsonObject{{"type", "import"},
                                                      {"name", event->at("name")},
                                                      {"done", event->at("done")},
                                                      {"total", event->at("total")},
                                                      {"state", event->at("state")}}));
            } else {
                others.push_back(std::move(script));
            }
        }
        return others;
    }

    // The import events of one import as the page sees them: opened, then done.
    static std::vector<std::string> importEvents(const std::string& name, std::int64_t size,
                                                 const char* end = "done") {
        // A copy that ends well gives two events: size 3 gives done 0 of 3 "copying", then done 3
        // of 3 "done". A failed one gives a single event with nothing done and no "copying" before
        // it.
        const auto event = [&](std::int64_t done, std::string_view state) {
            return jsonText(JsonObject{{"type", "import"},
                                       {"name", name},
                                       {"done", done},
                                       {"total", size},
                                       {"state", state}});
        };
        // The view is needed to compare the text; == on two char pointers would compare addresses.
        if (std::string_view(end) == "failed")
            return {event(0, "failed")};
        return {event(0, "copying"), event(size, end)};
    }

    // "type" of each event, or "script" for a script that is not an event.
    static std::vector<std::string> kinds(const std::vector<std::string>& scripts) {
        std::vector<std::string> out;
        for (const auto& script : scripts) {
            const auto event = test::eventInScript(script);
            out.push_back(event ? std::string(event->at("type").as_string()) : "script");
        }
        return out;
    }

    static std::vector<std::string> listed(const JsonValue& scanEvent) {
        // Names come in the order of the scan event, not sorted, so callers check the page's order
        // as well. Only the last path component is kept, so files in subfolders appear without
        // their folder.
        std::vector<std::string> names;
        for (const auto& item : test::scanEntries(scanEvent))
            names.push_back(fs::path(std::string(item.at("path").as_string())).filename());
        return names;
    }

    // The order of these members matters: `library` is made inside `tmp`, `rig` is built from
    // `library`, and the references below bind to parts of `rig`. Destruction runs the other way,
    // so the rig goes before the folder.
    test::TempDir tmp;
    std::string library = tmp.mkdir("library");
    test::BridgeRig rig{library};
    std::vector<std::string> imports;
    test::FakeMainQueue& queue = rig.queue;
    test::FakeDesktop& desktop = rig.desktop;
    // A reference to the rig's own pointer, not a second owner: resetting `bridge` in a test drops
    // the rig's hold on it.
    std::shared_ptr<Bridge>& bridge = rig.bridge;
};

TEST_F(ImportBridgeTest, RescanSendsTheScanThenTheNewBrowseMapAndDiagnostics) {
    tmp.write("library/b.mp3");
    tmp.write("library/sub/a.mkv");
    bridge->sendScan();
    const auto scripts = flush();
    ASSERT_EQ(scripts.size(), 2u);
    const auto scan = test::eventInScript(scripts[0]);
    ASSERT_TRUE(scan);
    EXPECT_EQ(scan->at("type"), "scan");
    EXPECT_EQ(listed(*scan), (std::vector<std::string>{"a.mkv", "b.mp3"}));

    // The browse map: the library folder's listing as an object literal and
    // the others compact; then the diagnostics as a string literal.
    constexpr std::string_view browseStart =
        "window.__KOVA && (window.__KOVA.browse = window.__kovaListings(";
    constexpr std::string_view diagStart = ")); window.__KOVA && (window.__KOVA.diag = ";
    const std::string& rescan = scripts[1];
    ASSERT_TRUE(rescan.starts_with(browseStart));
    const auto diagAt = rescan.find(diagStart);
    ASSERT_NE(diagAt, std::string::npos);
    ASSERT_TRUE(rescan.ends_with(");"));
    // Marks where the object literal ends and the compact listings begin. The subfolder "sub"
    // exists so that there is a compact entry to find.
    const std::string compactStart = ", {'" + library + "/sub':['" + library + "','sub','',";
    const auto compactAt = rescan.find(compactStart);
    ASSERT_NE(compactAt, std::string::npos);
    const auto browse =
        parseJson(rescan.substr(browseStart.size(), compactAt - browseStart.size()));
    ASSERT_TRUE(browse && browse->is_object());
    // The listing is itself JSON text stored as a string value, so the expected object holds
    // jsonText of the listing rather than a nested object.
    EXPECT_EQ(browse->get_object(), (JsonObject{{library, jsonText(browseObject(library))}}));
    // Cuts out what lies between diagStart and the closing ");", which are the 2 characters taken
    // off. The brackets make the literal an array element; parsing that undoes the string quoting,
    // and the string inside is then parsed again as JSON.
    const auto diagLiteral = parseJson(
        "[" +
        rescan.substr(diagAt + diagStart.size(), rescan.size() - diagAt - diagStart.size() - 2) +
        "]");
    ASSERT_TRUE(diagLiteral);
    const auto diag = parseJson(std::string(diagLiteral->at(0).as_string()));
    ASSERT_TRUE(diag);
    EXPECT_EQ(diag->at("counts"), (JsonObject{{"audio", 1}, {"video", 1}, {"items", 2}}));
    EXPECT_EQ(diag->at("store").at("folder").as_string(), library);
}

TEST_F(ImportBridgeTest, PickedFilesAreCopiedThenRescannedThenPermSent) {
    tmp.write("library/song.mp3", "old");
    // A mix in one batch: two files of the same name, one without an extension, one that does not
    // exist, one with an upper-case extension, and a file already in the library, which is copied
    // like any other.
    const std::vector<std::string> picked = {
        tmp.write("one/song.mp3", "1"), tmp.write("two/song.mp3", "2"),
        tmp.write("one/README", "r"),   tmp.path() + "/one/missing.mp3",
        tmp.write("one/clip.TS", "c"),  library + "/song.mp3",
    };
    bridge->importFiles();
    EXPECT_EQ(desktop.pickers, 0); // opened on a later turn
    queue.runAll();
    ASSERT_EQ(desktop.pickers, 1);
    desktop.pick(picked);

    // Checked right after the pick, without running the queue again. The missing file takes no
    // number and does not stop those after it.
    EXPECT_EQ(folderContents(library),
              (std::vector<std::string>{"README", "clip.TS", "song 1.mp3", "song 2.mp3",
                                        "song 3.mp3", "song.mp3"}));
    EXPECT_EQ(test::readFile(library + "/song.mp3"), "old");
    EXPECT_EQ(test::readFile(library + "/song 1.mp3"), "1");
    EXPECT_EQ(test::readFile(library + "/song 2.mp3"), "2");
    EXPECT_EQ(test::readFile(library + "/song 3.mp3"), "old");

    const auto scripts = flush();
    EXPECT_EQ(kinds(scripts), (std::vector<std::string>{"scan", "script", "perm"}));
    // README was copied but is not listed, while "clip.TS" is, so the case of the extension does
    // not matter. The scan puts "song.mp3" before "song 1.mp3", unlike folderContents.
    EXPECT_EQ(listed(*test::eventInScript(scripts[0])),
              (std::vector<std::string>{"clip.TS", "song.mp3", "song 1.mp3", "song 2.mp3",
                                        "song 3.mp3"}));
    EXPECT_EQ(jsonText(*test::eventInScript(scripts[2])), R"({"type":"perm"})");
    // Every picked file is one import, reported in the order picked; all of
    // them before the rescan.
    std::vector<std::string> expected;
    // The name reported is that of the picked file, not the numbered one it ends up with, so
    // "song.mp3" appears three times. Sizes are in bytes: "old" gives 3, and a file that cannot be
    // read gives 0. The first element spells out std::tuple so that the type of the list can be
    // deduced.
    for (const auto& [name, size, end] : {std::tuple{"song.mp3", 1, "done"},
                                          {"song.mp3", 1, "done"},
                                          {"README", 1, "done"},
                                          {"missing.mp3", 0, "failed"},
                                          {"clip.TS", 1, "done"},
                                          {"song.mp3", 3, "done"}}) {
        const auto events = importEvents(name, size, end);
        expected.insert(expected.end(), events.begin(), events.end());
    }
    std::vector<std::string> got = imports;
    // Queued copies report as they run; only their order per import is fixed.
    std::sort(got.begin(), got.end());
    // Sorting both sides drops the order but keeps duplicates, so the two one-byte "song.mp3"
    // imports must each have sent their events.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected);
}

TEST_F(ImportBridgeTest, EveryCopyFailingStillRescansAndSendsPerm) {
    // Calls the picker's result handler directly, without going through the picker.
    bridge->didPickDocuments({tmp.path() + "/missing.mp3", tmp.mkdir("folder.mp3")});
    EXPECT_TRUE(folderContents(library).empty());
    EXPECT_EQ(kinds(flush()), (std::vector<std::string>{"scan", "script", "perm"}));
}

TEST_F(ImportBridgeTest, UnreadableSourceIsSkipped) {
    const std::string locked = tmp.write("in/locked.mp3", "x");
    ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
    // A user such as root can read the file in spite of mode 0, in which case the failure cannot
    // be staged.
    if (::access(locked.c_str(), R_OK) == 0)
        GTEST_SKIP() << "this user reads files whatever their permissions";
    bridge->didPickDocuments({locked, tmp.write("in/fine.mp3", "y")});
    // The unreadable file comes first, so this also shows that the batch goes on after a failure.
    EXPECT_EQ(folderContents(library), std::vector<std::string>{"fine.mp3"});
    EXPECT_EQ(kinds(flush()), (std::vector<std::string>{"scan", "script", "perm"}));
}

TEST_F(ImportBridgeTest, PickerNeedsABridgeAndAWindow) {
    bridge->importFiles();
    desktop.hasWindow = false;
    queue.runAll();
    // The request is counted even without a window, but no callback is kept, so there is nothing
    // to pick with and the page hears nothing.
    EXPECT_EQ(desktop.pickers, 1);
    EXPECT_FALSE(desktop.pick);
    EXPECT_TRUE(flush().empty());

    desktop.hasWindow = true;
    bridge->importFiles();
    queue.runAll();
    ASSERT_TRUE(desktop.pick);
    // The desktop still holds the callback here. Calling it after the bridge is gone must do
    // nothing, rather than copy files or touch the lost bridge.
    bridge.reset(); // the page went away while the picker was open
    desktop.pick({tmp.write("in/late.mp3")});
    EXPECT_TRUE(folderContents(library).empty());

    bridge = rig.makeBridge();
    bridge->importFiles();
    bridge.reset(); // gone before the picker opened
    queue.runAll();
    // Still the two pickers from before: the queued task found its bridge gone and opened none.
    EXPECT_EQ(desktop.pickers, 2);
}

TEST_F(ImportBridgeTest, OpenedFileIsCopiedAndAnnounced) {
    // The announced type is coarse and need not match the file: an .mkv is sent as "video/mp4" and
    // a .pdf as "audio/mpeg". The .pdf is copied and announced too, though the scan leaves it out.
    const struct {
        const char* name;
        const char* mime;
        bool listed;
    } cases[] = {
        {"clip.mkv", "video/mp4", true},
        {"talk.mp3", "audio/mpeg", true},
        {"doc.pdf", "audio/mpeg", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bridge->handleOpen(tmp.write(std::string("in/") + c.name, "data"));
        const std::string copy = library + "/" + c.name;
        EXPECT_EQ(test::readFile(copy), "data");
        const auto scripts = flush();
        // The scan comes before the intent, so a listable copy is already known to the page when
        // it is told to open it.
        ASSERT_EQ(kinds(scripts), (std::vector<std::string>{"scan", "script", "intent"}));
        const auto names = listed(*test::eventInScript(scripts[0]));
        // Counting, rather than just finding, also catches a file listed twice.
        EXPECT_EQ(std::count(names.begin(), names.end(), c.name), c.listed ? 1 : 0);
        EXPECT_EQ(jsonText(*test::eventInScript(scripts[2])),
                  jsonText(JsonObject{
                      {"type", "intent"}, {"uri", mediaURLForPath(copy)}, {"mime", c.mime}}));
    }
}

TEST_F(ImportBridgeTest, OpeningALibraryFileMakesANumberedCopy) {
    const std::string inside = tmp.write("library/talk.mp3", "t");
    bridge->handleOpen(inside);
    // handleOpen makes no exception for a file that is already in the library. The intent below
    // must name the new copy, not the file that was opened.
    EXPECT_EQ(folderContents(library), (std::vector<std::string>{"talk 1.mp3", "talk.mp3"}));
    const auto scripts = flush();
    ASSERT_EQ(scripts.size(), 3u);
    EXPECT_EQ(test::eventInScript(scripts[2])->at("uri"),
              JsonValue(mediaURLForPath(library + "/talk 1.mp3")));
}

// A name that is not UTF-8, opened from another application: the copy takes a
// name the page can list and play, and opening it again numbers it.
TEST_F(ImportBridgeTest, NameThatIsNotUtf8IsRepaired) {
    const std::string source = tmp.write("in/caf\xE9.mp3", "data");
    const std::string repaired = "caf\xEF\xBF\xBD";
    // The same source is opened twice. The first pass finds the repaired name free; the second
    // finds it taken by the first copy and gets number 1.
    for (const std::string& expected : {repaired + ".mp3", repaired + " 1.mp3"}) {
        SCOPED_TRACE(expected);
        bridge->handleOpen(source);
        const auto scripts = flush();
        ASSERT_EQ(kinds(scripts), (std::vector<std::string>{"scan", "script", "intent"}));
        const auto names = listed(*test::eventInScript(scripts[0]));
        EXPECT_EQ(std::count(names.begin(), names.end(), expected), 1);
        EXPECT_EQ(test::eventInScript(scripts[2])->at("uri"),
                  JsonValue(mediaURLForPath(library + "/" + expected)));
    }
    EXPECT_EQ(folderContents(library),
              (std::vector<std::string>{repaired + " 1.mp3", repaired + ".mp3"}));
}

// A 255-byte name that is taken: the numbered name is shortened to fit.
TEST_F(ImportBridgeTest, LongestNameTakenGetsAShortenedNumberedName) {
    const std::string name = std::string(251, 'n') + ".mp3";
    tmp.write("library/" + name, "old");
    bridge->handleOpen(tmp.write("in/" + name, "new"));
    const std::string numbered = std::string(249, 'n') + " 1.mp3";
    // The numbered name sorts first: the two are alike for 249 bytes, then a space meets an "n".
    EXPECT_EQ(folderContents(library), (std::vector<std::string>{numbered, name}));
    EXPECT_EQ(test::readFile(library + "/" + numbered), "new");
    EXPECT_EQ(kinds(flush()), (std::vector<std::string>{"scan", "script", "intent"}));
}

TEST_F(ImportBridgeTest, FailedOpenSendsPermOnly) {
    // The s suffix makes the last element a std::string like the others, which the list needs for
    // its type to be deduced.
    for (const std::string& path : {tmp.path() + "/missing.mp3", tmp.mkdir("dir.mp3"), ""s}) {
        SCOPED_TRACE(path);
        bridge->handleOpen(path);
        // Nothing was copied, so there is no scan and no intent, unlike a picked batch, which
        // rescans even when every copy fails.
        EXPECT_EQ(kinds(flush()), std::vector<std::string>{"perm"});
        // An empty path has no file name to report, so the event carries the fallback name from
        // importName.
        EXPECT_EQ(imports, importEvents(path.empty() ? "ملف" : fs::path(path).filename().string(),
                                        0, "failed"));
        // flush only appends, so without this the next path would be compared with the events of
        // the earlier ones as well.
        imports.clear();
    }
    EXPECT_TRUE(folderContents(library).empty());
}

} // namespace
} // namespace kova
