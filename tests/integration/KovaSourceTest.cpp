// The kova source element of the web-process extension, in-process: its reads
// go through the same channel as in the web process and are answered on the
// main loop by the real scheme handler while a streaming thread waits.

#include "webext/KovaSource.h"
#include "platform/gst/GstInit.h"
#include "platform/gst/GstRef.h"
#include "server/FileSchemeHandler.h"
#include "server/PathCodec.h"
#include "tests/support/Fakes.h"
#include "tests/support/TempDir.h"
#include "webext/MediaChannel.h"

#include <glib.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kova {
namespace {

using webext::MediaChannel;
using webext::PendingRead;

using BufferPtr = glib::GUnique<GstBuffer>;

struct Answer {
    std::string range;
    int status = 0;
    std::size_t bodySize = 0;
};

// A read of the element, answered by the scheme handler the way the UI
// process's media relay answers it.
class ChannelTask final : public platform::SchemeTask {
  public:
    ChannelTask(std::shared_ptr<PendingRead> read, std::vector<Answer>& answers)
        : read_(std::move(read)), answers_(answers) {}
    std::optional<std::string> url() const override { return read_->url(); }
    std::optional<std::string> header(std::string_view name) const override {
        if (g_ascii_strcasecmp(std::string(name).c_str(), "Range") != 0)
            return std::nullopt;
        return read_->range();
    }
    bool respond(int status, const std::string&, platform::HttpHeaders headers,
                 std::string body) override {
        answers_.push_back({read_->range(), status, body.size()});
        webext::RangeReply reply;
        reply.status = status;
        reply.headers.assign(headers.begin(), headers.end());
        reply.body.reset(g_bytes_new(body.data(), body.size()));
        read_->complete(std::move(reply));
        return true;
    }

  private:
    std::shared_ptr<PendingRead> read_;
    std::vector<Answer>& answers_;
};

std::string patterned(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7919 + i / 251) & 0xff);
    return bytes;
}

std::string bufferBytes(GstBuffer* buffer) {
    std::string bytes(gst_buffer_get_size(buffer), '\0');
    gst_buffer_extract(buffer, 0, bytes.data(), bytes.size());
    return bytes;
}

class KovaSourceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(gst::ensureInitialized());
        static const bool registered = webext::registerKovaSource();
        ASSERT_TRUE(registered);
        // The test thread plays the web process's main thread.
        MediaChannel::install([this](const std::shared_ptr<PendingRead>& read) {
            requests.push_back(read);
            if (answering)
                handler.start(std::make_shared<ChannelTask>(read, answers));
        });
    }

    void TearDown() override {
        for (auto& read : requests)
            read->cancel();
        if (pipeline)
            gst_element_set_state(pipeline.get(), GST_STATE_NULL);
        MediaChannel::install({});
    }

    // A source made from the URL, in a pipeline of its own, with its pad active
    // in pull mode as a demuxer uses it.
    GstElement* open(const std::string& url) {
        glib::GUniqueOut<GError> error;
        GstElement* element =
            gst_element_make_from_uri(GST_URI_SRC, url.c_str(), nullptr, error.out());
        if (!element)
            return nullptr;
        pipeline = gst::adoptGst(gst_pipeline_new(nullptr));
        gst_bin_add(GST_BIN(pipeline.get()), element);
        gst_element_set_state(element, GST_STATE_READY);
        pad = gst::adoptGst(gst_element_get_static_pad(element, "src"));
        if (!gst_pad_activate_mode(pad.get(), GST_PAD_MODE_PULL, TRUE))
            return nullptr;
        return element;
    }

    // Pulls on a streaming thread while this thread runs the main loop, as in
    // the web process; `interrupt` runs on the main loop once the first
    // request has gone out. Fails the test if the pull never returns.
    GstFlowReturn pull(guint64 offset, guint size, BufferPtr& out,
                       const std::function<void()>& interrupt = {}) {
        std::promise<std::pair<GstFlowReturn, GstBuffer*>> done;
        auto result = done.get_future();
        const std::size_t before = requests.size();
        std::thread streaming([&] {
            GstBuffer* buffer = nullptr;
            const GstFlowReturn flow = gst_pad_get_range(pad.get(), offset, size, &buffer);
            done.set_value({flow, buffer});
            g_main_context_wakeup(nullptr);
        });
        const auto ready = [&] {
            return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        };
        const gint64 giveUp = g_get_monotonic_time() + 30 * G_USEC_PER_SEC;
        bool interrupted = false;
        while (!ready() && g_get_monotonic_time() < giveUp) {
            g_main_context_iteration(nullptr, FALSE);
            if (interrupt && !interrupted && requests.size() > before) {
                interrupted = true;
                interrupt();
            }
            g_usleep(500);
        }
        if (!ready()) {
            ADD_FAILURE() << "the pull never returned";
            for (auto& read : requests)
                read->cancel();
        }
        streaming.join();
        auto [flow, buffer] = result.get();
        out.reset(buffer);
        return flow;
    }

    glib::GUnique<GError> busError() {
        auto bus = gst::adoptGst(gst_pipeline_get_bus(GST_PIPELINE(pipeline.get())));
        gst::GUnique<GstMessage> message(gst_bus_pop_filtered(bus.get(), GST_MESSAGE_ERROR));
        if (!message)
            return nullptr;
        glib::GUniqueOut<GError> error;
        gst_message_parse_error(message.get(), error.out(), nullptr);
        return glib::GUnique<GError>(error.release());
    }

    test::TempDir library;
    test::TempDir elsewhere;
    test::FakeMainQueue queue;
    test::FakeFrameGrabber grabber;
    FileSchemeHandler handler{library.path(), queue, grabber};
    bool answering = true;
    std::vector<std::shared_ptr<PendingRead>> requests;
    std::vector<Answer> answers;
    gst::GstRef<GstElement> pipeline;
    gst::GstRef<GstPad> pad;
};

