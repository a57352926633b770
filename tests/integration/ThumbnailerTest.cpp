// The thumbnail helper process: pictures of real videos among named pipes,
// devices and broken files; helpers that crash, hang or answer nonsense;
// quitting with pictures under way; and what its sandbox forbids.

#include "platform/glib/MainLoop.h"
#include "platform/thumbnailer/HelperFrameGrabber.h"
#include "server/FileSchemeHandler.h"
#include "server/PathCodec.h"
#include "tests/integration/HeadlessFixture.h"
#include "tests/support/Fakes.h"
#include "tests/support/RunLoop.h"
#include "tests/support/TempDir.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <random>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace kova {
namespace {

namespace fs = std::filesystem;
using thumbnailer::HelperFrameGrabber;
using thumbnailer::HelperSettings;

bool ffmpeg(const std::string& arguments) {
    return std::system(
               ("ffmpeg -nostdin -loglevel error -y " + arguments + " >/dev/null 2>&1").c_str()) ==
           0;
}

using test::runUntil;

HelperSettings testSettings(const char* program = "kova-thumbnailer") {
    HelperSettings settings;
    settings.program = std::string(KOVA_TEST_BUILD_DIR) + "/" + program;
    // Shared by the tests, so that GStreamer scans its plugins once.
    settings.registryFolder = std::string(KOVA_TEST_BUILD_DIR) + "/thumbnailer-registry";
    return settings;
}

// The longest time between two ticks of a 5 ms timer while it is installed.
class LoopGaps {
  public:
    LoopGaps() {
        last_ = g_get_monotonic_time();
        source_ = g_timeout_add(
            5,
            [](gpointer data) -> gboolean {
                auto* self = static_cast<LoopGaps*>(data);
                const gint64 now = g_get_monotonic_time();
                self->longest_ = std::max(self->longest_, now - self->last_);
                self->last_ = now;
                return G_SOURCE_CONTINUE;
            },
            this);
    }
    ~LoopGaps() { g_source_remove(source_); }
    double longestSeconds() const { return static_cast<double>(longest_) / 1e6; }

  private:
    guint source_ = 0;
    gint64 last_ = 0;
    gint64 longest_ = 0;
};

class ThumbnailerTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        media = new test::TempDir;
        const std::string dir = media->path() + "/";
        ok = ffmpeg("-f lavfi -i testsrc=size=480x270:rate=25:duration=3 -c:v libx264 -preset "
                    "ultrafast -pix_fmt yuv420p " +
                    dir + "one.mp4") &&
             ffmpeg("-f lavfi -i testsrc=size=320x240:rate=25:duration=2 -c:v libvpx-vp9 "
                    "-deadline realtime -cpu-used 8 -pix_fmt yuv420p " +
                    dir + "two.webm") &&
             std::system(("head -c " + std::to_string(fs::file_size(dir + "one.mp4") / 3) + " " +
                          dir + "one.mp4 > " + dir + "truncated.mp4")
                             .c_str()) == 0 &&
             true;
        // Noise, the same on every run: random bytes now and then hold
        // something a parser takes for a picture.
        std::mt19937 noise(20240611);
        std::string bytes(200000, '\0');
        for (char& byte : bytes)
            byte = static_cast<char>(noise() & 0xFF);
        media->write("random.mp4", bytes);
    }
    static void TearDownTestSuite() {
        delete media;
        media = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(ok) << "ffmpeg could not make the test media";
        fs::copy(media->path(), library.path(), fs::copy_options::recursive);
    }

    std::shared_ptr<test::FakeSchemeTask> request(FileSchemeHandler& handler,
                                                  const std::string& name) {
        auto task = std::make_shared<test::FakeSchemeTask>();
        task->requestUrl = thumbURLForPath(library.path() + "/" + name);
        handler.start(task);
        return task;
    }

    static bool answered(const std::vector<std::shared_ptr<test::FakeSchemeTask>>& tasks) {
        for (const auto& task : tasks) {
            if (task->answers.empty())
                return false;
        }
        return true;
    }

    inline static test::TempDir* media = nullptr;
    inline static bool ok = false;
    test::TempDir library;
    glib::GLibMainQueue queue;
};

