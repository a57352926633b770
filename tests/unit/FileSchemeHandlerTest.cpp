/*
 * Checks how the handler answers media URLs: which status, body and headers come back for whole
 * files, ranges, bad requests and failures. Each test writes real files into a temporary library
 * folder, turns a path into a URL with mediaURLForPath, and hands a fake task to the handler,
 * which records the answers. Those answers are read as soon as start() returns, without running
 * the fake queue, so a media request must be answered within that call. The tests compare full
 * header maps, so a header that is added, dropped or reworded shows up here.
 */
#include "server/FileSchemeHandler.h"

#include "server/PathCodec.h"
#include "tests/support/Fakes.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kova {
namespace {

using Headers = std::map<std::string, std::string>;

// Expected word for word, order included, in media answers and plain error answers alike. Browsers
// let a page from another origin read such headers only when they are listed here.
const std::string exposed = "Content-Range, Accept-Ranges, Content-Length, Content-Type";

// Bytes that differ from one offset to the next, so a slice shows where it came from.
std::string patterned(std::size_t size) {
    // The i / 251 term matters: 7 * i alone repeats every 256 bytes, so slices that start at
    // multiples of 256 would look the same. With it, offset 0 holds 0, offset 256 holds (1792 + 1)
    // % 256 = 1, and offset 2097152 holds 163.
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251) % 256);
    return bytes;
}

// The full header set of an answer that carries a short text instead of media. It has no
// Accept-Ranges, Cache-Control or Content-Range, so comparing against it also proves that those
// are absent.
Headers plainHeaders(std::string_view body) {
    return {{"Content-Type", "text/plain; charset=utf-8"},
            {"Content-Length", std::to_string(body.size())},
            {"Access-Control-Allow-Origin", "*"},
            {"Access-Control-Expose-Headers", exposed}};
}

class FileSchemeHandlerTest : public ::testing::Test {
  protected:
    // Runs one request to its answer. A url of nullopt stands for a task that has no URL at all,
    // which is not the same case as an empty path.
    std::shared_ptr<test::FakeSchemeTask> request(std::optional<std::string> url,
                                                  platform::HttpHeaders headers = {}) {
        auto task = std::make_shared<test::FakeSchemeTask>();
        task->requestUrl = std::move(url);
        task->requestHeaders = std::move(headers);
        handler.start(task);
        return task;
    }

    // The handler is built from the three members above it, and members are built in the order of
    // declaration, so it has to stay last.
    test::TempDir library;
    test::FakeMainQueue queue;
    test::FakeFrameGrabber grabber;
    FileSchemeHandler handler{library.path(), queue, grabber};
};

