/*
 * Timers that fire only inside advance(). oneShot() and repeating() add a shared entry to the list
 * and return a handle that cancels it when destroyed, so a caller must keep the handle for as long
 * as it wants the timer. Entries stay listed after firing or cancelling.
 */
#include "tests/support/Fakes.h"

#include <algorithm>

namespace kova::test {
namespace {

class FakeTimer final : public platform::Timer {
  public:
    explicit FakeTimer(std::shared_ptr<FakeTimers::Entry> entry) : entry_(std::move(entry)) {}
    ~FakeTimer() override { cancel(); }
    void cancel() override { entry_->cancelled = true; }

  private:
    std::shared_ptr<FakeTimers::Entry> entry_;
};

} // namespace

std::unique_ptr<platform::Timer> FakeTimers::oneShot(double seconds, std::function<void()> fire) {
    auto entry =
        std::make_shared<Entry>(Entry{now + seconds, seconds, false, false, std::move(fire)});
    entries.push_back(entry);
    return std::make_unique<FakeTimer>(entry);
}

std::unique_ptr<platform::Timer> FakeTimers::repeating(double seconds, std::function<void()> tick) {
    auto entry =
        std::make_shared<Entry>(Entry{now + seconds, seconds, true, false, std::move(tick)});
    entries.push_back(entry);
    return std::make_unique<FakeTimer>(entry);
}

void FakeTimers::advance(double seconds) {
    const double until = now + seconds;
    for (;;) {
        std::shared_ptr<Entry> next;
        for (const auto& entry : entries) {
            // The strict comparison lets the timer registered first win when two are due at the
            // same time.
            if (!entry->cancelled && entry->fire && entry->due <= until &&
                (!next || entry->due < next->due))
                next = entry;
        }
        if (!next)
            break;
        now = next->due;
        // The callback is copied and the entry updated before the call, since the callback may
        // cancel this timer or add others. The list is searched again after each call, so a timer
        // added within the window fires too. With an interval of 2, advance(5) from 0 fires at 2
        // and 4 and leaves 6 due.
        auto fire = next->fire;
        if (next->repeat)
            next->due += std::max(next->interval, 1e-9);
        else
            next->fire = nullptr;
        fire();
    }
    now = until;
}

std::vector<std::shared_ptr<FakeTimers::Entry>> FakeTimers::pending() const {
    std::vector<std::shared_ptr<Entry>> result;
    for (const auto& entry : entries) {
        if (!entry->cancelled && entry->fire)
            result.push_back(entry);
    }
    return result;
}

} // namespace kova::test
