#include "base/FileTime.h"

namespace kova {

double millisecondsSinceEpoch(std::int64_t seconds, std::int64_t nanoseconds) {
    return static_cast<double>(seconds) * 1000.0 + static_cast<double>(nanoseconds) / 1e6;
}

double millisecondsSinceEpoch(std::int64_t nanoseconds) {
    // The system keeps times before 1970 as a negative second plus a
    // positive fraction; so does this split.
    std::int64_t seconds = nanoseconds / 1'000'000'000;
    std::int64_t fraction = nanoseconds % 1'000'000'000;
    if (fraction < 0) {
        fraction += 1'000'000'000;
        --seconds;
    }
    return millisecondsSinceEpoch(seconds, fraction);
}

} // namespace kova
