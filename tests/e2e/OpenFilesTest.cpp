// Files reaching the library: a second `kova FILE` launch handing a file to the
// running window, files opened at start, and the picker's completion.

#include "tests/e2e/AppHarness.h"

#include "server/PathCodec.h"
#include "tests/support/ExpectedUrl.h"
#include "tests/support/ScanEntries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace kova::test {
namespace {

// Hands files to the application by four routes (a second process, the list given at start, the
// bridge, and the file chooser) and checks what lands in the library and which events follow. Each
// test runs its own RunningApp, waits for its page, triggers one route, then lets the main loop
// run until an event or a fixed time shows the outcome. The helpers turn results into plain lists
// that compare with ==; file names are sorted because a directory iterator gives no set order.
std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Where events of the given types stand in the list, in order. State pushes,
// the progress of imports and the metadata index's reports (checked in tests
// of their own) are left out.
std::vector<std::string> typesOf(const JsonArray& events) {
    std::vector<std::string> types;
    for (const auto& event : events) {
        const auto& type = event.as_object().at("type").as_string();
        // Events state, import, import, scan, perm come out as scan, perm, so a test can compare
        // the whole list and still check the order.
        if (type != "state" && type != "import" && type != "meta" && type != "indexing")
            types.emplace_back(type);
    }
    return types;
}

// How the imports among the events ended, in the order they ended.
std::vector<std::string> importEnds(const JsonArray& events) {
    std::vector<std::string> ends;
    for (const auto& event : ofType(events, "import")) {
        // A state of "copying" is progress and may repeat; any other state counts as the end of
        // that import. Name and state are joined with a space, as in "picked song.mp3 done".
        if (event.at("state") != "copying")
            ends.emplace_back(event.at("name").as_string().c_str() + std::string(" ") +
                              event.at("state").as_string().c_str());
    }
    return ends;
}

TEST(OpenFiles, ASecondLaunchHandsItsFileToTheRunningWindow) {
    // The handover goes through the session bus, so a machine without one skips the test instead
    // of failing it.
    if (!g_getenv("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "needs a session bus";
    RunningApp run({.page = testPage()});
    ASSERT_TRUE(run.waitForPage());
    TempDir elsewhere;
    std::string song = elsewhere.write("song.mp3", "not really a song");

    struct Launch {
        // Name expected in the library. The same source is sent twice, so the second launch finds
        // song.mp3 taken and its copy becomes "song 1.mp3".
        std::string copy;
    } launches[] = {{"song.mp3"}, {"song 1.mp3"}};
    // run.events() still holds the intents of earlier launches, so the wait below compares counts:
    // the second launch is done when there are two, not when there is one.
    std::size_t intentsSeen = 0;
    for (const auto& launch : launches) {
        SCOPED_TRACE(launch.copy);
        // The second process ends with status 0 instead of staying open. The running window may
        // still be at work then, so the intent has to be waited for.
        EXPECT_EQ(runProgram({KOVA_EXECUTABLE, "--library", run.library(), song}), 0);
        ASSERT_TRUE(spinUntil([&] { return ofType(run.events(), "intent").size() > intentsSeen; }));
        ++intentsSeen;
        // The intent is sent after the copy is complete, so the file can be read here without
        // another wait.
        EXPECT_EQ(readFile(run.library() + "/" + launch.copy), "not really a song");

        auto events = run.events();
        auto intent = ofType(events, "intent").back();
        EXPECT_EQ(intent.at("uri"),
                  test::expectedMediaUrl(run.library() + "/" + launch.copy).c_str());
        EXPECT_EQ(intent.at("mime"), "audio/mpeg");
        // The rescan comes first, and lists the copy.
        auto types = typesOf(events);
        // Guards the index below: size() is unsigned, so with fewer than two events the
        // subtraction would wrap around. Counting from the end also passes over what start-up and
        // the earlier launch sent.
        ASSERT_GE(types.size(), 2u);
        EXPECT_EQ(types[types.size() - 2], "scan");
        auto scan = ofType(events, "scan").back();
        bool listed = false;
        for (const auto& entry : test::scanEntries(scan))
            listed |= entry.at("path") == (run.library() + "/" + launch.copy).c_str();
        EXPECT_TRUE(listed);
    }
    // The file was copied, not moved: the source outside the library keeps its content.
    EXPECT_EQ(readFile(song), "not really a song");
}

TEST(OpenFiles, OfTwoFilesOpenedAtStartOnlyTheLastIsImportedOnce) {
    TempDir elsewhere;
    std::string first = elsewhere.write("first.mp3", "1");
    std::string second = elsewhere.write("second.mp3", "2");
    RunningApp run({.page = testPage(), .files = {first, second}});
    ASSERT_TRUE(run.waitForPage());
    // No event says that a file was passed over, so a wrong extra import gets half a second to
    // show itself.
    spinFor(0.5);
    // One exact name proves both halves: first.mp3 was not copied, and a second import of the
    // other file would have left "second 1.mp3" beside it.
    EXPECT_EQ(namesIn(run.library()), std::vector<std::string>{"second.mp3"});
}

TEST(OpenFiles, PickedFilesAreCopiedThenRescannedThenPermIsSent) {
    RunningApp run({.page = testPage()});
    ASSERT_TRUE(run.waitForPage());
    TempDir picked;
    // Two picks share the name song.mp3, which the library also holds by then, so three files
    // compete for one name.
    std::string takenName = picked.write("a/song.mp3", "a");
    std::string sameName = picked.write("b/song.mp3", "b");
    std::string folderName = picked.write("clip.mp4", "c");
    // This path is never created, and the next one is a folder with a media extension. Neither can
    // be copied, and neither may stop the picks after it.
    std::string missing = picked.path() + "/gone.mp3";
    std::string folder = picked.mkdir("folder.mp3");
    // The library already holds song.mp3, and a folder holds the name clip.mp4.
    std::filesystem::create_directories(run.library() + "/clip.mp4");
    { std::ofstream(run.library() + "/song.mp3") << "old"; }

    // The order of the list decides the numbers: "a" comes before "b", so they become "song 1.mp3"
    // and "song 2.mp3".
    run.host().bridge()->didPickDocuments({takenName, missing, sameName, folder, folderName});
    auto events = run.waitForEvent("perm");
    ASSERT_TRUE(events);

    // A space sorts before a full stop, which puts "clip 1.mp4" ahead of "clip.mp4" in the
    // expected list.
    EXPECT_EQ(namesIn(run.library()),
              (std::vector<std::string>{"clip 1.mp4", "clip.mp4", "song 1.mp3", "song 2.mp3",
                                        "song.mp3"}));
    EXPECT_EQ(readFile(run.library() + "/song.mp3"), "old");
    EXPECT_EQ(readFile(run.library() + "/song 1.mp3"), "a");
    EXPECT_EQ(readFile(run.library() + "/song 2.mp3"), "b");
    EXPECT_EQ(readFile(run.library() + "/clip 1.mp4"), "c");

    auto types = typesOf(*events);
    ASSERT_EQ(types, (std::vector<std::string>{"scan", "perm"}));
    // Five paths were picked and five ends are reported, so the missing file and the folder each
    // get an end too.
    EXPECT_EQ(importEnds(*events).size(), 5u);
    // The four entries are the old song.mp3 and the three copies; the folder named clip.mp4 is not
    // listed as media.
    EXPECT_EQ(test::scanEntries(ofType(*events, "scan")[0]).size(), 4u);
    // The single member is the type itself: perm carries no further data.
    EXPECT_EQ(ofType(*events, "perm")[0].size(), 1u);
}

TEST(OpenFiles, PickFolderShowsAChooserForMediaAndImportsWhatIsPicked) {
    RunningApp run({.page = testPage()});
    ASSERT_TRUE(run.waitForPage());
    TempDir picked;
    std::string song = picked.write("picked song.mp3", "tune");

    // Dismissed: nothing is copied and nothing is sent.
    callInPage(run.view(), "KovaNative.pickFolder(); return true;");
    // The chooser appears some time after the page's call, so the main loop has to run before it
    // can be answered.
    ASSERT_TRUE(spinUntil([] { return shownFileChooser() != nullptr; }));
    gtk_dialog_response(GTK_DIALOG(shownFileChooser()), GTK_RESPONSE_CANCEL);
    spinFor(0.5);
    EXPECT_TRUE(namesIn(run.library()).empty());
    EXPECT_TRUE(typesOf(run.events()).empty());

    // Opening it again also shows that a dismissed chooser does not block the next one.
    callInPage(run.view(), "KovaNative.pickFolder(); return true;");
    ASSERT_TRUE(spinUntil([] { return shownFileChooser() != nullptr; }));
    GtkWidget* chooser = shownFileChooser();
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(chooser)), run.app().window());
    EXPECT_TRUE(gtk_file_chooser_get_select_multiple(GTK_FILE_CHOOSER(chooser)));
    EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(chooser)), GTK_FILE_CHOOSER_ACTION_OPEN);
    // GTK hands over a new reference to the filter list, and the list does the same for its item
    // below; adopting them avoids a leak.
    auto filters = glib::adoptRef(gtk_file_chooser_get_filters(GTK_FILE_CHOOSER(chooser)));
    ASSERT_EQ(g_list_model_get_n_items(filters.get()), 3u);
    auto all = glib::adoptRef(GTK_FILE_FILTER(g_list_model_get_item(filters.get(), 0)));
    EXPECT_STREQ(gtk_file_filter_get_name(all.get()), "Audio and video");
    EXPECT_EQ(gtk_file_chooser_get_filter(GTK_FILE_CHOOSER(chooser)), all.get());

    auto file = glib::adoptRef(g_file_new_for_path(song.c_str()));
    ASSERT_TRUE(gtk_file_chooser_set_file(GTK_FILE_CHOOSER(chooser), file.get(), nullptr));
    // The dialog selects the file once it has read its folder.
    ASSERT_TRUE(spinUntil([&] {
        auto selected = glib::adoptRef(gtk_file_chooser_get_file(GTK_FILE_CHOOSER(chooser)));
        // The selection is null until the folder has been read. Accepting earlier would answer
        // without the picked file.
        return selected && g_file_equal(selected.get(), file.get());
    }));
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    auto events = run.waitForEvent("perm");
    ASSERT_TRUE(events);
    EXPECT_EQ(typesOf(*events), (std::vector<std::string>{"scan", "perm"}));
    EXPECT_EQ(importEnds(*events), std::vector<std::string>{"picked song.mp3 done"});
    EXPECT_EQ(readFile(run.library() + "/picked song.mp3"), "tune");
}

} // namespace
} // namespace kova::test
