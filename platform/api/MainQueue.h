#pragma once

#include <functional>

namespace kova::platform {

// The main thread's first-in-first-out task queue. Tasks posted from the main
// thread run on a later turn of the loop, never inside post().
class MainQueue {
  public:
    virtual ~MainQueue() = default;
    virtual void post(std::function<void()> task) = 0;
    // Runs the task on a later turn once nothing more urgent waits: events
    // from the web view and the desktop go first. For work that may be put
    // off during a burst; a queue without priorities runs it like post().
    virtual void postWhenIdle(std::function<void()> task) { post(std::move(task)); }
};

} // namespace kova::platform
