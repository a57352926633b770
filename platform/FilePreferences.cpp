/*
 * Stores each preference as a file whose name is the key and whose bytes are the value. Both get
 * and set pass the key through validKey before building a path from it. A write goes through
 * writeFileAtomically, so get opens either the old file or the complete new one. Failures are
 * quiet: get returns nullopt and set returns without a report.
 */
#include "platform/FilePreferences.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace kova::platform {
namespace {

// Keys are chosen by the program; refuse anything that could name another file.
bool validKey(std::string_view key) {
    // With the leading dot refused here and '/' refused below, neither ".." nor "a/b" can lead out
    // of the folder.
    if (key.empty() || key.front() == '.')
        return false;
    for (char c : key) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

// A write may take only part of the content: if 4 of 10 bytes go out, the next pass sends the
// other 6.
bool writeAll(int fd, std::string_view content) {
    while (!content.empty()) {
        const ssize_t n = ::write(fd, content.data(), content.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        content.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace

bool writeFileAtomically(const std::string& path, std::string_view content) {
    const auto slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
    // mkostemp replaces the X's in place, so temp then holds the real name for the rename or
    // unlink.
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = writeAll(fd, content) && ::fsync(fd) == 0;
    // Closed on its own line so that a failed write still releases the descriptor.
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    // Make the rename itself durable.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

FilePreferences::FilePreferences(std::string folder) : folder_(std::move(folder)) {}

std::optional<std::string> FilePreferences::get(std::string_view key) const {
    if (!validKey(key))
        return std::nullopt;
    const std::string path = folder_ + "/" + std::string(key);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string value;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        // A partly read value is dropped, not returned.
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        value.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return value;
}

void FilePreferences::set(std::string_view key, std::string_view value) {
    if (!validKey(key))
        return;
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    writeFileAtomically(folder_ + "/" + std::string(key), value);
}

} // namespace kova::platform
