/*
 * Passes one outcome between threads: complete() or cancel(), whichever locks mutex_ first, sets
 * outcome_ for good, and changed_ then wakes wait().
 */
#include "webext/PendingRead.h"

#include <strings.h>

namespace kova::webext {

std::optional<std::string> RangeReply::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        // Equal sizes are checked first because a string_view need not be null-terminated.
        if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0)
            return value;
    }
    return std::nullopt;
}

PendingRead::Outcome PendingRead::wait() {
    std::unique_lock lock(mutex_);
    // The predicate also covers an outcome set before the wait began.
    changed_.wait(lock, [this] { return outcome_.has_value(); });
    return *outcome_;
}

void PendingRead::cancel() {
    {
        std::lock_guard lock(mutex_);
        if (!outcome_)
            outcome_ = Outcome::Cancelled;
    }
    changed_.notify_all();
}

bool PendingRead::cancelled() {
    std::lock_guard lock(mutex_);
    return outcome_ == Outcome::Cancelled;
}

void PendingRead::complete(std::optional<RangeReply> reply) {
    {
        std::lock_guard lock(mutex_);
        if (outcome_)
            return;
        if (reply) {
            // Filled under the lock that guards outcome_, so reply() needs no lock once wait() has
            // returned Answered.
            reply_ = std::move(*reply);
            outcome_ = Outcome::Answered;
        } else {
            outcome_ = Outcome::Failed;
        }
    }
    changed_.notify_all();
}

} // namespace kova::webext
