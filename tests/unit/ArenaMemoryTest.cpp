/*
 * Checks that blocks of ArenaMemory, from one byte to more than three huge pages, are aligned and
 * do not overlap, and that a too strict alignment throws.
 */
#include "bridge/ArenaMemory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace kova {
namespace {

TEST(ArenaMemory, BlocksAreAlignedWritableAndApart) {
    ArenaMemory memory;
    const std::size_t sizes[] = {1, 4096, ArenaMemory::hugePage - 64, ArenaMemory::hugePage,
                                 3 * ArenaMemory::hugePage + 5};
    std::vector<unsigned char*> blocks;
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        SCOPED_TRACE(sizes[i]);
        auto* block = static_cast<unsigned char*>(memory.allocate(sizes[i], 16));
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 16, 0u);
        // Each block is filled with its own number, 1 to 5, up to its last byte. The ends are read
        // back only after all the writes, so a block that ran over another's end would show there.
        std::memset(block, static_cast<int>(i + 1), sizes[i]);
        blocks.push_back(block);
    }
    // Filling one block left every other one as it was.
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        SCOPED_TRACE(sizes[i]);
        EXPECT_EQ(blocks[i][0], i + 1);
        EXPECT_EQ(blocks[i][sizes[i] - 1], i + 1);
        memory.deallocate(blocks[i], sizes[i], 16);
    }
}

TEST(ArenaMemory, TooStrictAlignmentIsRefused) {
    ArenaMemory memory;
    EXPECT_THROW(memory.allocate(64, 4096), std::bad_alloc);
}

} // namespace
} // namespace kova
