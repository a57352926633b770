#include "base/FileCopy.h"

#include "base/FileIo.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kova {
namespace {

// Large enough that the copy runs at the disk's speed, small enough that a
// cancellation or a progress report is never far away.
constexpr std::size_t blockSize = std::size_t{64} << 20;

enum class Method { Clone, Range, SendFile, ReadWrite };

// Copies one block from the source's offset on. The bytes copied, 0 at the
// end, -1 on failure with errno set.
ssize_t copyBlock(int in, int out, Method& method, std::vector<char>& buffer, bool started) {
    for (;;) {
        ssize_t n = 0;
        switch (method) {
        case Method::Clone:
            // Shares the source's blocks on file systems that can (Btrfs, XFS).
            if (::ioctl(out, FICLONE, in) == 0) {
                struct stat info {};
                if (::fstat(out, &info) != 0)
                    return -1;
                // The whole file is there; move the offsets to its end.
                if (::lseek(in, info.st_size, SEEK_SET) < 0 ||
                    ::lseek(out, info.st_size, SEEK_SET) < 0)
                    return -1;
                method = Method::ReadWrite; // only the end remains to be seen
                if (info.st_size > 0)
                    return info.st_size;
                continue;
            }
            method = Method::Range;
            continue;
        case Method::Range:
            n = ::copy_file_range(in, nullptr, out, nullptr, blockSize, 0);
            if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL ||
                          errno == EOPNOTSUPP || errno == EPERM)) {
                method = Method::SendFile;
                continue;
            }
            // Files of pseudo file systems report no data to copy_file_range:
            // make sure of the end with plain reads.
            if (n == 0 && !started) {
                method = Method::ReadWrite;
                continue;
            }
            break;
        case Method::SendFile:
            n = ::sendfile(out, in, nullptr, blockSize);
            if (n < 0 && (errno == EINVAL || errno == ENOSYS)) {
                method = Method::ReadWrite;
                continue;
            }
            break;
        case Method::ReadWrite:
            buffer.resize(1 << 20);
            n = ::read(in, buffer.data(), buffer.size());
            if (n > 0 && !writeAll(out, {buffer.data(), static_cast<std::size_t>(n)}))
                return -1;
            break;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return n;
    }
}

// Copies the data and the times, and makes them durable. The state and,
// on failure, errno.
CopyState copyData(int in, int out, const struct stat& source,
                   const std::function<bool(std::int64_t)>& keepGoing) {
    Method method = Method::Clone;
    std::vector<char> buffer;
    ::posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);
    std::int64_t done = 0;
    for (;;) {
        const ssize_t n = copyBlock(in, out, method, buffer, done > 0);
        if (n < 0)
            return CopyState::Failed;
        if (n == 0)
            break;
        // The disk starts writing what is copied at once, so that the flush at
        // the end waits only for the last blocks instead of the whole file.
        ::sync_file_range(out, done, n, SYNC_FILE_RANGE_WRITE);
        done += n;
        if (!keepGoing(done))
            return CopyState::Cancelled;
    }
    // Keep the file's own dates, as a copy on the desktop does.
    const struct timespec times[2] = {source.st_atim, source.st_mtim};
    ::futimens(out, times);
    // On disk before it has a name: after a power cut a name never shows a
    // file whose data did not make it.
    return ::fdatasync(out) == 0 ? CopyState::Done : CopyState::Failed;
}

