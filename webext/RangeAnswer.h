#pragma once

// How the kova source element reads the scheme handler's answer to one of its
// range requests. Header-only so that it needs no library of its own: the
// extension is a module apart from the rest of the program.

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace kova::webext {

// A Content-Range value: bytes start to last (inclusive) of total.
struct ContentRange {
    std::uint64_t start = 0;
    std::uint64_t last = 0;
    std::uint64_t total = 0;
};

namespace detail {

inline std::optional<std::uint64_t> readDecimal(std::string_view text) {
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

} // namespace detail

// "bytes START-LAST/TOTAL" with START <= LAST < TOTAL; nothing otherwise.
inline std::optional<ContentRange> parseContentRange(std::string_view text) {
    constexpr std::string_view unit = "bytes ";
    if (!text.starts_with(unit))
        return std::nullopt;
    text.remove_prefix(unit.size());
    const auto dash = text.find('-');
    const auto slash = text.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash)
        return std::nullopt;
    const auto start = detail::readDecimal(text.substr(0, dash));
    const auto last = detail::readDecimal(text.substr(dash + 1, slash - dash - 1));
    const auto total = detail::readDecimal(text.substr(slash + 1));
    if (!start || !last || !total || *start > *last || *last >= *total)
        return std::nullopt;
    return ContentRange{*start, *last, *total};
}

enum class AnswerKind {
    // The body holds the file's bytes from the asked start on.
    Data,
    // The asked start lies at or past the end of the file.
    EndOfFile,
    // The file is missing, outside the library, or the URL is bad.
    Missing,
    // Anything else: a read error, or an answer that does not fit the question.
    Failed,
};

struct AnswerReading {
    AnswerKind kind = AnswerKind::Failed;
    // The file's size in bytes, with Data.
    std::uint64_t total = 0;
};

// Reads the answer to a request for the file's bytes from `start` on. The
// handler answers a start at or past the end as if no range had been asked:
// from byte 0, with 200 (small file) or 206 (first chunk).
inline AnswerReading readAnswer(std::uint64_t start, int status,
                                std::optional<std::string_view> contentRange,
                                std::uint64_t bodySize) {
    switch (status) {
    case 200:
        if (bodySize == 0)
            return {};
        if (start > 0)
            return {AnswerKind::EndOfFile};
        return {AnswerKind::Data, bodySize};
    case 206: {
        const auto range = contentRange ? parseContentRange(*contentRange) : std::nullopt;
        if (!range || range->last - range->start + 1 != bodySize)
            return {};
        if (range->start == start)
            return {AnswerKind::Data, range->total};
        if (range->start == 0)
            return {AnswerKind::EndOfFile};
        return {};
    }
    case 400:
    case 404:
        return {AnswerKind::Missing};
    default:
        return {};
    }
}

} // namespace kova::webext
