#include "base/LibraryRoot.h"

#include "base/Paths.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <deque>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace kova {
namespace {

constexpr int readFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
// As many links as the kernel follows in one path.
constexpr int maxLinks = 40;

// Cleared once the kernel says it has no openat2 (before 5.6).
std::atomic<bool> kernelResolves{true};

OpenFailure failureOf(int error) {
    switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
        return OpenFailure::missing;
    case ENXIO: // a socket
    case ENODEV:
    case EISDIR:
        return OpenFailure::notAFile;
    case EXDEV:
        return OpenFailure::outside;
    default:
        return OpenFailure::unreadable;
    }
}

LibraryFile failed(OpenFailure failure) {
    LibraryFile file;
    file.failure = failure;
    return file;
}

// A descriptor just opened for reading becomes a LibraryFile when it is a
// regular file, switched back to blocking reads.
LibraryFile regularFile(FileDescriptor fd) {
    LibraryFile file;
    if (::fstat(fd.get(), &file.info) != 0)
        return failed(OpenFailure::unreadable);
    if (!S_ISREG(file.info.st_mode))
        return failed(OpenFailure::notAFile);
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return failed(OpenFailure::unreadable);
    file.fd = std::move(fd);
    return file;
}

int retryOpenat(int dir, const char* name, int flags) {
    int fd;
    do {
        fd = ::openat(dir, name, flags);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// openat2 beneath `dir`; -1 with errno as the kernel gave it.
int openBeneath(int dir, const std::string& relative) {
    open_how how{};
    how.flags = readFlags;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    long fd;
    // EAGAIN: a rename raced with the lookup of "..".
    int attempts = 0;
    do {
        fd = ::syscall(SYS_openat2, dir, relative.c_str(), &how, sizeof how);
    } while (fd < 0 && (errno == EINTR || (errno == EAGAIN && ++attempts < 4)));
    return static_cast<int>(fd);
}

void pushComponents(std::deque<std::string>& pending, std::string_view path) {
    std::vector<std::string> parts;
    for (std::size_t start = 0; start <= path.size();) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        if (end > start)
            parts.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    pending.insert(pending.begin(), parts.begin(), parts.end());
}

std::optional<std::string> readLink(int dir, const std::string& name) {
    std::string target(256, '\0');
    for (;;) {
        const ssize_t n = ::readlinkat(dir, name.c_str(), target.data(), target.size());
        if (n < 0)
            return std::nullopt;
        if (static_cast<std::size_t>(n) < target.size()) {
            target.resize(static_cast<std::size_t>(n));
            return target;
        }
        if (target.size() >= PATH_MAX)
            return std::nullopt;
        target.resize(target.size() * 2);
    }
}

} // namespace

std::string_view failureCode(OpenFailure failure) {
    switch (failure) {
    case OpenFailure::missing:
        return "missing";
    case OpenFailure::outside:
        return "outside library";
    case OpenFailure::notAFile:
        return "not a file";
    case OpenFailure::unreadable:
        return "unreadable";
    }
    return "missing";
}

std::shared_ptr<const LibraryRoot> LibraryRoot::open(const std::string& folder, Resolver resolver) {
    if (!folder.starts_with('/'))
        return nullptr;
    FileDescriptor fd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!fd)
        return nullptr;
    std::string canonical = folder;
    while (canonical.size() > 1 && canonical.back() == '/')
        canonical.pop_back();
    return std::shared_ptr<const LibraryRoot>(
        new LibraryRoot(std::move(canonical), std::move(fd), resolver));
}

LibraryRoot::LibraryRoot(std::string folder, FileDescriptor fd, Resolver resolver)
    : folder_(std::move(folder)), fd_(std::move(fd)), resolver_(resolver) {}

std::optional<std::string_view> LibraryRoot::relativePath(std::string_view absolutePath) const {
    return pathBelow(absolutePath, folder_);
}

LibraryFile LibraryRoot::openFile(std::string_view absolutePath) const {
    const auto relative = relativePath(absolutePath);
    if (!relative)
        return failed(OpenFailure::outside);
    return openRelative(*relative);
}

