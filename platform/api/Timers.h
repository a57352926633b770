#pragma once

#include <functional>
#include <memory>

namespace kova::platform {

// A scheduled timer on the main loop. Destroying it cancels it.
class Timer {
  public:
    virtual ~Timer() = default;
    virtual void cancel() = 0;
};

class Timers {
  public:
    virtual ~Timers() = default;
    // Fires once after `seconds` on the main loop.
    virtual std::unique_ptr<Timer> oneShot(double seconds, std::function<void()> fire) = 0;
    // Fires every `seconds` on the main loop until cancelled.
    virtual std::unique_ptr<Timer> repeating(double seconds, std::function<void()> tick) = 0;
};

} // namespace kova::platform
