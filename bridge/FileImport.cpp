#include "bridge/FileImport.h"

#include "base/FileDescriptor.h"
#include "base/FileIo.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kova {
namespace {

// Copies from the current offset of `in` to its end, in the kernel where the
// file systems allow it, never holding more than one block in memory.
bool copyData(int in, int out) {
    enum class Method { Range, SendFile, ReadWrite } method = Method::Range;
    constexpr std::size_t chunk = std::size_t{1} << 30;
    std::vector<char> buffer;
    std::int64_t copied = 0;
    for (;;) {
        ssize_t n = 0;
        if (method == Method::Range) {
            n = ::copy_file_range(in, nullptr, out, nullptr, chunk, 0);
            if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL ||
                          errno == EOPNOTSUPP || errno == EPERM)) {
                method = Method::SendFile;
                continue;
            }
            // Files of pseudo file systems report no data to copy_file_range:
            // make sure of the end with plain reads.
            if (n == 0 && copied == 0) {
                method = Method::ReadWrite;
                continue;
            }
        } else if (method == Method::SendFile) {
            n = ::sendfile(out, in, nullptr, chunk);
            if (n < 0 && (errno == EINVAL || errno == ENOSYS)) {
                method = Method::ReadWrite;
                continue;
            }
        } else {
            buffer.resize(256 * 1024);
            n = ::read(in, buffer.data(), buffer.size());
            if (n > 0 && !writeAll(out, {buffer.data(), static_cast<std::size_t>(n)}))
                return false;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        copied += n;
    }
}

bool usableName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

} // namespace

std::string candidateName(std::string_view name, unsigned number) {
    if (number == 0)
        return std::string(name);
    const auto dot = name.rfind('.');
    const std::string_view base = dot == std::string_view::npos ? name : name.substr(0, dot);
    const std::string_view ext =
        dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
    char digits[16];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, number);
    std::string candidate(base);
    candidate.push_back(' ');
    candidate.append(digits, end);
    if (!ext.empty()) {
        candidate.push_back('.');
        candidate.append(ext);
    }
    return candidate;
}

std::optional<std::string> copyIntoFolder(const std::string& source, const std::string& folder,
                                          std::string_view name) {
    if (!usableName(name))
        return std::nullopt;
    // Non-blocking, so that a named pipe given as the source cannot hang the
    // main loop; it is turned away below like any file that is not regular.
    FileDescriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (in.get() < 0)
        return std::nullopt;
    struct stat attributes;
    if (::fstat(in.get(), &attributes) != 0 || !S_ISREG(attributes.st_mode))
        return std::nullopt;
    ::fcntl(in.get(), F_SETFL, ::fcntl(in.get(), F_GETFL) & ~O_NONBLOCK);

    std::string destination;
    FileDescriptor out;
    for (unsigned number = 0;; ++number) {
        destination = folder + "/" + candidateName(name, number);
        int fd;
        do {
            fd = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY,
                        0666);
        } while (fd < 0 && errno == EINTR);
        if (fd >= 0) {
            out.reset(fd);
            break;
        }
        if (errno != EEXIST || number == UINT_MAX)
            return std::nullopt;
    }

    bool ok = copyData(in.get(), out.get());
    if (ok) {
        // Keep the file's own dates, as a copy on the desktop does.
        const struct timespec times[2] = {attributes.st_atim, attributes.st_mtim};
        ::futimens(out.get(), times);
    }
    ok = ::close(out.release()) == 0 && ok;
    if (!ok) {
        ::unlink(destination.c_str());
        return std::nullopt;
    }
    return destination;
}

} // namespace kova
