/*
 * Thumbnails are asked for by URL through FileSchemeHandler, and the answers are checked by
 * status, size, pixels and cache file. The media are made with ffmpeg once for the suite and
 * copied into a fresh library for each test. A request goes to the handler, which has the picture
 * made by a helper process and puts the answer into a fake task. Unless the picture is already
 * cached, a test has to turn the main loop with runUntil() before it looks at the answers.
 */
#include "platform/glib/MainLoop.h"
#include "platform/thumbnailer/HelperFrameGrabber.h"
#include "server/FileSchemeHandler.h"
#include "server/PathCodec.h"
#include "server/Thumbnails.h"
#include "tests/support/Fakes.h"
#include "tests/support/RunLoop.h"
#include "tests/support/TempDir.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

namespace kova {
namespace {

// True only when the shell reports 0, so a program that isn't installed counts as a failure like
// any other.
bool run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// With -nostdin and -y ffmpeg neither waits for input nor asks before overwriting, so it can't
// hang the suite on a question.
bool ffmpeg(const std::string& arguments) {
    return run("ffmpeg -nostdin -loglevel error -y " + arguments);
}

using test::runUntil;

// The pixels are packed, three bytes each and row by row from the top, without padding between
// rows.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;

    // Mean of one channel over a rectangle given in fractions of the picture.
    double mean(int channel, double x0 = 0, double y0 = 0, double x1 = 1, double y1 = 1) const {
        double sum = 0;
        int count = 0;
        // The bounds are cut to whole pixels and the end is exclusive: at width 180, 0 to 0.5
        // covers columns 0 to 89 and 0.5 to 1 covers 90 to 179, so halves neither overlap nor
        // leave a gap.
        for (int y = static_cast<int>(y0 * height); y < static_cast<int>(y1 * height); ++y) {
            for (int x = static_cast<int>(x0 * width); x < static_cast<int>(x1 * width); ++x) {
                sum += rgb[(static_cast<std::size_t>(y) * width + x) * 3 + channel];
                ++count;
            }
        }
        // A rectangle too small to hold a pixel gives 0 instead of a division by zero.
        return count ? sum / count : 0;
    }
};

// Gives nothing when the bytes don't decode. The deleter frees the decoder on each way out.
std::optional<Picture> decodeJpeg(const std::string& jpeg) {
    std::unique_ptr<void, int (*)(tjhandle)> decoder(tjInitDecompress(), tjDestroy);
    Picture picture;
    int subsampling = 0, colours = 0;
    const auto* data = reinterpret_cast<const unsigned char*>(jpeg.data());
    // The header is read first because its width and height decide how large the pixel buffer must
    // be.
    if (!decoder || tjDecompressHeader3(decoder.get(), data, jpeg.size(), &picture.width,
                                        &picture.height, &subsampling, &colours) != 0)
        return std::nullopt;
    picture.rgb.resize(static_cast<std::size_t>(picture.width) * picture.height * 3);
    // The 0 after the width is the pitch: rows follow each other directly, as mean() expects.
    if (tjDecompress2(decoder.get(), data, jpeg.size(), picture.rgb.data(), picture.width, 0,
                      picture.height, TJPF_RGB, 0) != 0)
        return std::nullopt;
    return picture;
}

// What to check beyond the size: nothing more, a red picture, or a white mark in the top right
// quarter alone.
enum class Look { Any, Red, MarkTopRight };

class ThumbnailTest : public ::testing::Test {
  protected:
    // The media are made once for all tests; making them is the slow part.
    static void SetUpTestSuite() {
        // The steps below are joined by && and their order matters: portrait.mp4 is made from
        // landscape.mp4, and file_size() would throw if wide.mp4 didn't exist. The first failure
        // ends the chain and leaves `ok` false.
        media = new test::TempDir;
        const std::string dir = media->path() + "/";
        // The spaces at both ends let this be joined directly to the texts around it. For
        // wide.mp4, 3 s at 30 frames a second are 90 frames, so a keyframe interval of 300 never
        // forces a second keyframe.
        const std::string x264 = " -c:v libx264 -preset ultrafast -pix_fmt yuv420p ";
        // Black for the first second, then red; one keyframe only, so a
        // key-unit seek would give black.
        ok = ffmpeg("-f lavfi -i \"color=c=black:size=1920x1080:rate=30:duration=3,"
                    "drawbox=x=0:y=0:w=iw:h=ih:color=red:t=fill:enable='gte(t,1)'\"" +
                    x264 + "-g 300 " + dir + "wide.mp4") &&
             ffmpeg("-f lavfi -i testsrc=size=200x100:rate=25:duration=2" + x264 + dir +
                    "small.mp4") &&
             // A white mark at the top left of a landscape recording stored
             // with a rotation of 270: shown upright, the mark is at the top right.
             ffmpeg("-f lavfi -i \"color=c=black:size=640x360:rate=25:duration=2,"
                    "drawbox=x=0:y=0:w=160:h=90:color=white:t=fill\"" +
                    x264 + dir + "landscape.mp4") &&
             ffmpeg("-i " + dir + "landscape.mp4 -c copy -metadata:s:v:0 rotate=270 " + dir +
                    "portrait.mp4") &&
             // Half a second, red from 0.2 s: the last frame is red.
             ffmpeg("-f lavfi -i \"color=c=black:size=320x240:rate=25:duration=0.5,"
                    "drawbox=x=0:y=0:w=iw:h=ih:color=red:t=fill:enable='gte(t,0.2)'\"" +
                    x264 + dir + "short.mp4") &&
             ffmpeg("-f lavfi -i testsrc=size=480x360:rate=25:duration=2 -c:v libvpx-vp9 "
                    "-deadline realtime -cpu-used 8 -pix_fmt yuv420p " +
                    dir + "clip.webm") &&
             ffmpeg("-f lavfi -i sine=duration=2 " + dir + "audio.m4a") &&
             run("head -c " + std::to_string(std::filesystem::file_size(dir + "wide.mp4") / 3) +
                 " " + dir + "wide.mp4 > " + dir + "truncated.mp4") &&
             run("head -c 200000 /dev/urandom > " + dir + "random.mp4");
        media->write("notes.txt", "not a video at all\n");
    }
    static void TearDownTestSuite() {
        delete media;
        media = nullptr;
    }

