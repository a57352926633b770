/*
 * Checks insideLibrary() against a table of path and folder pairs, which need not exist on the
 * machine: a path counts as inside only when it is absolute, lies strictly below the folder and
 * has no "." or ".." component.
 */
#include "server/Confinement.h"

#include <gtest/gtest.h>

#include <string>

namespace kova {
namespace {

TEST(Confinement, InsideLibraryTable) {
    using namespace std::string_literals;
    // A shared prefix is not enough: "/home/u/KovaX/a.mp4" begins with "/home/u/Kova", but the
    // next character is "X" and not a slash.
    struct Row {
        // A std::string so that one row can carry a NUL; read as a C string, that path would end
        // at "a.mp4" and equal the first row, which is inside.
        std::string path;
        const char* folder;
        bool inside;
    } rows[] = {
        {"/home/u/Kova/a.mp4", "/home/u/Kova", true},
        {"/home/u/Kova/Music/x y.mp3", "/home/u/Kova", true},
        {"/home/u/Kova/.thumbs/a.jpg", "/home/u/Kova", true},
        {"/home/u/Kova//a.mp4", "/home/u/Kova", true},
        {"/home/u/Kova/a.mp4", "/home/u/Kova/", true},
        {"/home/u/Kova/..a.mp4", "/home/u/Kova", true}, // a name, not a component
        {"/a.mp4", "/", true},
        {"/home/u/Kova", "/home/u/Kova", false},
        {"/home/u/Kova/", "/home/u/Kova", false},
        {"/home/u/Kova//", "/home/u/Kova", false},
        {"/home/u/KovaX/a.mp4", "/home/u/Kova", false},
        {"/home/u/Kov", "/home/u/Kova", false},
        {"/home/u/Kova/../secret", "/home/u/Kova", false},
        {"/home/u/Kova/a/../b.mp4", "/home/u/Kova", false},
        {"/home/u/Kova/./a.mp4", "/home/u/Kova", false},
        {"/home/u/Kova/a/..", "/home/u/Kova", false},
        {"/home/u/Kova/a/.", "/home/u/Kova", false},
        {"home/u/Kova/a.mp4", "/home/u/Kova", false},
        {"Kova/a.mp4", "Kova", false},
        {"", "/home/u/Kova", false},
        {"/etc/passwd", "/home/u/Kova", false},
        {"/home/u/Kova/a.mp4\0/x"s, "/home/u/Kova", false},
        {"/", "/", false},
        {"/a.mp4", "", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path + " in " + row.folder);
        EXPECT_EQ(insideLibrary(row.path, row.folder), row.inside);
    }
}

} // namespace
} // namespace kova
