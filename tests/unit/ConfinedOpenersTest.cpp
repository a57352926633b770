// Links planted inside the library (by an archive, a sync tool) against every
// way the scheme handler opens a library file: media answers, thumbnail
// sources, cache reads and cache writes. Links that stay inside keep working.

#include "bridge/Bridge.h"
#include "server/FileSchemeHandler.h"
#include "server/PathCodec.h"
#include "server/Thumbnails.h"
#include "tests/support/BridgeRig.h"
#include "tests/support/Fakes.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace kova {
namespace {

namespace fs = std::filesystem;

// Lower-case digits with no padding, so 255 gives "ff"; the buffer has ample room for the 16
// digits a 64-bit value can need.
std::string hex(std::uint64_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
    return text;
}

class ConfinedOpenersTest : public ::testing::Test {
  protected:
    // Runs after the members are built, so the handler already holds the library when the links
    // appear in it.
    void SetUp() override {
        video = dir.write("lib/Clips/v.mp4", "the video");
        // Access and modification time both become 1000 seconds, the number cacheName() puts after
        // the hash. With another time, the cache test would plant its entry under a name the
        // handler doesn't look up.
        const struct timespec times[2] = {{1000, 0}, {1000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, video.c_str(), times, 0), 0);
        link("Clips/v.mp4", "inside.mp4");
        // A relative target is resolved from the folder that holds the link: from lib/Music,
        // "../Clips" leads to lib/Clips and so stays inside.
        link("../Clips", "Music/clips");
        link(secret, "file-out.mp4");
        link(dir.path() + "/elsewhere", "folder-out");
        // The kernel resolves these two to the root and working folder of the process itself, so
        // they lead out of the library although no outside folder is spelled in the link's name.
        link("/proc/self/root", "magic-root");
        link("/proc/self/cwd", "magic-cwd");
    }

    // The target is stored as given and the name is taken relative to the library. Creating a link
    // over an existing name throws, so a name has to be free before it is planted.
    void link(const std::string& target, const std::string& name) {
        fs::create_directories(fs::path(library + "/" + name).parent_path());
        fs::create_symlink(target, library + "/" + name);
    }

    // Returns the task right after start(). Media and refusals are expected to be answered by
    // then; a picture that has to be made is answered only once the grabber's done callback and
    // the queue have run.
    std::shared_ptr<test::FakeSchemeTask> request(const std::string& url) {
        auto task = std::make_shared<test::FakeSchemeTask>();
        task->requestUrl = url;
        handler.start(task);
        return task;
    }

    // The rows every opener is tried with.
    struct Row {
        const char* name;
        std::string path;
        bool inside;
    };
    // An inside row leads to the video and an outside row to the secret, so an opener that wrongly
    // follows a link finds a real file instead of failing for want of one.
    std::vector<Row> rows() const {
        // The magic-cwd row needs the secret's path as seen from the working folder: from /build,
        // /tmp/t/secret.mp4 becomes ../tmp/t/secret.mp4.
        const std::string fromCwd = fs::relative(secret, fs::current_path()).string();
        return {
            {"link inside", library + "/inside.mp4", true},
            {"folder link inside", library + "/Music/clips/v.mp4", true},
            {"file link out", library + "/file-out.mp4", false},
            {"folder link out", library + "/folder-out/secret.mp4", false},
            {"magic link to the root", library + "/magic-root" + secret, false},
            {"magic link to the working folder", library + "/magic-cwd/" + fromCwd, false},
        };
    }

    // Valid only for a file whose modification time is 1000 seconds, which SetUp() gives to the
    // video alone.
    std::string cacheName(const std::string& path) const {
        return hex(thumbHash(path)) + "-1000.jpg";
    }

