#include "player/ItemOpener.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace kova {
namespace {

using platform::PlayFailure;

PlayFailure failureOfErrno(int error) {
    switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG:
        return PlayFailure::missing;
    case ENXIO: // a socket, or a device without its driver
    case ENODEV:
        return PlayFailure::notAFile;
    default:
        return PlayFailure::unreadable;
    }
}

PlayFailure failureOf(OpenFailure failure) {
    switch (failure) {
    case OpenFailure::missing:
        return PlayFailure::missing;
    case OpenFailure::outside:
        return PlayFailure::outsideLibrary;
    case OpenFailure::notAFile:
        return PlayFailure::notAFile;
    case OpenFailure::unreadable:
        break;
    }
    return PlayFailure::unreadable;
}

} // namespace

OpenedItem openItemFile(const std::string& path) {
    if (path.empty() || path.front() != '/')
        return {std::nullopt, PlayFailure::missing};
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd)
        return {std::nullopt, failureOfErrno(errno)};
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return {std::nullopt, PlayFailure::unreadable};
    if (!S_ISREG(info.st_mode))
        return {std::nullopt, PlayFailure::notAFile};
    if (info.st_size == 0)
        return {std::nullopt, PlayFailure::corrupt};
    return {platform::MediaFile{path, std::move(fd), 0}, PlayFailure::missing};
}

ItemOpener libraryItemOpener(std::function<std::shared_ptr<const LibraryRoot>()> currentRoot) {
    return [currentRoot = std::move(currentRoot)](const std::string& path) -> OpenedItem {
        const auto root = currentRoot ? currentRoot() : nullptr;
        if (!root)
            return {std::nullopt, PlayFailure::outsideLibrary};
        LibraryFile file = root->openFile(path);
        if (!file)
            return {std::nullopt, failureOf(file.failure)};
        if (file.info.st_size == 0)
            return {std::nullopt, PlayFailure::corrupt};
        return {platform::MediaFile{path, std::move(file.fd), 0}, PlayFailure::missing};
    };
}

ItemOpener libraryItemOpener(std::shared_ptr<const LibraryRoot> root) {
    return libraryItemOpener([root = std::move(root)] { return root; });
}

} // namespace kova
