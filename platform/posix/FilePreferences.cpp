/*
 * Stores each preference as a file of raw bytes named by its key, which get and set both check
 * before building the path; nothing is cached.
 */
#include "platform/posix/FilePreferences.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace kova::platform {
namespace {

// Keys are chosen by the program; refuse anything that could name another file.
bool validKey(std::string_view key) {
    // With no leading dot and no slash allowed, keys such as ".." or "a/b" fail, so the path stays
    // directly in the folder.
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

} // namespace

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
        // A read error drops the bytes already gathered, while an empty file gives an empty string
        // rather than nothing.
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
    // The folder may not exist before the first write; until then get fails to open the file and
    // returns nothing.
    std::filesystem::create_directories(folder_, ec);
    writeFileAtomically(folder_ + "/" + std::string(key), value);
}

} // namespace kova::platform
