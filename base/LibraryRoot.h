#pragma once

#include "base/FileDescriptor.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>

namespace kova {

// Why a library file could not be opened.
enum class OpenFailure {
    missing,    // nothing there (or a link that leads nowhere)
    outside,    // the path, or a link on the way, leaves the library folder
    notAFile,   // a folder, a named pipe, a device, a socket
    unreadable, // there, but the system refuses to open it
};

// The short lower-case code of a failure, as the page hears it: "missing",
// "outside library", "not a file", "unreadable".
std::string_view failureCode(OpenFailure failure);

// A regular file of the library, open for reading (blocking, close-on-exec),
// with its attributes as fstat gave them; or why there is none.
struct LibraryFile {
    FileDescriptor fd;
    struct stat info {};
    OpenFailure failure = OpenFailure::missing; // only meaningful without fd

    explicit operator bool() const { return bool(fd); }
};

// The library folder, held open. Every file of the library that Kova reads or
// writes is opened beneath this descriptor, so that a link planted inside the
// library (by an archive, a sync tool) cannot lead a read or a write out of
// it: the kernel resolves the path with openat2(RESOLVE_BENEATH |
// RESOLVE_NO_MAGICLINKS), and where it cannot (an older kernel, an absolute
// link that points back inside), Kova walks the path one component at a time
// with O_NOFOLLOW and follows links itself. Links that stay inside keep
// working. Opens never block: a named pipe or a device is opened non-blocking
// and turned away as not a file.
//
// A root never changes; switching the library folder makes a new one (see
// CurrentLibrary). All operations are const and may run on any thread.
class LibraryRoot {
  public:
    // How paths are resolved; tests pick one to cover both.
    enum class Resolver {
        automatic,     // the kernel's, the walk where it cannot decide
        componentWalk, // only the walk, as on kernels without openat2
    };

    // The folder at `folder` (absolute and canonical, as its text is compared
    // with paths and link targets), or nothing when it is not a folder that can
    // be opened.
    static std::shared_ptr<const LibraryRoot> open(const std::string& folder,
                                                   Resolver resolver = Resolver::automatic);

    // The folder's path: absolute, canonical, without a trailing slash.
    const std::string& folder() const { return folder_; }
    // An O_PATH descriptor of the folder, for *at() calls beneath it.
    int descriptor() const { return fd_.get(); }

    // The part of an absolute path below the folder, judged on its text
    // (no "." or ".." components, no NUL); nothing when it is not below.
    std::optional<std::string_view> relativePath(std::string_view absolutePath) const;

    // Opens the regular file at an absolute path below the folder.
    LibraryFile openFile(std::string_view absolutePath) const;
    // The same for a path relative to the folder.
    LibraryFile openRelative(std::string_view relativePath) const;

    // An O_PATH descriptor of the real folder `name` directly inside the
    // library (one component; a link in its place does not count), made first
    // when `create` is set and it is missing. Invalid on failure.
    FileDescriptor openFolder(std::string_view name, bool create) const;

  private:
    LibraryRoot(std::string folder, FileDescriptor fd, Resolver resolver);
    LibraryFile walk(std::string_view relativePath) const;

    std::string folder_;
    FileDescriptor fd_;
    Resolver resolver_;
};

// The library folder in use. The user may switch it while Kova runs; every
// operation (a request, an import, a scan) takes the root once when it starts
// and keeps that one to its end, also when the folder changes meanwhile.
// Safe to use from any thread.
class CurrentLibrary {
  public:
    explicit CurrentLibrary(std::shared_ptr<const LibraryRoot> root) : root_(std::move(root)) {}

    // Nothing when no library folder could be opened.
    std::shared_ptr<const LibraryRoot> root() const {
        std::lock_guard lock(mutex_);
        return root_;
    }
    void set(std::shared_ptr<const LibraryRoot> root) {
        std::lock_guard lock(mutex_);
        root_ = std::move(root);
    }

  private:
    mutable std::mutex mutex_;
    std::shared_ptr<const LibraryRoot> root_;
};

} // namespace kova
