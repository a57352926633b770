// What the engine opens for playing: regular files with something in them,
// opened without ever blocking, and with the library opener only those below
// the library folder.

#include "player/ItemOpener.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kova {
namespace {

using platform::PlayFailure;

// Two separate folders, one as the library and one beside it, so that a link can lead from the
// first into the second. The outside file is written before the link to it, because its returned
// path is the link's target.
struct Files {
    Files() {
        library.write("Music/song.mp3", "ID3 not really");
        library.write("Music/empty.mp3");
        library.mkdir("Music/folder.mp3");
        ::mkfifo((library.path() + "/Music/pipe.mp3").c_str(), 0600);
        outsideFile = outside.write("elsewhere.mp3", "ID3 elsewhere");
        ::symlink(outsideFile.c_str(), (library.path() + "/Music/link-out.mp3").c_str());
        ::symlink("song.mp3", (library.path() + "/Music/link-in.mp3").c_str());
    }
    // Joins without tidying the path, so "../Music/song.mp3" keeps its dot dot although it ends at
    // the same file as "song.mp3".
    std::string in(const std::string& name) const { return library.path() + "/Music/" + name; }

    test::TempDir library;
    test::TempDir outside;
    std::string outsideFile;
};

// One path with the result expected from each opener. They differ where the file is fine but lies
// outside: "a link out" opens plainly, while the library opener follows it, ends outside and
// refuses.
struct Row {
    const char* name;
    std::string path;
    std::optional<PlayFailure> plain;   // openItemFile; none: it opens
    std::optional<PlayFailure> library; // libraryItemOpener
};

TEST(ItemOpener, OnlyRegularFilesWithContentOpen) {
    const Files files;
    const Row rows[] = {
        {"a file", files.in("song.mp3"), std::nullopt, std::nullopt},
        {"a link inside", files.in("link-in.mp3"), std::nullopt, std::nullopt},
        {"empty", files.in("empty.mp3"), PlayFailure::Corrupt, PlayFailure::Corrupt},
        {"a folder", files.in("folder.mp3"), PlayFailure::NotAFile, PlayFailure::NotAFile},
        {"a named pipe", files.in("pipe.mp3"), PlayFailure::NotAFile, PlayFailure::NotAFile},
        {"missing", files.in("gone.mp3"), PlayFailure::Missing, PlayFailure::Missing},
        {"relative", "Music/song.mp3", PlayFailure::Missing, PlayFailure::OutsideLibrary},
        {"empty path", "", PlayFailure::Missing, PlayFailure::OutsideLibrary},
        {"outside", files.outsideFile, std::nullopt, PlayFailure::OutsideLibrary},
        {"a link out", files.in("link-out.mp3"), std::nullopt, PlayFailure::OutsideLibrary},
        {"dot dot", files.in("../Music/song.mp3"), std::nullopt, PlayFailure::OutsideLibrary},
        {"a device", "/dev/zero", PlayFailure::NotAFile, PlayFailure::OutsideLibrary},
    };
    const auto library = libraryItemOpener(LibraryRoot::open(files.library.path()));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Taken before both opens, so the one second covers the two together.
        const auto start = std::chrono::steady_clock::now();
        const auto plain = openItemFile(row.path);
        const auto beneath = library(row.path);
        // A named pipe without a writer would hold a blocking open for ever.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        // Pairs hold addresses because an initializer list copies its elements, and the opened
        // results own descriptors that are still examined below.
        for (const auto& [opened, expected] :
             {std::pair(&plain, row.plain), std::pair(&beneath, row.library)}) {
            EXPECT_EQ(opened->file.has_value(), !expected.has_value());
            if (expected) {
                EXPECT_EQ(opened->failure, *expected);
                continue;
            }
            ASSERT_TRUE(opened->file);
            // The path comes back as it was asked for, not resolved: "link-in.mp3" stays that name
            // though the descriptor is on "song.mp3".
            EXPECT_EQ(opened->file->path, row.path);
            struct stat info {};
            ASSERT_EQ(::fstat(opened->file->fd.get(), &info), 0);
            EXPECT_TRUE(S_ISREG(info.st_mode));
            // Without this flag a program started by exec would inherit the open media file.
            EXPECT_NE(::fcntl(opened->file->fd.get(), F_GETFD) & FD_CLOEXEC, 0);
        }
    }
}

// What was checked is what plays: the descriptor keeps the checked file even
// when its name is swapped for a pipe afterwards.
TEST(ItemOpener, TheDescriptorKeepsTheCheckedFile) {
    const Files files;
    // The opener is a temporary, gone after this statement, so the opened file has to stand
    // without it.
    auto opened = libraryItemOpener(LibraryRoot::open(files.library.path()))(files.in("song.mp3"));
    ASSERT_TRUE(opened.file);
    // Removes only the name; the open descriptor keeps the file itself alive. The name has to be
    // free before mkfifo can take it.
    ASSERT_EQ(::unlink(files.in("song.mp3").c_str()), 0);
    ASSERT_EQ(::mkfifo(files.in("song.mp3").c_str(), 0600), 0);
    // Opening this entry reaches the file the descriptor holds, not whatever now has its old name.
    const std::string reopened = "/proc/self/fd/" + std::to_string(opened.file->fd.get());
    // Non-blocking, so that landing on the pipe would fail the S_ISREG check instead of hanging
    // the test.
    const int fd = ::open(reopened.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct stat info {};
    EXPECT_EQ(::fstat(fd, &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    ::close(fd);
}

// An empty root pointer still gives a callable opener, which refuses even a file that exists.
TEST(ItemOpener, WithoutALibraryNothingOpens) {
    const Files files;
    const auto opened =
        libraryItemOpener(std::shared_ptr<const LibraryRoot>())(files.in("song.mp3"));
    EXPECT_FALSE(opened.file);
    EXPECT_EQ(opened.failure, PlayFailure::OutsideLibrary);
}

} // namespace
} // namespace kova
