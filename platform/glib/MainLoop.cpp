/*
 * Runs callbacks on GLib's default main context, as queued tasks or timers, and reads the wall
 * clock and the user's standard folders from GLib. The queue and each timer keep their data in a
 * shared State, and every GLib source holds its own reference to it, freed by the source's destroy
 * notify. A source that outlives its owner therefore still finds valid data, and learns from a
 * flag or an emptied callback that it has nothing to do.
 */
#include "platform/glib/MainLoop.h"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <mutex>
#include <utility>

namespace kova::glib {

struct GLibMainQueue::State {
    std::mutex mutex;
    std::deque<std::function<void()>> tasks;
    bool scheduled = false;
    bool closed = false;

    // Runs the tasks queued before this turn; tasks they post wait for the next
    // turn, so a task that keeps posting cannot starve the loop.
    void drain() {
        std::deque<std::function<void()>> batch;
        {
            // Tasks run outside the lock, since post() takes the same mutex. Clearing `scheduled`
            // here lets a task's own post() add a new source for the next turn.
            std::lock_guard lock(mutex);
            batch.swap(tasks);
            scheduled = false;
        }
        for (auto& task : batch) {
            // A task may destroy the queue; the rest of the batch is then dropped.
            if (closed)
                return;
            task();
        }
    }
};

GLibMainQueue::GLibMainQueue() : state_(std::make_shared<State>()) {}

GLibMainQueue::~GLibMainQueue() {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    state_->tasks.clear();
}

void GLibMainQueue::post(std::function<void()> task) {
    std::lock_guard lock(state_->mutex);
    if (state_->closed)
        return;
    state_->tasks.push_back(std::move(task));
    // One source serves a whole batch: three posts before the loop turns add one source, and its
    // drain() runs all three.
    if (state_->scheduled)
        return;
    state_->scheduled = true;
    auto* keep = new std::shared_ptr<State>(state_);
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::shared_ptr<State>*>(data))->drain();
            return G_SOURCE_REMOVE;
        },
        keep, [](gpointer data) { delete static_cast<std::shared_ptr<State>*>(data); });
}

// Each task gets its own source and bypasses `tasks`, so it has no fixed order relative to post().
void GLibMainQueue::postWhenIdle(std::function<void()> task) {
    struct Idle {
        std::shared_ptr<State> state;
        std::function<void()> task;
    };
    auto* idle = new Idle{state_, std::move(task)};
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer data) -> gboolean {
            auto* idle = static_cast<Idle*>(data);
            bool closed;
            {
                std::lock_guard lock(idle->state->mutex);
                closed = idle->state->closed;
            }
            if (!closed)
                idle->task();
            return G_SOURCE_REMOVE;
        },
        idle, [](gpointer data) { delete static_cast<Idle*>(data); });
}

namespace {

// One timeout source. A one-shot timer whose interval is longer than a timeout
// source can hold (about 49 days) re-arms itself until it is due.
class SourceTimer final : public platform::Timer {
  public:
    SourceTimer(double seconds, bool repeat, std::function<void()> fire)
        : state_(std::make_shared<State>()) {
        state_->repeat = repeat;
        state_->fire = std::move(fire);
        // Negative, NaN and infinite intervals become 0, which fires on the next turn of the loop.
        state_->interval = std::max(0.0, std::isfinite(seconds) ? seconds : 0.0);
        state_->due = g_get_monotonic_time() + toMicros(state_->interval);
        arm(state_, state_->interval);
    }
    ~SourceTimer() override { cancel(); }

    void cancel() override {
        if (state_->source != 0) {
            g_source_remove(state_->source);
            state_->source = 0;
        }
        state_->fire = nullptr;
    }

  private:
    struct State {
        guint source = 0;
        bool repeat = false;
        double interval = 0;
        gint64 due = 0;
        std::function<void()> fire;
    };

    static gint64 toMicros(double seconds) {
        // A quarter of the range leaves room to add the current monotonic time without overflow.
        constexpr double limit = static_cast<double>(std::numeric_limits<gint64>::max() / 4);
        return static_cast<gint64>(std::min(seconds * 1e6, limit));
    }

    static void arm(const std::shared_ptr<State>& state, double seconds) {
        constexpr double maxMillis = static_cast<double>(G_MAXUINT / 2);
        // Capped at 2147483647 ms, about 24.9 days: a 60-day one-shot takes three sources, two
        // full ones and one for the remaining 10 days or so.
        const guint millis = static_cast<guint>(std::min(std::round(seconds * 1000.0), maxMillis));
        auto* keep = new std::shared_ptr<State>(state);
        state->source = g_timeout_add_full(
            G_PRIORITY_DEFAULT, millis,
            [](gpointer data) -> gboolean {
                // This copy keeps the state alive if the callback destroys the timer.
                auto state = *static_cast<std::shared_ptr<State>*>(data);
                if (state->repeat) {
                    // Called through a copy, because cancel() from inside the tick empties the
                    // stored function.
                    if (auto fire = state->fire)
                        fire();
                    // Zero means the tick cancelled the timer.
                    return state->source != 0 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
                }
                // This source ends whatever follows, so cancel() must no longer find its id; arm()
                // stores a new one.
                state->source = 0;
                const gint64 left = state->due - g_get_monotonic_time();
                // Microseconds: a remainder of up to 1 ms counts as due. A 1.4 ms timer is rounded
                // to 1 ms and may fire with 0.4 ms left.
                if (left > 1000) {
                    arm(state, static_cast<double>(left) / 1e6);
                    return G_SOURCE_REMOVE;
                }
                if (auto fire = std::exchange(state->fire, nullptr))
                    fire();
                return G_SOURCE_REMOVE;
            },
            keep, [](gpointer data) { delete static_cast<std::shared_ptr<State>*>(data); });
    }

    std::shared_ptr<State> state_;
};

} // namespace

// The caller must hold on to the returned timer, as destroying it cancels the callback.
std::unique_ptr<platform::Timer> GLibTimers::oneShot(double seconds, std::function<void()> fire) {
    return std::make_unique<SourceTimer>(seconds, false, std::move(fire));
}

std::unique_ptr<platform::Timer> GLibTimers::repeating(double seconds, std::function<void()> tick) {
    return std::make_unique<SourceTimer>(seconds, true, std::move(tick));
}

// Seconds since the Unix epoch; the value jumps when the system clock is set, unlike the monotonic
// time timers use.
double SystemClock::now() const {
    return static_cast<double>(g_get_real_time()) / 1e6;
}

std::string userDocumentsFolder() {
    if (const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS))
        return documents;
    return std::string(g_get_home_dir()) + "/Documents";
}

std::string userConfigFolder() {
    return g_get_user_config_dir();
}

std::string userCacheFolder() {
    return g_get_user_cache_dir();
}

} // namespace kova::glib