TEST_F(KovaSourceTest, IsTheUriHandlerForKovaUrls) {
    GstElement* element = open(mediaURLForPath(library.path() + "/a.mp4"));
    ASSERT_NE(element, nullptr);
    GstElementFactory* factory = gst_element_get_factory(element);
    EXPECT_STREQ(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)), "kovasrc");
    EXPECT_GT(gst_plugin_feature_get_rank(GST_PLUGIN_FEATURE(factory)), GST_RANK_PRIMARY);
    gst::GUnique<GstQuery> scheduling(gst_query_new_scheduling());
    ASSERT_TRUE(gst_pad_query(pad.get(), scheduling.get()));
    EXPECT_TRUE(gst_query_has_scheduling_mode(scheduling.get(), GST_PAD_MODE_PULL));
    GstSchedulingFlags flags{};
    gst_query_parse_scheduling(scheduling.get(), &flags, nullptr, nullptr, nullptr);
    EXPECT_TRUE(flags & GST_SCHEDULING_FLAG_SEEKABLE);

    glib::GUniqueOut<GError> error;
    EXPECT_FALSE(
        gst_uri_handler_set_uri(GST_URI_HANDLER(element), "file:///etc/passwd", error.out()));
    EXPECT_TRUE(requests.empty());
}

TEST_F(KovaSourceTest, ReadsEveryByteThroughTheHandlerInChunks) {
    const std::string content = patterned(5 * 1024 * 1024 + 1000);
    const std::string path = library.write("big.bin", content);

    struct Case {
        guint64 offset;
        guint size;
        // Whether an earlier answer already named the file's size.
        bool sizeKnown;
        std::vector<std::string> ranges;
    };
    const Case cases[] = {
        // Larger than a chunk: one request per chunk.
        {0,
         static_cast<guint>(content.size()),
         false,
         {"bytes=0-2097151", "bytes=2097152-4194303", "bytes=4194304-5243879"}},
        // A small read asks for more around it, for the reads that follow.
        {3000000, 100, true, {"bytes=2949120-3211263"}},
        // Never past the known end.
        {content.size() - 10, 100, true, {"bytes=5242880-5243879"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        ASSERT_NE(open(mediaURLForPath(path)), nullptr);
        BufferPtr buffer;
        if (c.sizeKnown) {
            ASSERT_EQ(pull(0, 1, buffer), GST_FLOW_OK);
        }
        answers.clear();
        ASSERT_EQ(pull(c.offset, c.size, buffer), GST_FLOW_OK);
        const std::size_t expected =
            std::min<std::size_t>(c.size, content.size() - static_cast<std::size_t>(c.offset));
        EXPECT_EQ(bufferBytes(buffer.get()), content.substr(c.offset, expected));
        std::vector<std::string> ranges;
        for (const auto& answer : answers) {
            ranges.push_back(answer.range);
            EXPECT_EQ(answer.status, 206);
            EXPECT_LE(answer.bodySize, static_cast<std::size_t>(FileSchemeHandler::chunkSize));
        }
        EXPECT_EQ(ranges, c.ranges);

        gint64 duration = 0;
        EXPECT_TRUE(gst_pad_query_duration(pad.get(), GST_FORMAT_BYTES, &duration));
        EXPECT_EQ(duration, static_cast<gint64>(content.size()));
        gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    }
}

// Reads that fall into one of the last two answers are served from it; a read
// that runs past it asks for the rest only.
TEST_F(KovaSourceTest, ReadsThatFollowUseTheLastAnswers) {
    const std::string content = patterned(1024 * 1024);
    const std::string path = library.write("clip.bin", content);
    ASSERT_NE(open(mediaURLForPath(path)), nullptr);
    struct Case {
        guint64 offset;
        guint size;
        std::vector<std::string> ranges;
    };
    const Case cases[] = {
        {0, 100, {"bytes=0-262143"}},
        {100, 1000, {}},
        {262100, 100, {"bytes=262144-524287"}},
        {200000, 100, {}},
        // A third place: the answer used least recently goes.
        {600000, 100, {"bytes=589824-851967"}},
        {150, 10, {}},
        {300000, 100, {"bytes=262144-524287"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        answers.clear();
        BufferPtr buffer;
        ASSERT_EQ(pull(c.offset, c.size, buffer), GST_FLOW_OK);
        EXPECT_EQ(bufferBytes(buffer.get()), content.substr(c.offset, c.size));
        std::vector<std::string> ranges;
        for (const auto& answer : answers)
            ranges.push_back(answer.range);
        EXPECT_EQ(ranges, c.ranges);
    }
}

TEST_F(KovaSourceTest, EndsAtTheEndOfTheFile) {
    const std::string content = patterned(1000);
    const std::string path = library.write("small.bin", content);

    // Unknown size: the handler answers a start past the end from byte 0.
    ASSERT_NE(open(mediaURLForPath(path)), nullptr);
    BufferPtr buffer;
    EXPECT_EQ(pull(1005, 10, buffer), GST_FLOW_EOS);
    EXPECT_EQ(requests.size(), 1u);

    // Known size: no request at all.
    ASSERT_EQ(pull(0, 10, buffer), GST_FLOW_OK);
    const std::size_t asked = requests.size();
    EXPECT_EQ(pull(1000, 10, buffer), GST_FLOW_EOS);
    EXPECT_EQ(requests.size(), asked);
}

TEST_F(KovaSourceTest, FailureAnswersFailTheElement) {
    const std::string outside = elsewhere.write("clip.mp4", patterned(5000));
    library.mkdir("folder");
    library.write("empty.mp4");
    struct Case {
        std::string url;
        int status;
        GstResourceError error;
    };
    const Case cases[] = {
        {mediaURLForPath(library.path() + "/missing.mp4"), 404, GST_RESOURCE_ERROR_NOT_FOUND},
        {mediaURLForPath(outside), 404, GST_RESOURCE_ERROR_NOT_FOUND},
        {mediaURLForPath(library.path() + "/folder"), 404, GST_RESOURCE_ERROR_NOT_FOUND},
        {mediaURLForPath(library.path() + "/empty.mp4"), 404, GST_RESOURCE_ERROR_NOT_FOUND},
        {"kova://m/", 404, GST_RESOURCE_ERROR_NOT_FOUND},
        {"kova://m/***", 400, GST_RESOURCE_ERROR_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        answers.clear();
        ASSERT_NE(open(c.url), nullptr);
        BufferPtr buffer;
        EXPECT_EQ(pull(0, 4096, buffer), GST_FLOW_ERROR);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].status, c.status);
        auto error = busError();
        ASSERT_TRUE(error);
        EXPECT_TRUE(g_error_matches(error.get(), GST_RESOURCE_ERROR, c.error)) << error->message;
        gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    }
}

// A read waiting for an answer that does not come is released at once by a
// flush or a state change, and the source reads again afterwards.
TEST_F(KovaSourceTest, FlushesAndStateChangesEndAWait) {
    const std::string path = library.write("clip.bin", patterned(100000));
    struct Case {
        const char* name;
        std::function<void(GstElement*, GstPad*)> interrupt;
        std::function<void(GstElement*, GstPad*)> resume;
    };
    const Case cases[] = {
        {"flush",
         [](GstElement*, GstPad* pad) { gst_pad_send_event(pad, gst_event_new_flush_start()); },
         [](GstElement*, GstPad* pad) { gst_pad_send_event(pad, gst_event_new_flush_stop(TRUE)); }},
        {"deactivation",
         [](GstElement*, GstPad* pad) { gst_pad_activate_mode(pad, GST_PAD_MODE_PULL, FALSE); },
         [](GstElement*, GstPad* pad) { gst_pad_activate_mode(pad, GST_PAD_MODE_PULL, TRUE); }},
        {"stop",
         [](GstElement* element, GstPad*) { gst_element_set_state(element, GST_STATE_NULL); },
         [](GstElement* element, GstPad* pad) {
             gst_element_set_state(element, GST_STATE_READY);
             gst_pad_activate_mode(pad, GST_PAD_MODE_PULL, TRUE);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        answers.clear();
        GstElement* element = open(mediaURLForPath(path));
        ASSERT_NE(element, nullptr);
        answering = false;
        BufferPtr buffer;
        EXPECT_EQ(pull(0, 4096, buffer, [&] { c.interrupt(element, pad.get()); }),
                  GST_FLOW_FLUSHING);
        EXPECT_TRUE(answers.empty());

        answering = true;
        c.resume(element, pad.get());
        ASSERT_EQ(pull(0, 4096, buffer), GST_FLOW_OK);
        EXPECT_EQ(gst_buffer_get_size(buffer.get()), 4096u);
        gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    }
}

// The answer can only arrive on the main thread: a read there would wait
// forever, so it fails instead.
TEST_F(KovaSourceTest, ReadOnTheMainThreadFailsInsteadOfWaiting) {
    const std::string path = library.write("clip.bin", patterned(1000));
    ASSERT_NE(open(mediaURLForPath(path)), nullptr);
    GstBuffer* buffer = nullptr;
    EXPECT_EQ(gst_pad_get_range(pad.get(), 0, 100, &buffer), GST_FLOW_ERROR);
    EXPECT_EQ(buffer, nullptr);
    EXPECT_TRUE(requests.empty());
    EXPECT_TRUE(busError());
}

} // namespace
} // namespace kova
