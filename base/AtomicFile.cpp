/*
 * Fills a uniquely named temporary file beside the target and renames it over the target, removing
 * it if a step fails.
 */
#include "base/AtomicFile.h"

#include "base/FileIo.h"
#include "base/Paths.h"

#include <cerrno>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace kova {
bool writeFileAtomically(const std::string& path, std::string_view content, Durability durability) {
    const bool flush = durability == Durability::Durable;
    const std::string folder = path.find('/') == std::string::npos ? "." : parentPath(path);
    // Sharing the target's folder keeps both names on one file system, which rename() needs.
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    // The flush comes before the rename, so the new name can't reach the disk ahead of its
    // content.
    const bool written = writeAll(fd, content) && (!flush || ::fsync(fd) == 0);
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    if (!flush)
        return true;
    // Make the rename itself durable.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

} // namespace kova
