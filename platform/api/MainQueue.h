#pragma once

#include <functional>

namespace kova::platform {

// The main thread's first-in-first-out task queue. Tasks posted from the main
// thread run on a later turn of the loop, never inside post().
class MainQueue {
  public:
    virtual ~MainQueue() = default;
    virtual void post(std::function<void()> task) = 0;
};

} // namespace kova::platform
