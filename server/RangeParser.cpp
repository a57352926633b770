/*
 * Turns the text of a Range header into inclusive byte bounds that lie within a file of the given
 * size. Nothing is returned when no usable range is found, and the caller decides what that means.
 */
#include "server/RangeParser.h"

#include <limits>

namespace kova {
namespace {

// An optional "+" and one or more ASCII digits whose value fits in 64 bits.
std::optional<std::int64_t> readInteger(std::string_view text) {
    if (text.starts_with('+'))
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const int digit = c - '0';
        // Tested before multiplying, because signed overflow is undefined; it is the same as
        // asking whether value * 10 + digit would exceed max.
        if (value > (max - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

} // namespace

std::optional<ByteRange> parseRange(std::string_view header, std::int64_t size) {
    if (size < 1)
        return std::nullopt;

    // The last non-empty piece between "=" signs; the unit before it is not read.
    std::string_view piece;
    for (std::size_t begin = 0; begin <= header.size();) {
        std::size_t end = header.find('=', begin);
        if (end == std::string_view::npos)
            end = header.size();
        if (end > begin)
            piece = header.substr(begin, end - begin);
        // When no "=" is left, `end` is the header's size, so this steps past it and ends the
        // loop.
        begin = end + 1;
    }
    if (piece.empty())
        return std::nullopt;

    const std::size_t dash = piece.find('-');
    if (dash == std::string_view::npos || piece.find('-', dash + 1) != std::string_view::npos)
        return std::nullopt;

    const std::int64_t start = readInteger(piece.substr(0, dash)).value_or(0);
    std::int64_t end = readInteger(piece.substr(dash + 1)).value_or(size - 1);
    // With size 1000, "bytes=900-2000" becomes 900 to 999. A start of 1000 or more then lies after
    // `end` and is rejected below.
    if (end >= size)
        end = size - 1;
    if (end < start)
        return std::nullopt;
    return ByteRange{start, end};
}

} // namespace kova
