#include "server/RangeParser.h"

#include <gtest/gtest.h>

#include <limits>

namespace kova {
namespace {

constexpr std::int64_t none = -1;

TEST(RangeParser, Table) {
    struct Row {
        const char* header;
        std::int64_t size;
        std::int64_t start; // none: no range
        std::int64_t end;
    } rows[] = {
        // Plain ranges and ranges cut at the end of the file.
        {"bytes=0-", 1000, 0, 999},
        {"bytes=100-199", 1000, 100, 199},
        {"bytes=900-5000", 1000, 900, 999},
        {"bytes=2097152-", 3145728, 2097152, 3145727},
        {"bytes=0-0", 1, 0, 0},
        {"bytes=999-999", 1000, 999, 999},
        {"bytes=999-", 1000, 999, 999},
        // A suffix range is read as the first n + 1 bytes.
        {"bytes=-100", 1000, 0, 100},
        {"bytes=-5000", 1000, 0, 999},
        // Both pieces empty or unreadable: the whole file as a range.
        {"bytes=-", 1000, 0, 999},
        {"bytes=abc-", 1000, 0, 999},
        {"bytes=abc-xyz", 1000, 0, 999},
        // Start beyond the end or after the last byte asked: no range.
        {"bytes=2000-", 1000, none, 0},
        {"bytes=1000-", 1000, none, 0},
        {"bytes=5-3", 1000, none, 0},
        {"bytes=1000-1000", 1000, none, 0},
        // Several ranges, or a piece without "-": no range.
        {"bytes=0-1,5-9", 1000, none, 0},
        {"bytes=0-1-2", 1000, none, 0},
        {"bytes=10", 1000, none, 0},
        {"bytes=", 1000, none, 0},
        {"", 1000, none, 0},
        {"=", 1000, none, 0},
        {"===", 1000, none, 0},
        // The unit is not read; a header without "=" is read whole.
        {"items=10-19", 1000, 10, 19},
        {"10-19", 1000, 10, 19},
        {"=10-19", 1000, 10, 19},
        {"bytes=10-19=", 1000, 10, 19},
        {"bytes==10-19", 1000, 10, 19},
        {"a=b=10-19", 1000, 10, 19},
        {"bytes=10-19=20-29", 1000, 20, 29},
        // "+" signs are allowed once, before the digits.
        {"bytes=+10-+19", 1000, 10, 19},
        {"bytes=++10-19", 1000, 0, 19},
        {"bytes=+-19", 1000, 0, 19},
        {"bytes=10-+", 1000, 10, 999},
        {"bytes=-10-19", 1000, none, 0},
        // Spaces or other characters make a piece unreadable.
        {"bytes= 10-19", 1000, 0, 19},
        {"bytes=10 -19", 1000, 0, 19},
        {"bytes=10- 19", 1000, 10, 999},
        {"bytes=10-19 ", 1000, 10, 999},
        {"bytes=0x10-19", 1000, 0, 19},
        {"bytes=1.5-19", 1000, 0, 19},
        {"bytes=10-1e3", 1000, 10, 999},
        {"bytes=50-19 ", 1000, 50, 999},
        // Values beyond 64 bits are unreadable.
        {"bytes=9223372036854775807-", 1000, none, 0},
        {"bytes=9223372036854775808-", 1000, 0, 999},
        {"bytes=10-9223372036854775807", 1000, 10, 999},
        {"bytes=10-9223372036854775808", 1000, 10, 999},
        {"bytes=10-99999999999999999999999", 1000, 10, 999},
        {"bytes=0-9223372036854775806", std::numeric_limits<std::int64_t>::max(), 0,
         9223372036854775806},
        {"bytes=00000000000000000000000010-00019", 1000, 10, 19},
        // A file of no bytes has no range.
        {"bytes=0-", 0, none, 0},
        {"bytes=-", 0, none, 0},
        {"bytes=0-0", -5, none, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.header) + " size " + std::to_string(row.size));
        const auto range = parseRange(row.header, row.size);
        if (row.start == none) {
            EXPECT_FALSE(range.has_value());
        } else {
            ASSERT_TRUE(range.has_value());
            EXPECT_EQ(range->start, row.start);
            EXPECT_EQ(range->end, row.end);
        }
    }
}

TEST(RangeParser, EmbeddedNulIsUnreadable) {
    using namespace std::literals;
    EXPECT_EQ(parseRange("bytes=1\0-9"sv, 1000), (ByteRange{0, 9}));
}

} // namespace
} // namespace kova
