#include "base/AtomicFile.h"

#include "base/FileIo.h"
#include "base/Paths.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/random.h>
#include <unistd.h>

namespace kova {
bool writeFileAtomically(const std::string& path, std::string_view content, Durability durability) {
    const bool flush = durability == Durability::Durable;
    const std::string folder = path.find('/') == std::string::npos ? "." : parentPath(path);
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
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

bool writeFileAtomicallyAt(int folder, const std::string& name, std::string_view content,
                           Durability durability) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return false;
    const bool flush = durability == Durability::Durable;
    // A name of our own beside the file: unguessable, so that nothing planted
    // can stand in its place, and O_EXCL | O_NOFOLLOW besides.
    static std::atomic<unsigned> counter{0};
    std::string temp;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 16; ++attempt) {
        unsigned long long random = 0;
        if (::getrandom(&random, sizeof random, GRND_NONBLOCK) != sizeof random)
            random = (static_cast<unsigned long long>(::getpid()) << 32) ^ ++counter;
        char suffix[24];
        std::snprintf(suffix, sizeof suffix, ".%016llx", random);
        temp = name + suffix;
        fd = ::openat(folder, temp.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644);
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;
    const bool written = writeAll(fd, content) && (!flush || ::fsync(fd) == 0);
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::renameat(folder, temp.c_str(), folder, name.c_str()) != 0) {
        ::unlinkat(folder, temp.c_str(), 0);
        return false;
    }
    if (!flush)
        return true;
    const int dir = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

} // namespace kova
