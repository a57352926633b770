/*
 * Loops over raw reads and writes, since one call may move only part of the bytes or be
 * interrupted by a signal. Reading by path opens the file and hands its descriptor to the other
 * overload, which checks type and size before allocating.
 */
#include "base/FileIo.h"

#include "base/FileDescriptor.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kova {

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        // If 3 of 10 bytes went out, the next pass offers the remaining 7.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::optional<std::string> readSmallFile(const std::string& path, std::size_t maxBytes) {
    // Without O_NONBLOCK, opening a pipe would wait for a writer before fstat could refuse it.
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    return file ? readSmallFile(file.get(), maxBytes) : std::nullopt;
}

std::optional<std::string> readSmallFile(int fd, std::size_t maxBytes) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::size_t>(info.st_size) > maxBytes)
        return std::nullopt;
    std::string content(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t filled = 0;
    // A file that grows meanwhile is read up to the size it had; one that
    // shrinks ends where it ends.
    while (filled < content.size()) {
        const ssize_t n = ::read(fd, content.data() + filled, content.size() - filled);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        filled += static_cast<std::size_t>(n);
    }
    // Drops the unfilled tail: a 100-byte file read from offset 40 fills 60 bytes, then meets the
    // end.
    content.resize(filled);
    return content;
}

} // namespace kova
