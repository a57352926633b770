/*
 * Opens paths below a library root and checks what is refused and with which reason. A planted
 * library full of links, loops and a pipe is run through both resolvers, which must agree on each
 * row. Further tests cover magic links under /proc, the opening and making of a folder directly in
 * the root, and which paths give a root at all. The last one switches CurrentLibrary while an
 * older root is still held.
 */
#include "base/LibraryRoot.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace kova {
namespace {

using Resolver = LibraryRoot::Resolver;
namespace fs = std::filesystem;

// Reads from the descriptor's present position and leaves it open. A read error ends the loop like
// the end of the file, so it shows up as missing content.
std::string readAll(int fd) {
    std::string content;
    char buffer[256];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        content.append(buffer, static_cast<std::size_t>(n));
    return content;
}

// A library with the files and links an archive or a sync tool could plant,
// and a secret beside it that must stay out of reach.
struct PlantedLibrary {
    // Has to stay the first member: members are initialised in order of declaration, and the two
    // below call it.
    test::TempDir dir;
    std::string library = dir.mkdir("lib");
    std::string secret = dir.write("secret.txt", "secret");

    PlantedLibrary() {
        dir.write("lib/a.mp3", "audio");
        dir.write("lib/Music/b.mp3", "inner");
        dir.write("lib/empty.mp3", "");
        dir.write("outside/c.mp3", "far");
        // A link only stores its target as text, so it can be made before the target exists or
        // without one, as the loops and the dangling link need.
        const auto link = [&](const std::string& target, const std::string& name) {
            fs::create_symlink(target, library + "/" + name);
        };
        link("a.mp3", "rel.mp3");
        link(library + "/Music/b.mp3", "abs.mp3");
        link("Music", "folder-in");
        // Relative targets count from the link's own folder, so this one climbs from Music to the
        // library and stays inside.
        link("../a.mp3", "Music/up.mp3");
        link(secret, "file-out.mp3");
        link(dir.path() + "/outside", "folder-out");
        link("../secret.txt", "rel-out.mp3");
        // Goes into Music, back to the library and one step further up, so it ends outside
        // although it starts with a folder inside.
        link("Music/../../secret.txt", "dotdot-out.mp3");
        // The kernel jumps straight to where such a link points instead of following its text as a
        // path.
        link("/proc/self/cwd", "cwd");
        link("/proc/self/root", "root");
        link("nowhere.mp3", "dangling.mp3");
        link("loop-b", "loop-a");
        link("loop-a", "loop-b");
        // A link to a link: only the second one leaves the library.
        link("folder-out", "chain-out");
        ::mkfifo((library + "/pipe.mp4").c_str(), 0600);
    }
};

// Leading out, by a link or by the path itself, is "outside", and so is the library folder itself.
// Links that end nowhere or run in a circle are "missing", as is a path that treats a file as a
// folder, such as "a.mp3/". A std::string path can hold a NUL; that row must be refused, since a C
// string would end there and open a.mp3.
TEST(LibraryRoot, OpensOnlyRegularFilesBeneathTheFolder) {
    PlantedLibrary planted;
    const std::string lib = planted.library;
    struct Row {
        std::string path;
        std::optional<std::string> content; // the file read, or why not
        // Read only when content is empty of a value, so rows that open leave the default.
        OpenFailure failure = OpenFailure::missing;
    } rows[] = {
        {lib + "/a.mp3", "audio"},
        {lib + "/Music/b.mp3", "inner"},
        {lib + "/empty.mp3", ""},
        {lib + "/rel.mp3", "audio"},
        {lib + "/abs.mp3", "inner"},
        {lib + "/folder-in/b.mp3", "inner"},
        {lib + "/Music/up.mp3", "audio"},
        {lib + "/folder-in/up.mp3", "audio"},
        {lib + "/file-out.mp3", std::nullopt, OpenFailure::outside},
        {lib + "/folder-out/c.mp3", std::nullopt, OpenFailure::outside},
        {lib + "/chain-out/c.mp3", std::nullopt, OpenFailure::outside},
        {lib + "/rel-out.mp3", std::nullopt, OpenFailure::outside},
        {lib + "/dotdot-out.mp3", std::nullopt, OpenFailure::outside},
        {lib + "/cwd" + planted.secret, std::nullopt, OpenFailure::outside},
        {lib + "/root/etc/passwd", std::nullopt, OpenFailure::outside},
        {lib + "/../secret.txt", std::nullopt, OpenFailure::outside},
        {planted.secret, std::nullopt, OpenFailure::outside},
        {lib, std::nullopt, OpenFailure::outside},
        {"relative/a.mp3", std::nullopt, OpenFailure::outside},
        {lib + "/a.mp3" + std::string(1, '\0') + "x", std::nullopt, OpenFailure::outside},
        {lib + "/nothing.mp3", std::nullopt, OpenFailure::missing},
        {lib + "/dangling.mp3", std::nullopt, OpenFailure::missing},
        {lib + "/loop-a", std::nullopt, OpenFailure::missing},
        {lib + "/a.mp3/", std::nullopt, OpenFailure::missing},
        {lib + "/a.mp3/x", std::nullopt, OpenFailure::missing},
        {lib + "/Music", std::nullopt, OpenFailure::notAFile},
        {lib + "/folder-in", std::nullopt, OpenFailure::notAFile},
        {lib + "/pipe.mp4", std::nullopt, OpenFailure::notAFile},
    };
    // The same table for both, so that either resolver can stand in for the other without a change
    // in results.
    for (const Resolver resolver : {Resolver::automatic, Resolver::componentWalk}) {
        const auto root = LibraryRoot::open(lib, resolver);
        ASSERT_TRUE(root);
        for (const auto& row : rows) {
            SCOPED_TRACE(row.path + (resolver == Resolver::automatic ? " (kernel)" : " (walk)"));
            const LibraryFile file = root->openFile(row.path);
            ASSERT_EQ(bool(file), row.content.has_value())
                << "failure " << failureCode(file.failure);
            if (row.content) {
                EXPECT_TRUE(S_ISREG(file.info.st_mode));
                EXPECT_EQ(file.info.st_size, static_cast<off_t>(row.content->size()));
                // Reads on the returned descriptor must block in the ordinary way, whatever flags
                // were used to open it without waiting on a pipe.
                EXPECT_EQ(::fcntl(file.fd.get(), F_GETFL) & O_NONBLOCK, 0);
                // The whole content must come out, so the opener may not leave the read position
                // moved.
                EXPECT_EQ(readAll(file.fd.get()), *row.content);
            } else {
                EXPECT_EQ(file.failure, row.failure) << failureCode(file.failure);
            }
        }
    }
}

// Within /proc every process folder holds magic links (cwd, fd/N) that the
// kernel would follow anywhere; beneath a root there they lead nowhere.
TEST(LibraryRoot, MagicLinksLeadNowhere) {
    test::TempDir dir;
    const std::string secret = dir.write("secret.txt", "secret");
    // Held open through both loops, since the fd entry in /proc exists only as long as the
    // descriptor does.
    const int held = ::open(secret.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // The folder by its number, because /proc/self is itself a link.
    const std::string proc = "/proc/" + std::to_string(::getpid());
    for (const Resolver resolver : {Resolver::automatic, Resolver::componentWalk}) {
        const auto root = LibraryRoot::open(proc, resolver);
        ASSERT_TRUE(root);
        for (const std::string& path :
             {proc + "/fd/" + std::to_string(held), proc + "/cwd" + secret}) {
            SCOPED_TRACE(path);
            const LibraryFile file = root->openFile(path);
            EXPECT_FALSE(file);
            EXPECT_EQ(file.failure, OpenFailure::outside) << failureCode(file.failure);
        }
        EXPECT_TRUE(root->openFile(proc + "/status")); // plain files still open
    }
    ::close(held);
}

// The second argument of openFolder says whether a folder that is not there may be made.
TEST(LibraryRoot, OpenFolderTakesOnlyARealFolderInside) {
    test::TempDir dir;
    const std::string lib = dir.mkdir("lib");
    dir.mkdir("elsewhere");
    fs::create_symlink(dir.path() + "/elsewhere", lib + "/linked");
    dir.write("lib/file", "x");
    const auto root = LibraryRoot::open(lib);
    ASSERT_TRUE(root);

    EXPECT_FALSE(root->openFolder(".thumbs", false));
    const FileDescriptor made = root->openFolder(".thumbs", true);
    ASSERT_TRUE(made);
    EXPECT_TRUE(fs::is_directory(lib + "/.thumbs"));
    EXPECT_TRUE(root->openFolder(".thumbs", false));

    // Making is allowed here, so each name is refused for what it is: a link, a plain file, or
    // something other than a single ordinary name.
    for (const char* name : {"linked", "file", "", ".", "..", "a/b"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(root->openFolder(name, true));
    }
    // Nothing was made on the far side of the link either.
    EXPECT_TRUE(fs::is_empty(dir.path() + "/elsewhere"));
}

TEST(LibraryRoot, FailureCodesAreThePagesWords) {
    EXPECT_EQ(failureCode(OpenFailure::missing), "missing");
    EXPECT_EQ(failureCode(OpenFailure::outside), "outside library");
    EXPECT_EQ(failureCode(OpenFailure::notAFile), "not a file");
    EXPECT_EQ(failureCode(OpenFailure::unreadable), "unreadable");
}

TEST(LibraryRoot, NoRootForWhatIsNotAFolder) {
    test::TempDir dir;
    const std::string file = dir.write("file", "x");
    EXPECT_FALSE(LibraryRoot::open(file));
    EXPECT_FALSE(LibraryRoot::open(dir.path() + "/none"));
    EXPECT_FALSE(LibraryRoot::open("relative"));
    EXPECT_TRUE(LibraryRoot::open(dir.path() + "/"));
    // A slash at the end is accepted but not kept in folder().
    EXPECT_EQ(LibraryRoot::open(dir.path() + "/")->folder(), dir.path());
}

// A switch of the library folder reaches new operations; one already running
// keeps the root it took, which still opens the old folder's files.
TEST(CurrentLibrary, SwitchReachesNewOperationsOnly) {
    test::TempDir dir;
    const std::string first = dir.mkdir("first");
    const std::string second = dir.mkdir("second");
    // The same name with different content in each folder, so what is read tells which root opened
    // it.
    dir.write("first/a.mp3", "1");
    dir.write("second/a.mp3", "2");
    CurrentLibrary current(LibraryRoot::open(first));
    const auto running = current.root();
    current.set(LibraryRoot::open(second));

    const auto now = current.root();
    ASSERT_TRUE(now);
    EXPECT_EQ(now->folder(), second);
    // The old path still exists, but it is not below the new root.
    EXPECT_FALSE(now->openFile(first + "/a.mp3"));
    // The opened file is a temporary that lives to the end of the full expression, so its
    // descriptor is still there while readAll runs.
    EXPECT_EQ(readAll(now->openFile(second + "/a.mp3").fd.get()), "2");
    EXPECT_EQ(readAll(running->openFile(first + "/a.mp3").fd.get()), "1");
}

} // namespace
} // namespace kova
