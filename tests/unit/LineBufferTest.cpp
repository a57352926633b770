/*
 * Tests how text that arrives in arbitrary pieces is cut into lines. feed() appends a piece and
 * takes the finished lines straight away, so a line comes out with the piece that brings its
 * newline. Whatever still lacks a newline at the end is fetched with takeRest().
 */
#include "base/LineBuffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kova {
namespace {

std::vector<std::string> feed(LineBuffer& buffer, const std::vector<std::string>& pieces) {
    std::vector<std::string> lines;
    for (const auto& piece : pieces) {
        buffer.append(piece);
        // The view is copied into a string here, so the result does not depend on how long the
        // buffer keeps those bytes in place.
        buffer.takeLines([&](std::string_view line) { lines.emplace_back(line); });
    }
    return lines;
}

TEST(LineBuffer, LinesAcrossPieces) {
    struct Row {
        std::vector<std::string> pieces;
        std::vector<std::string> lines;
        std::string rest;
    } rows[] = {
        {{"a\nb\n"}, {"a", "b"}, ""},     {{"a", "b\n", "c"}, {"ab"}, "c"},
        {{"\n\n"}, {"", ""}, ""},         {{"one\ntw", "o\nthr", "ee"}, {"one", "two"}, "three"},
        {{"", "x", "", "\n"}, {"x"}, ""},
    };
    for (const auto& row : rows) {
        LineBuffer buffer;
        EXPECT_EQ(feed(buffer, row.pieces), row.lines);
        EXPECT_EQ(buffer.takeRest(), row.rest);
        // The first takeRest() hands the tail over and empties the buffer, so a second one gives
        // nothing.
        EXPECT_EQ(buffer.takeRest(), "");
    }
}

// A line that arrives in many pieces is searched once, not once per piece.
TEST(LineBuffer, LongLineInSmallPiecesIsSearchedOnce) {
    LineBuffer buffer;
    const std::size_t pieces = 2000, pieceSize = 4096;
    std::size_t lines = 0, longest = 0;
    for (std::size_t i = 0; i < pieces; ++i) {
        buffer.append(std::string(pieceSize, 'x'));
        buffer.takeLines([&](std::string_view) { ++lines; });
    }
    buffer.append("\nshort\n");
    buffer.takeLines([&](std::string_view line) {
        ++lines;
        longest = std::max(longest, line.size());
    });
    EXPECT_EQ(lines, 2u);
    EXPECT_EQ(longest, pieces * pieceSize);
    // 2000 pieces of 4096 bytes are 8,192,000 bytes, and the last append adds 7. Starting over
    // with each piece would count far more.
    EXPECT_EQ(buffer.bytesExamined(), pieces * pieceSize + 7);
}

} // namespace
} // namespace kova
