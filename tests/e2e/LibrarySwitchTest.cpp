// The library folder chosen in the page's settings: the desktop's folder
// chooser, the switch (scan, snapshot, serving, imports) and its memory.

#include "tests/e2e/AppHarness.h"

#include "app/LibraryFolder.h"
#include "bridge/MediaLibrary.h"
#include "server/PathCodec.h"
#include "tests/support/ExpectedUrl.h"
#include "tests/support/ScanEntries.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace kova::test {
namespace {

// What a fetch of the URL from the page answers: its status.
int statusInPage(WebKitWebView* view, const std::string& url) {
    // Asks for the first ten bytes only, so a media URL that is served answers 206, not 200. A
    // fetch that the page sees rejected becomes -1.
    const auto status =
        callInPage(view,
                   "return fetch(" + jsQuote(url) + ", { headers: { Range: 'bytes=0-9' } })" +
                       ".then((r) => r.status, () => -1);",
                   60);
    // -2 means that the script itself failed, timed out or gave no number. Neither negative value
    // can be mistaken for an HTTP status, so a broken page cannot pass for a 404.
    return status && status->is_number() ? status->to_number<int>() : -2;
}

// The old clip is fetched before the switch, so that its 404 at the end can only come from the
// change of folder. The dismissed chooser comes before the accepted one, since the later check for
// exactly one scan event also relies on the dismissal having sent none.
TEST(LibrarySwitch, TheFolderChosenInThePageIsServedAndTheOldOneIsNot) {
    TempDir other;
    // The page's own code that makes a scan event's entries, in this engine.
    const std::string scanEntries = "<script type=\"module\">" +
                                    readFile(std::string(KOVA_TEST_SOURCE_DIR) + "/ui/js/scan.js") +
                                    "\nwindow.__scanEntries = scanEntries;</script>";
    // The markup goes in as the page's body. A module keeps its top-level names to itself, which
    // is why the tag assigns the function to window for the snapshot script below.
    RunningApp run({.page = testPage("", scanEntries)});
    const std::string oldClip = run.library() + "/old.mp4";
    const std::string newClip = other.path() + "/Films/new.mp4";
    // The new clip lies one level down, so that browse() has a subfolder to list and the page has
    // a path to open. ffmpeg does not make the folder itself.
    std::filesystem::create_directories(other.path() + "/Films");
    for (const auto& clip : {oldClip, newClip}) {
        ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=10:duration=2",
                            "-pix_fmt", "yuv420p", clip}));
    }
    ASSERT_TRUE(run.waitForPage());
    EXPECT_EQ(statusInPage(run.view(), mediaURLForPath(oldClip)), 206);
    EXPECT_EQ(statusInPage(run.view(), thumbURLForPath(oldClip)), 200);

    // Dismissed: nothing changes.
    callInPage(run.view(), "KovaNative.pickLibrary(); return true;");
    // The chooser opens in this process and only while the main loop turns, so the test can find
    // the dialog and answer it directly.
    ASSERT_TRUE(spinUntil([] { return shownFileChooser() != nullptr; }));
    gtk_dialog_response(GTK_DIALOG(shownFileChooser()), GTK_RESPONSE_CANCEL);
    // A dismissed chooser sends nothing that could be waited for, so the loop runs for half a
    // second to give an unwanted scan time to show up.
    spinFor(0.5);
    EXPECT_TRUE(ofType(run.events(), "scan").empty());
    EXPECT_EQ(run.host().bridge()->context().libraryFolder, run.library());

    callInPage(run.view(), "KovaNative.pickLibrary(); return true;");
    ASSERT_TRUE(spinUntil([] { return shownFileChooser() != nullptr; }));
    GtkWidget* chooser = shownFileChooser();
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(chooser)), run.app().window());
    EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(chooser)),
              GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
    auto folder = glib::adoptRef(g_file_new_for_path(other.path().c_str()));
    ASSERT_TRUE(gtk_file_chooser_set_file(GTK_FILE_CHOOSER(chooser), folder.get(), nullptr));
    // GTK applies the folder to the chooser while the loop turns, not at once. Accepting before
    // the chooser reports it back could answer with another folder or with none, and a null file
    // here just means to keep waiting.
    ASSERT_TRUE(spinUntil([&] {
        auto selected = glib::adoptRef(gtk_file_chooser_get_file(GTK_FILE_CHOOSER(chooser)));
        return selected && g_file_equal(selected.get(), folder.get());
    }));
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);

    // The page gets the new folder's scan, and its snapshot names the folder.
    const auto events = run.waitForEvent("scan");
    ASSERT_TRUE(events);
    const auto scans = ofType(*events, "scan");
    // The page's list holds each event since it loaded, so one scan in all means one for the
    // accepted folder and none for the dismissal. Its single entry also shows that the old clip is
    // not carried over.
    ASSERT_EQ(scans.size(), 1u);
    ASSERT_EQ(test::scanEntries(scans[0]).size(), 1u);
    EXPECT_EQ(test::scanEntries(scans[0]).at(0).at("path"), JsonValue(newClip));
    // The subfolder's listing, made into text by the page, holds the very
    // entry that the page makes of the scan event.
    const auto snapshot = callInPage(run.view(), R"(
        const listing = JSON.parse(KovaNative.browse());
        const films = JSON.parse(KovaNative.browse(listing.dirs[0].path)).files;
        const scan = window.__scanEntries(window.__events.filter((e) => e.type === 'scan').pop());
        return { docs: window.__KOVA.docs, roots: JSON.parse(KovaNative.roots()),
                 dirs: listing.dirs.map((d) => d.path),
                 films: films.map((f) => [f.id, f.url, f.path]),
                 sameAsScan: JSON.stringify(films) === JSON.stringify(scan) };)");
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->at("docs"), JsonValue(other.path()));
    EXPECT_EQ(snapshot->at("roots").at(0).at("path"), JsonValue(other.path()));
    // Films is the only folder listed, so dirs[0] in the script is sure to be the one that holds
    // the new clip.
    EXPECT_EQ(snapshot->at("dirs"), JsonValue(JsonArray{JsonValue(other.path() + "/Films")}));
    EXPECT_EQ(
        snapshot->at("films"),
        JsonValue(JsonArray{JsonArray{JsonValue(entryId(newClip).view()),
                                      JsonValue(mediaURLForPath(newClip)), JsonValue(newClip)}}));
    // Both sides are compared as JSON text, so the order of the keys has to agree as well as their
    // values.
    EXPECT_EQ(snapshot->at("sameAsScan"), JsonValue(true));

    // The old folder's files are no longer served; the new folder's are.
    EXPECT_EQ(statusInPage(run.view(), mediaURLForPath(oldClip)), 404);
    // This thumbnail was answered with 200 before the switch, so one that was already served is
    // refused too once its clip is outside the library.
    EXPECT_EQ(statusInPage(run.view(), thumbURLForPath(oldClip)), 404);
    EXPECT_EQ(statusInPage(run.view(), mediaURLForPath(newClip)), 206);
    EXPECT_EQ(statusInPage(run.view(), thumbURLForPath(newClip)), 200);
    // Thumbnails are kept inside the library they belong to. The request just above has to come
    // first, because is_empty throws when the folder does not exist.
    EXPECT_FALSE(std::filesystem::is_empty(other.path() + "/.thumbs"));

    // Remembered for the next start.
    EXPECT_EQ(readFile(run.config() + "/library"), other.path());
}

