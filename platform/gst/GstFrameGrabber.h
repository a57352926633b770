#pragma once

#include "platform/api/FrameGrabber.h"
#include "platform/api/MainQueue.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kova::gst {

// Takes one frame of a video with GStreamer and encodes it as JPEG, on a small
// pool of worker threads so that the main loop never waits for a decoder.
// Results are handed to the main loop through the queue. Requests still
// waiting when the grabber goes are dropped without a call.
class GstFrameGrabber final : public platform::FrameGrabber {
  public:
    explicit GstFrameGrabber(platform::MainQueue& queue, unsigned maxThreads = 2);
    ~GstFrameGrabber() override;
    GstFrameGrabber(const GstFrameGrabber&) = delete;
    GstFrameGrabber& operator=(const GstFrameGrabber&) = delete;

    void grab(FileDescriptor video, double seconds, int maxSide, int quality,
              std::function<void(std::optional<std::string> jpeg)> done) override;

  private:
    struct Job {
        FileDescriptor video;
        double seconds;
        int maxSide;
        int quality;
        std::function<void(std::optional<std::string>)> done;
    };
    void work();

    platform::MainQueue& queue_;
    const unsigned maxThreads_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    std::vector<std::thread> workers_;
    unsigned idle_ = 0;
    bool stopping_ = false;
    std::atomic<bool> cancelled_{false};
};

// The frame at `seconds` into the video open at `fd` (the last frame of a
// shorter video), turned upright, fitted into maxSide x maxSide with square
// pixels and never enlarged, as JPEG at `quality`. The video is read through
// the descriptor only, from its start; no path is opened. Nothing when the
// file has no picture, when `timeoutSeconds` pass, or once `cancelled` is set.
// Blocks; call it off the main loop.
std::optional<std::string> grabFrame(int fd, double seconds, int maxSide, int quality,
                                     double timeoutSeconds,
                                     const std::atomic<bool>* cancelled = nullptr);

// The same for the video at a path, opened by GStreamer's own file source.
std::optional<std::string> grabFrame(const std::string& path, double seconds, int maxSide,
                                     int quality, double timeoutSeconds,
                                     const std::atomic<bool>* cancelled = nullptr);

} // namespace kova::gst