    // Declaration order matters: the folder comes first because the paths below are made in it,
    // and the handler comes last because it is built from the library, queue and grabber and must
    // be destroyed before them.
    test::TempDir dir;
    std::string library = dir.mkdir("lib");
    std::string secret = dir.write("elsewhere/secret.mp4", "SECRET");
    std::string video;
    test::FakeMainQueue queue;
    test::FakeFrameGrabber grabber;
    FileSchemeHandler handler{library, queue, grabber};
};

TEST_F(ConfinedOpenersTest, LinksThroughMediaAndThumbnailSources) {
    for (const auto& row : rows()) {
        SCOPED_TRACE(row.name);
        const auto media = request(mediaURLForPath(row.path));
        ASSERT_EQ(media->answers.size(), 1u);
        EXPECT_EQ(media->answers[0].status, row.inside ? 200 : 404);
        EXPECT_EQ(media->answers[0].body, row.inside ? "the video" : "missing");

        const auto thumb = request(thumbURLForPath(row.path));
        // The grabber is shared by all rows, so its calls are cleared after an inside row; a
        // leftover would break the counts of the next one.
        if (row.inside) {
            ASSERT_EQ(grabber.calls.size(), 1u);
            EXPECT_EQ(grabber.calls[0].path, video); // the file the link leads to
            grabber.calls.clear();
        } else {
            // A refused source must be turned away before the grabber is asked, not after a failed
            // grab.
            EXPECT_TRUE(grabber.calls.empty());
            ASSERT_EQ(thumb->answers.size(), 1u);
            EXPECT_EQ(thumb->answers[0].status, 404);
            EXPECT_EQ(thumb->answers[0].body, "missing");
        }
    }
}

TEST_F(ConfinedOpenersTest, LinksThroughNativeVideo) {
    test::BridgeRig rig(library);
    for (const auto& row : rows()) {
        SCOPED_TRACE(row.name);
        // Both lists are emptied per row, or an outside row would see what an earlier inside row
        // presented.
        rig.desktop.presented.clear();
        rig.desktop.presentedFiles.clear();
        rig.bridge->receive(
            jsonText(JsonObject{{"fn", "videoNative"}, {"args", JsonArray{row.path}}}));
        rig.queue.runAll();
        if (!row.inside) {
            EXPECT_TRUE(rig.desktop.presented.empty());
            continue;
        }
        // The path stays as the page asked for it, link included; only the opened file shows where
        // it led.
        ASSERT_EQ(rig.desktop.presented, std::vector<std::string>{row.path});
        // The player gets the very file that was checked.
        struct stat shown {
        }, real{};
        // Inode numbers are compared because they identify the file whatever name it was opened
        // by.
        ASSERT_EQ(::fstat(rig.desktop.presentedFiles.at(0)->get(), &shown), 0);
        ASSERT_EQ(::stat(video.c_str(), &real), 0);
        EXPECT_EQ(shown.st_ino, real.st_ino);
    }
}

TEST_F(ConfinedOpenersTest, LinksThroughTheCache) {
    const std::string name = cacheName(video);
    const std::string outsideCache = dir.mkdir("outside-cache");
    // Carries the exact name of a cache hit for the video, so following the planted .thumbs link
    // would answer "PLANTED".
    dir.write("outside-cache/" + name, "PLANTED");
    // Hides the fixture's Row within this test; here a row is an action that sets up one bad
    // cache.
    struct Row {
        const char* name;
        std::function<void()> plant;
    } rows[] = {
        {".thumbs is a link", [&] { link(outsideCache, ".thumbs"); }},
        {"a cache entry links out",
         [&] {
             fs::create_directory(library + "/.thumbs");
             link(secret, ".thumbs/" + name);
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // When .thumbs is itself a link, this removes the link and not the folder behind it, so
        // the planted file survives into the next row.
        fs::remove_all(library + "/.thumbs");
        row.plant();
        const auto task = request(thumbURLForPath(video));
        // Not read from there: the picture is made.
        ASSERT_EQ(grabber.calls.size(), 1u);
        // Moved out before the list is cleared, since clearing would destroy the callback that is
        // still to be called.
        auto call = std::move(grabber.calls[0]);
        grabber.calls.clear();
        call.done(std::string("JPEG"));
        queue.runAll();
        ASSERT_EQ(task->answers.size(), 1u);
        EXPECT_EQ(task->answers[0].status, 200);
        EXPECT_EQ(task->answers[0].body, "JPEG");
        // And not written there either.
        EXPECT_EQ(test::readFile(outsideCache + "/" + name), "PLANTED");
        EXPECT_EQ(test::readFile(secret), "SECRET");
        // Exactly one entry means that no temporary file was left there under another name either.
        EXPECT_EQ(std::distance(fs::directory_iterator(outsideCache), fs::directory_iterator()), 1);
    }
    // The entry that linked out was replaced by a real cache file.
    EXPECT_FALSE(fs::is_symlink(library + "/.thumbs/" + name));
    // Sees what the second row left, because .thumbs is removed only at the start of a row.
    EXPECT_EQ(test::readFile(library + "/.thumbs/" + name), "JPEG");
}

// The library folder may be switched while Kova runs: requests follow it.
TEST(SchemeHandlerLibrarySwitch, RequestsFollowTheLibraryInUse) {
    test::TempDir dir;
    const std::string first = dir.write("one/a.mp3", "first");
    const std::string second = dir.write("two/a.mp3", "second");
    // The test and the handler share this object, so set() reaches the running handler without
    // building a new one.
    auto library = std::make_shared<CurrentLibrary>(LibraryRoot::open(dir.path() + "/one"));
    test::FakeMainQueue queue;
    test::FakeFrameGrabber grabber;
    FileSchemeHandler handler(library, queue, grabber);
    // Each call makes a fresh task; at(0) throws if the handler has not answered by the time
    // start() returns.
    const auto get = [&](const std::string& path) {
        auto task = std::make_shared<test::FakeSchemeTask>();
        task->requestUrl = mediaURLForPath(path);
        handler.start(task);
        return task->answers.at(0).status;
    };
    EXPECT_EQ(get(first), 200);
    EXPECT_EQ(get(second), 404);
    library->set(LibraryRoot::open(dir.path() + "/two"));
    // The old library's file still exists on disk, so this 404 comes from the switch alone.
    EXPECT_EQ(get(first), 404);
    EXPECT_EQ(get(second), 200);
}

} // namespace
} // namespace kova