LibraryFile LibraryRoot::openRelative(std::string_view relativePath) const {
    const std::size_t first = relativePath.find_first_not_of('/');
    if (first == std::string_view::npos || relativePath.find('\0') != std::string_view::npos)
        return failed(OpenFailure::outside);
    relativePath.remove_prefix(first);
    // A file named with a slash after it is no file (ENOTDIR).
    if (relativePath.ends_with('/'))
        return failed(OpenFailure::missing);
    if (resolver_ == Resolver::automatic && kernelResolves.load(std::memory_order_relaxed)) {
        const std::string relative(relativePath);
        const int fd = openBeneath(fd_.get(), relative);
        if (fd >= 0)
            return regularFile(FileDescriptor(fd));
        const int error = errno;
        if (error == ENOSYS)
            kernelResolves = false;
        // EXDEV: the path or an absolute link leaves the folder as the kernel
        // sees it; an absolute link may still point back inside. ELOOP: a
        // magic link, or links too deep. EPERM: a seccomp filter that forbids
        // openat2. The walk decides each of these; everything else is final.
        if (error != ENOSYS && error != EXDEV && error != ELOOP && error != EPERM &&
            error != EAGAIN)
            return failed(failureOf(error));
    }
    return walk(relativePath);
}

// Resolves the path one component at a time, never letting the kernel follow
// a link: each component is opened with O_NOFOLLOW beneath the folder reached
// so far, and a link's target is read and resolved by the same rules, a
// relative one from the folder that holds the link, an absolute one only when
// its text lies below the library folder. ".." never climbs above the library.
LibraryFile LibraryRoot::walk(std::string_view relativePath) const {
    std::deque<std::string> pending;
    pushComponents(pending, relativePath);
    // The folders entered below the root; the root itself is fd_.
    std::vector<FileDescriptor> folders;
    int links = 0;
    while (!pending.empty()) {
        std::string name = std::move(pending.front());
        pending.pop_front();
        if (name == ".")
            continue;
        if (name == "..") {
            if (folders.empty())
                return failed(OpenFailure::outside);
            folders.pop_back();
            continue;
        }
        const int here = folders.empty() ? fd_.get() : folders.back().get();
        bool isLink = false;
        if (pending.empty()) {
            const int fd = retryOpenat(here, name.c_str(), readFlags | O_NOFOLLOW);
            if (fd >= 0)
                return regularFile(FileDescriptor(fd));
            if (errno != ELOOP)
                return failed(failureOf(errno));
            isLink = true;
        } else {
            FileDescriptor next(retryOpenat(here, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
            struct stat info {};
            if (!next || ::fstat(next.get(), &info) != 0)
                return failed(next ? OpenFailure::unreadable : failureOf(errno));
            if (S_ISDIR(info.st_mode)) {
                folders.push_back(std::move(next));
                continue;
            }
            if (!S_ISLNK(info.st_mode))
                return failed(OpenFailure::missing); // a file where a folder should be
            isLink = true;
        }
        if (isLink) {
            if (++links > maxLinks)
                return failed(OpenFailure::missing);
            const auto target = readLink(here, name);
            if (!target || target->empty())
                return failed(OpenFailure::missing);
            if (target->front() == '/') {
                const auto inside = pathBelow(*target, folder_);
                if (!inside)
                    return failed(OpenFailure::outside);
                folders.clear();
                pushComponents(pending, *inside);
            } else {
                pushComponents(pending, *target);
            }
        }
    }
    // The path ended in the library folder itself or in a folder.
    return failed(OpenFailure::notAFile);
}

FileDescriptor LibraryRoot::openFolder(std::string_view name, bool create) const {
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos)
        return {};
    const std::string component(name);
    if (create && ::mkdirat(fd_.get(), component.c_str(), 0755) != 0 && errno != EEXIST)
        return {};
    // O_NOFOLLOW with O_PATH opens a link itself, which the check below refuses.
    FileDescriptor folder(
        retryOpenat(fd_.get(), component.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!folder || ::fstat(folder.get(), &info) != 0 || !S_ISDIR(info.st_mode))
        return {};
    return folder;
}

} // namespace kova
