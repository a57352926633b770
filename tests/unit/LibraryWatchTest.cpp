// The live library's logic against fake watches and fake time: which folders
// are watched, which changes ask for a rescan, how bursts are debounced and
// what happens at the limit of watches.

#include "bridge/LibraryWatch.h"
#include "tests/support/Fakes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kova::test {
namespace {

using Change = platform::FolderWatcher::Change;
using ChangeKind = platform::FolderWatcher::ChangeKind;

constexpr LibraryWatch::Timing timing{
    .settle = 0.3, .longestWait = 10.0, .minimumGap = 1.0, .fallbackInterval = 60.0};

// A library of folders that a rescan walks, as the bridge's rescan does.
struct WatchRig {
    FakeFolderWatcher watcher;
    FakeTimers timers;
    std::vector<std::string> folders{"/lib", "/lib/A", "/lib/A/x", "/lib/B"};
    std::vector<double> rescans; // when each ran
    std::vector<std::string> notices;
    LibraryWatch watch{watcher, timers, [this] { rescan(); },
                       [this](std::string_view text) { notices.emplace_back(text); }, timing};

    void walk() {
        watch.beginWalk();
        for (const auto& folder : folders)
            watch.folderMet(folder);
        watch.endWalk();
    }
    void rescan() {
        rescans.push_back(timers.now);
        walk();
    }
    platform::FolderWatcher::WatchId idOf(const std::string& folder) const {
        return watcher.idOf(folder).value_or(-1);
    }
    void entryChanged(const std::string& folder, const std::string& name) {
        watcher.emit({{ChangeKind::Entry, idOf(folder), name}});
    }
};

TEST(LibraryWatch, AWalkWatchesTheFoldersItMeetsAndDropsThoseItNoLongerMeets) {
    WatchRig rig;
    rig.walk();
    EXPECT_EQ(rig.watch.watchCount(), 4u);
    EXPECT_EQ(rig.watcher.active.size(), 4u);

    // A second walk asks for no watch it already has.
    const int calls = rig.watcher.watchCalls;
    rig.walk();
    EXPECT_EQ(rig.watcher.watchCalls, calls);

    // B went; C came.
    rig.folders = {"/lib", "/lib/A", "/lib/A/x", "/lib/C"};
    rig.walk();
    EXPECT_EQ(rig.watch.watchCount(), 4u);
    EXPECT_FALSE(rig.watcher.idOf("/lib/B"));
    EXPECT_TRUE(rig.watcher.idOf("/lib/C"));
}

TEST(LibraryWatch, ARenamedFolderKeepsItsWatchUnderTheNewPath) {
    WatchRig rig;
    rig.walk();
    const auto id = rig.idOf("/lib/B");
    rig.watcher.rename("/lib/B", "/lib/D");
    rig.folders = {"/lib", "/lib/A", "/lib/A/x", "/lib/D"};
    rig.walk();
    EXPECT_EQ(rig.idOf("/lib/D"), id);
    EXPECT_EQ(rig.watch.watchCount(), 4u);
    // Changes in it still count.
    rig.entryChanged("/lib/D", "song.mp3");
    rig.timers.advance(1);
    EXPECT_EQ(rig.rescans.size(), 1u);
}

TEST(LibraryWatch, OnlyChangesThatListingsCanShowAskForARescan) {
    struct Case {
        const char* what;
        Change change;
        bool rescans;
    };
    WatchRig probe;
    probe.walk();
    const auto lib = probe.idOf("/lib");
    const Case cases[] = {
        {"a file made", {ChangeKind::Entry, lib, "song.mp3"}, true},
        {"a file of no media type", {ChangeKind::Entry, lib, "notes.txt"}, true},
        {"a folder made", {ChangeKind::Entry, lib, "New folder"}, true},
        {"the thumbnail cache", {ChangeKind::Entry, lib, ".thumbs"}, false},
        {"a hidden file", {ChangeKind::Entry, lib, ".song.mp3.part"}, false},
        {"a watched folder gone", {ChangeKind::FolderGone, probe.idOf("/lib/B"), ""}, true},
        {"the end of an unknown watch", {ChangeKind::FolderGone, 999, ""}, false},
        {"changes lost", {ChangeKind::Overflow, -1, ""}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WatchRig rig;
        rig.walk();
        rig.watcher.emit({c.change});
        rig.timers.advance(30);
        EXPECT_EQ(rig.rescans.size(), c.rescans ? 1u : 0u);
    }
}

TEST(LibraryWatch, AFolderThatWentLosesItsWatchAtOnce) {
    WatchRig rig;
    rig.walk();
    const auto id = rig.idOf("/lib/B");
    rig.watcher.emit({{ChangeKind::FolderGone, id, ""}});
    EXPECT_EQ(rig.watch.watchCount(), 3u);
    // Moved away, it might still be watched: the watch is ended.
    EXPECT_FALSE(rig.watcher.idOf("/lib/B"));
}

TEST(LibraryWatch, ABurstGivesOneRescanSoonAfterItSettles) {
    WatchRig rig;
    rig.walk();
    // A thousand files, one every millisecond.
    for (int i = 0; i < 1000; ++i) {
        rig.entryChanged("/lib/A", "track " + std::to_string(i) + ".mp3");
        rig.timers.advance(0.001);
    }
    EXPECT_TRUE(rig.rescans.empty());
    const double settled = rig.timers.now;
    rig.timers.advance(5);
    ASSERT_EQ(rig.rescans.size(), 1u);
    EXPECT_LE(rig.rescans[0] - settled, 1.0);
    EXPECT_NEAR(rig.rescans[0] - settled, timing.settle, 0.002);
}

TEST(LibraryWatch, RescansNeverComeCloserThanTheGap) {
    WatchRig rig;
    rig.walk();
    // A change every 0.4 s for 6 s: each settles, but rescans keep the gap.
    for (int i = 0; i < 15; ++i) {
        rig.entryChanged("/lib", "f" + std::to_string(i) + ".mp3");
        rig.timers.advance(0.4);
    }
    rig.timers.advance(5);
    ASSERT_GE(rig.rescans.size(), 2u);
    for (std::size_t i = 1; i < rig.rescans.size(); ++i)
        EXPECT_GE(rig.rescans[i] - rig.rescans[i - 1], timing.minimumGap - 1e-9);
    // The last change is not left waiting.
    EXPECT_LE(rig.rescans.back(), 6.0 + timing.minimumGap + timing.settle + 1e-9);
}

TEST(LibraryWatch, ABurstThatNeverEndsStillRescansNowAndThen) {
    WatchRig rig;
    rig.walk();
    for (int i = 0; i < 250; ++i) {
        rig.entryChanged("/lib", "part" + std::to_string(i) + ".mp3");
        rig.timers.advance(0.1);
    }
    // 25 s of changes 0.1 s apart: a rescan at 10 s and 20 s.
    ASSERT_EQ(rig.rescans.size(), 2u);
    EXPECT_NEAR(rig.rescans[0], timing.longestWait, 0.11);
    EXPECT_NEAR(rig.rescans[1], 2 * timing.longestWait, 0.21);
}

TEST(LibraryWatch, AtTheLimitItSaysSoOnceAndRescansEveryMinute) {
    WatchRig rig;
    rig.watcher.limit = 2;
    rig.walk();
    EXPECT_EQ(rig.watch.watchCount(), 2u);
    ASSERT_EQ(rig.notices.size(), 1u);
    EXPECT_EQ(rig.notices[0], LibraryWatch::limitNotice);
    EXPECT_TRUE(rig.watch.fallingBack());

    rig.timers.advance(60.0);
    ASSERT_EQ(rig.rescans.size(), 1u);
    EXPECT_DOUBLE_EQ(rig.rescans[0], 60.0);
    rig.timers.advance(60.0);
    EXPECT_EQ(rig.rescans.size(), 2u);
    // Said once, however many walks meet the limit.
    EXPECT_EQ(rig.notices.size(), 1u);
    // Watched folders still give quick rescans.
    rig.entryChanged("/lib", "new.mp3");
    rig.timers.advance(1.5);
    EXPECT_EQ(rig.rescans.size(), 3u);

    // Once every folder has a watch again, the periodic rescans stop.
    rig.folders = {"/lib", "/lib/A"};
    rig.walk();
    EXPECT_FALSE(rig.watch.fallingBack());
    const auto before = rig.rescans.size();
    rig.timers.advance(300);
    EXPECT_EQ(rig.rescans.size(), before);
}

TEST(LibraryWatch, AFolderThatCannotBeWatchedIsTriedAgainByTheNextWalk) {
    WatchRig rig;
    rig.watcher.unwatchable = {"/lib/B"};
    rig.walk();
    EXPECT_EQ(rig.watch.watchCount(), 3u);
    EXPECT_FALSE(rig.watch.fallingBack());
    EXPECT_TRUE(rig.notices.empty());
    rig.watcher.unwatchable.clear();
    rig.walk();
    EXPECT_EQ(rig.watch.watchCount(), 4u);
}

TEST(LibraryWatch, ClearEndsEveryWatchAndForgetsPendingChanges) {
    WatchRig rig;
    rig.walk();
    rig.entryChanged("/lib", "song.mp3");
    rig.watch.clear();
    EXPECT_TRUE(rig.watcher.active.empty());
    EXPECT_EQ(rig.watch.watchCount(), 0u);
    rig.timers.advance(30);
    EXPECT_TRUE(rig.rescans.empty());
}

TEST(LibraryWatch, GoingAwayEndsEveryWatchAndTheListener) {
    FakeFolderWatcher watcher;
    FakeTimers timers;
    int rescans = 0;
    {
        LibraryWatch watch(
            watcher, timers, [&] { ++rescans; }, {}, timing);
        watch.beginWalk();
        watch.folderMet("/lib");
        watch.endWalk();
        watcher.emit({{ChangeKind::Entry, *watcher.idOf("/lib"), "a.mp3"}});
    }
    EXPECT_TRUE(watcher.active.empty());
    EXPECT_FALSE(watcher.listener);
    timers.advance(30);
    EXPECT_EQ(rescans, 0);
}

} // namespace
} // namespace kova::test
