/*
 * Opens the file behind a queue item and turns each failure into a PlayFailure. openItemFile takes
 * an absolute path as it is, while the openers from libraryItemOpener go through the current
 * LibraryRoot and translate its reasons. Both turn an empty file away as Corrupt and hand the open
 * descriptor over in a MediaFile.
 */
#include "player/ItemOpener.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace kova {
namespace {

using platform::PlayFailure;

// An error not listed, such as EACCES, counts as Unreadable.
PlayFailure failureOfErrno(int error) {
    switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG:
        return PlayFailure::Missing;
    case ENXIO: // a socket, or a device without its driver
    case ENODEV:
        return PlayFailure::NotAFile;
    default:
        return PlayFailure::Unreadable;
    }
}

PlayFailure failureOf(OpenFailure failure) {
    switch (failure) {
    case OpenFailure::Missing:
        return PlayFailure::Missing;
    case OpenFailure::Outside:
        return PlayFailure::OutsideLibrary;
    case OpenFailure::NotAFile:
        return PlayFailure::NotAFile;
    case OpenFailure::Unreadable:
        break;
    }
    return PlayFailure::Unreadable;
}

} // namespace

OpenedItem openItemFile(const std::string& path) {
    if (path.empty() || path.front() != '/')
        return {std::nullopt, PlayFailure::Missing};
    // With O_NONBLOCK a named pipe without a writer opens at once instead of waiting; O_NOCTTY
    // keeps a terminal from becoming the controlling one.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd)
        return {std::nullopt, failureOfErrno(errno)};
    // Asked of the descriptor, not the path, so the answer holds for the file actually opened even
    // if the path is replaced meanwhile.
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return {std::nullopt, PlayFailure::Unreadable};
    if (!S_ISREG(info.st_mode))
        return {std::nullopt, PlayFailure::NotAFile};
    if (info.st_size == 0)
        return {std::nullopt, PlayFailure::Corrupt};
    return {platform::MediaFile{path, std::move(fd), 0}, PlayFailure::Missing};
}

ItemOpener libraryItemOpener(std::function<std::shared_ptr<const LibraryRoot>()> currentRoot) {
    return [currentRoot = std::move(currentRoot)](const std::string& path) -> OpenedItem {
        // Holding the shared pointer keeps this root alive through the opening, even if the
        // library changes meanwhile.
        const auto root = currentRoot ? currentRoot() : nullptr;
        if (!root)
            return {std::nullopt, PlayFailure::OutsideLibrary};
        LibraryFile file = root->openFile(path);
        if (!file)
            return {std::nullopt, failureOf(file.failure)};
        if (file.info.st_size == 0)
            return {std::nullopt, PlayFailure::Corrupt};
        return {platform::MediaFile{path, std::move(file.fd), 0}, PlayFailure::Missing};
    };
}

// The root is fixed here; a null one makes each opening fail as OutsideLibrary.
ItemOpener libraryItemOpener(std::shared_ptr<const LibraryRoot> root) {
    return libraryItemOpener([root = std::move(root)] { return root; });
}

} // namespace kova
