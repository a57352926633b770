#pragma once

#include <functional>
#include <optional>
#include <string>

namespace kova::platform {

// The system's remote commands (media keys, the desktop's media controls).
struct RemoteHandlers {
    std::function<void()> play;
    std::function<void()> pause;
    std::function<void()> next;
    std::function<void()> previous;
    std::function<void(double seconds)> changePosition;
};

// What the system shows as now playing.
struct NowPlayingInfo {
    std::string title;
    std::string artist;
    std::string album;
    std::optional<double> duration; // seconds; absent when not finite
};

class MediaControls {
  public:
    virtual ~MediaControls() = default;
    virtual void setHandlers(RemoteHandlers handlers) = 0;
    virtual void setNowPlaying(const NowPlayingInfo& info) = 0;
};

} // namespace kova::platform
