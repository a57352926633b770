#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kova {

// Writes every byte, retrying short writes and interruptions. False on any
// other failure, with errno telling why.
bool writeAll(int fd, std::string_view bytes);

// The whole content of the regular file at `path` when it holds at most
// `maxBytes`; nothing when it cannot be read, is not a regular file (a pipe
// never blocks here) or is larger.
std::optional<std::string> readSmallFile(const std::string& path, std::size_t maxBytes);
// The same for a file open for reading, from where it stands.
std::optional<std::string> readSmallFile(int fd, std::size_t maxBytes);

} // namespace kova
