#pragma once

#include <string_view>

namespace kova {

// Writes every byte, retrying short writes and interruptions. False on any
// other failure, with errno telling why.
bool writeAll(int fd, std::string_view bytes);

} // namespace kova