    void SetUp() override {
        // A failure here returns before the copy, and GoogleTest then doesn't run the test's body.
        ASSERT_TRUE(ok) << "ffmpeg could not make the test media";
        // With a library of its own, no test finds pictures cached by another; the stopped
        // request's test needs that, since it waits for the file to appear.
        std::filesystem::copy(media->path(), library.path(),
                              std::filesystem::copy_options::recursive);
    }

    // The caller keeps the task to read its answers, which may be there on return or come only as
    // the loop turns.
    std::shared_ptr<test::FakeSchemeTask> request(const std::string& name) {
        auto task = std::make_shared<test::FakeSchemeTask>();
        task->requestUrl = thumbURLForPath(library.path() + "/" + name);
        handler.start(task);
        return task;
    }

    // Turns the main loop until the first answer; false when the time runs out.
    bool answered(const test::FakeSchemeTask& task, double seconds = 30) {
        return runUntil([&] { return !task.answers.empty(); }, seconds);
    }

    inline static test::TempDir* media = nullptr;
    inline static bool ok = false;

    // The order of these members matters: the handler is built from the library, queue and
    // grabber, so it comes last and is destroyed first.
    test::TempDir library;
    glib::GLibMainQueue queue;
    // Pictures are made in the helper process, as in the application.
    thumbnailer::HelperFrameGrabber grabber{[] {
        thumbnailer::HelperSettings settings;
        settings.program = std::string(KOVA_TEST_BUILD_DIR) + "/kova-thumbnailer";
        settings.registryFolder = std::string(KOVA_TEST_BUILD_DIR) + "/thumbnailer-registry";
        return settings;
    }()};
    FileSchemeHandler handler{library.path(), queue, grabber};
};

// The expected sizes fit a 320 x 320 box without enlarging: 1920 x 1080 shrinks to 320 x 180, 200
// x 100 stays as it is, and 640 x 360 turned upright is 360 x 640, then 180 x 320.
TEST_F(ThumbnailTest, PicturesFitUprightAndCached) {
    struct Row {
        const char* name;
        int width;
        int height;
        Look look;
    } rows[] = {
        {"wide.mp4", 320, 180, Look::Red},
        {"small.mp4", 200, 100, Look::Any},
        {"portrait.mp4", 180, 320, Look::MarkTopRight},
        {"short.mp4", 320, 240, Look::Red},
        {"clip.webm", 320, 240, Look::Any},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto task = request(row.name);
        ASSERT_TRUE(answered(*task));
        ASSERT_EQ(task->answers.size(), 1u);
        const auto& answer = task->answers[0];
        ASSERT_EQ(answer.status, 200) << answer.body;
        EXPECT_EQ(answer.headerMap()["Content-Type"], "image/jpeg");
        const auto picture = decodeJpeg(answer.body);
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->width, row.width);
        EXPECT_EQ(picture->height, row.height);
        if (row.look == Look::Red) {
            // The limits leave room for lossy coding, which doesn't keep pure red at exactly 255
            // and 0.
            EXPECT_GT(picture->mean(0), 200);
            EXPECT_LT(picture->mean(1), 60);
        } else if (row.look == Look::MarkTopRight) {
            // The mark is a quarter of the picture each way, here about 45 x 80 pixels in a 90 x
            // 160 quadrant. White over a quarter of that gives a mean near 64, well above 40.
            EXPECT_GT(picture->mean(0, 0.5, 0, 1, 0.5), 40);
            EXPECT_LT(picture->mean(0, 0, 0, 0.5, 0.5), 10);
            EXPECT_LT(picture->mean(0, 0, 0.5, 1, 1), 10);
        }

        // Cached under the path's hash and time, and answered from there at once.
        const auto file = thumbFile(library.path(), library.path() + "/" + row.name);
        ASSERT_TRUE(file);
        EXPECT_EQ(test::readFile(*file), answer.body);
        const auto again = request(row.name);
        // There is no wait before this check: a cached picture must be answered within start()
        // itself.
        ASSERT_EQ(again->answers.size(), 1u);
        EXPECT_EQ(again->answers[0].body, answer.body);
    }
}

