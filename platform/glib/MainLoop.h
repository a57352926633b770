#pragma once

#include "platform/api/MainQueue.h"
#include "platform/api/Timers.h"
#include "platform/api/WallClock.h"

#include <memory>
#include <string>

namespace kova::glib {

// The main-thread task queue on the default GLib main context. post() may be
// called from any thread; tasks run on the main loop in the order posted.
class GLibMainQueue final : public platform::MainQueue {
  public:
    GLibMainQueue();
    ~GLibMainQueue() override;
    void post(std::function<void()> task) override;
    // An idle source below the default priority, which every event source
    // of the web view and the desktop outranks.
    void postWhenIdle(std::function<void()> task) override;

  private:
    struct State;
    std::shared_ptr<State> state_;
};

// Timers as timeout sources of the default main context.
class GLibTimers final : public platform::Timers {
  public:
    std::unique_ptr<platform::Timer> oneShot(double seconds, std::function<void()> fire) override;
    std::unique_ptr<platform::Timer> repeating(double seconds, std::function<void()> tick) override;
};

class SystemClock final : public platform::WallClock {
  public:
    double now() const override;
};

// The user's documents folder ("Documents" in the home folder when unset).
std::string userDocumentsFolder();
// $XDG_CONFIG_HOME or its default.
std::string userConfigFolder();
// $XDG_CACHE_HOME or its default.
std::string userCacheFolder();

} // namespace kova::glib