TEST(LibrarySwitch, TheRememberedFolderComesAfterTheCommandLineAndTheEnvironment) {
    TempDir root;
    const std::string documents = root.mkdir("Documents");
    const std::string chosen = root.mkdir("Chosen");
    const std::string remembered = root.mkdir("Music");
    const std::string environment = root.mkdir("FromEnvironment");
    // The parent folder is not made either, as with a drive that is no longer mounted.
    const std::string gone = root.path() + "/Unplugged/Music";
    struct Case {
        const char* what;
        std::optional<std::string> option;
        // Null stands for a variable that is not set and "" for one set to nothing; both must fall
        // through to the next choice. The pointers borrow from the strings above, which outlive
        // the table.
        const char* variable;
        std::optional<std::string> stored;
        std::string expected;
        // A notice is expected only where a remembered folder had to be passed over, not where
        // none was ever stored.
        bool noticed;
    } cases[] = {
        {"--library wins", chosen, environment.c_str(), remembered, chosen, false},
        {"then $KOVA_LIBRARY", std::nullopt, environment.c_str(), remembered, environment, false},
        {"then the remembered folder", std::nullopt, "", remembered, remembered, false},
        {"a remembered folder that is gone is passed over", std::nullopt, nullptr, gone,
         documents + "/Kova", true},
        {"else Kova in the documents", std::nullopt, nullptr, std::nullopt, documents + "/Kova",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both strings start empty in each round, so a notice from one case cannot count for the
        // next.
        std::string error;
        std::string notice;
        EXPECT_EQ(resolveLibraryFolder(c.option, c.variable, c.stored, documents, error, notice),
                  c.expected);
        EXPECT_EQ(!notice.empty(), c.noticed) << notice;
    }
    // A folder that is gone is not made again where it was.
    EXPECT_FALSE(std::filesystem::exists(gone));
}

} // namespace
} // namespace kova::test
