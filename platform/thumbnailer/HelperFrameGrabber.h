#pragma once

#include "platform/api/FrameGrabber.h"
#include "platform/thumbnailer/HelperProtocol.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kova::thumbnailer {

struct HelperSettings {
    // The helper program (kova-thumbnailer).
    std::string program;
    enum class Sandbox {
        Automatic, // in bubblewrap when it is installed and runs here
        None,      // a separate process under its seccomp filter only
    };
    Sandbox sandbox = Sandbox::Automatic;
    // Pictures made at once: helper processes, and decoding threads in each.
    unsigned processes = 2;
    unsigned threadsPerProcess = 1;
    // A request not answered by then costs its helper its life.
    double deadlineSeconds = 10;
    // A helper with nothing to do for this long ends.
    double idleSeconds = 60;
    // The address space a helper may take.
    std::uint64_t memoryBytes = std::uint64_t{3} << 30;
    // Where GStreamer keeps the helpers' plugin registry (writable, private).
    std::string registryFolder;
    // Added to the helpers' environment (test switches).
    std::vector<std::pair<std::string, std::string>> environment;
};

// The helper program: beside the running program (the build tree, an
// installed kova), else in `installedFolder`.
std::string findHelperProgram(const std::string& installedFolder);

// Makes pictures in helper processes (kova-thumbnailer), so that no decoder
// runs inside Kova. The helpers start on the first request and stay while
// requests come, so GStreamer starts once, not per picture; each runs in
// bubblewrap (no network, read-only system, no home, no library) where it can,
// and always under its own seccomp filter and memory cap. The video goes over
// as the descriptor Kova opened; the helper opens no path. A helper that
// crashes, passes its deadline or answers nonsense is killed: its requests
// get no picture, and the next request starts a new helper. Everything here
// runs on the main loop; nothing ever waits for a helper.
class HelperFrameGrabber final : public platform::FrameGrabber {
  public:
    explicit HelperFrameGrabber(HelperSettings settings);
    // Kills the helpers at once, with what they were doing.
    ~HelperFrameGrabber() override;
    HelperFrameGrabber(const HelperFrameGrabber&) = delete;
    HelperFrameGrabber& operator=(const HelperFrameGrabber&) = delete;

    void grab(FileDescriptor video, double seconds, int maxSide, int quality,
              std::function<void(std::optional<std::string> jpeg)> done) override;

    // Any request of the protocol: `done` runs on the main loop with the
    // answer's body, or nothing when the helper failed. It returns whether
    // the answer made sense; one that did not costs the helper its life.
    using Answer = std::function<bool(std::optional<std::string> body)>;
    void request(Kind kind, std::string body, FileDescriptor fd, Answer done);

    // For tests: the helper processes running now (bubblewrap's when the
    // helper runs in it), and whether new helpers start in bubblewrap.
    std::vector<int> processIds() const;
    bool sandboxed() const;
    // The settings new helpers start with (tests change their environment).
    HelperSettings& settings() { return settings_; }

  private:
    struct Helper;
    struct Request {
        std::uint64_t id = 0;
        Kind kind = Kind::Frame;
        std::string body;
        FileDescriptor fd;
        Answer done;
    };

    void dispatch();
    Helper* start();
    void send(Helper& helper, Request request);
    void readable(Helper& helper);
    // Kills a helper that crashed, hung or spoke nonsense; its requests get
    // no answer, waiting ones go to a new helper.
    void fail(Helper& helper);
    bool alive(const Helper* helper) const;
    void retire(Helper& helper);
    void armIdle(Helper& helper);
    std::vector<std::string> commandLine(bool bubblewrapped) const;

    HelperSettings settings_;
    std::vector<std::unique_ptr<Helper>> helpers_;
    std::deque<Request> waiting_;
    std::uint64_t nextId_ = 1;
    bool useBubblewrap_ = false;
    std::string bubblewrap_;
    // Helpers that ended before they were ready, one after another.
    int startFailures_ = 0;
    bool givenUp_ = false;
};

} // namespace kova::thumbnailer