// Without a Range header, a file of up to 2097152 bytes comes whole as 200, and one byte more
// turns the answer into a 206 with the first 2097152 bytes. An end past the file is cut back:
// 900-5000 of 1000 bytes gives 900-999, 100 bytes. A start past the end, a reversed range or a
// list of ranges gives the whole file as 200. A start that is not read as a number counts as 0, so
// "bytes=-100" gives bytes 0 to 100, which is 101 bytes.
TEST_F(FileSchemeHandlerTest, MediaAnswers) {
    struct Row {
        std::size_t size;
        const char* range; // nullptr: no Range header
        int status;
        std::int64_t start;
        std::int64_t count;
        const char* contentRange; // nullptr: none
    } rows[] = {
        {1000, nullptr, 200, 0, 1000, nullptr},
        {5242880, nullptr, 206, 0, 2097152, "bytes 0-2097151/5242880"},
        {3145728, "bytes=2097152-", 206, 2097152, 1048576, "bytes 2097152-3145727/3145728"},
        {2097152, nullptr, 200, 0, 2097152, nullptr},
        {2097153, nullptr, 206, 0, 2097152, "bytes 0-2097151/2097153"},
        {1000, "bytes=0-", 206, 0, 1000, "bytes 0-999/1000"},
        {1000, "bytes=100-199", 206, 100, 100, "bytes 100-199/1000"},
        {1000, "bytes=900-5000", 206, 900, 100, "bytes 900-999/1000"},
        {1000, "bytes=-100", 206, 0, 101, "bytes 0-100/1000"},
        {1000, "bytes=2000-", 200, 0, 1000, nullptr},
        {1000, "bytes=5-3", 200, 0, 1000, nullptr},
        {1000, "bytes=0-1,5-9", 200, 0, 1000, nullptr},
        {1000, "items=10-19", 206, 10, 10, "bytes 10-19/1000"},
        {1000, "10-19", 206, 10, 10, "bytes 10-19/1000"},
        {1000, "bytes=+10-+19", 206, 10, 10, "bytes 10-19/1000"},
        {1000, "bytes= 10-19", 206, 0, 20, "bytes 0-19/1000"},
        {1, "bytes=0-0", 206, 0, 1, "bytes 0-0/1"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.size) + " " + (row.range ? row.range : "(no range)"));
        const std::string content = patterned(row.size);
        // Each row rewrites the same path with another size, so an answer must reflect the file as
        // it is now, not as it was for an earlier row.
        const std::string path = library.write("Films/clip.mp4", content);
        const std::string url = mediaURLForPath(path);
        platform::HttpHeaders headers;
        if (row.range)
            headers.emplace_back("Range", row.range);
        const auto task = request(url, headers);

        ASSERT_EQ(task->answers.size(), 1u);
        const auto& answer = task->answers[0];
        EXPECT_EQ(answer.status, row.status);
        EXPECT_EQ(answer.url, url);
        EXPECT_EQ(answer.body, content.substr(row.start, row.count));
        Headers expected = {
            {"Content-Type", "video/mp4"},        {"Content-Length", std::to_string(row.count)},
            {"Accept-Ranges", "bytes"},           {"Cache-Control", "no-store"},
            {"Access-Control-Allow-Origin", "*"}, {"Access-Control-Expose-Headers", exposed}};
        if (row.contentRange)
            expected["Content-Range"] = row.contentRange;
        EXPECT_EQ(answer.headerMap(), expected);
        // A map holds one value per name, so a header sent twice would go unseen in the comparison
        // above; the raw count catches it.
        EXPECT_EQ(answer.headers.size(), expected.size());
    }
    // Serving a video file must not ask for a frame from it.
    EXPECT_TRUE(grabber.calls.empty());
}

TEST_F(FileSchemeHandlerTest, RangeHeaderNameIgnoresCase) {
    const std::string path = library.write("song.mp3", patterned(1000));
    const auto task = request(mediaURLForPath(path), {{"rAnGe", "bytes=10-19"}});
    ASSERT_EQ(task->answers.size(), 1u);
    EXPECT_EQ(task->answers[0].status, 206);
    EXPECT_EQ(task->answers[0].headerMap()["Content-Range"], "bytes 10-19/1000");
    EXPECT_EQ(task->answers[0].headerMap()["Content-Type"], "audio/mpeg");
}

// Bad codes give 400 and everything that is not a non-empty regular file inside the library gives
// 404 with one shared text, so the answer does not tell the cases apart. The folder and the fifo
// carry media extensions to show that the name alone does not decide.
TEST_F(FileSchemeHandlerTest, FailureAnswers) {
    const std::string empty = library.write("empty.mp3");
    const std::string folder = library.mkdir("Folder.mp4");
    const std::string inside = library.write("sub/inside.mp3", "abc");
    test::TempDir elsewhere;
    const std::string outside = elsewhere.write("outside.mp3", "abc");
    // Opening a fifo for reading normally waits for a writer, so a handler that did so would hang
    // this test instead of failing it.
    const std::string fifo = library.path() + "/pipe.mp3";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    struct Row {
        const char* name;
        std::optional<std::string> url;
        int status;
        const char* body;
        std::string responseUrl;
    } rows[] = {
        {"no url", std::nullopt, 400, "bad url", "kova://m/"},
        {"invalid code", "kova://m/L2!E", 400, "bad url", "kova://m/L2!E"},
        {"code not UTF-8", "kova://m/_w", 400, "bad url", "kova://m/_w"},
        {"empty path", "kova://m/", 404, "missing", "kova://m/"},
        {"nothing there", mediaURLForPath(library.path() + "/gone.mp3"), 404, "missing", ""},
        {"empty file", mediaURLForPath(empty), 404, "missing", ""},
        {"folder", mediaURLForPath(folder), 404, "missing", ""},
        {"fifo", mediaURLForPath(fifo), 404, "missing", ""},
        {"outside the library", mediaURLForPath(outside), 404, "missing", ""},
        {"dot dot", mediaURLForPath(library.path() + "/sub/../sub/inside.mp3"), 404, "missing", ""},
        {"dot", mediaURLForPath(library.path() + "/sub/./inside.mp3"), 404, "missing", ""},
        {"relative", mediaURLForPath("sub/inside.mp3"), 404, "missing", ""},
        {"the library itself", mediaURLForPath(library.path()), 404, "missing", ""},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.responseUrl.empty())
            row.responseUrl = *row.url;
        // The Range header must have no effect on a failure: the text comes whole, with its own
        // status and no Content-Range.
        const auto task = request(row.url, {{"Range", "bytes=0-1"}});
        ASSERT_EQ(task->answers.size(), 1u);
        const auto& answer = task->answers[0];
        EXPECT_EQ(answer.status, row.status);
        EXPECT_EQ(answer.body, row.body);
        EXPECT_EQ(answer.url, row.responseUrl);
        EXPECT_EQ(answer.headerMap(), plainHeaders(row.body));
        EXPECT_EQ(answer.headers.size(), 4u);
    }
    // The same file inside the library is served.
    EXPECT_EQ(request(mediaURLForPath(inside))->answers.at(0).status, 200);
}

