/*
 * Checks that writeFileAtomically replaces the whole content of a file, and that a failed write
 * returns false and leaves what was there. The tests work in temporary folders and count the
 * entries, so a leftover temporary file would show as a second one.
 */
#include "base/AtomicFile.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace kova {
namespace {

TEST(AtomicFile, WritesAndReplacesLeavingNoTemporaryFile) {
    for (const auto durability : {Durability::Durable, Durability::Quick}) {
        SCOPED_TRACE(durability == Durability::Durable ? "durable" : "quick");
        test::TempDir folder;
        const std::string path = folder.path() + "/value";
        ASSERT_TRUE(writeFileAtomically(path, "first", durability));
        EXPECT_EQ(test::readFile(path), "first");
        // The explicit length keeps the NUL byte and the two letters after it; from the bare
        // literal the string would end at "sec".
        ASSERT_TRUE(writeFileAtomically(path, std::string("sec\0nd", 6), durability));
        EXPECT_EQ(test::readFile(path), std::string("sec\0nd", 6));
        ASSERT_TRUE(writeFileAtomically(path, "", durability));
        EXPECT_EQ(test::readFile(path), "");
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()),
                                std::filesystem::directory_iterator()),
                  1);
    }
}

TEST(AtomicFile, FailureLeavesTheOldFile) {
    test::TempDir folder;
    EXPECT_FALSE(writeFileAtomically(folder.path() + "/missing/value", "x"));
    // A folder in the way cannot be replaced by a file.
    const std::string taken = folder.mkdir("taken");
    EXPECT_FALSE(writeFileAtomically(taken, "x", Durability::Quick));
    EXPECT_TRUE(std::filesystem::is_directory(taken));
    // The one entry is "taken": the failed write did not create "missing" either.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()),
                            std::filesystem::directory_iterator()),
              1);
}

} // namespace
} // namespace kova
