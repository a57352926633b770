#pragma once

#include "base/FileDescriptor.h"

#include <functional>
#include <optional>
#include <string>

namespace kova::platform {

// Makes a still picture of a video off the main thread.
class FrameGrabber {
  public:
    virtual ~FrameGrabber() = default;
    // Takes the frame at `seconds` into the video open at `video` (a regular
    // file, read from its start; the grabber owns the descriptor from now on),
    // turned the way the video is shown and scaled down (never up) to fit
    // maxSide × maxSide, and encodes it as JPEG at `quality` (0 to 100). The
    // grabber never opens a path: whoever asks has opened and checked the file.
    // `done` runs on the main loop, once, with the JPEG bytes or nothing when no
    // picture could be made.
    virtual void grab(FileDescriptor video, double seconds, int maxSide, int quality,
                      std::function<void(std::optional<std::string> jpeg)> done) = 0;
};

} // namespace kova::platform
