// kova-thumbnailer: the decoding helper of Kova. It takes requests on the
// socket given as --socket (descriptor 3 by default), each with the
// descriptor of a file the application opened and checked, and answers with a
// JPEG picture. It opens no path of its own, runs under a seccomp filter that
// forbids writing, connecting and executing, and inside bubblewrap when the
// application found it. A crash or hang here costs one picture, never Kova.

#include "platform/gst/GstFrameGrabber.h"
#include "platform/gst/GstInit.h"
#include "platform/thumbnailer/HelperProtocol.h"
#include "platform/thumbnailer/HelperSocket.h"
#include "thumbnailer/Probe.h"
#include "thumbnailer/Sandbox.h"

#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace kova::thumbnailer;

struct Options {
    int socket = 3;
    std::uint64_t memoryBytes = std::uint64_t{3} << 30;
    unsigned threads = 1;
};

bool parse(int argc, char** argv, Options& options) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const std::string value = argv[i + 1];
        char* end = nullptr;
        const unsigned long long number = std::strtoull(value.c_str(), &end, 10);
        if (end == value.c_str() || *end != '\0')
            return false;
        if (name == "--socket")
            options.socket = static_cast<int>(number);
        else if (name == "--memory")
            options.memoryBytes = number;
        else if (name == "--threads")
            options.threads = static_cast<unsigned>(number);
        else
            return false;
    }
    return (argc % 2) == 1 && options.threads >= 1 && options.threads <= 8;
}

bool testSwitch(const char* name) {
    const char* value = std::getenv(name);
    return value && std::strcmp(value, "1") == 0;
}

// Requests are decoded by a few threads; their answers share the socket.
class Server {
  public:
    Server(int socket, unsigned threads) : socket_(socket) {
        for (unsigned i = 0; i < threads; ++i)
            workers_.emplace_back([this] { work(); });
    }

    // Reads requests until the application closes its end; then ends the process.
    [[noreturn]] void serve() {
        for (;;) {
            auto frame = receiveFrame(socket_);
            if (!frame)
                std::_Exit(0); // the application is gone or spoke nonsense
            switch (frame->header.kind) {
            case Kind::Frame:
                enqueue(std::move(*frame));
                break;
            case Kind::Probe:
                if (!answersProbes())
                    std::_Exit(2);
                answer(Kind::ProbeAnswer, frame->header.id, probe(frame->body));
                break;
            default:
                std::_Exit(2);
            }
        }
    }

  private:
    void enqueue(Received frame) {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(frame));
        }
        wake_.notify_one();
    }

    void work() {
        for (;;) {
            Received job;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return !jobs_.empty(); });
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            grab(job);
        }
    }

    void grab(const Received& job) {
        // Test builds of faults: a decoder that never returns, one that
        // crashes, one that answers nonsense.
        if (testSwitch("KOVA_THUMBNAILER_TEST_HANG"))
            for (;;)
                ::pause();
        if (testSwitch("KOVA_THUMBNAILER_TEST_CRASH"))
            std::abort();
        if (testSwitch("KOVA_THUMBNAILER_TEST_GARBAGE")) {
            std::lock_guard lock(sendMutex_);
            sendFrame(socket_, "this is not a frame of ours at all");
            return;
        }
        const auto request = parseFrameRequest(job.body);
        std::optional<std::string> jpeg;
        if (request && job.fd) {
            // The application gives up after its own deadline and kills us.
            jpeg = kova::gst::grabFrame(job.fd.get(), request->seconds, request->maxSide,
                                        request->quality, 60);
        }
        std::string body(1, static_cast<char>(jpeg ? Status::Ok : Status::NoPicture));
        if (jpeg)
            body += *jpeg;
        answer(Kind::FrameAnswer, job.header.id, body);
    }

    void answer(Kind kind, std::uint64_t id, std::string_view body) {
        std::lock_guard lock(sendMutex_);
        if (!sendFrame(socket_, encodeFrame(kind, id, body)))
            std::_Exit(0);
    }

    int socket_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Received> jobs_;
    std::mutex sendMutex_;
    std::vector<std::thread> workers_;
};

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) {
        std::fprintf(stderr, "usage: kova-thumbnailer [--socket FD] [--memory BYTES] "
                             "[--threads N]\n");
        return 2;
    }
    if (!dieWithParent())
        return 1;
    std::signal(SIGPIPE, SIG_IGN);
    // Background work: when Kova's main loop wakes it gets a processor first,
    // and pictures wait a moment instead. Not the lowest priority, or a busy
    // machine would starve a picture past its deadline. The helper leads a
    // session of its own, which the scheduler may treat as a group of its own
    // (autogroup), so the group's priority is lowered too.
    ::setpriority(PRIO_PROCESS, 0, 10);
    lowerSessionPriority();
    if (!limitResources(options.memoryBytes))
        std::fprintf(stderr, "kova-thumbnailer: cannot limit its memory\n");
    // GStreamer starts (and writes its registry) before the filter forbids writing.
    if (!kova::gst::ensureInitialized())
        return 1;
    const bool filtered = forbidAllButReading();
    if (!filtered)
        std::fprintf(stderr, "kova-thumbnailer: the seccomp filter could not be loaded\n");
    const std::string ready(1, filtered ? '\1' : '\0');
    if (!sendFrame(options.socket, encodeFrame(Kind::Ready, 0, ready)))
        return 1;
    Server server(options.socket, options.threads);
    server.serve();
}
