#include "server/ThumbnailCache.h"

#include "base/AtomicFile.h"
#include "base/FileIo.h"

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
    if (!file)
        return std::nullopt;
    // A file larger than any picture is a miss (and is replaced), never read
    // whole; an empty one is a miss too.
    auto content = readSmallFile(file.get(), maxFileBytes);
    if (!content || content->empty())
        return std::nullopt;
    return content;
}

bool write(const LibraryRoot& root, const std::string& name, std::string_view jpeg) {
    const FileDescriptor folder = root.openFolder(folderName, true);
    // No disk flush: it would stall the main loop, and an empty file left by a
    // crash counts as a miss.
    return folder && writeFileAtomicallyAt(folder.get(), name, jpeg, Durability::Quick);
}

} // namespace kova::thumbnailCache