// A file that is there but cannot be opened: every descriptor is taken.
TEST_F(FileSchemeHandlerTest, FileThatCannotBeOpenedIsAReadError) {
    const std::string path = library.write("song.mp3", "abc");
    const std::string url = mediaURLForPath(path);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    // A low limit keeps the loop that uses up the descriptors short. Only the soft limit changes,
    // since an unprivileged process can raise that again up to the hard limit.
    low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 256);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> taken;
    for (int fd; (fd = ::dup(STDERR_FILENO)) >= 0;)
        taken.push_back(fd);
    auto task = std::make_shared<test::FakeSchemeTask>();
    task->requestUrl = url;
    handler.start(task);
    // The descriptors and the limit are given back before the first check, because a failed ASSERT
    // returns at once and would leave the later tests without descriptors.
    for (const int fd : taken)
        ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved);

    ASSERT_EQ(task->answers.size(), 1u);
    // The file exists, so this is 500 and not the 404 of a missing file.
    EXPECT_EQ(task->answers[0].status, 500);
    EXPECT_EQ(task->answers[0].body, "read error");
    EXPECT_EQ(task->answers[0].url, url);
    EXPECT_EQ(task->answers[0].headerMap(), plainHeaders("read error"));
}

TEST_F(FileSchemeHandlerTest, RefusedResponseBecomesPlainError) {
    const std::string path = library.write("song.mp3", patterned(10));
    const std::string url = mediaURLForPath(path);

    auto task = std::make_shared<test::FakeSchemeTask>();
    task->requestUrl = url;
    // The fake still records an answer that it refuses, which is why the refused 200 is the first
    // of two entries and the plain 500 that replaces it is the second.
    task->refuse = 1;
    handler.start(task);
    ASSERT_EQ(task->answers.size(), 2u);
    EXPECT_EQ(task->answers[0].status, 200);
    EXPECT_EQ(task->answers[1].status, 500);
    EXPECT_EQ(task->answers[1].body, "response");
    EXPECT_EQ(task->answers[1].url, url);
    EXPECT_EQ(task->answers[1].headerMap(), plainHeaders("response"));

    // When the plain answer is refused too, nothing more is tried.
    task = std::make_shared<test::FakeSchemeTask>();
    task->requestUrl = url;
    task->refuse = 5;
    handler.start(task);
    EXPECT_EQ(task->answers.size(), 2u);
}

TEST_F(FileSchemeHandlerTest, StopDoesNotTouchMediaRequests) {
    const std::string path = library.write("song.mp3", patterned(10));
    const auto task = request(mediaURLForPath(path));
    // The request is already answered here, so neither the stop nor work left on the queue may add
    // a second answer.
    handler.stop(*task);
    queue.runAll();
    EXPECT_EQ(task->answers.size(), 1u);
}

} // namespace
} // namespace kova
