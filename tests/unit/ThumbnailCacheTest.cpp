/*
 * Follows a thumbnail request from its URL to the answer and the file left in the library's
 * .thumbs folder. The first tests cover the file name alone, built from a hash of the video's path
 * and its modification time. The rest run a FileSchemeHandler with fakes: a cache hit or a failed
 * check is answered inside start(), while a miss leaves a grab waiting in grabber.calls.
 * Completing that grab only queues work, and the cache write and the answer follow when the main
 * queue runs.
 */
#include "server/FileSchemeHandler.h"
#include "server/PathCodec.h"
#include "server/Thumbnails.h"
#include "tests/support/Fakes.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace kova {
namespace {

using Headers = std::map<std::string, std::string>;

const std::string exposed = "Content-Range, Accept-Ranges, Content-Length, Content-Type";

// Sets access and modification time alike. It returns void because ASSERT_EQ needs that, and a
// failed assertion leaves this helper only, not the calling test.
void setModified(const std::string& path, std::int64_t seconds, long nanoseconds = 0) {
    const struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Lower-case digits with no prefix and no leading zeros, as in the cache file names: 5381 becomes
// "1505". A 64-bit value needs at most 16 digits, so the buffer has room.
std::string hex(std::uint64_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
    return text;
}

// The hash starts at 5381 and for each byte becomes hash * 33 + byte. For "/a" that is 5381 * 33 +
// 47 = 177620, then 177620 * 33 + 97 = 5861557, or 0x5970b5. Bytes above 0x7f must count as
// unsigned: 0xc3 adds 195, not -61.
TEST(ThumbnailName, HashIsDjb2OverTheBytes) {
    struct Row {
        std::string bytes;
        std::uint64_t hash;
    } rows[] = {
        {"", 5381},
        {"/a", 0x5970b5},
        {"\xc3\xa9", (5381ull * 33 + 0xc3) * 33 + 0xa9},
        // Wraps around modulo 2^64.
        {std::string(40, 'z'),
         [] {
             std::uint64_t h = 5381;
             for (int i = 0; i < 40; ++i)
                 h = h * 33 + 'z';
             return h;
         }()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.bytes);
        EXPECT_EQ(thumbHash(row.bytes), row.hash);
    }
}

TEST(ThumbnailName, HashAndModificationTime) {
    test::TempDir library;
    const std::string video = library.write("v.mp4", "x");
    const std::string prefix = library.path() + "/.thumbs/" + hex(thumbHash(video)) + "-";
    struct Row {
        std::int64_t seconds;
        long nanoseconds;
        const char* time;
    } rows[] = {
        {1000, 0, "1000"},
        {1000, 999'999'999, "1000"},
        {-2, 500'000'000, "-1"}, // 1.5 seconds before 1970, cut toward zero
        {-1, 0, "-1"},
        {0, 0, "0"},
        {1'700'000'000, 123, "1700000000"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.time);
        // Fractions are dropped, not rounded: 1000 s plus 999,999,999 ns is still named 1000.
        setModified(video, row.seconds, row.nanoseconds);
        EXPECT_EQ(thumbFile(library.path(), video), prefix + row.time + ".jpg");
    }
    // Asking for the name is enough to create the folder, even though no picture has been written.
    EXPECT_TRUE(std::filesystem::is_directory(library.path() + "/.thumbs"));
}

TEST(ThumbnailName, ExampleAndUnreadableTime) {
    test::TempDir library;
    // Relies on /a not existing on the machine: a modification time that cannot be read counts as
    // 0, so a name still results. An empty library path gives no name at all.
    EXPECT_EQ(thumbFile(library.path(), "/a"), library.path() + "/.thumbs/5970b5-0.jpg");
    EXPECT_EQ(thumbFile("", "/a"), std::nullopt);
}

TEST(ThumbnailName, CacheFolderIsCreatedWithIntermediates) {
    test::TempDir base;
    // Neither "not" nor "yet" exists, so the whole chain of folders has to be made.
    const std::string library = base.path() + "/not/yet";
    EXPECT_EQ(thumbFile(library, "/a"), library + "/.thumbs/5970b5-0.jpg");
    EXPECT_TRUE(std::filesystem::is_directory(library + "/.thumbs"));
}

// Gives each test a library holding one video with a known modification time, plus the URL and
// cache file name that belong to it. A typical test calls request(), then complete() if a grab is
// expected, then checks the task's answers.
class ThumbnailCacheTest : public ::testing::Test {
  protected:
    void SetUp() override {
        video = library.write("Clips/v.mp4", "not really a video");
        // The fixed time is what makes the "-1000.jpg" ending of cacheFile below predictable.
        setModified(video, 1000);
        url = thumbURLForPath(video);
        cacheFile = library.path() + "/.thumbs/" + hex(thumbHash(video)) + "-1000.jpg";
    }

    // The task is returned after start(), so a hit or failure can be checked at once, while a miss
    // has no answer until complete() is called.
    std::shared_ptr<test::FakeSchemeTask> request(const std::string& requestUrl) {
        auto task = std::make_shared<test::FakeSchemeTask>();
        task->requestUrl = requestUrl;
        task->requestHeaders = {{"Range", "bytes=2-3"}}; // never read for thumbnails
        handler->start(task);
        return task;
    }

    void expectImage(const test::FakeSchemeTask& task, const std::string& jpeg) {
        ASSERT_EQ(task.answers.size(), 1u);
        const auto& answer = task.answers[0];
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.url, url);
        EXPECT_EQ(answer.body, jpeg);
        const Headers expected = {{"Content-Type", "image/jpeg"},
                                  {"Content-Length", std::to_string(jpeg.size())},
                                  {"Cache-Control", "max-age=604800"},
                                  {"Access-Control-Allow-Origin", "*"},
                                  {"Access-Control-Expose-Headers", exposed}};
        EXPECT_EQ(answer.headerMap(), expected);
        // A map holds one value for each name, so comparing maps would overlook a header sent
        // twice. The raw count catches that.
        EXPECT_EQ(answer.headers.size(), expected.size());
    }

    // Completes the oldest outstanding grab and runs the main loop.
    void complete(std::optional<std::string> jpeg) {
        ASSERT_FALSE(grabber.calls.empty());
        // The entry leaves the list before its callback runs, so a grab started meanwhile would
        // queue behind the remaining ones and the oldest stays first.
        auto call = std::move(grabber.calls.front());
        grabber.calls.erase(grabber.calls.begin());
        call.done(std::move(jpeg));
        queue.runAll();
    }

    test::TempDir library;
    test::FakeMainQueue queue;
    test::FakeFrameGrabber grabber;
    // Built from the library path, queue and grabber, so it must be declared after them; it is
    // then also destroyed before them. The pointer lets a test end the handler while a grab is
    // still outstanding.
    std::unique_ptr<FileSchemeHandler> handler =
        std::make_unique<FileSchemeHandler>(library.path(), queue, grabber);
    std::string video;
    std::string url;
    std::string cacheFile;
};

TEST_F(ThumbnailCacheTest, FirstRequestGeneratesAndCaches) {
    const auto task = request(url);
    ASSERT_EQ(grabber.calls.size(), 1u);
    EXPECT_EQ(grabber.calls[0].path, video);
    EXPECT_EQ(grabber.calls[0].seconds, 1.0);
    EXPECT_EQ(grabber.calls[0].maxSide, 320);
    EXPECT_EQ(grabber.calls[0].quality, 72);
    EXPECT_TRUE(task->answers.empty());

    // The grabber's report is acted on in a later turn of the main loop.
    auto call = grabber.calls[0];
    call.done(std::string("JPEG one"));
    EXPECT_TRUE(task->answers.empty());
    queue.runAll();
    expectImage(*task, "JPEG one");
    EXPECT_EQ(test::readFile(cacheFile), "JPEG one");
}

TEST_F(ThumbnailCacheTest, SecondRequestComesFromTheCache) {
    const auto first = request(url);
    complete("JPEG one");
    const auto second = request(url);
    // complete() removed the first grab, so an empty list means that the second request started
    // none.
    EXPECT_TRUE(grabber.calls.empty());
    expectImage(*second, "JPEG one"); // answered inside start()
}

TEST_F(ThumbnailCacheTest, ChangedModificationTimeMakesANewFile) {
    request(url);
    complete("JPEG one");
    // The path and so the URL and hash stay the same. Only the time in the file name changes,
    // which turns the next lookup into a miss.
    setModified(video, 2000);
    const auto task = request(url);
    ASSERT_EQ(grabber.calls.size(), 1u);
    complete("JPEG two");
    expectImage(*task, "JPEG two");
    const std::string newFile = library.path() + "/.thumbs/" + hex(thumbHash(video)) + "-2000.jpg";
    EXPECT_EQ(test::readFile(newFile), "JPEG two");
    EXPECT_EQ(test::readFile(cacheFile), "JPEG one"); // the old one stays
}

TEST_F(ThumbnailCacheTest, EmptyCacheFileIsReplaced) {
    // A file of zero bytes under the right name counts as a miss, so the video is grabbed again
    // and the file overwritten.
    library.write(".thumbs/" + hex(thumbHash(video)) + "-1000.jpg", "");
    const auto task = request(url);
    ASSERT_EQ(grabber.calls.size(), 1u);
    complete("JPEG one");
    expectImage(*task, "JPEG one");
    EXPECT_EQ(test::readFile(cacheFile), "JPEG one");
}

// A cache file larger than any thumbnail is not read (it would hold the main
// loop for the length of the read) but replaced; a full-sized one is a hit.
TEST_F(ThumbnailCacheTest, OversizedCacheFileIsAMissAndReplaced) {
    const std::string planted = library.path() + "/.thumbs/" + hex(thumbHash(video)) + "-1000.jpg";
    // 256 MiB is over the limit, and 1 MiB is exactly at it and must still be served, so the limit
    // is inclusive.
    for (const std::int64_t size : {std::int64_t{256} << 20, std::int64_t{1} << 20}) {
        SCOPED_TRACE(size);
        library.write(".thumbs/" + hex(thumbHash(video)) + "-1000.jpg", "");
        // Extending an empty file this way writes no data, so the large size costs next to no time
        // or disk space on common file systems.
        ASSERT_EQ(::truncate(planted.c_str(), size), 0);
        const auto task = request(url);
        if (size > (1 << 20)) {
            ASSERT_EQ(grabber.calls.size(), 1u);
            complete("JPEG one");
            expectImage(*task, "JPEG one");
            EXPECT_EQ(test::readFile(planted), "JPEG one");
        } else {
            EXPECT_TRUE(grabber.calls.empty());
            ASSERT_EQ(task->answers.size(), 1u);
            EXPECT_EQ(task->answers[0].body.size(), static_cast<std::size_t>(size));
        }
    }
}

// The video is replaced (a new file, a new modification time) while its
// picture is made from the old one: the picture is filed under the old
// file's key, and the new file gets a picture of its own.
TEST_F(ThumbnailCacheTest, VideoReplacedWhileItsPictureIsMade) {
    const auto task = request(url);
    ASSERT_EQ(grabber.calls.size(), 1u);
    const std::string replacement = library.write("Clips/v.mp4.new", "another video");
    // Set before the rename, so the new file never appears under the video's path with a different
    // time.
    setModified(replacement, 2000);
    ASSERT_EQ(::rename(replacement.c_str(), video.c_str()), 0);
    complete("JPEG of the old video");
    expectImage(*task, "JPEG of the old video");
    EXPECT_EQ(test::readFile(cacheFile), "JPEG of the old video");
    const std::string newKey = library.path() + "/.thumbs/" + hex(thumbHash(video)) + "-2000.jpg";
    // The late picture must not land under the new key, or the next request would show the old
    // video's frame as a hit.
    EXPECT_FALSE(std::filesystem::exists(newKey));

    const auto again = request(url);
    ASSERT_EQ(grabber.calls.size(), 1u);
    complete("JPEG of the new video");
    ASSERT_EQ(again->answers.size(), 1u);
    EXPECT_EQ(again->answers[0].body, "JPEG of the new video");
    EXPECT_EQ(test::readFile(newKey), "JPEG of the new video");
}

TEST_F(ThumbnailCacheTest, StoppedRequestGetsNothingButTheCacheIsWritten) {
    const auto task = request(url);
    // Stopping drops only the answer. The grab goes on, and its result is stored for later
    // requests.
    handler->stop(*task);
    complete("JPEG one");
    EXPECT_TRUE(task->answers.empty());
    EXPECT_EQ(test::readFile(cacheFile), "JPEG one");
}

TEST_F(ThumbnailCacheTest, StoppingAnotherRequestLeavesThisOne) {
    const auto task = request(url);
    const auto other = request(url);
    handler->stop(*other);
    // Two requests for one video cause two grabs, as they are not merged. The first completion
    // belongs to the live task and the second to the stopped one.
    complete("JPEG one");
    complete("JPEG one");
    expectImage(*task, "JPEG one");
    EXPECT_TRUE(other->answers.empty());
}

TEST_F(ThumbnailCacheTest, NoPictureIsNoThumb) {
    struct Row {
        const char* name;
        std::optional<std::string> jpeg;
    } rows[] = {{"nothing", std::nullopt}, {"no bytes", std::string()}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Failures are not remembered: with no cache file written, the second row starts a grab of
        // its own, which complete() needs. An empty picture is treated like none.
        const auto task = request(url);
        complete(row.jpeg);
        ASSERT_EQ(task->answers.size(), 1u);
        EXPECT_EQ(task->answers[0].status, 404);
        EXPECT_EQ(task->answers[0].body, "no thumb");
        EXPECT_EQ(task->answers[0].url, url);
        EXPECT_FALSE(std::filesystem::exists(cacheFile));
    }
}

TEST_F(ThumbnailCacheTest, RefusedImageResponse) {
    auto task = std::make_shared<test::FakeSchemeTask>();
    task->requestUrl = url;
    // Makes the fake refuse the first answer. The refused image is recorded too, so the error that
    // follows it is answers[1].
    task->refuse = 1;
    handler->start(task);
    complete("JPEG one");
    ASSERT_EQ(task->answers.size(), 2u);
    EXPECT_EQ(task->answers[1].status, 500);
    EXPECT_EQ(task->answers[1].body, "image response");
    EXPECT_EQ(task->answers[1].url, url);
}

TEST_F(ThumbnailCacheTest, HandlerGoneBeforeThePicture) {
    const auto task = request(url);
    // The grabber still holds the callback when the handler is destroyed. Unlike a stopped
    // request, a late picture is then dropped without being written to the cache.
    handler.reset();
    complete("JPEG one");
    EXPECT_TRUE(task->answers.empty());
    EXPECT_FALSE(std::filesystem::exists(cacheFile));
}

// These requests are turned down inside start(), before any grab. A file outside the library gets
// the same answer as one that does not exist. The "dot dot" row names the real video, so it is the
// spelling of the path that is refused.
TEST_F(ThumbnailCacheTest, FailureAnswers) {
    const std::string folder = library.mkdir("Folder.mp4");
    test::TempDir elsewhere;
    const std::string outside = elsewhere.write("outside.mp4", "x");
    struct Row {
        const char* name;
        std::string url;
        int status;
        const char* body;
    } rows[] = {
        {"invalid code", "kova://t/L2!E", 400, "bad thumb url"},
        {"empty path", "kova://t/", 404, "missing"},
        {"nothing there", thumbURLForPath(library.path() + "/gone.mp4"), 404, "missing"},
        {"outside the library", thumbURLForPath(outside), 404, "missing"},
        {"dot dot", thumbURLForPath(library.path() + "/Clips/../Clips/v.mp4"), 404, "missing"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto task = request(row.url);
        ASSERT_EQ(task->answers.size(), 1u);
        EXPECT_EQ(task->answers[0].status, row.status);
        EXPECT_EQ(task->answers[0].body, row.body);
        EXPECT_EQ(task->answers[0].url, row.url);
        // Failures carry no Cache-Control, unlike pictures, so no lifetime is given for a failure
        // that may pass.
        const Headers expected = {{"Content-Type", "text/plain; charset=utf-8"},
                                  {"Content-Length", std::to_string(strlen(row.body))},
                                  {"Access-Control-Allow-Origin", "*"},
                                  {"Access-Control-Expose-Headers", exposed}};
        EXPECT_EQ(task->answers[0].headerMap(), expected);
    }
    EXPECT_TRUE(grabber.calls.empty());

    // A folder or a named pipe exists but holds no picture; neither reaches
    // the grabber, which only ever gets regular files.
    const std::string pipe = library.path() + "/pipe.mp4";
    // Opening a pipe for reading normally blocks until a writer comes, so it must be ruled out by
    // its file type. Like the folder, it is named .mp4, so the name alone cannot decide.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    for (const std::string& path : {folder, pipe}) {
        SCOPED_TRACE(path);
        const auto task = request(thumbURLForPath(path));
        ASSERT_EQ(task->answers.size(), 1u);
        EXPECT_EQ(task->answers[0].status, 404);
        EXPECT_EQ(task->answers[0].body, "no thumb");
    }
    EXPECT_TRUE(grabber.calls.empty());
}

} // namespace
} // namespace kova
