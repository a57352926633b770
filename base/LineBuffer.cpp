/*
 * Keeps the search offset in step with the gathered text, so takeLines never rescans an unfinished
 * line.
 */
#include "base/LineBuffer.h"

#include <algorithm>
#include <utility>

namespace kova {

std::size_t LineBuffer::find(std::size_t start) {
    const std::size_t from = std::max(start, searched_);
    const std::size_t end = pending_.find('\n', from);
    const std::size_t stop = end == std::string::npos ? pending_.size() : end + 1;
    examined_ += stop - from;
    searched_ = stop;
    return end;
}

std::string LineBuffer::takeRest() {
    // Bytes appended later start at 0 again; a stale offset would skip their newlines.
    searched_ = 0;
    return std::exchange(pending_, {});
}

} // namespace kova