TEST_F(ThumbnailTest, NoPictureWithoutAVideo) {
    for (const char* name : {"audio.m4a", "notes.txt", "truncated.mp4", "random.mp4"}) {
        SCOPED_TRACE(name);
        const auto task = request(name);
        ASSERT_TRUE(answered(*task));
        ASSERT_EQ(task->answers.size(), 1u);
        EXPECT_EQ(task->answers[0].status, 404);
        EXPECT_EQ(task->answers[0].body, "no thumb");
        // The cache name can be worked out without a picture, so this shows that a failed attempt
        // leaves no file behind.
        const auto file = thumbFile(library.path(), library.path() + "/" + name);
        ASSERT_TRUE(file);
        EXPECT_FALSE(std::filesystem::exists(*file));
    }
    // The grabber still works afterwards.
    const auto task = request("small.mp4");
    ASSERT_TRUE(answered(*task));
    EXPECT_EQ(task->answers.at(0).status, 200);
}

TEST_F(ThumbnailTest, StoppedRequestStillFillsTheCache) {
    const auto task = request("wide.mp4");
    // Stopped before this test has turned the loop, so no answer may reach the task; the cache
    // file is the only sign that the picture was made.
    handler.stop(*task);
    const auto file = thumbFile(library.path(), library.path() + "/wide.mp4");
    ASSERT_TRUE(file);
    ASSERT_TRUE(runUntil([&] { return std::filesystem::exists(*file); }, 30));
    // Give the loop a few more turns: nothing may arrive.
    runUntil([] { return false; }, 0.2);
    EXPECT_TRUE(task->answers.empty());
    EXPECT_TRUE(decodeJpeg(test::readFile(*file)));
}

// Five requests for each of two files overlap, and each task must get an answer of its own.
TEST_F(ThumbnailTest, ManyAtOnceAllAnswered) {
    std::vector<std::shared_ptr<test::FakeSchemeTask>> tasks;
    for (int i = 0; i < 10; ++i)
        tasks.push_back(request(i % 2 ? "small.mp4" : "clip.webm"));
    ASSERT_TRUE(runUntil(
        [&] {
            for (const auto& task : tasks) {
                if (task->answers.empty())
                    return false;
            }
            return true;
        },
        60));
    for (const auto& task : tasks) {
        // Exactly one: a task answered twice fails too.
        ASSERT_EQ(task->answers.size(), 1u);
        EXPECT_EQ(task->answers[0].status, 200);
    }
}

} // namespace
} // namespace kova