void syncFolder(int folder) {
    const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

CopyOutcome failure(CopyState state, int error) {
    CopyOutcome outcome;
    outcome.state = state;
    outcome.error = state == CopyState::Failed ? error : 0;
    return outcome;
}

// Gives the anonymous file its name, or the next free candidate.
CopyOutcome nameAnonymousFile(int file, int folder,
                              const std::function<std::string(unsigned)>& candidate) {
    const std::string self = "/proc/self/fd/" + std::to_string(file);
    for (unsigned number = 0; number < UINT_MAX; ++number) {
        std::string name = candidate(number);
        if (name.empty())
            break;
        if (::linkat(AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            syncFolder(folder);
            return {CopyState::Done, std::move(name), 0};
        }
        if (errno != EEXIST)
            return failure(CopyState::Failed, errno);
    }
    return failure(CopyState::Failed, EEXIST);
}

// Without O_TMPFILE: a hidden name of our own, renamed without replacing.
CopyOutcome copyThroughHiddenName(int in, const struct stat& source, int folder,
                                  const std::function<std::string(unsigned)>& candidate,
                                  const std::function<bool(std::int64_t)>& keepGoing) {
    std::string temp;
    FileDescriptor out;
    for (int attempt = 0; !out && attempt < 16; ++attempt) {
        unsigned long long random = 0;
        if (::getrandom(&random, sizeof random, GRND_NONBLOCK) != sizeof random)
            random = static_cast<unsigned long long>(::getpid()) * 1'000'003u + attempt;
        char name[48];
        std::snprintf(name, sizeof name, ".kova-import-%016llx", random);
        temp = name;
        out.reset(::openat(folder, temp.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666));
        if (!out && errno != EEXIST)
            return failure(CopyState::Failed, errno);
    }
    if (!out)
        return failure(CopyState::Failed, EEXIST);
    const CopyState state = copyData(in, out.get(), source, keepGoing);
    const int error = errno;
    const bool closed = ::close(out.release()) == 0;
    if (state != CopyState::Done || !closed) {
        ::unlinkat(folder, temp.c_str(), 0);
        return failure(state == CopyState::Done ? CopyState::Failed : state, error);
    }
    for (unsigned number = 0; number < UINT_MAX; ++number) {
        std::string name = candidate(number);
        if (name.empty())
            break;
        int moved = ::renameat2(folder, temp.c_str(), folder, name.c_str(), RENAME_NOREPLACE);
        if (moved != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // A file system without RENAME_NOREPLACE: a link never replaces either.
            moved = ::linkat(folder, temp.c_str(), folder, name.c_str(), 0);
            if (moved == 0)
                ::unlinkat(folder, temp.c_str(), 0);
        }
        if (moved == 0) {
            syncFolder(folder);
            return {CopyState::Done, std::move(name), 0};
        }
        if (errno != EEXIST) {
            const int error = errno;
            ::unlinkat(folder, temp.c_str(), 0);
            return failure(CopyState::Failed, error);
        }
    }
    ::unlinkat(folder, temp.c_str(), 0);
    return failure(CopyState::Failed, EEXIST);
}

} // namespace

LibraryFile openSourceFile(const std::string& path) {
    LibraryFile file;
    if (path.empty() || path.find('\0') != std::string::npos)
        return file;
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd) {
        file.failure =
            errno == ENOENT || errno == ENOTDIR ? OpenFailure::Missing : OpenFailure::Unreadable;
        return file;
    }
    if (::fstat(fd.get(), &file.info) != 0 || !S_ISREG(file.info.st_mode)) {
        file.failure = OpenFailure::NotAFile;
        return file;
    }
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    file.fd = std::move(fd);
    return file;
}

CopyOutcome copyIntoFolder(int source, int folder,
                           const std::function<std::string(unsigned)>& candidate,
                           const std::function<bool(std::int64_t)>& keepGoing) {
    struct stat info {};
    if (::fstat(source, &info) != 0 || !S_ISREG(info.st_mode))
        return failure(CopyState::Failed, EINVAL);
    if (::lseek(source, 0, SEEK_SET) != 0)
        return failure(CopyState::Failed, errno);
    // The anonymous file can only be named through /proc.
    FileDescriptor out;
    if (::access("/proc/self/fd", X_OK) == 0)
        out.reset(::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
    if (!out) {
        if (errno == ENOSPC || errno == EDQUOT || errno == EACCES || errno == EROFS)
            return failure(CopyState::Failed, errno);
        return copyThroughHiddenName(source, info, folder, candidate, keepGoing);
    }
    const CopyState state = copyData(source, out.get(), info, keepGoing);
    if (state != CopyState::Done)
        return failure(state, errno); // the anonymous file goes with its descriptor
    return nameAnonymousFile(out.get(), folder, candidate);
}

} // namespace kova
