#pragma once

#include <functional>
#include <optional>
#include <string>

namespace kova::platform {

// Makes a still picture of a video off the main thread.
class FrameGrabber {
  public:
    virtual ~FrameGrabber() = default;
    // Takes the frame at `seconds` into the video at `path`, turned the way the
    // video is shown and scaled down (never up) to fit maxSide × maxSide, and
    // encodes it as JPEG at `quality` (0 to 100). `done` runs on the main loop,
    // once, with the JPEG bytes or nothing when no picture could be made.
    virtual void grab(const std::string& path, double seconds, int maxSide, int quality,
                      std::function<void(std::optional<std::string> jpeg)> done) = 0;
};

} // namespace kova::platform
