#pragma once

#include <functional>
#include <optional>
#include <string>

namespace kova::platform {

// The one native audio player: one item at a time, played with its pitch kept
// at any rate.
class AudioPlayer {
  public:
    virtual ~AudioPlayer() = default;
    virtual void play() = 0;
    virtual void pause() = 0;
    // A rate above 0 plays at that speed; the pitch is kept.
    virtual void setRate(double rate) = 0;
    // 0 while paused, stopped or without an item.
    virtual double rate() const = 0;
    // Makes the file at `path` the current item (opened lazily), or removes the
    // current item when `path` is empty.
    virtual void replaceCurrentItem(const std::optional<std::string>& path) = 0;
    virtual bool hasCurrentItem() const = 0;
    // Seconds; not finite while unknown.
    virtual double currentTime() const = 0;
    // Seconds; not finite while unknown, when indefinite or without an item.
    virtual double duration() const = 0;
    // Exact seek to `seconds` from the start of the current item.
    virtual void seek(double seconds) = 0;
    // Called on the main loop whenever an item plays to its end.
    virtual void setEndOfItemHandler(std::function<void()> handler) = 0;
};

} // namespace kova::platform