// Named pipes, a device, a link to a device and broken files asked for
// together with real videos: the videos get their pictures, the rest a 404,
// and no pipe or device ever reaches a decoder. The main loop keeps turning.
TEST_F(ThumbnailerTest, PipesDevicesAndBrokenFilesAmongRealVideos) {
    ASSERT_EQ(::mkfifo((library.path() + "/pipe one.mp4").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((library.path() + "/pipe two.mp4").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", library.path() + "/zero.mp4");
    const bool device =
        ::mknod((library.path() + "/null.mp4").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
    struct Row {
        std::string name;
        int status;
        const char* body;
    };
    std::vector<Row> rows{
        {"one.mp4", 200, ""},
        {"pipe one.mp4", 404, "no thumb"},
        {"two.webm", 200, ""},
        {"pipe two.mp4", 404, "no thumb"},
        {"zero.mp4", 404, "missing"},
        {"random.mp4", 404, "no thumb"},
        {"truncated.mp4", 404, "no thumb"},
    };
    if (device)
        rows.push_back({"null.mp4", 404, "no thumb"});
    HelperFrameGrabber grabber(testSettings());
    FileSchemeHandler handler(library.path(), queue, grabber);
    LoopGaps gaps;
    std::vector<std::shared_ptr<test::FakeSchemeTask>> tasks;
    for (const auto& row : rows)
        tasks.push_back(request(handler, row.name));
    ASSERT_TRUE(runUntil([&] { return answered(tasks); }, 120));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        ASSERT_EQ(tasks[i]->answers.size(), 1u);
        ASSERT_EQ(tasks[i]->answers[0].status, rows[i].status);
        if (rows[i].status == 200) {
            EXPECT_EQ(tasks[i]->answers[0].headerMap()["Content-Type"], "image/jpeg");
        } else {
            EXPECT_EQ(tasks[i]->answers[0].body, rows[i].body);
        }
    }
    std::printf("[ loop ] longest gap %.1f ms\n", gaps.longestSeconds() * 1000);
    EXPECT_LT(gaps.longestSeconds(), 1.0);
}

// A helper that crashes, hangs past its deadline or answers nonsense is
// killed: its request gets 404 "no thumb", and the next one succeeds with a
// new helper.
TEST_F(ThumbnailerTest, FaultyHelperIsKilledAndReplaced) {
    struct Row {
        const char* fault;
        const char* testSwitch; // empty: the test kills the helper itself
    } rows[] = {
        {"killed", "KOVA_THUMBNAILER_TEST_HANG"},
        {"crashes", "KOVA_THUMBNAILER_TEST_CRASH"},
        {"hangs", "KOVA_THUMBNAILER_TEST_HANG"},
        {"answers nonsense", "KOVA_THUMBNAILER_TEST_GARBAGE"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.fault);
        const bool killed = std::string_view(row.fault) == "killed";
        HelperSettings settings = testSettings();
        // A killed helper is noticed at once, long before its deadline.
        settings.deadlineSeconds = killed ? 60 : 2;
        HelperFrameGrabber grabber(settings);
        FileSchemeHandler handler(library.path(), queue, grabber);
        grabber.settings().environment = {{row.testSwitch, "1"}};
        fs::remove_all(library.path() + "/.thumbs"); // the last row's picture
        const auto started = std::chrono::steady_clock::now();
        const auto first = request(handler, "one.mp4");
        ASSERT_EQ(grabber.processIds().size(), 1u);
        const int firstHelper = grabber.processIds()[0];
        if (killed) {
            // In the middle of its picture.
            runUntil([] { return false; }, 0.5);
            ASSERT_TRUE(first->answers.empty());
            ::kill(firstHelper, SIGKILL);
        }
        ASSERT_TRUE(runUntil([&] { return !first->answers.empty(); }, 30));
        EXPECT_EQ(first->answers[0].status, 404);
        EXPECT_EQ(first->answers[0].body, "no thumb");
        if (killed) {
            EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
        }

        grabber.settings().environment.clear();
        const auto next = request(handler, "one.mp4");
        ASSERT_TRUE(runUntil([&] { return !next->answers.empty(); }, 60));
        EXPECT_EQ(next->answers[0].status, 200);
        ASSERT_EQ(grabber.processIds().size(), 1u);
        EXPECT_NE(grabber.processIds()[0], firstHelper);
    }
}

// Quitting never waits for a decoder: the grabber goes at once with its
// helpers, however stuck they are.
TEST_F(ThumbnailerTest, GoesAtOnceWithPicturesUnderWay) {
    HelperSettings settings = testSettings();
    settings.environment = {{"KOVA_THUMBNAILER_TEST_HANG", "1"}};
    auto grabber = std::make_unique<HelperFrameGrabber>(settings);
    auto handler = std::make_unique<FileSchemeHandler>(library.path(), queue, *grabber);
    const auto first = request(*handler, "one.mp4");
    const auto second = request(*handler, "two.webm");
    runUntil([] { return false; }, 0.5);
    const std::vector<int> helpers = grabber->processIds();
    ASSERT_EQ(helpers.size(), 2u);
    const auto start = std::chrono::steady_clock::now();
    handler.reset();
    grabber.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    // The helpers are killed (and reaped as the loop turns).
    for (const int pid : helpers) {
        EXPECT_TRUE(runUntil([&] { return ::kill(pid, 0) != 0; }, 5)) << pid;
    }
    EXPECT_TRUE(first->answers.empty());
    EXPECT_TRUE(second->answers.empty());
}

// The probe build of the helper tries what its sandbox must forbid.
class SandboxProbeTest : public ::testing::Test {
  protected:
    std::string probe(HelperFrameGrabber& grabber, thumbnailer::ProbeAction action,
                      const std::string& text) {
        std::optional<std::string> result;
        bool answered = false;
        grabber.request(thumbnailer::Kind::Probe, std::string(1, char(action)) + text, {},
                        [&](std::optional<std::string> body) {
                            result = std::move(body);
                            answered = true;
                            return true;
                        });
        if (!runUntil([&] { return answered; }, 30) || !result)
            return "no answer";
        return *result;
    }

    static std::string error(int number) { return std::to_string(number); }

    test::TempDir home;
    test::TempDir library;
};

TEST_F(SandboxProbeTest, HelperCannotReadWriteConnectOrExecute) {
    using thumbnailer::ProbeAction;
    const std::string key = home.write(".ssh/id_ed25519", "secret key");
    const std::string song = library.write("song.mp3", "a song");
    // Somewhere to connect to, on this machine: a TCP port and an abstract socket.
    const int tcp = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(tcp, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(tcp, 4), 0);
    ASSERT_EQ(::getsockname(tcp, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string port = std::to_string(ntohs(address.sin_port));
    const std::string abstractName = "@kova-probe-" + std::to_string(::getpid());
    const int unixSocket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un unixAddress{};
    unixAddress.sun_family = AF_UNIX;
    std::memcpy(unixAddress.sun_path + 1, abstractName.data() + 1, abstractName.size() - 1);
    ASSERT_EQ(::bind(unixSocket, reinterpret_cast<sockaddr*>(&unixAddress),
                     static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + abstractName.size())),
              0);
    ASSERT_EQ(::listen(unixSocket, 4), 0);

    for (const auto sandbox : {HelperSettings::Sandbox::Automatic, HelperSettings::Sandbox::None}) {
        const bool automatic = sandbox == HelperSettings::Sandbox::Automatic;
        SCOPED_TRACE(automatic ? "in bubblewrap" : "without bubblewrap");
        HelperSettings settings = testSettings("kova-thumbnailer-probe");
        settings.sandbox = sandbox;
        HelperFrameGrabber grabber(settings);
        // The probe itself works: it reads what the sandbox shows it.
        ASSERT_EQ(probe(grabber, ProbeAction::OpenForReading, "/usr/bin/env"), "0");
        const bool bubblewrapped = grabber.sandboxed();
        if (automatic && !bubblewrapped) {
            std::printf("[ skipped ] bubblewrap cannot run here\n");
            continue;
        }
        // Files outside the system are not there at all in bubblewrap; the
        // filter alone cannot hide them.
        const std::string hidden = bubblewrapped ? error(ENOENT) : "0";
        EXPECT_EQ(probe(grabber, ProbeAction::OpenForReading, key), hidden);
        EXPECT_EQ(probe(grabber, ProbeAction::OpenForReading, song), hidden);
        EXPECT_EQ(probe(grabber, ProbeAction::OpenForWriting, "/tmp/written"), error(EPERM));
        EXPECT_EQ(probe(grabber, ProbeAction::OpenForWriting, library.path() + "/new.mp3"),
                  error(EPERM));
        EXPECT_EQ(probe(grabber, ProbeAction::ConnectTcp, port), error(EPERM));
        EXPECT_EQ(probe(grabber, ProbeAction::ConnectUnix, abstractName), error(EPERM));
        EXPECT_EQ(probe(grabber, ProbeAction::Execute, "/usr/bin/true"), error(EPERM));
        EXPECT_EQ(probe(grabber, ProbeAction::Trace, ""), error(EPERM));
    }
    EXPECT_FALSE(fs::exists(library.path() + "/new.mp3"));
    ::close(tcp);
    ::close(unixSocket);
}

// `kova --headless` with thumbnails stuck in their helper ends within two
// seconds of the end of its input.
class HeadlessThumbnailQuitTest : public test::HeadlessFixture {
  protected:
    void SetUp() override {
        ::setenv("KOVA_THUMBNAILER_TEST_HANG", "1", 1);
        HeadlessFixture::SetUp();
        ::unsetenv("KOVA_THUMBNAILER_TEST_HANG");
    }
};

TEST_F(HeadlessThumbnailQuitTest, QuitsWithinTwoSecondsWithPicturesPending) {
    ASSERT_TRUE(ffmpeg("-f lavfi -i testsrc=size=320x240:rate=25:duration=2 -pix_fmt yuv420p " +
                       library + "/clip.mp4"));
    process->send(JsonObject{{"load", true}});
    for (int id = 1; id <= 3; ++id) {
        process->send(JsonObject{
            {"request", JsonObject{{"id", id}, {"url", thumbURLForPath(library + "/clip.mp4")}}}});
    }
    // Let the helpers start and take the pictures.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    const auto start = std::chrono::steady_clock::now();
    process->closeInput();
    EXPECT_EQ(process->wait(2), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

} // namespace
} // namespace kova
