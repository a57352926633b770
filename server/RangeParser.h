#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kova {

// Byte offsets into a file, both inclusive: 0 <= start <= end <= size - 1.
struct ByteRange {
    std::int64_t start = 0;
    std::int64_t end = 0;
    friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// Reads a Range header the lenient way the page's media elements rely on: the
// text after the last "=" must be one "first-last" pair; a missing or
// unreadable first gives 0, a missing or unreadable last (or one past the end)
// gives size - 1. Nothing for several ranges, a range that starts after it
// ends, or a size below 1.
std::optional<ByteRange> parseRange(std::string_view header, std::int64_t size);

} // namespace kova
