/*
 * Checks how the answer to a request for part of a file is judged. A Content-Range value is first
 * parsed alone, then status, header and body size are weighed together against the byte asked for.
 * The result is data with the file's total size, the end of the file, a missing file or a failure.
 */
#include "webext/RangeAnswer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kova::webext {
namespace {

// Both ends are inclusive and must satisfy start <= last < total, so "0-0/1" is one valid byte
// while "0-10/10" reaches one byte too far.
TEST(ContentRangeTest, ReadsOnlyWellFormedValues) {
    struct Case {
        std::string text;
        std::optional<ContentRange> expected;
    };
    const Case cases[] = {
        {"bytes 0-2097151/5242880", ContentRange{0, 2097151, 5242880}},
        {"bytes 900-999/1000", ContentRange{900, 999, 1000}},
        {"bytes 0-0/1", ContentRange{0, 0, 1}},
        {"bytes 5-4/10", std::nullopt},                   // ends before it starts
        {"bytes 0-10/10", std::nullopt},                  // last byte beyond the size
        {"bytes 0-9/*", std::nullopt},                    // unknown size
        {"bytes */10", std::nullopt},                     // unsatisfied-range form
        {"items 0-9/10", std::nullopt},                   // other unit
        {"bytes  0-9/10", std::nullopt},                  // extra space
        {"bytes +0-9/10", std::nullopt},                  // sign
        {"bytes 0-9/10 ", std::nullopt},                  // trailing text
        {"bytes 0/10-9", std::nullopt},                   // out of order
        {"bytes 0-9/99999999999999999999", std::nullopt}, // overflows 64 bits
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto range = parseContentRange(c.text);
        // Asserted first, because the expected range may be dereferenced only when both sides hold
        // one.
        ASSERT_EQ(range.has_value(), c.expected.has_value());
        if (range) {
            EXPECT_EQ(range->start, c.expected->start);
            EXPECT_EQ(range->last, c.expected->last);
            EXPECT_EQ(range->total, c.expected->total);
        }
    }
}

TEST(RangeAnswerTest, TellsDataEndOfFileAndFailures) {
    struct Case {
        const char* name;
        // The start asked for is compared with what came back. Asking for 6000000 and getting byte
        // 0 of 5242880 means the end was passed, but asking for 100 of 1000 and getting 50 is a
        // failure.
        std::uint64_t start;
        int status;
        std::optional<std::string> contentRange;
        // Must equal the length of the range: "0-99" is 100 bytes, so a body of 99 fails. For a
        // 200 without the header, the body size is itself the total.
        std::uint64_t bodySize;
        AnswerKind kind;
        std::uint64_t total;
    };
    const Case cases[] = {
        {"first chunk", 0, 206, "bytes 0-2097151/5242880", 2097152, AnswerKind::Data, 5242880},
        {"later range", 2097152, 206, "bytes 2097152-3145727/3145728", 1048576, AnswerKind::Data,
         3145728},
        {"whole small file", 0, 200, std::nullopt, 1000, AnswerKind::Data, 1000},
        // A start past the end is answered from byte 0 as if no range was asked.
        {"past the end, small file", 1005, 200, std::nullopt, 1000, AnswerKind::EndOfFile, 0},
        {"past the end, large file", 6000000, 206, "bytes 0-2097151/5242880", 2097152,
         AnswerKind::EndOfFile, 0},
        {"another start", 100, 206, "bytes 50-149/1000", 100, AnswerKind::Failed, 0},
        {"length differs from the range", 0, 206, "bytes 0-99/1000", 99, AnswerKind::Failed, 0},
        {"no Content-Range", 0, 206, std::nullopt, 100, AnswerKind::Failed, 0},
        {"empty whole answer", 0, 200, std::nullopt, 0, AnswerKind::Failed, 0},
        {"missing", 0, 404, std::nullopt, 7, AnswerKind::Missing, 0},
        {"bad url", 0, 400, std::nullopt, 7, AnswerKind::Missing, 0},
        {"read error", 0, 500, std::nullopt, 10, AnswerKind::Failed, 0},
        {"no status", 0, 0, std::nullopt, 0, AnswerKind::Failed, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reading = readAnswer(
            c.start, c.status,
            c.contentRange ? std::optional<std::string_view>(*c.contentRange) : std::nullopt,
            c.bodySize);
        EXPECT_EQ(reading.kind, c.kind);
        // The total is compared only for data; the zeros in the other rows are placeholders.
        if (c.kind == AnswerKind::Data) {
            EXPECT_EQ(reading.total, c.total);
        }
    }
}

} // namespace
} // namespace kova::webext
