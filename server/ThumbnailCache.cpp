#include "server/ThumbnailCache.h"

#include "base/AtomicFile.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kova::thumbnailCache {

std::uint64_t hash(std::string_view bytes) {
    std::uint64_t value = 5381;
    for (const char c : bytes)
        value = value * 33 + static_cast<unsigned char>(c);
    return value;
}

std::int64_t wholeSeconds(const struct timespec& time) {
    std::int64_t seconds = time.tv_sec;
    if (seconds < 0 && time.tv_nsec > 0)
        ++seconds;
    return seconds;
}

std::string fileName(std::string_view path, std::int64_t modifiedSeconds) {
    char name[64];
    std::snprintf(name, sizeof name, "%llx-%lld.jpg", static_cast<unsigned long long>(hash(path)),
                  static_cast<long long>(modifiedSeconds));
    return name;
}

std::optional<std::string> read(const LibraryRoot& root, const std::string& name) {
    const FileDescriptor folder = root.openFolder(folderName, false);
    if (!folder)
        return std::nullopt;
    FileDescriptor file(::openat(folder.get(), name.c_str(),
                                 O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
    struct stat info {};
    if (!file || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 1 ||
        info.st_size > maxFileBytes)
        return std::nullopt;
    // One byte more than the size, to notice a file that grows meanwhile.
    std::string content(static_cast<std::size_t>(info.st_size) + 1, '\0');
    std::size_t filled = 0;
    while (filled < content.size()) {
        const ssize_t n = ::pread(file.get(), content.data() + filled, content.size() - filled,
                                  static_cast<off_t>(filled));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        filled += static_cast<std::size_t>(n);
    }
    // Empty, or changing under the read: a miss.
    if (filled == 0 || filled > static_cast<std::size_t>(info.st_size))
        return std::nullopt;
    content.resize(filled);
    return content;
}

bool write(const LibraryRoot& root, const std::string& name, std::string_view jpeg) {
    const FileDescriptor folder = root.openFolder(folderName, true);
    // No disk flush: it would stall the main loop, and an empty file left by a
    // crash counts as a miss.
    return folder && writeFileAtomicallyAt(folder.get(), name, jpeg, Durability::Quick);
}

} // namespace kova::thumbnailCache
